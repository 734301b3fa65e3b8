// How the log viewer shows, filters and copies log entries.

export interface LogLine {
  level: string;
  message: string;
  target: string;
  timestampMs: number;
}

export function filterLogs(entries: readonly LogLine[], text: string): LogLine[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter((e) => [e.message, e.target, e.level].some((f) => f.toLowerCase().includes(needle)));
}

/** One line per entry: "[ISO time] LEVEL target: message". */
export function logsAsText(entries: readonly LogLine[]): string {
  return entries
    .map((e) => `[${new Date(e.timestampMs).toISOString()}] ${e.level} ${e.target}: ${e.message}`)
    .join('\n');
}

export function levelColour(level: string): string {
  switch (level.toUpperCase()) {
    case 'ERROR': return 'text-red-500';
    case 'WARN': return 'text-amber-500';
    case 'INFO': return 'text-blue-500';
    default: return 'text-muted-foreground';
  }
}

/** The `set_log_level` number of a stored level name. */
export function logLevelNumber(level: string): number {
  return ({ error: 1, warning: 2, info: 3, debug: 5 } as Record<string, number>)[level] ?? 3;
}
