// Asks once for the analytics consent; shown at every start until a choice is
// stored, in a build that has an analytics service.
import { Check } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useFocusTrap } from '../../../hooks/useFocusTrap';
import { useTranslation } from 'react-i18next';
import { toastFailure } from '../../../lib/failureToast';
import { telemetryService } from '../api/telemetryService';
import { msSincePageStart } from '../../../lib/pageClock';

export function TelemetryConsentDialog() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const surface = useRef<HTMLDivElement>(null);
  useFocusTrap(surface, open);
  useEffect(() => {
    let alive = true;
    void telemetryService.whenReady().then(() => {
      if (alive && telemetryService.asksConsent()) setOpen(true);
    });
    return () => {
      alive = false;
    };
  }, []);
  if (!open) return null;
  const choose = async (granted: boolean) => {
    setOpen(false);
    try {
      await telemetryService.setConsent(granted);
    } catch (error) {
      // The choice holds for this run; the dialog asks again at the next start.
      toastFailure('consent not saved', error);
    }
    if (granted) telemetryService.capture('app_opened', { cold_start_ms: msSincePageStart(), consent_just_granted: true });
  };
  return (
    <div className="fixed inset-0 z-[900] flex items-center justify-center bg-black/60 p-4">
      <div
        ref={surface}
        role="dialog"
        aria-modal="true"
        aria-labelledby="consent-title"
        className="flex w-full max-w-[420px] flex-col gap-4 rounded-lg border bg-card p-6 text-card-foreground shadow-xl"
      >
        <h2 id="consent-title" className="text-lg font-semibold">
          {t('telemetry.consentTitle', 'Ajude a melhorar o {brand.name}')}
        </h2>
        <p className="text-sm text-muted-foreground">{t('telemetry.consentBody')}</p>
        <ul className="flex flex-col gap-2 text-sm">
          {(['telemetry.bullet1', 'telemetry.bullet2', 'telemetry.bullet3'] as const).map((key) => (
            <li key={key} className="flex items-start gap-2">
              <Check className="mt-0.5 h-4 w-4 shrink-0 text-primary" aria-hidden />
              <span>{t(key)}</span>
            </li>
          ))}
        </ul>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md border px-4 py-2 text-sm" onClick={() => void choose(false)}>
            {t('telemetry.deny', 'Não compartilhar')}
          </button>
          <button
            type="button"
            className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground"
            onClick={() => void choose(true)}
          >
            {t('telemetry.accept', 'Compartilhar')}
          </button>
        </div>
        <p className="text-xs text-muted-foreground">{t('telemetry.changeLater')}</p>
      </div>
    </div>
  );
}
