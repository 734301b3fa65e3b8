// Text-to-value rules of the settings forms.

/** A PIN field keeps digits only, at most eight of them. */
export function filterPin(text: string): string {
  return text.replace(/\D/g, '').slice(0, 8);
}

/** A port text as the account is saved with: 5060 for anything that is not a port number. */
export function parsePort(text: string): number {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return 5060;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : 5060;
}

/** The webhook header text: a JSON object of texts, anything else counts as no headers. */
export function parseHeaders(text: string): Record<string, string> {
  if (!text.trim()) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(value)) {
      if (typeof v === 'string') out[k] = v;
      else if (typeof v === 'number' || typeof v === 'boolean') out[k] = String(v);
    }
    return out;
  } catch {
    return {};
  }
}

/** The whole number a delay text reads as, or null when it is not one of at least 1. */
export function parseDelay(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 ? n : null;
}
