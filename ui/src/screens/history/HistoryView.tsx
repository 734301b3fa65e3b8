/** Stands empty until its screen is built. */
export function HistoryView() {
  return <div className="h-full" data-view="history" />;
}
