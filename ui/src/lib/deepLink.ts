export interface DeepLinkTarget {
  scheme: 'sip' | 'sips' | 'tel';
  target: string;
}

const LINK = /^(sips?|tel):(?:\/\/)?([^?]*)/;

/** The number or address a sip:, sips: or tel: link dials; null for anything else or a broken escape. */
export function parseDeepLink(url: string): DeepLinkTarget | null {
  const match = LINK.exec(url);
  if (!match) return null;
  try {
    return { scheme: match[1] as DeepLinkTarget['scheme'], target: decodeURIComponent(match[2]) };
  } catch {
    return null;
  }
}
