import { useEffect, useRef } from 'react';
import { useLocation } from 'react-router';
import { noteCallEnded } from '../api/agent';
import { useCallStore } from '../../calls/store/callStore';

// Watches for the end of a call while the agent's route is open. It lives
// outside the page because the layouts draw the call panel in the page's
// place for as long as the call lasts: the page itself never sees the call
// end, so it learns of it from the store when it is drawn again.
export function AgentAfterCallWatch() {
  const { pathname } = useLocation();
  const hasCall = useCallStore((s) => s.activeCall !== null && s.activeCall !== undefined);
  const hadCall = useRef(hasCall);
  useEffect(() => {
    const ended = hadCall.current && !hasCall;
    hadCall.current = hasCall;
    if (ended && pathname === '/agent') noteCallEnded(Date.now());
  }, [hasCall, pathname]);
  return null;
}
