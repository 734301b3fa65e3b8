/** Stands empty until its screen is built. */
export function SettingsView() {
  return <div className="h-full" data-view="settings" />;
}
