// The language guard: in English and Spanish no Portuguese is left on any
// screen, in Portuguese and Spanish no English, and the core's texts that
// reach the user come in the user's language, on the screens and in the
// toasts of a refused transfer, webhook, update install and softkey. The
// table holds each known core text (with the values the core fills in) and
// what the user reads in each language.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from './i18n';
import { CORE_TEXTS, localiseCoreText } from './lib/coreTexts';
import { Root } from './Root';
import { TooltipProvider } from './components/shared/Tooltip';
import { CallScreen } from './features/calls/screens/CallScreen';
import { FloatingCallView } from './features/calls/screens/FloatingCallView';
import { IntegrationsTab } from './features/settings/screens/IntegrationsTab';
import { SoftkeysTab } from './features/settings/screens/SoftkeysTab';
import { UpdaterSection } from './features/updates/screens/UpdaterSection';
import { MemoryRouter } from 'react-router';
import { AgentLoginForm } from './features/agent/screens/AgentLoginForm';
import { CommandPalette } from './screens/palette/CommandPalette';
import { standInForMeasuring } from './test/measuring';
import { AudioTest } from './features/settings/screens/AudioTest';
import { loadSettings } from './features/settings/api/settings';
import { useAccountsStore } from './features/accounts/store/accountsStore';
import { useCallStore } from './features/calls/store/callStore';
import { useLayoutStore } from './features/settings/store/layoutStore';
import { FakeCore } from './test/fakeCore';
import { collectToasts } from './test/toasts';

vi.setConfig({ testTimeout: 30000 });

const LANGUAGES = ['pt-BR', 'en', 'es'] as const;
type Language = (typeof LANGUAGES)[number];

