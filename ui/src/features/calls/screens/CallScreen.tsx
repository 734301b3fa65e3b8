import { CallView } from './CallView';

export function CallScreen() {
  return <CallView variant="compact" />;
}
