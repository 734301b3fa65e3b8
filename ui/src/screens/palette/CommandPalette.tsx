import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useFocusTrap } from '../../hooks/useFocusTrap';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import { Command } from 'cmdk';
import { Clock, Phone, Search } from 'lucide-react';
import { contactsService } from '../../features/contacts/api/contactsService';
import { historyService } from '../../features/history/api/historyService';
import { isActionId, paletteActions, performAction } from '../../actions/registry';
import { devicePickerStore } from '../../features/calls/store/devicePickerStore';
import { useSecurityStore } from '../../features/security/store/securityStore';
import { avatarInitials } from '../../components/shared/avatarRules';
import { paletteGroups, type PaletteAction, type PaletteContact, type PaletteEntry, type PaletteRecent } from '../../lib/paletteMatch';

const GROUP_TEXT = {
  action: ['palette.groupAction', 'Ação'],
  contacts: ['palette.groupContacts', 'Contatos'],
  recent: ['palette.groupRecent', 'Recentes'],
  nav: ['palette.groupNav', 'Navegação'],
  actions: ['palette.groupActions', 'Ações'],
} as const;

// The registry's palette rows, and which of its switches are on: a switch
// turned while the palette is open shows its new text at once.
const offered = paletteActions();
const offeredRows = offered.map(({ id, show }) => ({ id, group: show.group, keywords: show.keywords }));
const offeredById = new Map(offered.map((entry) => [entry.id as string, entry]));
const switches = offered.flatMap(({ show }) => (show.checked ? [show.checked] : []));
const subscribeSwitches = (listener: () => void) => {
  const stops = switches.map((s) => s.subscribe(listener));
  return () => stops.forEach((stop) => stop());
};
const switchesOn = () => switches.map((s) => (s.get() ? '1' : '0')).join('');

