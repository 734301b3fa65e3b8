// The controls every settings tab is built from.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ArrowDown, ArrowUp, Check, ChevronDown, GripVertical, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';

export function SectionHeading({ icon: Icon, title }: { icon?: LucideIcon; title: string }) {
  return (
    <h2 className="mt-6 mb-2 flex items-center gap-2 text-xs font-semibold tracking-wide text-muted-foreground uppercase first:mt-0">
      {Icon && <Icon className="size-3.5" aria-hidden />}
      {title}
    </h2>
  );
}

export function Switch({ checked, onChange, locked = false, label, title }: {
  checked: boolean;
  onChange: (next: boolean) => void;
  locked?: boolean;
  label?: string;
  title?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-disabled={locked || undefined}
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        if (!locked) onChange(!checked);
      }}
      className={cn(
        'relative inline-flex h-[22px] w-10 shrink-0 items-center rounded-full transition-colors',
        checked ? 'bg-primary' : 'bg-muted-foreground/30',
        locked ? 'cursor-not-allowed opacity-50' : 'cursor-pointer',
      )}
    >
      <span
        className={cn(
          'inline-block size-[18px] rounded-full bg-white shadow transition-transform',
          checked ? 'translate-x-[20px]' : 'translate-x-[2px]',
        )}
      />
    </button>
  );
}

export function ManagedBadge() {
  const { t } = useTranslation();
  return (
    <span className="rounded bg-amber-500/15 px-1.5 py-0.5 text-[10px] font-medium text-amber-600 dark:text-amber-400">
      {t('common.managed')}
    </span>
  );
}

/** The managed badge with its description, under a control that has no label row of its own. */
export function ManagedNote() {
  const { t } = useTranslation();
  return (
    <div className="mt-1 flex items-center gap-2 text-xs text-amber-600 dark:text-amber-400" data-managed-note>
      <ManagedBadge />
      {t('common.managedDescription')}
    </div>
  );
}

export function SwitchRow({ label, description, checked, onChange, locked = false }: {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  locked?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between gap-4 py-2">
      <div className="min-w-0">
        <div className="flex items-center gap-2 text-sm">
          {label}
          {locked && <ManagedBadge />}
        </div>
        {description && <div className="text-xs text-muted-foreground">{description}</div>}
        {locked && <div className="text-xs text-amber-600 dark:text-amber-400">{t('common.managedDescription')}</div>}
      </div>
      <Switch checked={checked} onChange={onChange} locked={locked} label={label} />
    </div>
  );
}

export function TextField({ icon: Icon, placeholder, value, onChange, type = 'text', disabled, locked = false, onBlur, autoFocus, inputMode, name }: {
  icon?: LucideIcon;
  placeholder: string;
  value: string;
  onChange: (next: string) => void;
  type?: string;
  disabled?: boolean;
  /** A provisioning document pins the value: disabled, with the managed badge under it. */
  locked?: boolean;
  onBlur?: () => void;
  autoFocus?: boolean;
  inputMode?: 'numeric' | 'text';
  name?: string;
}) {
  return (
    <>
    <label className="relative my-1.5 block">
      {Icon && <Icon className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />}
      <input
        name={name}
        type={type}
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        disabled={disabled || locked}
        autoFocus={autoFocus}
        inputMode={inputMode}
        onBlur={onBlur}
        onChange={(e) => onChange(e.target.value)}
        className={cn(
          'h-9 w-full rounded-md border border-input bg-background pr-3 text-sm outline-none focus:ring-2 focus:ring-ring disabled:opacity-50',
          Icon ? 'pl-8' : 'pl-3',
        )}
      />
    </label>
    {locked && <ManagedNote />}
    </>
  );
}

/** A short input at the right of a labelled row, with an optional unit after it. */
export function ShortInputRow({ label, value, onChange, unit, disabled, badge, commitOnBlur = false }: {
  label: string;
  value: string;
  onChange: (next: string) => void;
  unit?: string;
  disabled?: boolean;
  badge?: ReactNode;
  /** Hands the text over once, when the field is left (or Enter pressed), for a value the core checks whole. */
  commitOnBlur?: boolean;
}) {
  // While the field is being edited, the text typed so far.
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft !== null && draft !== value) onChange(draft);
    setDraft(null);
  };
  return (
    <div className="flex items-center justify-between gap-4 py-2 text-sm">
      <span className="flex items-center gap-2">{label}{badge}</span>
      <span className="flex items-center gap-2">
        <input
          aria-label={label}
          value={commitOnBlur ? (draft ?? value) : value}
          disabled={disabled}
          onChange={(e) => (commitOnBlur ? setDraft(e.target.value) : onChange(e.target.value))}
          onBlur={commitOnBlur ? commit : undefined}
          onKeyDown={commitOnBlur ? (e) => e.key === 'Enter' && e.currentTarget.blur() : undefined}
          className="h-8 w-20 rounded-md border border-input bg-background px-2 text-right text-sm outline-none focus:ring-2 focus:ring-ring disabled:opacity-50"
        />
        {unit && <span className="text-muted-foreground">{unit}</span>}
      </span>
    </div>
  );
}

