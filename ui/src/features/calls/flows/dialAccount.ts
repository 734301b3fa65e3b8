// Which account a call is dialled from, and the checks of it before the
// engine is asked. Every dial (a new call, a consultation, a conference
// party) needs an account; only a new call also needs the user's own one
// registered: the others are dialled from within a call, whose line is in
// use, and a refusal there is the core's to give.
import { i18n } from '../../../i18n';
import { registrationFailure } from '../../../lib/registrationFailure';
import { toast } from '../../../lib/toast';
import { useAccountsStore } from '../../accounts/store/accountsStore';
import { useAgentStore } from '../../agent/store/agentStore';
import { useCallStore } from '../store/callStore';

const AGENT_ACCOUNT_ID = '__agent__';

// During an agent session the engine holds only the agent's account.
export function dialAccountId(): string | null {
  if (useAgentStore.getState().session) return AGENT_ACCOUNT_ID;
  return useAccountsStore.getState().defaultAccountId ?? null;
}

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

/** The account to dial from, or null once the user has been told there is none. */
export function dialingAccount(): string | null {
  const accountId = dialAccountId();
  if (!accountId) toast(t('errors.noDialAccount'), 'error');
  return accountId;
}

/**
 * The account a new call is dialled from, or null once the user has been
 * told why there is none: no account, or the user's own one not registered
 * (a refusal the registrar gave is said, since waiting would not mend it).
 */
export function registeredDialAccount(): string | null {
  const accountId = dialingAccount();
  if (!accountId) return null;
  const own = useAccountsStore.getState().defaultAccountId;
  const { registrations, registrationProblems } = useCallStore.getState();
  if (accountId === own && registrations[accountId] !== 'registered') {
    const problem = registrations[accountId] === 'failed' ? registrationProblems[accountId] : undefined;
    toast(
      problem?.cause
        ? t('errors.accountFailed', { reason: registrationFailure(t, problem).text })
        : t('errors.accountNotRegistered'),
      'error',
    );
    return null;
  }
  return accountId;
}
