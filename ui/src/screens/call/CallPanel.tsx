/** Stands empty until its screen is built. */
export function CallPanel() {
  return <div className="h-full" data-view="call-panel" />;
}