export interface ChoiceOption<T extends string> {
  value: T;
  label: string;
}

export function ChoiceRow<T extends string>({ label, value, options, onChange, disabled, description, hideLabel = false, badge }: {
  label: string;
  value: T;
  options: ChoiceOption<T>[];
  onChange: (next: T) => void;
  disabled?: boolean;
  description?: string;
  /** Names the choice for assistive technology only; the button then shows its option whole. */
  hideLabel?: boolean;
  badge?: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  const current = options.find((o) => o.value === value);
  const shown = current?.label ?? value;
  return (
    <div ref={ref} className={cn('relative flex items-center justify-between text-sm', hideLabel ? '' : 'gap-4 py-2')}>
      {!hideLabel && (
        <div className="min-w-0">
          <div className="flex items-center gap-2">{label}{badge}</div>
          {description && <div className="text-xs text-muted-foreground">{description}</div>}
        </div>
      )}
      <button
        type="button"
        // The name holds the option the button shows, so that a user who
        // speaks what they see reaches it.
        aria-label={`${label}: ${shown}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        className={cn(
          'flex items-center gap-1 rounded-md border border-input px-2.5 py-1.5 text-sm hover:bg-accent disabled:opacity-50',
          hideLabel ? 'whitespace-nowrap' : 'max-w-[60%] truncate',
        )}
      >
        <span className={hideLabel ? undefined : 'truncate'}>{shown}</span>
        <ChevronDown className="size-3.5 shrink-0" aria-hidden />
      </button>
      {open && (
        <ul role="listbox" className="absolute top-full right-0 z-20 max-h-48 min-w-48 overflow-y-auto rounded-md border bg-popover py-1 shadow-lg">
          {options.map((o) => (
            <li key={o.value}>
              <button
                type="button"
                role="option"
                aria-selected={o.value === value}
                onClick={() => {
                  setOpen(false);
                  onChange(o.value);
                }}
                className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-accent"
              >
                <Check className={cn('size-3.5 shrink-0', o.value === value ? 'opacity-100' : 'opacity-0')} aria-hidden />
                <span className="truncate">{o.label}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function ChipGroup<T extends string>({ value, options, onChange, label, locked = false }: {
  value: T;
  options: ChoiceOption<T>[];
  onChange: (next: T) => void;
  label?: string;
  /** A provisioning document pins the value: disabled, with the managed badge under it. */
  locked?: boolean;
}) {
  return (
    <>
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-1.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          disabled={locked}
          onClick={() => onChange(o.value)}
          className={cn(
            'rounded-md border px-3 py-1 text-xs font-medium transition-colors disabled:opacity-50',
            o.value === value ? 'border-primary bg-primary text-primary-foreground' : 'border-input hover:bg-accent',
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
    {locked && <ManagedNote />}
    </>
  );
}

export interface OrderedRow {
  id: string;
  label: string;
  enabled: boolean;
}

/** Rows to order and switch; a pinned list (`locked`) shows the managed badge and takes no change. */
export function OrderedList<T extends OrderedRow>({ rows, onChange, locked = false }: {
  rows: T[];
  onChange: (next: T[]) => void;
  locked?: boolean;
}) {
  const swap = (i: number, j: number) => {
    const next = [...rows];
    [next[i], next[j]] = [next[j], next[i]];
    onChange(next);
  };
  return (
    <>
    {locked && <div className="mb-2"><ManagedNote /></div>}
    <ol className="divide-y rounded-md border">
      {rows.map((row, i) => (
        <li key={row.id} data-codec={row.id} className="flex items-center gap-2 px-2 py-1.5 text-sm">
          <GripVertical className="size-4 text-muted-foreground" aria-hidden />
          <span className="w-5 text-right font-mono text-xs text-muted-foreground">{i + 1}</span>
          {/* A row switched off is told by its switch and a muted name, never by
              fading the name below a readable contrast. */}
          <span className={cn('flex-1 truncate', !row.enabled && 'text-muted-foreground')}>{row.label}</span>
          <button type="button" aria-label={`${row.label} ↑`} disabled={locked || i === 0} onClick={() => swap(i, i - 1)}
            className="rounded p-1 hover:bg-accent disabled:opacity-30">
            <ArrowUp className="size-3.5" aria-hidden />
          </button>
          <button type="button" aria-label={`${row.label} ↓`} disabled={locked || i === rows.length - 1} onClick={() => swap(i, i + 1)}
            className="rounded p-1 hover:bg-accent disabled:opacity-30">
            <ArrowDown className="size-3.5" aria-hidden />
          </button>
          <Switch checked={row.enabled} label={row.label} locked={locked}
            onChange={(on) => onChange(rows.map((r, k) => (k === i ? { ...r, enabled: on } : r)))} />
        </li>
      ))}
    </ol>
    </>
  );
}
