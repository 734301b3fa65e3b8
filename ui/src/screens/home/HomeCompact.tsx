/** Stands empty until its screen is built. */
export function HomeCompact() {
  return <div className="h-full" data-view="home-compact" />;
}
