// The programmable F1–F6 keys, edited in memory and saved row by row.
import { useEffect, useState } from 'react';
import { Keyboard } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { miscService } from '../../services/miscService';
import type { Softkey } from '../../bridge/commands';
import { ChoiceRow, SectionHeading, Switch } from './controls';

interface Row {
  id: number;
  position: number;
  label: string;
  actionType: string;
  actionValue: string;
  isActive: boolean;
}

export function rowsOf(stored: readonly Softkey[]): Row[] {
  if (stored.length === 0) {
    return Array.from({ length: 6 }, (_, i) => ({
      id: i + 1, position: i + 1, label: `F${i + 1}`, actionType: 'dial', actionValue: '', isActive: true,
    }));
  }
  return stored.map((s) => ({
    id: s.id, position: s.position, label: s.label ?? '', actionType: s.actionType ?? 'dial',
    actionValue: s.actionValue ?? '', isActive: s.isActive,
  }));
}

function save(row: Row) {
  miscService.saveSoftkey({ ...row, icon: null }).catch((e: unknown) => console.error('save softkey failed', e));
}

export function SoftkeysTab() {
  const { t } = useTranslation();
  const [rows, setRows] = useState<Row[] | null>(null);

  useEffect(() => {
    let alive = true;
    miscService.getSoftkeys().then((list) => alive && setRows(rowsOf(list)), (e: unknown) => {
      console.error('softkeys failed', e);
      if (alive) setRows(rowsOf([]));
    });
    return () => {
      alive = false;
    };
  }, []);

  if (!rows) return null;
  const edit = (id: number, patch: Partial<Row>) => setRows((rs) => rs!.map((r) => (r.id === id ? { ...r, ...patch } : r)));
  const input = 'h-8 rounded-md border border-input bg-background px-2 text-sm outline-none focus:ring-2 focus:ring-ring';
  const actions = [
    { value: 'dial', label: t('settings.softkeys.actionDial') },
    { value: 'transfer', label: t('settings.softkeys.actionTransfer') },
    { value: 'dnd', label: t('settings.softkeys.actionDnd') },
    { value: 'dtmf', label: t('settings.softkeys.actionDtmf') },
    { value: 'url', label: t('settings.softkeys.actionUrl') },
    { value: 'script', label: t('settings.softkeys.actionScript') },
  ];
  return (
    <div>
      <SectionHeading icon={Keyboard} title={t('settings.softkeys.title')} />
      <ul className="space-y-2">
        {rows.map((r) => (
          <li key={r.id} data-softkey={r.position} className="rounded-lg border p-3">
            <div className="flex items-center justify-between">
              <span className="font-mono text-sm font-semibold">{`F${r.position}`}</span>
              <Switch checked={r.isActive} label={`F${r.position}`} onChange={(on) => {
                const next = { ...r, isActive: on };
                edit(r.id, { isActive: on });
                save(next);
              }} />
            </div>
            {r.isActive && (
              <div className="mt-2 grid grid-cols-[1fr_auto_1fr] items-center gap-2">
                <input className={input} placeholder={t('settings.softkeys.label')} aria-label={t('settings.softkeys.label')} value={r.label}
                  onChange={(e) => edit(r.id, { label: e.target.value })} onBlur={() => save(r)} />
                <ChoiceRow label="" value={r.actionType} options={actions} onChange={(v) => {
                  edit(r.id, { actionType: v });
                  save({ ...r, actionType: v });
                }} />
                <input className={input} placeholder={t('settings.softkeys.value')} aria-label={t('settings.softkeys.value')} value={r.actionValue}
                  onChange={(e) => edit(r.id, { actionValue: e.target.value })} onBlur={() => save(r)} />
              </div>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
