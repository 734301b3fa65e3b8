import type { UpdateInfo } from '../bridge/commands';

// Pre-release and build tags read as 0, so "1.0.0-beta" equals "1.0.0.0".
export function compareVersions(a: string, b: string): number {
  const pieces = (v: string) =>
    v.split(/[.+-]/).map((p) => {
      const n = /^\d+$/.test(p) ? Number.parseInt(p, 10) : Number.NaN;
      return Number.isFinite(n) ? n : 0;
    });
  const x = pieces(a);
  const y = pieces(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function isCriticalUpdate(info: Pick<UpdateInfo, 'available' | 'critical' | 'min_version' | 'current_version'>): boolean {
  if (!info.available) return false;
  if (info.critical) return true;
  return !!info.min_version && compareVersions(info.current_version, info.min_version) < 0;
}
