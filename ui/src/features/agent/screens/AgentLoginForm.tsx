import { useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Eye, EyeOff, Headset, Loader2 } from 'lucide-react';
import { agentService } from '../api/agentService';
import { telemetryService } from '../../settings';
import { toast } from '../../../lib/toast';
import { Button } from '../../../components/shared/Button';
import { shownErrorText } from '../../../lib/coreTexts';
import { errorText } from '../../../lib/errorText';

export function AgentLoginForm() {
  const { t } = useTranslation();
  const [server, setServer] = useState('');
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const [ramal, setRamal] = useState('');
  const [remember, setRemember] = useState(false);
  const [autoLogin, setAutoLogin] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const saved = await agentService.getRemembered();
        if (!live || !saved) return;
        setServer(saved.server);
        setLogin(saved.login);
        setRamal(saved.ramal);
        setRemember(saved.rememberPassword);
        setAutoLogin(saved.autoLogin);
        if (saved.rememberPassword) {
          const stored = await agentService.getRememberedPassword(saved.server, saved.login);
          if (live && stored) setPassword(stored);
        }
      } catch (e) {
        console.warn('agent: remembered login unavailable', e);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !server || !login || !password || !ramal) return;
    setBusy(true);
    setError(null);
    try {
      await agentService.login({ server, login, password, ramal });
      try {
        await agentService.setRemembered({ server, login, ramal, rememberPassword: remember, autoLogin, password: remember ? password : null });
      } catch (e) {
        console.warn('agent: remembering the login failed', e);
      }
      telemetryService.capture('agent_logged_in', { auto_login: autoLogin && remember });
    } catch (e) {
      const message = shownErrorText(e);
      setError(message);
      toast(t('agent.errors.loginFailed', { defaultValue: 'Falha ao autenticar: {{detail}}', detail: message.slice(0, 120) }), 'error');
      // The core's own words: what the reason is matched against.
      telemetryService.capture('agent_login_failed', { reason: errorText(e).slice(0, 120) });
    } finally {
      setBusy(false);
    }
  };

  const heading = t('agent.errors.loginFailed', { defaultValue: 'Falha ao autenticar: {{detail}}', detail: '' }).replace(/[:\s]+$/, '');
  const field = 'h-10 w-full rounded-md border border-input bg-background px-3 text-sm';

  return (
    <div className="flex h-full items-center justify-center overflow-auto p-6">
      <form onSubmit={submit} className="flex w-full max-w-sm flex-col gap-3" aria-label={t('agent.title')}>
        <div className="mb-2 flex items-center gap-3">
          <div className="flex size-10 items-center justify-center rounded-xl bg-primary/10 text-primary">
            <Headset className="size-5" />
          </div>
          <div>
            <h1 className="text-lg font-semibold">{t('agent.title')}</h1>
            <p className="text-xs text-muted-foreground">{t('agent.login.subtitle', 'Conecte-se ao seu servidor Quorvix')}</p>
          </div>
        </div>
        <label className="flex flex-col gap-1 text-xs font-medium">
          {t('agent.login.server', 'Servidor')}
          <input autoFocus required autoComplete="off" className={field} placeholder="https://callcenter.example.com" value={server} onChange={(e) => setServer(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-xs font-medium">
          {t('agent.login.user', 'Usuário')}
          <input required className={field} placeholder="ana@empresa" value={login} onChange={(e) => setLogin(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-xs font-medium">
          {t('agent.login.password', 'Senha')}
          <span className="relative">
            <input required type={showPassword ? 'text' : 'password'} className={field} value={password} onChange={(e) => setPassword(e.target.value)} />
            <button
              type="button"
              aria-label={showPassword ? t('a11y.hidePassword') : t('a11y.showPassword')}
              onClick={() => setShowPassword((s) => !s)}
              className="absolute top-1/2 right-2 -translate-y-1/2 text-muted-foreground"
            >
              {showPassword ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
            </button>
          </span>
        </label>
        <label className="flex flex-col gap-1 text-xs font-medium">
          {t('agent.login.ramal', 'Ramal')}
          <input required inputMode="numeric" className={field} placeholder="1001" value={ramal} onChange={(e) => setRamal(e.target.value)} />
        </label>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
          {t('agent.login.remember', 'Lembrar credenciais')}
        </label>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={autoLogin} disabled={!remember} onChange={(e) => setAutoLogin(e.target.checked)} />
          {t('agent.login.autoLogin', 'Conectar automaticamente')}
        </label>
        <Button type="submit" disabled={busy} className="mt-2">
          {busy ? (
            <>
              <Loader2 className="size-4 animate-spin" />
              {t('common.loading', 'Carregando...')}
            </>
          ) : (
            t('agent.login.submit', 'Conectar')
          )}
        </Button>
        {error !== null && (
          <div role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 p-3 text-red-600 dark:text-red-400">
            <p className="text-sm font-semibold">{heading}</p>
            <pre className="mt-1 max-h-64 overflow-auto font-mono text-xs whitespace-pre-wrap">{error}</pre>
          </div>
        )}
      </form>
    </div>
  );
}
