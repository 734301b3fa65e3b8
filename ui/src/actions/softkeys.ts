// The softkeys: F1 to F9 run the action each active key is set to, through
// the same actions as the window's other controls.
import type { Softkey } from '../bridge/commands';
import type { Lifetime } from '../lib/lifetime';
import { logError } from '../lib/log';
import { miscService } from '../features/settings/api/miscService';
import { telemetryService } from '../features/settings/api/telemetryService';
import { interfaceBlocked } from '../features/updates/store/criticalUpdateStore';
import { performAction, type ActionId } from './registry';

const SOFTKEY_ACTIONS: Record<string, ActionId> = {
  dial: 'dial',
  transfer: 'call.transfer',
  dnd: 'dnd.on',
  dtmf: 'call.dtmf',
  url: 'open.url',
};

export async function runSoftkey(key: Softkey): Promise<void> {
  const id = key.actionType && Object.hasOwn(SOFTKEY_ACTIONS, key.actionType) ? SOFTKEY_ACTIONS[key.actionType] : undefined;
  if (id) await performAction(id, { value: key.actionValue ?? '', label: key.label ?? undefined });
}

export function startSoftkeys(life: Lifetime): void {
  let softkeys: Softkey[] = [];
  miscService.getSoftkeys().then(
    (list) => (softkeys = list),
    (e: unknown) => logError('softkeys load failed', e),
  );
  life.on(window, 'keydown', (event) => {
    const m = /^F(\d)$/.exec(event.key);
    if (!m || interfaceBlocked()) return;
    const position = Number(m[1]);
    const key = softkeys.find((k) => k.position === position && k.isActive);
    if (!key || !key.actionType || !key.actionValue) return;
    event.preventDefault();
    telemetryService.capture('softkey_pressed', { position, action_type: key.actionType });
    void runSoftkey(key);
  });
}
