// The programmable F1–F6 keys, edited in memory and saved row by row. Every
// position always has its row: a stored key with its values, the others with
// their defaults until they are first saved.
import { useEffect, useState } from 'react';
import { Keyboard } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toastFailure } from '../../../lib/failureToast';
import { miscService } from '../api/miscService';
import type { Softkey } from '../../../bridge/commands';
import { ChoiceRow, SectionHeading, Switch } from '../components/controls';

interface Row {
  id: number;
  position: number;
  label: string;
  actionType: string;
  actionValue: string;
  isActive: boolean;
}

const POSITIONS = [1, 2, 3, 4, 5, 6];

function defaultRow(position: number, id: number): Row {
  return { id, position, label: `F${position}`, actionType: 'dial', actionValue: '', isActive: true };
}

/** Six rows, one per position: the stored key there, else its default under an id no stored key uses. */
export function rowsOf(stored: readonly Softkey[]): Row[] {
  const used = new Set(stored.map((s) => s.id));
  let free = 1;
  const freeId = () => {
    while (used.has(free)) free++;
    used.add(free);
    return free;
  };
  return POSITIONS.map((position) => {
    const s = stored.find((k) => k.position === position);
    if (!s) return defaultRow(position, used.has(position) ? freeId() : (used.add(position), position));
    return {
      id: s.id, position, label: s.label ?? '', actionType: s.actionType ?? 'dial',
      actionValue: s.actionValue ?? '', isActive: s.isActive,
    };
  });
}

// Actions that do nothing without a value.
const NEEDS_VALUE = new Set(['dial', 'transfer', 'dtmf', 'url']);

/**
 * A row as it is saved. One whose action still has no value is saved with no
 * action at all: the store checks an action's value, so such a key could
 * otherwise never be switched off, and pressed it does nothing either way.
 */
export function storedForm(row: Row): Softkey {
  const unset = NEEDS_VALUE.has(row.actionType) && row.actionValue.trim() === '';
  return { ...row, icon: null, actionType: unset ? null : row.actionType, actionValue: unset ? null : row.actionValue };
}

export function SoftkeysTab() {
  const { t } = useTranslation();
  const [rows, setRows] = useState<Row[] | null>(null);
  // What the core holds for each row; a refused save puts the row back to it.
  const [stored, setStored] = useState<Row[]>([]);

  useEffect(() => {
    let alive = true;
    const show = (list: Row[]) => {
      if (!alive) return;
      setRows(list);
      setStored(list);
    };
    miscService.getSoftkeys().then((list) => show(rowsOf(list)), (e: unknown) => {
      toastFailure('softkeys: load failed', e);
      show(rowsOf([]));
    });
    return () => {
      alive = false;
    };
  }, []);

  if (!rows) return null;
  const edit = (id: number, patch: Partial<Row>) => setRows((rs) => rs!.map((r) => (r.id === id ? { ...r, ...patch } : r)));
  const replace = (row: Row) => {
    setRows((rs) => rs!.map((r) => (r.id === row.id ? row : r)));
    setStored((rs) => rs.map((r) => (r.id === row.id ? row : r)));
  };
  const save = (row: Row) => {
    const before = stored.find((r) => r.id === row.id);
    const same = before && JSON.stringify(before) === JSON.stringify(row);
    if (same) return;
    miscService.saveSoftkey(storedForm(row)).then(() => replace(row), (e: unknown) => {
      toastFailure('softkeys: save failed', e);
      if (before) replace(before);
    });
  };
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
              <div className="mt-2 grid grid-cols-[minmax(0,1fr)_auto_minmax(0,1fr)] items-center gap-2">
                <input className={input} placeholder={t('settings.softkeys.label')} aria-label={t('settings.softkeys.label')} value={r.label}
                  onChange={(e) => edit(r.id, { label: e.target.value })} onBlur={() => save(r)} />
                <ChoiceRow label={t('settings.softkeys.action', { position: r.position })} hideLabel value={r.actionType} options={actions} onChange={(v) => {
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
