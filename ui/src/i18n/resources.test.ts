import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import en from './en.json';
import es from './es.json';
import ptBR from './pt-BR.json';

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (value !== null && typeof value === 'object') {
      for (const [k, v] of flatten(value, key)) out.set(k, v);
    } else {
      out.set(key, value);
    }
  }
  return out;
}

const resources = {
  'pt-BR': flatten(ptBR as Tree),
  en: flatten(en as Tree),
  es: flatten(es as Tree),
};
const languages = Object.keys(resources) as (keyof typeof resources)[];

const FAMILY_SIZES: Record<string, number> = {
  app: 4, nav: 12, dialpad: 30, call: 71, contacts: 45, history: 21, settings: 259, telemetry: 8,
  status: 17, dnd: 5, autoAnswer: 4, presence: 8, errors: 121, audioPicker: 6, common: 20, welcome: 13,
  palette: 20, recordings: 12, theme: 1, provisioning: 20, security: 28, agent: 46, a11y: 15, voicemail: 4,
};

// Texts that other screens and the tests of the call flows rely on word for word.
const FIXED: Record<string, [string, string, string]> = {
  'app.noAccount': ['Nenhuma conta', 'No account', 'Sin cuenta'],
  'status.failed': ['Falha', 'Failed', 'Error'],
  'status.connected': ['Conectado', 'Connected', 'Conectado'],
  'status.disconnected': ['Desconectado', 'Disconnected', 'Desconectado'],
  'status.connecting': ['Conectando...', 'Connecting...', 'Conectando...'],
  'status.offline': ['Offline', 'Offline', 'Desconectado'],
  'status.disabled': ['Desativada', 'Disabled', 'Desactivada'],
  'status.noAccounts': ['Nenhuma conta', 'No accounts', 'Sin cuentas'],
  'status.summary': ['{{ok}}/{{total}} conectadas', '{{ok}}/{{total}} connected', '{{ok}}/{{total}} conectadas'],
  'status.summarySingle': ['{{ok}}/{{total}} conectada', '{{ok}}/{{total}} connected', '{{ok}}/{{total}} conectada'],
  'call.incoming': ['Chamada recebida', 'Incoming call', 'Llamada entrante'],
  'call.calling': ['Chamando...', 'Calling...', 'Llamando...'],
  'call.ringing': ['Tocando...', 'Ringing...', 'Sonando...'],
  'call.held': ['Em espera', 'On hold', 'En espera'],
  'call.ended': ['Encerrada', 'Ended', 'Finalizada'],
  'call.transfer.success': ['Transferência concluída', 'Transfer completed', 'Transferencia completada'],
  'call.transfer.failure': [
    'Transferência falhou ({{code}} {{reason}})',
    'Transfer failed ({{code}} {{reason}})',
    'Transferencia falló ({{code}} {{reason}})',
  ],
  'call.transfer.blockedWaiting': [
    'Não é possível transferir com outra chamada em espera',
    'Cannot transfer while another call is waiting',
    'No se puede transferir con otra llamada en espera',
  ],
  'errors.networkOffline': ['Sem conexão de rede', 'No network connection', 'Sin conexión de red'],
  'errors.networkRestored': ['Conexão restaurada', 'Connection restored', 'Conexión restaurada'],
  'errors.loadRecording': ['Falha ao carregar: {{error}}', 'Failed to load: {{error}}', 'Error al cargar: {{error}}'],
  'errors.generic2': ['Erro: {{error}}', 'Error: {{error}}', 'Error: {{error}}'],
  'errors.dialFailed': [
    'Não foi possível discar: {{error}}',
    "Couldn't place the call: {{error}}",
    'No se pudo realizar la llamada: {{error}}',
  ],
  'errors.noAudioDevice': [
    'Nenhum dispositivo de áudio disponível. Verifique se há microfone e alto-falante conectados e ativos antes de discar.',
    'No audio device available. Make sure a microphone and speaker are connected and enabled before dialing.',
    'No hay ningún dispositivo de audio disponible. Verifique que haya un micrófono y un altavoz conectados y activos antes de marcar.',
  ],
  'errors.accountNotRegistered': [
    'Conta SIP não registrada. Aguarde reconectar antes de discar.',
    'SIP account not registered. Wait for reconnect before dialing.',
    'Cuenta SIP no registrada. Espere a reconectar antes de marcar.',
  ],
  'dnd.active': ['DND ativo', 'DND active', 'No molestar activo'],
  'dnd.enable': ['Ativar DND', 'Enable DND', 'Activar no molestar'],
  'dnd.toggle': ['Não perturbe', 'Do not disturb', 'No molestar'],
  'autoAnswer.activeTooltip': [
    'Auto atendimento ativo ({{seconds}}s)',
    'Auto-answer on ({{seconds}}s)',
    'Auto respuesta activa ({{seconds}}s)',
  ],
  'autoAnswer.managedTooltip': [
    'Auto atendimento {{state}} (gerenciado)',
    'Auto-answer {{state}} (managed)',
    'Auto respuesta {{state}} (gestionada)',
  ],
  'common.on': ['ativo', 'on', 'activa'],
  'common.off': ['desativado', 'off', 'desactivada'],
  'common.managed': ['Gerenciado', 'Managed', 'Gestionado'],
  'common.managedDescription': [
    'Esse ajuste foi definido pelo administrador e não pode ser alterado aqui.',
    "This setting was set by your administrator and can't be changed here.",
    'Este ajuste fue definido por el administrador y no puede modificarse aquí.',
  ],
  'provisioning.importError': ['Falha ao importar: {{error}}', 'Import failed: {{error}}', 'Error al importar: {{error}}'],
  'provisioning.managedTitle': ['Configuração gerenciada', 'Managed configuration', 'Configuración gestionada'],
  'provisioning.managedDescription': [
    'Estas configurações são controladas pelo administrador.',
    'These settings are controlled by your administrator.',
    'Estos ajustes son controlados por el administrador.',
  ],
  'provisioning.unlockWrong': ['Senha incorreta', 'Wrong password', 'Contraseña incorrecta'],
  'provisioning.unlockError': ['Erro ao desbloquear: {{error}}', 'Unlock error: {{error}}', 'Error al desbloquear: {{error}}'],
  'provisioning.syncError': [
    'Falha na sincronização: {{error}}',
    'Sync failed: {{error}}',
    'Error de sincronización: {{error}}',
  ],
  'security.lockTitle': ['Aplicativo bloqueado', 'App locked', 'Aplicación bloqueada'],
  'security.lockSubtitle': ['Digite seu PIN para desbloquear', 'Enter your PIN to unlock', 'Introduzca su PIN para desbloquear'],
  'security.pinWrong': ['PIN incorreto, tente novamente', 'Wrong PIN, try again', 'PIN incorrecto, inténtelo de nuevo'],
  'security.errors.tooShort': [
    'O PIN precisa ter pelo menos 4 dígitos',
    'PIN must be at least 4 digits',
    'El PIN debe tener al menos 4 dígitos',
  ],
  'security.errors.mismatch': ['Os PINs não coincidem', "PINs don't match", 'Los PINs no coinciden'],
  'security.errors.wrongCurrent': ['PIN atual incorreto', 'Current PIN is incorrect', 'PIN actual incorrecto'],
  'agent.errors.loginFailed': ['Falha ao autenticar: {{detail}}', 'Login failed: {{detail}}', 'Falló la autenticación: {{detail}}'],
  'agent.errors.wsLost': ['Conexão perdida com o servidor.', 'Lost connection to server.', 'Conexión perdida con el servidor.'],
  'agent.errors.pausasFailed': [
    'Não foi possível carregar os motivos de pausa: {{detail}}',
    'Could not load break reasons: {{detail}}',
    'No se pudieron cargar los motivos de pausa: {{detail}}',
  ],
  'agent.ws.reconnected': [
    'Conexão com o servidor restabelecida.',
    'Server connection restored.',
    'Conexión con el servidor restablecida.',
  ],
  'settings.updates.criticalTitle': ['Atualização obrigatória', 'Mandatory update', 'Actualización obligatoria'],
  'settings.updates.criticalBody': [
    'Esta versão contém correções críticas. Atualize para continuar usando o {brand.name}.',
    'This version contains critical fixes. Update to continue using {brand.name}.',
    'Esta versión contiene correcciones críticas. Actualiza para seguir usando {brand.name}.',
  ],
  'settings.updates.upToDate': ['Você está na versão mais recente.', 'You are on the latest version.', 'Estás en la última versión.'],
  'telemetry.consentTitle': ['Ajude a melhorar o {brand.name}', 'Help improve {brand.name}', 'Ayuda a mejorar {brand.name}'],
  'telemetry.bullet3': [
    'Dados ficam em servidor próprio da {brand.company}.',
    'Data stays on a {brand.company} self-hosted server.',
    'Los datos se quedan en un servidor propio de {brand.company}.',
  ],
};

