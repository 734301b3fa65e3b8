/** Stands empty until its screen is built. */
export function ContactsView() {
  return <div className="h-full" data-view="contacts" />;
}
