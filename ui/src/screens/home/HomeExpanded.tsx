/** Stands empty until its screen is built. */
export function HomeExpanded() {
  return <div className="h-full" data-view="home-expanded" />;
}
