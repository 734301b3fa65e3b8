// Placing a call from a list: through the call service's placeCall, which
// also brings the call into the call model; where that service does not
// offer it, straight to the engine.
import { invoke } from '../bridge/core';
import { sipService } from '../services/sipService';

type PlaceCall = (accountId: string, destination: string, options: { remoteName?: string }) => Promise<unknown>;

export function placeCall(accountId: string, destination: string, options: { remoteName?: string }): Promise<unknown> {
  const own = (sipService as { placeCall?: PlaceCall }).placeCall;
  if (own) return own(accountId, destination, options);
  return invoke('sip_make_call', { accountId, destination, remoteName: options.remoteName ?? null });
}
