/** Stands empty until its screen is built. */
export function FloatingCallView() {
  return <div className="h-full" data-view="floating" />;
}
