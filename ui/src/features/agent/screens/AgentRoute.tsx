import { useAgentStore } from '../store/agentStore';
import { AgentLoginForm } from './AgentLoginForm';
import { AgentPage } from './AgentPage';

export function AgentRoute() {
  const hasSession = useAgentStore((s) => s.session !== null);
  return hasSession ? <AgentPage /> : <AgentLoginForm />;
}
