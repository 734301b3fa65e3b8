// The voicemail key and indicator: lit with the count of new messages while
// the account's PBX says messages wait; a click dials the account's
// voicemail number when it has one.
import { Voicemail } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { performAction } from '../../../actions/registry';
import { cn } from '../../../lib/utils';
import { useAccountsStore } from '../store/accountsStore';
import { useVoicemailStore } from '../store/voicemailStore';

/** The account's voicemail state: an icon with the new count, shown only while messages wait. */
export function VoicemailIndicator({ accountId }: { accountId: string }) {
  const { t } = useTranslation();
  const summary = useVoicemailStore((s) => s.byAccount[accountId]);
  if (!summary?.waiting) return null;
  const text = t('voicemail.waiting', { count: summary.newMessages, old: summary.oldMessages });
  return (
    <span className="flex items-center gap-0.5 text-xs font-semibold text-amber-600" title={text} aria-label={text}
      data-voicemail-indicator={summary.newMessages}>
      <Voicemail className="size-3.5" aria-hidden />
      {summary.newMessages > 0 && <span>{summary.newMessages}</span>}
    </span>
  );
}

/** The dial screen's key for the dialling account's voicemail; nothing when it has no number and nothing waits. */
export function VoicemailKey() {
  const { t } = useTranslation();
  const account = useAccountsStore((s) => s.accounts.find((a) => a.id === s.defaultAccountId));
  const summary = useVoicemailStore((s) => (account ? s.byAccount[account.id] : undefined));
  const number = account?.voicemailNumber ?? '';
  const waiting = summary?.waiting === true;
  if (!account || (!number && !waiting)) return null;
  const label = waiting
    ? t('voicemail.waiting', { count: summary.newMessages, old: summary.oldMessages })
    : t('voicemail.call');
  return (
    <button type="button" data-voicemail-key={waiting ? 'waiting' : 'idle'} disabled={!number}
      title={number ? `${label} · ${t('voicemail.call')}` : label} aria-label={label}
      onClick={() => void performAction('dial', { value: number, label: t('voicemail.key') })}
      className={cn('mx-auto flex items-center gap-1.5 rounded-full px-3 py-1 text-xs hover:bg-accent disabled:cursor-default',
        waiting ? 'bg-amber-500/15 font-semibold text-amber-700 dark:text-amber-400' : 'text-muted-foreground')}>
      <Voicemail className="size-4" aria-hidden />
      <span>{waiting && summary.newMessages > 0 ? summary.newMessages : t('voicemail.key')}</span>
    </button>
  );
}
