/** Stands empty until its screen is built. */
export function AgentPage() {
  return <div className="h-full" data-view="agent" />;
}
