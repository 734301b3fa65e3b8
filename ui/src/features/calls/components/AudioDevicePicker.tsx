// The card that asks for another microphone or speaker when the saved one
// is gone. One lives at the root of the main window and answers the
// pending request of `openAudioDevicePicker`.
import { useEffect, useRef, useState } from 'react';
import { useFocusTrap } from '../../../hooks/useFocusTrap';
import { useTranslation } from 'react-i18next';
import { canServe } from '../../../lib/audioDevices';
import { devicePickerStore } from '../store/devicePickerStore';

export function AudioDevicePicker() {
  const { t } = useTranslation();
  const request = devicePickerStore((s) => s.request);
  const [input, setInput] = useState('');
  const [output, setOutput] = useState('');
  const surface = useRef<HTMLDivElement>(null);
  useFocusTrap(surface, request !== null);

  const captures = request?.devices.filter((d) => canServe(d, 'input')) ?? [];
  const playbacks = request?.devices.filter((d) => canServe(d, 'output')) ?? [];

  useEffect(() => {
    if (!request) return;
    setInput(request.devices.find((d) => canServe(d, 'input'))?.name ?? '');
    setOutput(request.devices.find((d) => canServe(d, 'output'))?.name ?? '');
  }, [request]);

  if (!request) return null;
  const wantsInput = request.missing.includes('input');
  const wantsOutput = request.missing.includes('output');

  const confirm = () =>
    request.answer({ ...(wantsInput ? { input } : {}), ...(wantsOutput ? { output } : {}) });
  const cancel = () => request.answer(null);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div data-testid="audio-picker-backdrop" className="absolute inset-0 bg-black/50" onClick={cancel} />
      <div
        ref={surface}
        role="dialog"
        aria-modal="true"
        aria-labelledby="audio-picker-title"
        className="relative w-full max-w-sm rounded-xl border border-border bg-card p-5 text-card-foreground shadow-xl"
      >
        <h2 id="audio-picker-title" className="text-base font-semibold">
          {t('audioPicker.title')}
        </h2>
        <p className="mt-1 text-sm text-muted-foreground">{t('audioPicker.description')}</p>
        {wantsInput && (
          <label className="mt-4 block text-sm">
            <span className="mb-1 block font-medium">{t('audioPicker.microphone')}</span>
            <select
              className="w-full rounded-md border border-input bg-background px-2 py-1.5"
              value={input}
              onChange={(e) => setInput(e.target.value)}
            >
              {captures.map((d) => (
                <option key={d.id} value={d.name}>
                  {d.name}
                </option>
              ))}
            </select>
          </label>
        )}
        {wantsOutput && (
          <label className="mt-4 block text-sm">
            <span className="mb-1 block font-medium">{t('audioPicker.speaker')}</span>
            <select
              className="w-full rounded-md border border-input bg-background px-2 py-1.5"
              value={output}
              onChange={(e) => setOutput(e.target.value)}
            >
              {playbacks.map((d) => (
                <option key={d.id} value={d.name}>
                  {d.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-md px-3 py-1.5 text-sm hover:bg-accent" onClick={cancel}>
            {t('audioPicker.cancel')}
          </button>
          <button
            type="button"
            className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:opacity-90"
            onClick={confirm}
          >
            {t('audioPicker.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
