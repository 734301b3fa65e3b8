import { CallView } from './CallView';

export function CallPanel() {
  return <CallView variant="expanded" />;
}
