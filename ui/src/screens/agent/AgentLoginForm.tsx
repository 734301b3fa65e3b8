/** Stands empty until its screen is built. */
export function AgentLoginForm() {
  return <div className="h-full" data-view="agent-login" />;
}
