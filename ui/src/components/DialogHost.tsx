// Hosts the prompt and confirm dialogs of the screens.
export function DialogHost() {
  return null;
}