// Texts with counts, as they read once the counts are filled in: word for
// word for several, in the singular for one.
const COUNTED: Array<[string, Record<string, number>, [string, string, string]]> = [
  ['voicemail.waiting', { count: 1, old: 3 }, [
    '1 mensagem de voz nova (3 antigas)',
    '1 new voicemail message (3 old)',
    '1 mensaje de voz nuevo (3 antiguos)',
  ]],
  ['voicemail.waiting', { count: 4, old: 0 }, [
    '4 mensagens de voz novas (0 antigas)',
    '4 new voicemail messages (0 old)',
    '4 mensajes de voz nuevos (0 antiguos)',
  ]],
  ['provisioning.importSuccess', { accounts: 2, contacts: 5 }, [
    'Configuração aplicada: 2 contas, 5 contatos',
    'Configuration applied: 2 accounts, 5 contacts',
    'Configuración aplicada: 2 cuentas, 5 contactos',
  ]],
  ['provisioning.importSuccess', { accounts: 1, contacts: 1 }, [
    'Configuração aplicada: 1 conta, 1 contato',
    'Configuration applied: 1 account, 1 contact',
    'Configuración aplicada: 1 cuenta, 1 contacto',
  ]],
  ['provisioning.syncSuccess', { accounts: 3, contacts: 0 }, [
    'Sincronizado: 3 contas, 0 contatos',
    'Synced: 3 accounts, 0 contacts',
    'Sincronizado: 3 cuentas, 0 contactos',
  ]],
  ['provisioning.syncSuccess', { accounts: 1, contacts: 2 }, [
    'Sincronizado: 1 conta, 2 contatos',
    'Synced: 1 account, 2 contacts',
    'Sincronizado: 1 cuenta, 2 contactos',
  ]],
  ['palette.footerStats', { contacts: 1, recent: 1 }, ['1 contato · 1 recente', '1 contact · 1 recent', '1 contacto · 1 reciente']],
  ['settings.system.importedSettings', { count: 0 }, ['0 ajustes', '0 settings', '0 ajustes']],
];

