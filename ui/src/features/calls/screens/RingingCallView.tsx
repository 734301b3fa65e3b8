// A call that rings here: who calls, when the core answers it by itself if
// its PBX asked so, and the buttons that reject and answer it.
import { Phone, PhoneOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';
import { answer, hangUp } from '../flows/actions';
import type { UiCall } from '../store/callStore';
import { CallIdentity, HangUpRow, RoundButton, type Variant } from './callParts';

export function RingingCallView({ call, variant }: { call: UiCall; variant: Variant }) {
  const { t } = useTranslation();
  const expanded = variant === 'expanded';
  return (
    <div className="relative flex min-h-0 flex-1 flex-col items-center" data-call-state={call.state}>
      <div className={cn('flex min-h-0 w-full flex-1 flex-col items-center', expanded ? 'gap-5 overflow-y-auto px-8 pt-8' : 'gap-3 px-4 pt-4')}>
        <CallIdentity call={call} variant={variant} crowded={false} />
        {call.answerAfterSeconds !== undefined && (
          <p className="text-center text-xs text-muted-foreground" data-answer-note>
            {call.answerAfterSeconds > 0 ? t('call.answerAfter', { seconds: call.answerAfterSeconds }) : t('call.answerNow')}
          </p>
        )}
      </div>
      <HangUpRow crowded={false}>
        <RoundButton label={t('call.reject')} tooltip={expanded ? t('call.reject') : undefined} className="bg-destructive" onClick={() => void hangUp(call.id)}>
          <PhoneOff className="size-6" />
        </RoundButton>
        <RoundButton label={t('call.answer')} tooltip={expanded ? t('call.answer') : undefined} className="bg-success" onClick={() => void answer(call.id)}>
          <Phone className="size-6" />
        </RoundButton>
      </HangUpRow>
    </div>
  );
}
