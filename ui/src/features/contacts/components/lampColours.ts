// Busy-lamp colours of the list's dots and the detail panel's presence.
export const LAMP_COLOURS: Record<string, string> = {
  online: '#22c55e',
  busy: '#ef4444',
  ringing: '#ef4444',
  away: '#f59e0b',
  offline: '#94a3b8',
  unknown: '#e2e8f0',
};

export const lampColour = (status: string | undefined) => LAMP_COLOURS[status ?? 'unknown'] ?? LAMP_COLOURS.unknown;

// The detail panel: online green, busy red, away amber, anything else grey.
export const presenceColour = (status: string) =>
  status === 'online' ? LAMP_COLOURS.online : status === 'busy' ? LAMP_COLOURS.busy : status === 'away' ? LAMP_COLOURS.away : LAMP_COLOURS.offline;