// Placeholders and brand variables of a text, in order of first appearance and without repeats.
function variables(text: string): string[] {
  return [...new Set(text.match(/\{\{\s*\w+\s*\}\}|\{brand\.\w+\}/g) ?? [])].sort();
}

describe('the three resources', () => {
  it('hold the same keys, every one a non-empty text of two to four segments', () => {
    const reference = [...resources['pt-BR'].keys()].sort();
    expect(reference).toHaveLength(790);
    for (const lang of languages) {
      const keys = [...resources[lang].keys()].sort();
      expect(keys, lang).toEqual(reference);
      for (const [key, value] of resources[lang]) {
        expect(typeof value, `${lang} ${key}`).toBe('string');
        expect((value as string).trim(), `${lang} ${key}`).not.toBe('');
        expect(key.split('.').length, key).toBeGreaterThanOrEqual(2);
        expect(key.split('.').length, key).toBeLessThanOrEqual(4);
      }
    }
  });

  it('group the keys into the 24 families with their sizes', () => {
    for (const lang of languages) {
      const sizes: Record<string, number> = {};
      for (const key of resources[lang].keys()) {
        const family = key.split('.')[0];
        sizes[family] = (sizes[family] ?? 0) + 1;
      }
      expect(sizes, lang).toEqual(FAMILY_SIZES);
    }
  });

  it('use the same placeholders and brand variables for each key in every language', () => {
    for (const [key, text] of resources['pt-BR']) {
      for (const lang of languages) {
        expect(variables(resources[lang].get(key) as string), `${lang} ${key}`).toEqual(variables(text as string));
      }
    }
  });

  it.each(Object.entries(FIXED))('%s reads word for word', (key, texts) => {
    expect(languages.map((lang) => resources[lang].get(key))).toEqual(texts);
  });

  it.each(COUNTED)('%s with %j', async (key, values, texts) => {
    const texts18n = i18next.createInstance();
    await texts18n.init({
      lng: 'pt-BR',
      interpolation: { escapeValue: false },
      resources: { 'pt-BR': { translation: ptBR }, en: { translation: en }, es: { translation: es } },
    });
    expect(languages.map((lng) => texts18n.t(key, { ...values, lng }))).toEqual(texts);
  });
});
