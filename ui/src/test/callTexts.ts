// The Portuguese texts the call flows show, as their tests expect them.
// Keys the resources already hold keep their own text.
import { beforeAll } from 'vitest';
import { i18n, initI18n } from '../i18n';

const TEXTS = {
  call: { transfer: { success: 'Transferência concluída', failure: 'Transferência falhou ({{code}} {{reason}})' } },
  errors: {
    noAudioDevice:
      'Nenhum dispositivo de áudio disponível. Verifique se há microfone e alto-falante conectados e ativos antes de discar.',
    dialFailed: 'Não foi possível discar: {{error}}',
  },
  audioPicker: {
    title: 'Selecione um dispositivo de áudio',
    description: 'O dispositivo salvo não está mais disponível. Escolha outro para continuar a ligação.',
    microphone: 'Microfone',
    speaker: 'Alto-falante',
    cancel: 'Cancelar',
    confirm: 'Usar e ligar',
  },
};

/**
 * Puts the texts in before the calling file's tests. Called from each file:
 * the files of a worker share this module, so a hook run at its import would
 * serve only the first file that imports it.
 */
export function withCallTexts(): void {
  beforeAll(async () => {
    await initI18n();
    i18n.addResourceBundle('pt-BR', 'translation', TEXTS, true, false);
    await i18n.changeLanguage('pt-BR');
  });
}
