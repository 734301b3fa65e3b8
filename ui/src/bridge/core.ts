// The page's one way to the core: commands, events and the framework's
// window operations over the `window.orlentic` bridge that the shell
// injects. Nothing else in the interface touches `window.orlentic`.
import type {
  CommandArgs,
  CommandName,
  CommandResult,
  CoreBridge,
  EventName,
  EventPayload,
} from './commands';
import { errorText } from '../lib/errorText';

declare global {
  interface Window {
    orlentic?: CoreBridge;
  }
}

const NO_BRIDGE = 'core bridge unavailable';

function bridge(): CoreBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.orlentic;
}

/** Commands whose arguments may all be left out can be invoked without any. */
type ArgsParam<K extends CommandName> = Record<string, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

/**
 * Invokes a command of the core. Resolves with its result, rejects with the
 * core's error text (always a string).
 */
export async function invoke<K extends CommandName>(name: K, ...rest: ArgsParam<K>): Promise<CommandResult<K>> {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  try {
    return (await b.invoke(name, rest[0] ?? {})) as CommandResult<K>;
  } catch (error) {
    throw errorText(error);
  }
}

/** Subscribes to an event of the core; answers the function that stops it. */
export function listen<K extends EventName>(event: K, callback: (payload: EventPayload<K>) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (payload) => callback(payload as EventPayload<K>));
}

/** Subscribes to an application event between the windows. */
export function listenApp<T>(event: string, callback: (payload: T) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (payload) => callback(payload as T));
}

/** Sends an application event to every window's listeners. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

export { errorText };

export interface Size {
  width: number;
  height: number;
}
export interface Position {
  x: number;
  y: number;
}

/**
 * The framework's operations on one window (the calling one unless a label
 * is given). Sizes and positions are in the host's logical pixels.
 */
export function windowOf(label?: string) {
  const l = label === undefined ? {} : { label };
  return {
    label,
    show: () => invoke('plugin:window|show', l),
    close: () => invoke('plugin:window|close', l),
    center: () => invoke('plugin:window|center', l),
    setFocus: () => invoke('plugin:window|set_focus', l),
    unminimize: () => invoke('plugin:window|unminimize', l),
    unmaximize: () => invoke('plugin:window|unmaximize', l),
    isMaximized: () => invoke('plugin:window|is_maximized', l),
    isFullscreen: () => invoke('plugin:window|is_fullscreen', l),
    isVisible: () => invoke('plugin:window|is_visible', l),
    isFocused: () => invoke('plugin:window|is_focused', l),
    setFullscreen: (value: boolean) => invoke('plugin:window|set_fullscreen', { ...l, value }),
    setResizable: (value: boolean) => invoke('plugin:window|set_resizable', { ...l, value }),
    setSize: (size: Size) => invoke('plugin:window|set_size', { ...l, ...size }),
    setMinSize: (size: Size) => invoke('plugin:window|set_min_size', { ...l, ...size }),
    setPosition: (p: Position) => invoke('plugin:window|set_position', { ...l, ...p }),
    innerSize: (): Promise<Size> => invoke('plugin:window|inner_size', l),
    outerPosition: (): Promise<Position> => invoke('plugin:window|outer_position', l),
    scaleFactor: () => invoke('plugin:window|scale_factor', l),
    startDragging: () => invoke('plugin:window|start_dragging', l),
  };
}

export type AppWindow = ReturnType<typeof windowOf>;

/** The window this page runs in. */
export const currentWindow: AppWindow = windowOf();

/** Every window's label. */
export function allWindows(): Promise<string[]> {
  return invoke('plugin:window|get_all_windows');
}

/** Opens a new window of the program's own page (the floating call window). */
export function createWindow(options: CommandArgs<'plugin:webview|create_webview_window'>): Promise<null> {
  return invoke('plugin:webview|create_webview_window', options);
}

/** The program's version as the framework's application information gives it. */
export function appVersion(): Promise<string> {
  return invoke('plugin:app|version');
}

/** Hands a URL to the desktop's default handler (a browser, a mail or phone program). */
export async function openExternal(url: string, program?: string): Promise<void> {
  await invoke('plugin:shell|open', program === undefined ? { path: url } : { path: url, with: program });
}
