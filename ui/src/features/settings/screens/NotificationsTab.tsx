import { useEffect, useState } from 'react';
import { Bell, BellOff, PhoneIncoming } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { parseDelay } from '../../../lib/formInputs';
import { useSetting } from '../hooks/useSetting';
import { useFeature } from '../../provisioning/store/provisioningStore';
import { autoAnswer } from '../../calls';
import { useAutoAnswerStore } from '../../calls/store/autoAnswerStore';
import { soundPlayer } from '../../../sounds/soundPlayer';
import { toastFailure } from '../../../lib/failureToast';
import { ChoiceRow, ManagedBadge, ManagedNote, SectionHeading, ShortInputRow, SwitchRow } from '../components/controls';

function DelayRow() {
  const { t } = useTranslation();
  const delay = useAutoAnswerStore((s) => s.delaySeconds);
  const locked = useAutoAnswerStore((s) => s.lockedDelay);
  const [text, setText] = useState(String(delay));
  useEffect(() => setText(String(delay)), [delay]);
  return (
    <ShortInputRow label={t('settings.notifications.delay')} unit={t('settings.notifications.seconds')} value={text}
      disabled={locked} badge={locked ? <ManagedBadge /> : undefined}
      onChange={(v) => {
        const n = parseDelay(v);
        if (n === null) return; // the input keeps showing the stored delay
        const saving = autoAnswer.setDelaySeconds(n);
        setText(String(useAutoAnswerStore.getState().delaySeconds));
        saving.catch((error: unknown) => {
          toastFailure('auto-answer delay not saved', error);
          setText(String(useAutoAnswerStore.getState().delaySeconds));
        });
      }} />
  );
}

export function NotificationsTab() {
  const { t } = useTranslation();
  const [popup, setPopup, popupManaged] = useSetting('notif.popup');
  const [ringtone, setRingtone, ringtoneManaged] = useSetting('notif.ringtone');
  const [missed, setMissed, missedManaged] = useSetting('notif.missed');
  const [holdTone, setHoldTone, holdToneManaged] = useSetting('notif.holdTone');
  const [dndStart, setDndStart, dndStartManaged] = useSetting('notif.dndStart');
  const [dndEnd, setDndEnd, dndEndManaged] = useSetting('notif.dndEnd');
  const [byHeader, setByHeader, byHeaderManaged] = useSetting('notif.answerByHeader');
  const autoAnswerFeature = useFeature('auto_answer');
  const dndFeature = useFeature('dnd');
  const autoEnabled = useAutoAnswerStore((s) => s.enabled);
  const lockedEnabled = useAutoAnswerStore((s) => s.lockedEnabled);
  const time = 'h-8 rounded-md border border-input bg-background px-2 text-sm outline-none focus:ring-2 focus:ring-ring disabled:opacity-50';
  return (
    <div>
      <SectionHeading icon={Bell} title={t('settings.notifications.alerts')} />
      <SwitchRow label={t('settings.notifications.popupIncoming')} description={t('settings.notifications.popupDescription')} checked={popup} locked={popupManaged} onChange={setPopup} />
      <SwitchRow label={t('settings.notifications.ringtone')} description={t('settings.notifications.ringtoneDescription')} checked={ringtone} locked={ringtoneManaged}
        onChange={(v) => { setRingtone(v); soundPlayer.setEnabled(v); }} />
      <SwitchRow label={t('settings.notifications.missedCall')} checked={missed} locked={missedManaged} onChange={setMissed} />
      <SwitchRow label={t('settings.notifications.holdTone')} checked={holdTone} locked={holdToneManaged}
        onChange={(v) => { setHoldTone(v); soundPlayer.setCallWaitingEnabled(v); }} />
      {autoAnswerFeature && (
        <>
          <SectionHeading icon={PhoneIncoming} title={t('settings.notifications.autoAnswer')} />
          <SwitchRow label={t('settings.notifications.autoAnswerEnable')} checked={autoEnabled} locked={lockedEnabled}
            onChange={(v) => autoAnswer.setEnabled(v).catch((e: unknown) => toastFailure('auto-answer not saved', e))} />
          {autoEnabled && <DelayRow />}
          <ChoiceRow label={t('settings.notifications.answerByHeader')} description={t('settings.notifications.answerByHeaderDescription')}
            value={byHeader} disabled={byHeaderManaged} badge={byHeaderManaged ? <ManagedBadge /> : undefined} onChange={setByHeader}
            options={[
              { value: 'off', label: t('settings.notifications.answerByHeaderOff') },
              { value: 'idle', label: t('settings.notifications.answerByHeaderIdle') },
              { value: 'always', label: t('settings.notifications.answerByHeaderAlways') },
            ]} />
        </>
      )}
      {dndFeature && (
        <>
          <SectionHeading icon={BellOff} title={t('settings.notifications.dndSchedule')} />
          <div className="flex gap-4 text-sm">
            <label className="flex items-center gap-2">{t('settings.notifications.scheduleStart')}
              <input type="time" className={time} value={dndStart} disabled={dndStartManaged} onChange={(e) => setDndStart(e.target.value)} />
            </label>
            <label className="flex items-center gap-2">{t('settings.notifications.scheduleEnd')}
              <input type="time" className={time} value={dndEnd} disabled={dndEndManaged} onChange={(e) => setDndEnd(e.target.value)} />
            </label>
          </div>
          {(dndStartManaged || dndEndManaged) && <ManagedNote />}
        </>
      )}
    </div>
  );
}
