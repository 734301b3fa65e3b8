import * as Menu from '@radix-ui/react-dropdown-menu';
import { Check } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { BlfEntry, LampMode } from '../../../bridge/commands';
import { Tooltip } from '../../../components/shared/Tooltip';
import { cn } from '../../../lib/utils';
import { pickUpCall } from '../../calls';
import { blfService } from '../api/blfService';
import { reportFailure } from '../../../lib/failureToast';
import { useFeature } from '../../provisioning/store/provisioningStore';
import { lampColour } from './lampColours';

const MODES: LampMode[] = ['auto', 'dialog', 'presence'];
const MODE_TEXT: Record<LampMode, string> = { auto: 'contacts.lampModeAuto', dialog: 'contacts.lampModeDialog', presence: 'contacts.lampModePresence' };
const itemClass = 'flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent';

/** The default account's active lamps, kept current from the core's updates while shown. */
export function BusyLampPanel({ accountId, onDial }: { accountId: string | null; onDial: (extension: string, name?: string) => void }) {
  const { t } = useTranslation();
  const enabled = useFeature('blf');
  const [entries, setEntries] = useState<BlfEntry[]>([]);
  const [lamps, setLamps] = useState<Record<string, string>>({});
  const [callers, setCallers] = useState<Record<string, string | null>>({});
  // The lamp whose menu of what it follows is open (a right click on it).
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const choose = (entry: BlfEntry, mode: LampMode) => {
    blfService.setMode(entry, mode).then(
      () => setEntries((list) => list.map((e) => (e.id === entry.id ? { ...e, mode } : e))),
      reportFailure('blf mode'),
    );
  };

  useEffect(() => {
    if (!enabled) {
      setEntries([]);
      return;
    }
    let current = true;
    blfService.list(accountId).then(
      (list) => current && setEntries(list.filter((e) => e.isActive)),
      (e: unknown) => {
        console.error('blf list', e);
        if (current) setEntries([]);
      },
    );
    return () => {
      current = false;
    };
  }, [enabled, accountId]);

  useEffect(() => {
    if (!enabled) return;
    return blfService.listenBlfUpdates((extension, status, caller) => {
      setLamps((s) => ({ ...s, [extension]: status }));
      setCallers((s) => ({ ...s, [extension]: status === 'ringing' ? caller : null }));
    });
  }, [enabled]);

  if (!enabled || entries.length === 0) return null;
  return (
    <section data-blf-panel>
      <h3 className="mb-2 text-xs font-semibold text-muted-foreground uppercase">{t('contacts.presenceLabel')}</h3>
      <div className="grid grid-cols-4 gap-2">
        {entries.map((e) => {
          const status = lamps[e.extension] ?? 'unknown';
          const caller = callers[e.extension];
          const ringing = status === 'ringing' ? (caller ? t('contacts.lampRingingFrom', { caller }) : t('contacts.lampRinging')) : null;
          const tip = [e.label, e.extension, ringing, ringing && t('contacts.lampPickUp')].filter(Boolean).join(' · ');
          return (
            <Menu.Root key={e.id} modal={false} open={menuFor === e.id} onOpenChange={(open) => setMenuFor(open ? e.id : null)}>
            <Tooltip content={tip}>
              <button
                type="button"
                data-lamp={e.extension}
                data-status={status}
                aria-label={ringing ? `${e.label || e.extension} · ${ringing} · ${t('contacts.lampPickUp')}` : undefined}
                // A ringing colleague's call is taken, not rung again.
                onClick={() =>
                  ringing
                    ? void pickUpCall(e.extension, { remoteName: caller ?? (e.label || undefined) })
                    : onDial(e.extension, e.label || undefined)
                }
                data-mode={e.mode}
                onContextMenu={(event) => {
                  event.preventDefault();
                  setMenuFor(e.id);
                }}
                className="relative flex items-center gap-2 rounded-lg border px-2 py-2 text-left hover:bg-accent"
              >
                <Menu.Trigger asChild>
                  <span aria-hidden className="pointer-events-none absolute bottom-0 left-2 size-0" />
                </Menu.Trigger>
                {/* A ringing lamp keeps its dot and flashes a halo around it: the ping alone fades out of sight. */}
                <span className="relative flex size-2.5 shrink-0">
                  {status === 'ringing' && (
                    <span className="absolute inset-0 animate-ping rounded-full opacity-75" style={{ backgroundColor: lampColour(status) }} />
                  )}
                  <span
                    className={cn('relative size-2.5 rounded-full', status === 'busy' && 'animate-pulse')}
                    style={{ backgroundColor: lampColour(status) }}
                  />
                </span>
                <span className="min-w-0 truncate text-xs">{e.label || e.extension}</span>
              </button>
            </Tooltip>
              <Menu.Portal>
                <Menu.Content align="start" sideOffset={4} data-lamp-menu={e.extension}
                  className="z-50 min-w-56 rounded-lg border bg-popover p-1 text-popover-foreground elev-lg">
                  <Menu.Label className="px-2 py-1 text-xs text-muted-foreground">{t('contacts.lampMode')}</Menu.Label>
                  {MODES.map((mode) => (
                    <Menu.Item key={mode} data-lamp-mode={mode} className={itemClass} onSelect={() => choose(e, mode)}>
                      <Check className={cn('size-4', (e.mode ?? 'auto') !== mode && 'invisible')} />
                      {t(MODE_TEXT[mode])}
                    </Menu.Item>
                  ))}
                </Menu.Content>
              </Menu.Portal>
            </Menu.Root>
          );
        })}
      </div>
    </section>
  );
}
