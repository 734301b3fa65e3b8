export const PRESENCE_OPTIONS = [
  { id: 'available', label: 'presence.available', color: 'bg-success' },
  { id: 'busy', label: 'presence.busy', color: 'bg-red-500' },
  { id: 'away', label: 'presence.away', color: 'bg-amber-500' },
  { id: 'dnd', label: 'presence.dnd', color: 'bg-red-800' },
  { id: 'meeting', label: 'presence.meeting', color: 'bg-violet-500' },
  { id: 'offline', label: 'presence.offline', color: 'bg-slate-400' },
] as const;

export type PresenceId = (typeof PRESENCE_OPTIONS)[number]['id'];

export function presenceOption(id: string | null | undefined) {
  return PRESENCE_OPTIONS.find((o) => o.id === id) ?? null;
}
