import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { ToastHost } from '../../../components/ToastHost';
import { useAgentStore } from '../store/agentStore';
import { useCallStore } from '../../calls/store/callStore';
import { MemoryRouter, Route, Routes } from 'react-router';
import type { ReactNode } from 'react';
import { ExpandedLayout } from '../../../screens/layout/ExpandedLayout';
import { TooltipProvider } from '../../../components/shared/Tooltip';
import { AgentAfterCallWatch } from './AgentAfterCallWatch';
import { AgentLoginForm } from './AgentLoginForm';
import { AgentPage } from './AgentPage';
import { AgentRoute } from './AgentRoute';
import { ServiceRecordForm } from './ServiceRecordForm';

const session = { server: 'https://cc', login: 'ana', ramal: '2001', nome: 'Ana', empresa: 'acme' };
const call = { id: 'c1', remoteNumber: '11999', state: 'confirmed', startedAt: Date.now(), muted: false };
let core: FakeCore;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('pt-BR');
});

beforeEach(() => {
  core = new FakeCore().install();
  core.on('agent_atendimento_history', () => ({ lista: [] }));
  core.on('agent_atendimento_save', () => ({ uuid: 'novo' }));
  useAgentStore.setState({ session: null, wsState: 'disconnected', lastCallContext: null, callEndedAt: null });
  useCallStore.setState({ activeCall: null });
});

afterEach(() => FakeCore.uninstall());

