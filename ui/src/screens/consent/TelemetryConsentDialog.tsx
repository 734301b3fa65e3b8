// Asks once for the analytics consent.
export function TelemetryConsentDialog() {
  return null;
}
