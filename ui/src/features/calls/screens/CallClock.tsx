import { useTranslation } from 'react-i18next';
import type { UiCall } from '../store/callStore';
import { formatDuration } from '../../../lib/formatDuration';
import { callStateText, elapsedMs } from './presentation';
import { useNow } from './usePoll';

type Timed = Pick<UiCall, 'state' | 'startedAt'>;

// The running time lives in these leaves: a screen that read the clock
// itself would render whole every second for one changed text.

/**
 * A running time, in a box as wide as its characters: its change each second
 * is then laid out and painted inside the box alone. Unboxed, the web view
 * lays out the screen around it again and repaints most of the window for
 * it, a large part of what a call costs the processor.
 */
export function RunningTime({ text, align }: { text: string; align: 'start' | 'center' | 'end' }) {
  return (
    <span
      data-running-time
      style={{
        display: 'inline-block',
        width: `${text.length}ch`,
        height: '1lh',
        contain: 'strict',
        verticalAlign: 'top',
        textAlign: align,
        whiteSpace: 'nowrap',
      }}
    >
      {text}
    </span>
  );
}

/** The call's state line: its running time while active. */
export function CallStateText({ call, align = 'center' }: { call: Timed; align?: 'center' | 'end' }) {
  const { t } = useTranslation();
  const now = useNow(call.state === 'active');
  const text = callStateText(t, call, now);
  return call.state === 'active' ? <RunningTime text={text} align={align} /> : <>{text}</>;
}

/** How long the call has been up. */
export function CallDuration({ call }: { call: Timed }) {
  const now = useNow(call.state === 'active' || call.state === 'held');
  return <RunningTime text={formatDuration(elapsedMs(call, now))} align="end" />;
}
