import { Delete, Phone, PhoneIncoming, PhoneMissed, PhoneOutgoing } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DialPad } from '../../features/calls/components/DialPad';
import { VoicemailKey } from '../../features/accounts/components/VoicemailKey';
import { Avatar } from '../../components/shared/Avatar';
import { Tooltip } from '../../components/shared/Tooltip';
import { cn } from '../../lib/utils';
import { useAccountsStore } from '../../features/accounts/store/accountsStore';
import { useHomeData, useHomeDial } from './homeData';
import { brazilianHint, compactSuggestions, isCompactDialLike } from './suggestions';
import { relativeTime } from '../../lib/formats';
import { useDateWords } from '../../hooks/useDateWords';
import { WelcomeScreen } from './WelcomeScreen';

export const DirectionIcon = ({ direction }: { direction: string }) =>
  direction === 'missed' ? (
    <PhoneMissed className="size-3.5 text-red-500" />
  ) : direction === 'inbound' ? (
    <PhoneIncoming className="size-3.5 text-emerald-500" />
  ) : (
    <PhoneOutgoing className="size-3.5 text-sky-500" />
  );

export function HomeCompact() {
  const { t } = useTranslation();
  const dateWords = useDateWords();
  const loaded = useAccountsStore((s) => s.loaded);
  const none = useAccountsStore((s) => s.accounts.length === 0);
  const { contacts, recents } = useHomeData(20);
  const dial = useHomeDial();
  const [text, setText] = useState('');
  const suggestions = useMemo(() => compactSuggestions(text, contacts, recents), [text, contacts, recents]);
  if (loaded && none) return <WelcomeScreen />;

  const favourites = contacts.filter((c) => c.speedDial).slice(0, 8);
  const hint = isCompactDialLike(text.trim()) ? brazilianHint(text) : null;
  const go = async (target?: string, name?: string) => {
    const first = suggestions[0];
    const ok = await dial(target ?? first?.target ?? text, target ? name : first?.name);
    if (ok) setText('');
  };

  return (
    <div className="flex h-full flex-col gap-3 p-4" data-view="home-compact">
      {favourites.length > 0 && (
        <div className="flex gap-3 overflow-x-auto pb-1">
          {favourites.map((c) => (
            <Tooltip key={c.id} content={`${c.name}\n${c.extension || c.phone || ''}${c.speedDial ? ` · #${c.speedDial}` : ''}`}>
              <button type="button" onClick={() => void go(c.extension || c.phone || '', c.name)} className="flex w-14 shrink-0 flex-col items-center gap-1">
                <Avatar name={c.name} size="sm" photoUrl={c.avatarUrl} />
                <span className="w-full truncate text-[11px]">{c.name.split(/\s+/)[0]}</span>
              </button>
            </Tooltip>
          ))}
        </div>
      )}
      <div className="flex items-center gap-2">
        <input
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && text.trim() && void go()}
          placeholder={t('dialpad.placeholder')}
          aria-label={t('dialpad.placeholder')}
          className={cn('min-w-0 flex-1 bg-transparent text-center font-medium outline-none', text.length > 12 ? 'text-lg' : 'text-2xl')}
        />
        {text && (
          <button
            type="button"
            aria-label={t('dialpad.backspace')}
            onClick={() => setText((v) => v.slice(0, -1))}
            onContextMenu={(e) => {
              e.preventDefault();
              setText('');
            }}
            className="rounded p-1 hover:bg-accent"
          >
            <Delete className="size-5" />
          </button>
        )}
      </div>
      {hint && <p className="-mt-2 text-center text-xs text-muted-foreground" data-number-hint>{hint}</p>}
      <div className="flex flex-col gap-1" data-suggestions>
        {text.trim() === '' ? (
          <>
            {recents.length > 0 && <div className="text-[11px] font-medium text-muted-foreground">{t('dialpad.recentCalls')}</div>}
            {recents.slice(0, 3).map((r) => (
              <button key={r.id} type="button" onClick={() => void go(r.remoteNumber, r.remoteName ?? undefined)} className="flex items-center gap-2 rounded-md px-2 py-1 text-sm hover:bg-accent" data-recent>
                <DirectionIcon direction={r.direction} />
                <span className="flex-1 truncate text-left">{r.remoteNumber}</span>
                <span className="text-[11px] text-muted-foreground">{relativeTime(r.startedAt, new Date(), dateWords)}</span>
              </button>
            ))}
          </>
        ) : (
          suggestions.map((s, i) => (
            <button key={`${s.kind}-${i}`} type="button" onClick={() => void go(s.target, s.name)} className="flex items-center gap-2 rounded-md px-2 py-1 text-sm hover:bg-accent">
              <Avatar name={s.name || s.target} size="xs" />
              <span className="flex-1 truncate text-left">{s.name || s.target}</span>
              <span className="font-mono text-xs text-muted-foreground">{s.target}</span>
            </button>
          ))
        )}
      </div>
      <VoicemailKey />
      <DialPad onDigit={(k) => setText((v) => v + k)} />
      <button
        type="button"
        aria-label={t('dialpad.call')}
        data-call-button
        onClick={() => void go()}
        className="mx-auto flex size-16 items-center justify-center rounded-full bg-success text-white shadow-lg active:scale-95"
      >
        <Phone className="size-6" />
      </button>
    </div>
  );
}
