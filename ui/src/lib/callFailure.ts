// The words for the final status an outgoing call failed with: the common
// refusals have their own, every other status a general text with its code.
type Translate = (key: string, options?: Record<string, unknown>) => string;

const KEYS: Record<number, string> = {
  486: 'call.failure.busy',
  480: 'call.failure.unavailable',
  404: 'call.failure.notFound',
  603: 'call.failure.declined',
  408: 'call.failure.noAnswer',
};

export function callFailureText(t: Translate, statusCode: number): string {
  const key = KEYS[statusCode];
  return key ? t(key) : t('call.failure.other', { code: statusCode });
}

/** A failed call named, for a toast: "5000: Ocupado". */
export function namedCallFailureText(t: Translate, name: string, statusCode: number): string {
  return `${name}: ${callFailureText(t, statusCode)}`;
}
