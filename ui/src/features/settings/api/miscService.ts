import type { Softkey } from '../../../bridge/commands';
import { appVersion, currentWindow, invoke, listen, openExternal } from '../../../bridge/core';

export const miscService = {
  /** Auto-answer after `seconds`; null switches it off. */
  setAutoAnswer: (seconds: number | null) => invoke('set_auto_answer', { delaySeconds: seconds }),
  setWebhookConfig: (url?: string | null, headers?: Record<string, string> | null) =>
    invoke('set_webhook_config', { url: url ?? null, headers: headers ?? null }),
  fetchProvisionedContacts: (url: string) => invoke('fetch_provisioned_contacts', { url }),
  getSoftkeys: () => invoke('get_softkeys'),
  saveSoftkey: (softkey: Softkey) => invoke('save_softkey', { softkey }),
  exportData: () => invoke('export_data'),
  importData: (data: unknown) => invoke('import_data', { data }),
  getAppInfo: () => invoke('get_app_info'),
  appVersion,
  setPresence: (accountId: string, status: string) => invoke('set_presence_status', { accountId, status }),
  setAutostart: (on: boolean) => invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable', {}),
  setMinimizeToTray: (enabled: boolean) => invoke('set_minimize_to_tray', { enabled }),
  /** Ends the program, as the tray's quit does. */
  quitProgram: () => invoke('plugin:process|exit', { code: 0 }),
  /** Calls `callback` with the addresses of each link the desktop hands the program (tel:, sip:). */
  onDeepLink: (callback: (urls: string[]) => void) => listen('deep-link://new-url', callback),
  /** Calls `callback` whenever the user closes the main window and the program is to end. */
  onCloseRequested: (callback: () => void) => listen('window:close-requested', callback),
  /** Opens an address in the desktop's own program for it. */
  openExternal: (url: string) => openExternal(url),
  /** The main window's size and position, as the desktop reports them. */
  async windowGeometry(): Promise<{ width: number; height: number; x: number; y: number }> {
    const [size, position] = await Promise.all([currentWindow.innerSize(), currentWindow.outerPosition()]);
    return { width: size.width, height: size.height, x: position.x, y: position.y };
  },
  /** Calls `callback` each time the main window is resized or moved; answers the function that stops it. */
  onGeometryChange(callback: () => void): () => void {
    const stops = [listen('window:resized', callback), listen('window:moved', callback)];
    return () => stops.forEach((stop) => stop());
  },
  setLogLevel: (level: number) => invoke('set_log_level', { level }),
  getLogs: () => invoke('get_logs', {}),
  clearLogs: () => invoke('clear_logs', {}),
  diagnosticsBundlePath: () => invoke('diag_default_bundle_path', {}),
  saveDiagnosticsBundle: (path: string) => invoke('diag_save_bundle', { path }),
  saveDialog: (options: { title: string; defaultPath: string }) => invoke('plugin:dialog|save', options),
};
