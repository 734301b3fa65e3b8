import { Phone, X } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CallDirection } from '../../bridge/commands';
import { reportFailure } from '../../lib/failureToast';
import { DialPad } from '../../features/calls/components/DialPad';
import { VoicemailKey } from '../../features/accounts/components/VoicemailKey';
import { Avatar } from '../../components/shared/Avatar';
import { Tooltip } from '../../components/shared/Tooltip';
import { FilterChip } from '../../components/shared/ListControls';
import { cn } from '../../lib/utils';
import { setDefaultAccount } from '../../features/accounts/api/accounts';
import { summarizeRegistration, useAccountsStore } from '../../features/accounts/store/accountsStore';
import { useCallStore } from '../../features/calls/store/callStore';
import { AccountSelector } from '../../features/accounts/components/AccountSelector';
import { BusyLampPanel } from '../../features/contacts/components/BusyLampPanel';
import { DirectionIcon } from './HomeCompact';
import { useHomeData, useHomeDial } from './homeData';
import { expandedSuggestions, isExpandedDialLike, shortDuration } from './suggestions';
import { relativeTime } from '../../lib/formats';
import { useDateWords } from '../../hooks/useDateWords';
import { WelcomeScreen } from './WelcomeScreen';

type Filter = 'all' | CallDirection;
const FILTERS: Filter[] = ['all', 'missed', 'inbound', 'outbound'];
const MISSED_WINDOW_S = 21600;

