// Version comparison and the critical-update rule of the updater section.

function pieces(version: string): number[] {
  return version.split(/[.+-]/).map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
}

/** Negative, zero or positive as `a` is lower than, equal to or higher than `b`. */
export function compareVersions(a: string, b: string): number {
  const pa = pieces(a);
  const pb = pieces(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export interface UpdateInfoLike {
  available: boolean;
  critical?: boolean | null;
  current_version: string;
  min_version?: string | null;
}

export function isCriticalUpdate(info: UpdateInfoLike): boolean {
  if (!info.available) return false;
  if (info.critical) return true;
  return !!info.min_version && compareVersions(info.current_version, info.min_version) < 0;
}

/** The whole percentage of a download, 0 while the total is unknown, never above 100. */
export function downloadPercent(downloaded: number, total: number): number {
  if (!total || total <= 0) return 0;
  return Math.min(100, Math.floor((downloaded / total) * 100));
}
