import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { FakeCore } from '../../../test/fakeCore';
import { i18n, initI18n } from '../../../i18n';
import { TranscriptionPanel } from './TranscriptionPanel';

vi.setConfig({ testTimeout: 20000 });

beforeAll(async () => {
  await initI18n();
});
afterEach(() => {
  cleanup();
  FakeCore.uninstall();
});

it.each([
  ['pt-BR', 'A transcrição não pôde começar.', 'Você', 'A transcrição ao vivo não está disponível neste sistema'],
  ['en', 'Transcription could not start.', 'You', "Live transcription isn't available on this system"],
  ['es', 'La transcripción no pudo iniciarse.', 'Tú', 'La transcripción en vivo no está disponible en este sistema'],
])('a refused start reads in %s, with the core text in that language as detail', async (lang, text, you, detail) => {
  await i18n.changeLanguage(lang);
  const core = new FakeCore().install();
  core.fail('transcription_start', 'Transcription is only available on macOS').on('transcription_stop', () => null);
  render(<TranscriptionPanel callActive callId="c1" remoteNumber="2001" />);
  await act(async () => {});
  expect(screen.getByRole('alert').firstElementChild?.textContent).toBe(text);
  expect(screen.getByText(detail)).toBeTruthy();
  expect(core.calls('transcription_start')[0]).toMatchObject({ localName: you });
});