describe('ServiceRecordForm', () => {
  it('a required check box left unticked blocks the save; ticked, the record merges over the initial values', async () => {
    core.on('agent_atendimento_form', () => ({
      formulario: { campos: [{ nome: 'aceite', tipo: 'checkbox', label: 'Aceite', obrigatorio: true }, { nome: 'obs', tipo: 'TextArea' }] },
    }));
    const closed: boolean[] = [];
    render(<ServiceRecordForm context={{ uuid: 'r-1', formUuid: 'f-1', initial: { uuid: 'r-1', extra: 5, obs: 'antes' } }} onClose={(s) => closed.push(s)} />);
    const box = await screen.findByRole('checkbox', { name: /Aceite/ });
    expect(core.calls('agent_atendimento_form')).toEqual([{ uuid: 'f-1' }]);
    expect(screen.getByText('Editando atendimento')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Salvar' }));
    expect(core.calls('agent_atendimento_save')).toEqual([]);
    expect(closed).toEqual([]);
    await userEvent.click(box);
    await userEvent.click(screen.getByRole('button', { name: 'Salvar' }));
    await waitFor(() => expect(closed).toEqual([true]));
    expect(core.calls('agent_atendimento_save')).toEqual([{ payload: { uuid: 'r-1', extra: 5, obs: 'antes', aceite: true } }]);
  });

  it('a failed definition leaves no fields and says so', async () => {
    core.fail('agent_atendimento_form', 'servidor retornou HTTP 404: GET /x');
    render(
      <>
        <ToastHost />
        <ServiceRecordForm context={{ formUuid: 'f-9', initial: {} }} onClose={() => undefined} />
      </>,
    );
    // The server's own words stay in the log; the user reads the page's.
    await screen.findByText('O servidor da central respondeu HTTP 404');
    expect(screen.getByText('Nenhum formulário configurado para a fila.')).toBeTruthy();
  });
});

describe('AgentPage', () => {
  const onRoute = (path: string, view: ReactNode) => (
    <MemoryRouter initialEntries={[path]}>
      <TooltipProvider>
        {view}
        <AgentAfterCallWatch />
      </TooltipProvider>
    </MemoryRouter>
  );
  const endCall = () => {
    act(() => useCallStore.setState({ activeCall: call as never }));
    act(() => useCallStore.setState({ activeCall: null }));
  };

  it('a call ending three minutes after the last call event opens the default fields without values', async () => {
    useAgentStore.setState({ session, lastCallContext: { telefone: '11999', protocolo: 'P-1', formUuid: 'f-1', ts: Date.now() - 180_000 } });
    render(onRoute('/agent', <AgentPage />));
    endCall();
    const form = await screen.findByTestId('service-record-form');
    expect(core.calls('agent_atendimento_form')).toEqual([]);
    expect((screen.getByLabelText('Protocolo', { selector: '#acw-protocolo' }) as HTMLInputElement).value).toBe('');
    expect(form.textContent).toContain('Anotação');
  });

  it('a fresh call context opens its form with its phone and protocol, and is cleared on close', async () => {
    core.on('agent_atendimento_form', () => [{ nome: 'protocolo', label: 'Protocolo' }, { nome: 'telefone', label: 'Telefone' }]);
    useAgentStore.setState({ session, lastCallContext: { telefone: '11999', protocolo: 'P-1', formUuid: 'f-1', ts: Date.now() - 10_000 } });
    render(onRoute('/agent', <AgentPage />));
    endCall();
    await waitFor(() => expect((document.querySelector('#acw-telefone') as HTMLInputElement | null)?.value).toBe('11999'));
    expect(core.calls('agent_atendimento_form')).toEqual([{ uuid: 'f-1' }]);
    await userEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    expect(useAgentStore.getState().lastCallContext).toBeNull();
  });

  it('opens after a call during which the call panel took the page\'s place', async () => {
    core.on('agent_atendimento_form', () => [{ nome: 'telefone', label: 'Telefone' }]);
    useAgentStore.setState({ session, lastCallContext: { telefone: '11999', protocolo: null, formUuid: 'f-1', ts: Date.now() - 5_000 } });
    const layout = (
      <Routes>
        <Route element={<ExpandedLayout />}>
          <Route path="agent" element={<AgentRoute />} />
        </Route>
      </Routes>
    );
    render(onRoute('/agent', layout));
    await screen.findByTestId('agent-page');
    act(() => useCallStore.setState({ activeCall: call as never }));
    expect(screen.queryByTestId('agent-page')).toBeNull();
    act(() => useCallStore.setState({ activeCall: null }));
    await waitFor(() => expect((document.querySelector('#acw-telefone') as HTMLInputElement | null)?.value).toBe('11999'));
  });

  it('a call that ends on another route opens no form', () => {
    useAgentStore.setState({ session });
    render(onRoute('/history', null));
    endCall();
    expect(useAgentStore.getState().callEndedAt).toBeNull();
  });

  it('toasts a lost connection and, after it, the restored one, even through connecting', async () => {
    useAgentStore.setState({ session, wsState: 'connected' });
    render(
      <>
        <ToastHost />
        <AgentPage />
      </>,
    );
    act(() => useAgentStore.setState({ wsState: 'disconnected' }));
    await screen.findByText('Conexão perdida com o servidor.');
    act(() => useAgentStore.setState({ wsState: 'connecting' }));
    act(() => useAgentStore.setState({ wsState: 'connected' }));
    await screen.findByText('Conexão com o servidor restabelecida.');
  });

  it('reads the service records from the reply\'s list, numbers as text', async () => {
    core.on('agent_atendimento_history', () => ({ data: { total: 1 }, items: [{ uuid: 'u1', protocolo: 42, protocol: 'x', telefone: '', phone: '555' }] }));
    useAgentStore.setState({ session });
    render(<AgentPage />);
    await screen.findByText('42');
    expect(screen.getByText('555')).toBeTruthy();
    const [asked] = core.calls('agent_atendimento_history');
    // Empty filters go as absent (the core leaves a null out of the body).
    expect([asked.protocolo ?? null, asked.telefone ?? null]).toEqual([null, null]);
    expect(asked.inicio).toMatch(/Z$/);
  });
});

describe('AgentLoginForm', () => {
  it('unticking remember disables auto-login but keeps its tick; the stored choice follows the tick', async () => {
    core.on('agent_get_remembered', () => ({ server: 'https://cc', login: 'ana', ramal: '2001', rememberPassword: true, autoLogin: true }));
    core.on('agent_get_remembered_password', () => 'segredo');
    core.on('agent_login', () => session);
    core.on('agent_set_remembered', () => null);
    render(<AgentLoginForm />);
    const auto = screen.getByRole('checkbox', { name: 'Conectar automaticamente' }) as HTMLInputElement;
    await waitFor(() => expect(auto.checked).toBe(true));
    await waitFor(() => expect((screen.getByLabelText('Senha', { selector: 'input' }) as HTMLInputElement).value).toBe('segredo'));
    await userEvent.click(screen.getByRole('checkbox', { name: 'Lembrar credenciais' }));
    expect(auto.disabled).toBe(true);
    expect(auto.checked).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: 'Conectar' }));
    await waitFor(() => expect(core.calls('agent_set_remembered')).toHaveLength(1));
    expect(core.calls('agent_login')).toEqual([{ server: 'https://cc', login: 'ana', password: 'segredo', ramal: '2001' }]);
    expect(core.calls('agent_set_remembered')[0]).toEqual({ server: 'https://cc', login: 'ana', ramal: '2001', rememberPassword: false, autoLogin: true, password: null });
  });

  it('a refused log-in shows the whole text and toasts its first 120 characters', async () => {
    const long = `quota ${'x'.repeat(200)}`;
    core.fail('agent_login', long);
    render(
      <>
        <ToastHost />
        <AgentLoginForm />
      </>,
    );
    await userEvent.type(screen.getByLabelText('Servidor'), 'https://cc');
    await userEvent.type(screen.getByLabelText('Usuário'), 'ana');
    await userEvent.type(screen.getByLabelText('Senha', { selector: 'input' }), 'p');
    await userEvent.type(screen.getByLabelText('Ramal'), '2001');
    await userEvent.click(screen.getByRole('button', { name: 'Conectar' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Falha ao autenticar');
    expect(alert.querySelector('pre')?.textContent).toBe(long);
    await screen.findByText(`Falha ao autenticar: ${long.slice(0, 120)}`);
  });

  it('a transport failure reads in the user\'s language, with libcurl\'s words left to the log', async () => {
    core.fail('agent_login', "falha de transporte: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server");
    render(
      <>
        <ToastHost />
        <AgentLoginForm />
      </>,
    );
    await userEvent.type(screen.getByLabelText('Servidor'), 'https://cc');
    await userEvent.type(screen.getByLabelText('Usuário'), 'ana');
    await userEvent.type(screen.getByLabelText('Senha', { selector: 'input' }), 'p');
    await userEvent.type(screen.getByLabelText('Ramal'), '2001');
    await userEvent.click(screen.getByRole('button', { name: 'Conectar' }));
    const alert = await screen.findByRole('alert');
    expect(alert.querySelector('pre')?.textContent).toBe('Não foi possível falar com o servidor da central');
    expect(document.body.textContent).not.toMatch(/Failed|Couldn't/);
  });
});