const CORE_TEXTS_SHOWN: Array<[core: string, ptBR: string, en: string, es: string]> = [
  ["invalid destination length", "Destino com tamanho inválido", "The destination's length is not valid", "El destino tiene una longitud no válida"],
  ["destination contains forbidden characters", "O destino contém caracteres proibidos", "The destination holds characters that are not allowed", "El destino contiene caracteres prohibidos"],
  ["destination must be a number or sip URI", "O destino deve ser um número ou um endereço SIP", "The destination must be a number or a SIP address", "El destino debe ser un número o una dirección SIP"],
  ["sip user has invalid characters", "O usuário SIP contém caracteres inválidos", "The SIP user holds characters that are not valid", "El usuario SIP contiene caracteres no válidos"],
  ["sip host missing", "Falta o servidor no endereço SIP", "The SIP address has no host", "Falta el servidor en la dirección SIP"],
  ["sip host has invalid characters", "O servidor do endereço SIP contém caracteres inválidos", "The SIP host holds characters that are not valid", "El servidor de la dirección SIP contiene caracteres no válidos"],
  ["invalid dtmf length", "Sequência de tons com tamanho inválido", "The tone sequence's length is not valid", "La secuencia de tonos tiene una longitud no válida"],
  ["dtmf contains forbidden characters", "Os tons contêm caracteres proibidos", "The tones hold characters that are not allowed", "Los tonos contienen caracteres prohibidos"],
  ["extension contains invalid characters", "O ramal contém caracteres inválidos", "The extension holds characters that are not valid", "La extensión contiene caracteres no válidos"],
  ["engine not initialized", "O telefone ainda não foi iniciado", "The phone has not started yet", "El teléfono aún no se ha iniciado"],
  ["account a1 not found", "Conta a1 não encontrada", "Account a1 not found", "Cuenta a1 no encontrada"],
  ["call c-7 not found", "Chamada c-7 não encontrada", "Call c-7 not found", "Llamada c-7 no encontrada"],
  ["invalid argument: call has no media", "Valor inválido: A chamada não tem áudio", "Invalid value: The call has no audio", "Valor no válido: La llamada no tiene audio"],
  ["pjsua returned error 171039", "Erro da pilha SIP (171039)", "SIP stack error (171039)", "Error de la pila SIP (171039)"],
  ["call has no media", "A chamada não tem áudio", "The call has no audio", "La llamada no tiene audio"],
  ["invalid url: relative URL without a base", "Endereço inválido: o endereço não é completo", "Invalid address: the address is not complete", "Dirección no válida: la dirección no está completa"],
  ["scheme 'ftp' not allowed (use https)", "O protocolo \"ftp\" não é permitido (use https)", "The scheme \"ftp\" is not allowed (use https)", "El protocolo \"ftp\" no está permitido (use https)"],
  ["missing host", "Falta o servidor no endereço", "The address has no host", "Falta el servidor en la dirección"],
  ["url host resolves to a blocked address", "O servidor do endereço aponta para uma rede bloqueada", "The address's host points to a blocked network", "El servidor de la dirección apunta a una red bloqueada"],
  ["url host is blocked", "O servidor do endereço está bloqueado", "The address's host is blocked", "El servidor de la dirección está bloqueado"],
  ["resolve 'crm.example': Name or service not known", "Não foi possível encontrar \"crm.example\": nome desconhecido", "Couldn't look up \"crm.example\": the name is not known", "No se pudo encontrar \"crm.example\": nombre desconocido"],
  ["host 'crm.example' did not resolve", "O servidor \"crm.example\" não foi encontrado", "The host \"crm.example\" was not found", "No se encontró el servidor \"crm.example\""],
  ["invalid webhook header name: X Bad", "Nome de header inválido: X Bad", "Invalid header name: X Bad", "Nombre de header no válido: X Bad"],
  ["invalid webhook header value for 'X-Key'", "Valor inválido no header \"X-Key\"", "Invalid value for the header \"X-Key\"", "Valor no válido en el header \"X-Key\""],
  ["softkey url: empty host", "Endereço da tecla inválido: falta o servidor", "The key's address is not valid: the host is missing", "Dirección de la tecla no válida: falta el servidor"],
  ["softkey url scheme 'file' not allowed", "O protocolo \"file\" não é permitido numa tecla", "The scheme \"file\" is not allowed on a key", "El protocolo \"file\" no está permitido en una tecla"],
  ["softkey action 'script' not allowed", "A ação \"script\" não é permitida numa tecla", "The action \"script\" is not allowed on a key", "La acción \"script\" no está permitida en una tecla"],
  ["setting key 'prov.url' is reserved", "O ajuste \"prov.url\" é reservado", "The setting \"prov.url\" is reserved", "El ajuste \"prov.url\" está reservado"],
  ["setting 'rec.auto' is managed by provisioning", "O ajuste \"rec.auto\" é definido pelo administrador", "The setting \"rec.auto\" is set by your administrator", "El ajuste \"rec.auto\" lo define el administrador"],
  ["recording file already exists: 2024-05-01.wav", "A gravação já existe: 2024-05-01.wav", "The recording already exists: 2024-05-01.wav", "La grabación ya existe: 2024-05-01.wav"],
  ["cannot save /home/u/Downloads/history.csv: Permission denied", "Não foi possível salvar /home/u/Downloads/history.csv: permissão negada", "Couldn't save /home/u/Downloads/history.csv: permission denied", "No se pudo guardar /home/u/Downloads/history.csv: permiso denegado"],
  ["cannot read /home/u/c.csv: not a file", "Não foi possível ler /home/u/c.csv: não é um arquivo", "Couldn't read /home/u/c.csv: not a file", "No se pudo leer /home/u/c.csv: no es un archivo"],
  ["cannot read /home/u/c.csv: larger than 16 MB", "Não foi possível ler /home/u/c.csv: maior que 16 MB", "Couldn't read /home/u/c.csv: larger than 16 MB", "No se pudo leer /home/u/c.csv: mayor de 16 MB"],
  ["not a file", "não é um arquivo", "not a file", "no es un archivo"],
  ["larger than 16 MB", "maior que 16 MB", "larger than 16 MB", "mayor de 16 MB"],
  ["path traversal not allowed", "Caminho não permitido", "That path is not allowed", "Ruta no permitida"],
  ["path must be inside recordings directory", "O arquivo deve estar na pasta de gravações", "The file must be in the recordings folder", "El archivo debe estar en la carpeta de grabaciones"],
  ["only .wav or .mp3 files are allowed", "Só são permitidos arquivos .wav ou .mp3", "Only .wav or .mp3 files are allowed", "Solo se permiten archivos .wav o .mp3"],
  ["symlinks are not allowed", "Atalhos de arquivo não são permitidos", "File links are not allowed", "No se permiten enlaces de archivo"],
  ["Download failed: Connection refused", "Falha no download: conexão recusada", "Download failed: connection refused", "Error en la descarga: conexión rechazada"],
  ["Download request failed with status: 404", "O download foi recusado pelo servidor (404)", "The server refused the download (404)", "El servidor rechazó la descarga (404)"],
  ["Download request failed: the package URL must use https", "Download recusado: o pacote deve vir por https", "Download refused: the package must come over https", "Descarga rechazada: el paquete debe llegar por https"],
  ["cannot install the update: Permission denied", "Não foi possível instalar a atualização: permissão negada", "Couldn't install the update: permission denied", "No se pudo instalar la actualización: permiso denegado"],
  ["package refused: no VERSION file", "Pacote recusado: falta o arquivo de versão", "Package refused: the version file is missing", "Paquete rechazado: falta el archivo de versión"],
  ["signature verification failed: the signature does not match the package", "A assinatura da atualização não confere: a assinatura não corresponde ao pacote", "The update's signature does not check out: the signature does not match the package", "La firma de la actualización no coincide: la firma no corresponde al paquete"],
  ["the signature does not match the package", "a assinatura não corresponde ao pacote", "the signature does not match the package", "la firma no corresponde al paquete"],
  ["update already in progress", "Já há uma atualização em andamento", "An update is already under way", "Ya hay una actualización en curso"],
  ["no package for this platform", "Não há pacote para este sistema", "There is no package for this system", "No hay paquete para este sistema"],
  ["Video not available: pjproject was compiled without video support. Rebuild pjproject with --enable-video.", "Vídeo não está disponível nesta versão do programa", "Video isn't available in this build of the program", "El vídeo no está disponible en esta versión del programa"],
  ["Command sip_fly not found", "Comando sip_fly não encontrado", "Command sip_fly not found", "Comando sip_fly no encontrado"],
  ["dial destination is empty", "Digite um número ou endereço para discar", "Type a number or address to call", "Escriba un número o dirección para llamar"],
  ["transfer destination is empty", "Digite para onde transferir", "Type where to transfer the call", "Escriba a dónde transferir la llamada"],
  ["consultation destination is empty", "Digite com quem consultar antes de transferir", "Type whom to consult before transferring", "Escriba con quién consultar antes de transferir"],
  ["no active call to transfer from", "Não há chamada ativa para transferir", "There is no active call to transfer", "No hay ninguna llamada activa para transferir"],
  ["cannot start consultation while another call is waiting", "Não é possível consultar com outra chamada em espera", "Can't consult while another call is waiting", "No se puede consultar con otra llamada en espera"],
  ["no attended transfer in progress", "Nenhuma transferência assistida em andamento", "No attended transfer under way", "Ninguna transferencia asistida en curso"],
  ["relative URL without a base", "o endereço não é completo", "the address is not complete", "la dirección no está completa"],
  ["empty host", "falta o servidor", "the host is missing", "falta el servidor"],
  ["invalid port number", "porta inválida", "the port is not valid", "puerto no válido"],
  ["invalid IPv4 address", "endereço IPv4 inválido", "the IPv4 address is not valid", "dirección IPv4 no válida"],
  ["invalid IPv6 address", "endereço IPv6 inválido", "the IPv6 address is not valid", "dirección IPv6 no válida"],
  ["invalid domain character", "caractere inválido no domínio", "the domain holds a character that is not valid", "carácter no válido en el dominio"],
  ["invalid international domain name", "nome de domínio internacional inválido", "the international domain name is not valid", "nombre de dominio internacional no válido"],
  ["no VERSION file", "falta o arquivo de versão", "the version file is missing", "falta el archivo de versión"],
  ["empty VERSION file", "o arquivo de versão está vazio", "the version file is empty", "el archivo de versión está vacío"],
  ["no program bin/orlentic", "falta o programa bin/orlentic", "the program bin/orlentic is missing", "falta el programa bin/orlentic"],
  ["it holds version 9.9.8, not the announced 9.9.9", "contém a versão 9.9.8, não a anunciada 9.9.9", "it holds version 9.9.8, not the announced 9.9.9", "contiene la versión 9.9.8, no la anunciada 9.9.9"],
  ["version 0.9.6 is not newer than 0.9.6", "a versão 0.9.6 não é mais nova que a 0.9.6", "version 0.9.6 is not newer than 0.9.6", "la versión 0.9.6 no es más nueva que la 0.9.6"],
  ["Permission denied", "permissão negada", "permission denied", "permiso denegado"],
  ["No such file or directory", "arquivo ou pasta inexistente", "no such file or folder", "no existe el archivo o la carpeta"],
  ["Read-only file system", "o disco é somente leitura", "the disk is read-only", "el disco es de solo lectura"],
  ["No space left on device", "não há espaço no disco", "the disk is full", "no queda espacio en el disco"],
  ["Connection refused", "conexão recusada", "connection refused", "conexión rechazada"],
  ["Name or service not known", "nome desconhecido", "the name is not known", "nombre desconocido"],
  ["RTP port '70000' is not valid: it must be a number from 1024 to 65534", "A porta RTP \"70000\" é inválida: use um número de 1024 a 65534", "The RTP port \"70000\" is not valid: use a number from 1024 to 65534", "El puerto RTP \"70000\" no es válido: use un número de 1024 a 65534"],
  ["RTP port range 20000 to 10000 is inverted: the lowest port must not be above the highest", "Faixa RTP de 20000 a 10000 invertida: a porta inicial deve ser menor ou igual à final", "The RTP range 20000 to 10000 is the wrong way round: the lowest port must not be above the highest", "Rango RTP de 20000 a 10000 invertido: el puerto inicial debe ser menor o igual que el final"],
  ["RTP port range 20001 to 20001 is empty: it must hold an even port and the one after it", "Faixa RTP de 20001 a 20001 vazia: ela deve conter uma porta par e a seguinte", "The RTP range 20001 to 20001 is empty: it must hold an even port and the one after it", "Rango RTP de 20001 a 20001 vacío: debe contener un puerto par y el siguiente"],
  ["URL do servidor inválida: invalid port number", "Endereço do servidor da central inválido: porta inválida", "The call-centre server's address is not valid: the port is not valid", "Dirección del servidor de la central no válida: puerto no válido"],
  ["URL do servidor inválida: Unsupported scheme", "Endereço do servidor da central inválido", "The call-centre server's address is not valid", "Dirección del servidor de la central no válida"],
  ["falha de transporte: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "Não foi possível falar com o servidor da central", "Couldn't reach the call-centre server", "No se pudo contactar con el servidor de la central"],
  ["falha de transporte: Couldn't connect to server", "Não foi possível falar com o servidor da central: não foi possível conectar ao servidor", "Couldn't reach the call-centre server: couldn't connect to the server", "No se pudo contactar con el servidor de la central: no se pudo conectar con el servidor"],
  ["servidor retornou HTTP 503: Service Unavailable", "O servidor da central respondeu HTTP 503", "The call-centre server answered HTTP 503", "El servidor de la central respondió HTTP 503"],
  ["resposta inválida: POST /login: unexpected end of input", "Resposta inesperada do servidor da central", "Unexpected answer from the call-centre server", "Respuesta inesperada del servidor de la central"],
  ["cannot resolve 'stun.example': Temporary failure in name resolution", "Não foi possível encontrar \"stun.example\": falha temporária ao consultar o nome", "Couldn't look up \"stun.example\": the name lookup failed for now", "No se pudo encontrar \"stun.example\": fallo temporal al consultar el nombre"],
  ["resolve 'crm.example': Unknown error -11", "Não foi possível encontrar \"crm.example\"", "Couldn't look up \"crm.example\"", "No se pudo encontrar \"crm.example\""],
  ["Transcription is only available on macOS", "A transcrição ao vivo não está disponível neste sistema", "Live transcription isn't available on this system", "La transcripción en vivo no está disponible en este sistema"],
  ["Transcription only available on macOS", "A transcrição ao vivo não está disponível neste sistema", "Live transcription isn't available on this system", "La transcripción en vivo no está disponible en este sistema"],
  ["signature verification failed: malformed signature", "A assinatura da atualização não confere: a assinatura está malformada", "The update's signature does not check out: the signature is malformed", "La firma de la actualización no coincide: la firma está mal formada"],
  ["signature verification failed: something new", "A assinatura da atualização não confere", "The update's signature does not check out", "La firma de la actualización no coincide"],
  ["malformed signature", "a assinatura está malformada", "the signature is malformed", "la firma está mal formada"],
  ["the signature is not base64", "a assinatura está malformada", "the signature is malformed", "la firma está mal formada"],
  ["unknown signature algorithm", "a assinatura usa um algoritmo desconhecido", "the signature uses an unknown algorithm", "la firma usa un algoritmo desconocido"],
  ["malformed public key", "a chave de verificação está malformada", "the verifying key is malformed", "la clave de verificación está mal formada"],
  ["the public key is not base64", "a chave de verificação está malformada", "the verifying key is malformed", "la clave de verificación está mal formada"],
  ["no public key is configured", "esta versão não tem chave de verificação", "this build has no verifying key", "esta versión no tiene clave de verificación"],
  ["the package was signed with another key", "o pacote foi assinado com outra chave", "the package was signed with another key", "el paquete se firmó con otra clave"],
  ["the trusted comment's signature does not match", "a assinatura do comentário confiável não confere", "the trusted comment's signature does not match", "la firma del comentario de confianza no coincide"],
  ["package too large", "o pacote é grande demais", "the package is too large", "el paquete es demasiado grande"],
  ["Temporary failure in name resolution", "falha temporária ao consultar o nome", "the name lookup failed for now", "fallo temporal al consultar el nombre"],
  ["No address associated with hostname", "o nome não tem endereço", "the name has no address", "el nombre no tiene dirección"],
  ["Couldn't connect to server", "não foi possível conectar ao servidor", "couldn't connect to the server", "no se pudo conectar con el servidor"],
  ["Couldn't resolve host name", "não foi possível encontrar o servidor", "couldn't look up the server", "no se pudo encontrar el servidor"],
  ["Timeout was reached", "o tempo de espera esgotou", "the wait ran out", "se agotó el tiempo de espera"],
  ["Download failed: Failed to connect to 127.0.0.1 port 9", "Falha no download", "Download failed", "Error en la descarga"],
  ["cannot install the update: Exec format error", "Não foi possível instalar a atualização", "Couldn't install the update", "No se pudo instalar la actualización"],
  ["invalid url: Unsupported scheme", "Endereço inválido", "Invalid address", "Dirección no válida"],
  ["softkey url: Unsupported scheme", "Endereço da tecla inválido", "The key's address is not valid", "Dirección de la tecla no válida"],
  ["package refused: it is a folder", "Pacote recusado", "Package refused", "Paquete rechazado"],
  ["cannot install the update: /home/u/.local/orlentic/versions: No space left on device", "Não foi possível instalar a atualização em /home/u/.local/orlentic/versions: não há espaço no disco", "Couldn't install the update in /home/u/.local/orlentic/versions: the disk is full", "No se pudo instalar la actualización en /home/u/.local/orlentic/versions: no queda espacio en el disco"],
  ["cannot install the update: /opt/orlentic is not writable (a system-wide installation is updated by its package manager)", "Não foi possível instalar a atualização: /opt/orlentic é somente leitura para este usuário (uma instalação do sistema é atualizada pelo gerenciador de pacotes)", "Couldn't install the update: /opt/orlentic is not writable (a system-wide installation is updated by its package manager)", "No se pudo instalar la actualización: /opt/orlentic es de solo lectura para este usuario (una instalación del sistema se actualiza con el gestor de paquetes)"],
  ["the program does not run from a per-user installation (<folder>/versions/<version>/bin/orlentic)", "o programa não está numa instalação por usuário (<pasta>/versions/<versão>/bin/orlentic)", "the program does not run from a per-user installation (<folder>/versions/<version>/bin/orlentic)", "el programa no está en una instalación por usuario (<carpeta>/versions/<versión>/bin/orlentic)"],
  ["json parse: syntax error while parsing value - invalid literal; last read: 'x'", "O arquivo de configuração não é JSON válido", "The configuration file is not valid JSON", "El archivo de configuración no es JSON válido"],
  ["json parse: duplicate key in object", "O arquivo de configuração não é JSON válido: um nome aparece duas vezes no mesmo objeto", "The configuration file is not valid JSON: a name appears twice in one object", "El archivo de configuración no es JSON válido: un nombre se repite en el mismo objeto"],
  ["duplicate key in object", "um nome aparece duas vezes no mesmo objeto", "a name appears twice in one object", "un nombre se repite en el mismo objeto"],
  ["configuration file is not JSON", "O arquivo não é uma configuração válida (JSON)", "The file is not a valid configuration (JSON)", "El archivo no es una configuración válida (JSON)"],
];

// Marks of a language a text must not hold: Portuguese letters and words for
// English and Spanish, English words for Portuguese and Spanish.
const PORTUGUESE = /[ãõçêâô]|\b(não|você|chamadas?|contatos?|nenhuma?|uma|com|ao|dos|das|em)\b/i;
const ENGLISH = /\b(the|not|found|invalid|failed|must|allowed|already|cannot|refused|missing|contains|does|denied|known|call|calls|settings?|waiting|password|show|hide|suggestions|level|speed|close|save|archive|only|available|pause)\b/i;
// Addresses (an example server's) belong to no language.
const leftovers = (lng: Language, shown: string, text = shown.replace(/https?:\/\/\S+/g, '')) => [
  ...(lng !== 'pt-BR' ? text.match(PORTUGUESE) ?? [] : []),
  ...(lng !== 'en' ? text.match(ENGLISH) ?? [] : []),
];

const translate = (lng: Language) => (key: string, values: Record<string, string>) => i18n.t(key, { ...values, lng });

beforeAll(async () => {
  await initI18n();
  for (const lng of LANGUAGES) await i18n.loadLanguages(lng);
});
afterAll(() => i18n.changeLanguage('pt-BR'));

describe('the core\'s texts', () => {
  it.each(CORE_TEXTS_SHOWN)('%s', (core, ...shown) => {
    LANGUAGES.forEach((lng, i) => {
      const text = localiseCoreText(core, translate(lng));
      expect(text, lng).toBe(shown[i]);
      expect(leftovers(lng, text), `${lng}: ${text}`).toEqual([]);
    });
  });

  it('every text the page knows has its row above', () => {
    const rows = CORE_TEXTS_SHOWN.map(([core]) => core);
    for (const [pattern] of CORE_TEXTS) {
      const re = new RegExp(`^${pattern.split('{}').map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.+?')}$`, 's');
      expect(rows.some((core) => re.test(core)), pattern).toBe(true);
    }
  });

  it('a text the page does not know is shown as the core gave it', () => {
    expect(localiseCoreText('quota of 3 exceeded', translate('es'))).toBe('quota of 3 exceeded');
  });
});

// The language chooser names each language in that language.
const LANGUAGE_NAMES = /Português|English|Español/g;

// Every visible text of the page now, with the names, titles and
// placeholders that screen readers and tooltips give.
function pageText(): string {
  const parts = [(document.body.textContent ?? '').replace(LANGUAGE_NAMES, '')];
  for (const element of document.body.querySelectorAll('[title], [aria-label], [placeholder]'))
    for (const name of ['title', 'aria-label', 'placeholder']) parts.push(element.getAttribute(name) ?? '');
  return parts.join('\n');
}

let core: FakeCore;
const toastTexts = collectToasts();

function startCore() {
  core = new FakeCore().install();
  core.addAccount({ id: 'a1', displayName: 'Ana', sipUser: '2001', sipDomain: 'pbx.example' });
  core.addContact({ id: 'k1', name: 'Bruno', extension: '2002' });
  core.history.push({
    id: 'h1', accountId: 'a1', direction: 'missed', remoteNumber: '2003', remoteName: null, contactId: null,
    startedAt: String(Math.floor(Date.now() / 1000) - 60), answeredAt: null, endedAt: null, durationSeconds: 0,
    recordingPath: '/r/h1.wav',
  } as never);
  for (const name of ['sip_initialize', 'sip_register', 'resubscribe_contact_blfs'] as const) core.on(name, () => null);
  core.on('audio_get_devices', () => []).on('audio_get_codecs', () => ['pcmu', 'g722']);
  core.on('get_softkeys', () => []).on('get_logs', () => []).on('updater_get_channel', () => 'stable');
  core.on('list_recordings', () => []).on('sip_get_trace_buffer', () => []);
}

describe.each(['pt-BR', 'en', 'es'] as const)('in %s', (lng) => {
  beforeAll(() => i18n.changeLanguage(lng));
  beforeEach(() => {
    startCore();
    useAccountsStore.setState({ accounts: core.accounts.map((a) => ({ ...a })), defaultAccountId: 'a1', loaded: true });
    useCallStore.setState({ registrations: { a1: 'registered' } });
  });

  const SCREENS = ['/', '/history', '/contacts', '/recordings', '/settings'];
  it.each(SCREENS)('the screen %s holds no leftover, in either layout', async (route) => {
    for (const mode of ['expanded', 'compact'] as const) {
      useLayoutStore.setState({ mode, loaded: true });
      window.location.hash = `#${route}`;
      render(<Root />);
      await screen.findByRole('navigation');
      await act(() => new Promise((r) => setTimeout(r, 300)));
      expect(leftovers(lng, pageText()), `${mode} ${route}`).toEqual([]);
      cleanup();
    }
  });

  it('every settings tab holds no leftover', async () => {
    useLayoutStore.setState({ mode: 'expanded', loaded: true });
    window.location.hash = '#/settings';
    render(<Root />);
    await screen.findByTestId('settings-view');
    const tabs = [...document.querySelectorAll<HTMLElement>('[data-tab-button]')].map((b) => b.dataset.tabButton!);
    expect(tabs.length).toBeGreaterThan(10);
    for (const tab of tabs) {
      fireEvent.click(document.querySelector<HTMLElement>(`[data-tab-button="${tab}"]`)!);
      await act(() => new Promise((r) => setTimeout(r, 50)));
      expect(leftovers(lng, pageText()), tab).toEqual([]);
    }
  });

  it('the call screen and the floating window hold no leftover', async () => {
    core.on('sip_get_stream_stats', () => {
      throw 'no media';
    });
    for (const state of ['calling', 'active', 'held'] as const) {
      useCallStore.getState().setActiveCall({ id: 'c1', remoteNumber: '2002', remoteName: 'Bruno', state, startedAt: Date.now(), muted: false });
      render(<TooltipProvider><CallScreen /></TooltipProvider>);
      expect(leftovers(lng, pageText()), state).toEqual([]);
      cleanup();
    }
    render(<FloatingCallView />);
    expect(leftovers(lng, pageText())).toEqual([]);
  });

  it('the palette, the agent log-in and the microphone test name their parts in the language', async () => {
    standInForMeasuring();
    render(<MemoryRouter><CommandPalette /></MemoryRouter>);
    await userEvent.keyboard('{Control>}k{/Control}');
    await screen.findByTestId('command-palette');
    expect(leftovers(lng, pageText()), 'palette').toEqual([]);
    cleanup();
    render(<><AgentLoginForm /><AudioTest /></>);
    await act(async () => {});
    expect(leftovers(lng, pageText()), 'forms').toEqual([]);
  });

  // Each refusal with a text of the core's own.
  const REFUSALS: Array<[string, () => Promise<void>]> = [
    ['a refused transfer', async () => {
      core.fail('sip_transfer_call', 'destination contains forbidden characters');
      useCallStore.getState().setActiveCall({ id: 'c1', remoteNumber: '2002', state: 'active', startedAt: Date.now(), muted: false });
      render(<TooltipProvider><CallScreen /></TooltipProvider>);
      await userEvent.click(document.querySelector<HTMLElement>('[data-control="transfer"] button')!);
      await userEvent.type(document.querySelector<HTMLElement>('[data-panel="transfer"] input')!, '3000{Enter}');
    }],
    ['a refused webhook', async () => {
      core.fail('set_webhook_config', "scheme 'ftp' not allowed (use https)");
      await act(() => loadSettings());
      render(<IntegrationsTab />);
      const field = document.querySelector<HTMLInputElement>('input')!;
      fireEvent.change(field, { target: { value: 'ftp://nope' } });
      await act(async () => fireEvent.click(screen.getAllByRole('button')[0]));
    }],
    ['a refused update install', async () => {
      core.on('get_app_info', () => ({ name: 'Orlentic', version: '0.9.6', description: '' }));
      core.on('updater_check', () => ({
        available: true, version: '0.10.0', current_version: '0.9.6', notes: null, date: null,
        critical: false, min_version: null, channel: 'stable', installable: true,
      }));
      core.fail('updater_install', 'cannot install the update: Permission denied');
      const { container } = render(<UpdaterSection />);
      await act(async () => {});
      await act(async () => fireEvent.click(screen.getByRole('button', { name: i18n.t('settings.updates.check') })));
      const install = await screen.findByRole('button', { name: i18n.t('settings.updates.installAndRestart') });
      await act(async () => fireEvent.click(install));
      await waitFor(() => expect(container.querySelector('[data-updater="error"]')).not.toBeNull());
    }],
    ['a refused softkey', async () => {
      core.fail('save_softkey', "softkey url scheme 'file' not allowed");
      render(<SoftkeysTab />);
      await act(async () => {});
      const value = document.querySelector<HTMLInputElement>('[data-softkey="1"] input[aria-label]:not([type="checkbox"])')!;
      fireEvent.change(value, { target: { value: '2001' } });
      await act(async () => fireEvent.blur(value));
    }],
  ];
  it.each(REFUSALS)('%s is shown in the user\'s language', async (_what, run) => {
    await run();
    await waitFor(() => expect(toastTexts().length + (document.querySelector('[data-updater="error"]') ? 1 : 0)).toBeGreaterThan(0));
    const shown = [...toastTexts().map((t) => t.text), pageText()].join('\n');
    expect(leftovers(lng, shown)).toEqual([]);
  });
});
