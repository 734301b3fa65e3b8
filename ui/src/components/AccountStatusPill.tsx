// The accounts' registration summary; drawn once the call screens exist.
export function AccountStatusPill() {
  return null;
}
