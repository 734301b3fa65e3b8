/** Stands empty until its screen is built. */
export function RecordingsView() {
  return <div className="h-full" data-view="recordings" />;
}
