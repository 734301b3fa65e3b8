import { Search } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useLocation } from 'react-router';
import { brandInfo } from '../../lib/brand';
import { Tooltip } from '../shared/Tooltip';

const HEADINGS: Record<string, { title: string; subtitle?: string }> = {
  '/': { title: 'nav.dial', subtitle: 'dialpad.typeNumber' },
  '/history': { title: 'nav.recent', subtitle: 'history.subtitle' },
  '/contacts': { title: 'nav.contacts', subtitle: 'contacts.title' },
  '/recordings': { title: 'nav.recordings' },
  '/settings': { title: 'nav.settingsFull' },
};

/** Opens the command palette through its own shortcut. */
export function openPalette(): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, metaKey: true, bubbles: true }));
}

/** The title of the screen shown, in the interface's language. */
export function usePageTitle(): string {
  const { t } = useTranslation();
  const heading = HEADINGS[useLocation().pathname];
  return heading ? t(heading.title) : brandInfo.name;
}

export function PageHeader() {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  const heading = HEADINGS[pathname];
  const title = usePageTitle();
  return (
    <header className="drag-region flex h-14 shrink-0 items-center justify-between border-b px-6">
      <div className="min-w-0">
        <h1 className="truncate text-base font-semibold">{title}</h1>
        {heading?.subtitle && <p className="truncate text-xs text-muted-foreground">{t(heading.subtitle)}</p>}
      </div>
      <Tooltip content={t('nav.searchTooltip')} side="bottom">
        <button
          type="button"
          onClick={openPalette}
          className="no-drag flex items-center gap-2 rounded-lg border bg-background px-3 py-1.5 text-sm text-muted-foreground hover:bg-accent"
        >
          <Search className="size-4" />
          <span>{t('nav.search')}</span>
          <kbd className="mono rounded border px-1 text-[10px]">⌘K</kbd>
        </button>
      </Tooltip>
    </header>
  );
}
