/** Stands empty until its screen is built. */
export function CallScreen() {
  return <div className="h-full" data-view="call-screen" />;
}