export function HomeExpanded() {
  const { t } = useTranslation();
  const dateWords = useDateWords();
  const loaded = useAccountsStore((s) => s.loaded);
  const none = useAccountsStore((s) => s.accounts.length === 0);
  const accounts = useAccountsStore((s) => s.accounts);
  const defaultAccountId = useAccountsStore((s) => s.defaultAccountId);
  const registrations = useCallStore((s) => s.registrations);
  const [selectorOpen, setSelectorOpen] = useState(false);
  const { contacts, recents } = useHomeData(40);
  const dial = useHomeDial();
  const [text, setText] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [filter, setFilter] = useState<Filter>('all');
  const [dismissed, setDismissed] = useState(false);
  const suggestions = useMemo(() => expandedSuggestions(text, contacts, recents), [text, contacts, recents]);
  if (loaded && none) return <WelcomeScreen />;

  const change = (value: string) => {
    setText(value);
    setHighlight(0);
  };
  const go = async (target: string, name?: string) => {
    if (await dial(target, name)) change('');
  };
  const dialInput = () => {
    const row = suggestions[highlight];
    void (row ? go(row.target, row.name) : go(text));
  };
  const missed = recents.filter((r) => r.direction === 'missed');
  const nowS = Date.now() / 1000;
  const recentMissed = missed.filter((r) => nowS - Number(r.startedAt) < MISSED_WINDOW_S).length;
  const shown = filter === 'all' ? recents : recents.filter((r) => r.direction === filter);
  const favourites = contacts.filter((c) => c.speedDial).slice(0, 10).filter((c) => c.extension || c.phone);
  const selectable = accounts.filter((a) => a.registerOnStart);
  const pick = (id: string) => {
    setSelectorOpen(false);
    setDefaultAccount(id).catch(reportFailure('set default account failed'));
  };

  return (
    <div className="flex h-full min-h-0" data-view="home-expanded">
      <div className="flex min-w-0 flex-1 flex-col gap-4 overflow-y-auto p-5">
        {recentMissed > 0 && !dismissed && (
          <div className="flex items-center gap-3 rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm" data-missed-banner>
            <span className="flex-1">{t('dialpad.missedRecent', { count: recentMissed })}</span>
            <button type="button" className="font-medium text-primary" onClick={() => setFilter('missed')}>
              {t('dialpad.review')}
            </button>
            <button type="button" aria-label={t('common.dismiss')} onClick={() => setDismissed(true)}>
              <X className="size-4" />
            </button>
          </div>
        )}
        {favourites.length > 0 && (
          <section>
            <h3 className="mb-2 text-xs font-semibold text-muted-foreground uppercase">{t('dialpad.favorites')}</h3>
            <div className="grid grid-cols-4 gap-2">
              {favourites.map((c) => (
                <Tooltip key={c.id} content={`${c.extension || c.phone}${c.department ? ` · ${c.department}` : ''}`}>
                  <button type="button" onClick={() => void go(c.extension || c.phone || '', c.name)} className="flex flex-col items-center gap-1 rounded-lg border p-2 hover:bg-accent">
                    <Avatar name={c.name} size="sm" photoUrl={c.avatarUrl} />
                    <span className="w-full truncate text-xs">{c.name.split(/\s+/)[0]}</span>
                    <span className="font-mono text-[10px] text-muted-foreground">{c.extension}</span>
                  </button>
                </Tooltip>
              ))}
            </div>
          </section>
        )}
        <BusyLampPanel accountId={defaultAccountId} onDial={(extension, name) => void go(extension, name)} />
        <section className="flex min-h-0 flex-col">
          <div className="mb-2 flex gap-1.5">
            {FILTERS.map((f) => (
              <FilterChip key={f} look="outlined" pressed={filter === f} onPress={() => setFilter(f)}>
                {t(`history.${f}`)}
                {f === 'missed' && missed.length > 0 && <span className="ml-1 font-semibold">{missed.length > 99 ? '99+' : missed.length}</span>}
              </FilterChip>
            ))}
          </div>
          {shown.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">
              {t(filter === 'missed' ? 'dialpad.noMissed' : 'dialpad.noRecentCalls')}
            </p>
          ) : (
            <ul className="flex flex-col" data-recent-list>
              {shown.map((r) => (
                <li key={r.id}>
                  <button type="button" onClick={() => void go(r.remoteNumber, r.remoteName ?? undefined)} className="flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-left hover:bg-accent" data-recent>
                    <Avatar name={r.remoteName || r.remoteNumber} size="sm" />
                    <div className="min-w-0 flex-1">
                      <div className={cn('flex items-center gap-1.5 truncate text-sm', r.direction === 'missed' && 'text-red-600 dark:text-red-400')}>
                        {r.remoteName || r.remoteNumber}
                        <DirectionIcon direction={r.direction} />
                      </div>
                      {r.remoteName && <div className="truncate font-mono text-xs text-muted-foreground">{r.remoteNumber}</div>}
                    </div>
                    <span className="font-mono text-xs text-muted-foreground">{shortDuration(r.durationSeconds)}</span>
                    <span className="w-12 text-right text-xs text-muted-foreground">{relativeTime(r.startedAt, new Date(), dateWords)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
      <aside className="flex w-[360px] shrink-0 flex-col gap-3 border-l p-5">
        {defaultAccountId && (
          <AccountSelector
            accounts={selectable}
            activeId={defaultAccountId}
            overall={summarizeRegistration(registrations)}
            registrations={registrations}
            open={selectorOpen}
            onToggle={() => setSelectorOpen((o) => !o)}
            onPick={pick}
          />
        )}
        <div className="flex items-center gap-2 rounded-lg border px-3 py-2">
          <input
            value={text}
            onChange={(e) => change(e.target.value)}
            onKeyDown={(e) => {
              const n = suggestions.length;
              if (e.key === 'ArrowDown' && n) {
                e.preventDefault();
                setHighlight((h) => (h + 1) % n);
              } else if (e.key === 'ArrowUp' && n) {
                e.preventDefault();
                setHighlight((h) => (h - 1 + n) % n);
              } else if (e.key === 'Enter' && text.trim()) {
                const row = suggestions[highlight];
                if (row) void go(row.target, row.name);
                else if (isExpandedDialLike(text.trim())) void go(text);
              } else if (e.key === 'Escape') {
                e.stopPropagation();
                change('');
              }
            }}
            placeholder={t('dialpad.searchOrDial')}
            className="min-w-0 flex-1 bg-transparent text-sm outline-none"
          />
          {text && (
            <button type="button" aria-label={t('settings.diagnostics.clear')} onClick={() => change('')}>
              <X className="size-4" />
            </button>
          )}
        </div>
        {suggestions.length > 0 && (
          <ul className="flex flex-col" data-suggestions>
            {suggestions.map((s, i) => (
              <li key={`${s.kind}-${i}`}>
                <button
                  type="button"
                  onMouseEnter={() => setHighlight(i)}
                  onClick={() => void go(s.target, s.name)}
                  className={cn('flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm', i === highlight && 'bg-accent')}
                >
                  <Avatar name={s.name || s.target} size="sm" />
                  <div className="min-w-0">
                    <div className="truncate">{s.name || s.target}</div>
                    <div className="truncate text-xs text-muted-foreground">
                      {s.target}
                      {s.kind === 'contact' && s.contact.department ? ` · ${s.contact.department}` : ''}
                    </div>
                  </div>
                </button>
              </li>
            ))}
          </ul>
        )}
        <VoicemailKey />
        <DialPad onDigit={(k) => change(text + k)} />
        <button
          type="button"
          aria-label={t('dialpad.call')}
          data-call-button
          onClick={dialInput}
          className="mx-auto flex size-16 items-center justify-center rounded-full bg-success text-white shadow-lg active:scale-95"
        >
          <Phone className="size-6" />
        </button>
      </aside>
    </div>
  );
}