// Whether mod+K was pressed: Ctrl or Cmd, so it opens from inside inputs too.
export const isPaletteKey = (e: KeyboardEvent) => (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'k';

// `blocked` is for overlays that must keep the keyboard (the critical update
// dialog); the PIN lock and the modal device picker are read here.
export function CommandPalette({ blocked: blockedByOverlay = false }: { blocked?: boolean }) {
  const { t } = useTranslation();
  const locked = useSecurityStore((s) => s.isLocked);
  const picking = devicePickerStore((s) => s.request !== null);
  const blocked = locked || picking || blockedByOverlay;
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [contacts, setContacts] = useState<PaletteContact[]>([]);
  const [recents, setRecents] = useState<PaletteRecent[]>([]);
  useSyncExternalStore(subscribeSwitches, switchesOn);
  // Where the focus was when mod+K opened the palette, taken before its
  // field takes the focus: it goes back there once the palette closes,
  // unless something else has taken it (a screen the palette went to) or
  // the place is gone.
  const opener = useRef<HTMLElement | null>(null);
  const surface = useRef<HTMLDivElement>(null);
  useFocusTrap(surface, open, opener);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isPaletteKey(e) || blocked) return;
      e.preventDefault();
      if (!surface.current) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      setOpen((o) => !o);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [blocked]);

  useEffect(() => {
    if (blocked) setOpen(false);
  }, [blocked]);

  useEffect(() => {
    if (!open) {
      setQuery('');
      return undefined;
    }
    let live = true;
    Promise.all([contactsService.getAll(null, 200, 0), historyService.getAll(null, null, 20, 0)])
      .then(([c, r]) => {
        if (!live) return;
        setContacts(c);
        setRecents(r);
      })
      .catch((e: unknown) => {
        console.warn('palette: load failed', e);
        if (!live) return;
        setContacts([]);
        setRecents([]);
      });
    return () => {
      live = false;
    };
  }, [open]);

  const groups = useMemo(() => paletteGroups(query, contacts, recents, offeredRows), [query, contacts, recents]);
  // The highlighted row: the first one whenever the rows change under it (the
  // lists arrive after the palette opens, and every keystroke makes new rows).
  const [selected, setSelected] = useState('');
  const listRef = useRef<HTMLDivElement>(null);
  const firstKey = groups[0]?.entries[0]?.key ?? '';
  const keys = useMemo(() => groups.flatMap((g) => g.entries.map((e) => e.key)).join('\n'), [groups]);
  useEffect(() => {
    setSelected(firstKey);
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [keys, firstKey]);
  useEffect(() => {
    listRef.current?.querySelector('[cmdk-item][data-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const run = (action: PaletteAction) => {
    if (action.kind === 'call') {
      if (action.number === '') return;
      setOpen(false);
      void performAction('dial', { value: action.number, label: action.name });
      return;
    }
    setOpen(false);
    if (isActionId(action.id)) void performAction(action.id, { navigate: (to) => void navigate(to) });
  };

  const row = (entry: PaletteEntry) => {
    const v = entry.view;
    switch (v.type) {
      case 'dial':
        return (
          <>
            <Phone className="size-4 text-emerald-600" />
            <span>
              {t('palette.dialNumber', 'Ligar para')} <strong>{v.number}</strong>
            </span>
          </>
        );
      case 'contact':
        return (
          <>
            <span className="flex size-7 items-center justify-center rounded-full bg-primary/15 text-[10px] font-semibold text-foreground">{avatarInitials(v.contact.name)}</span>
            <span className="min-w-0 flex-1 truncate">{v.contact.name}</span>
            <span className="text-xs text-muted-foreground">
              {[v.contact.extension ? t('contacts.extensionLabel', { defaultValue: 'Ramal {{value}}', value: v.contact.extension }) : null, v.contact.phone].filter(Boolean).join(' · ')}
            </span>
          </>
        );
      case 'recent':
        return (
          <>
            <Clock className="size-4 text-muted-foreground" />
            <span>{v.recent.remoteName || v.recent.remoteNumber}</span>
          </>
        );
      default: {
        const entry = offeredById.get(v.id);
        if (!entry) return null;
        const { action, show } = entry;
        const Icon = show.icon;
        const checked = Boolean(show.checked?.get());
        return (
          <>
            <Icon className="size-4 text-muted-foreground" />
            <span>{t(checked && show.checked ? show.checked.labelKey : (show.labelKey ?? action.labelKey))}</span>
          </>
        );
      }
    }
  };

  if (!open) return null;
  return (
    <div ref={surface} className="fixed inset-0 z-[55]" data-testid="command-palette" role="dialog" aria-modal="true" aria-label={t('palette.placeholder', 'Buscar contato, número, ação...')}>
      <div className="absolute inset-0 bg-black/40 backdrop-blur-sm" data-testid="palette-backdrop" onClick={() => setOpen(false)} />
      <Command
        shouldFilter={false}
        loop
        value={selected}
        onValueChange={setSelected}
        label={t('palette.placeholder', 'Buscar contato, número, ação...')}
        className="absolute top-[15%] left-1/2 w-[min(640px,92vw)] -translate-x-1/2 overflow-hidden rounded-xl border border-border bg-popover text-popover-foreground shadow-2xl"
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            setOpen(false);
          }
        }}
      >
        <div className="flex items-center gap-2 border-b border-border px-3">
          <Search className="size-4 text-muted-foreground" />
          <Command.Input autoFocus value={query} onValueChange={setQuery} placeholder={t('palette.placeholder', 'Buscar contato, número, ação...')} className="h-12 flex-1 bg-transparent text-sm outline-none" />
        </div>
        <Command.List ref={listRef} label={t('a11y.suggestions')} className="max-h-[400px] overflow-auto p-2">
          {groups.length === 0 && <div className="py-6 text-center text-sm text-muted-foreground">{t('palette.noResults', 'Nenhum resultado')}</div>}
          {groups.map((g) => (
            <Command.Group key={g.id} heading={t(GROUP_TEXT[g.id][0], GROUP_TEXT[g.id][1])} className="text-xs [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1 [&_[cmdk-group-heading]]:text-muted-foreground">
              {g.entries.map((entry) => (
                <Command.Item
                  key={entry.key}
                  value={entry.key}
                  onSelect={() => run(entry.action)}
                  className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-2 text-sm data-[selected=true]:bg-accent"
                >
                  {row(entry)}
                </Command.Item>
              ))}
            </Command.Group>
          ))}
        </Command.List>
        <div className="flex items-center justify-between border-t border-border px-3 py-2 text-[11px] text-muted-foreground">
          <span>{t('palette.footerStats', { defaultValue: '{{contacts}} contatos · {{recent}} recentes', contacts: contacts.length, recent: recents.length })}</span>
          <span className="flex gap-3">
            <span>
              <kbd>↑↓</kbd> {t('palette.navigate', 'navegar')}
            </span>
            <span>
              <kbd>↵</kbd> {t('palette.select', 'selecionar')}
            </span>
          </span>
        </div>
      </Command>
    </div>
  );
}
