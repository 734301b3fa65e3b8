// The core answers in its own texts, which callers and the log match word for
// word and which therefore never change on the wire. The page shows the ones
// it knows in the user's language instead: each pattern is the core's text
// with "{}" where the core fills in a value, and names its translation under
// "errors.core". A value that is itself a known text is translated too. A
// place listed as a library's detail (libcurl's, the resolver's, a parser's)
// is shown only when it is a known text: otherwise the user reads the
// translation's "_bare" form, the page's sentence without it, and the whole
// text goes to the log.
import { i18n } from '../i18n';
import { errorText } from './errorText';
import { logWarn } from './log';

type CoreText = readonly [pattern: string, name: string, details?: readonly number[]];

export const CORE_TEXTS: ReadonlyArray<CoreText> = [
  ['invalid destination length', 'destinationLength'],
  ['destination contains forbidden characters', 'destinationForbidden'],
  ['destination must be a number or sip URI', 'destinationForm'],
  ['sip user has invalid characters', 'sipUser'],
  ['sip host missing', 'sipHostMissing'],
  ['sip host has invalid characters', 'sipHost'],
  ['invalid dtmf length', 'dtmfLength'],
  ['dtmf contains forbidden characters', 'dtmfForbidden'],
  ['extension contains invalid characters', 'extension'],
  ['engine not initialized', 'engineDown'],
  ['account {} not found', 'accountNotFound'],
  ['call {} not found', 'callNotFound'],
  ['invalid argument: {}', 'invalidArgument'],
  ['pjsua returned error {}', 'stackError'],
  ['call has no media', 'noMedia'],
  ['invalid url: {}', 'invalidUrl', [0]],
  ["scheme '{}' not allowed (use https)", 'schemeNotAllowed'],
  ['missing host', 'missingHost'],
  ['url host resolves to a blocked address', 'blockedAddress'],
  ['url host is blocked', 'blockedHost'],
  ["resolve '{}': {}", 'resolveFailed', [1]],
  ["host '{}' did not resolve", 'notResolved'],
  ['invalid webhook header name: {}', 'headerName'],
  ["invalid webhook header value for '{}'", 'headerValue'],
  ['softkey url: {}', 'softkeyUrl', [0]],
  ["softkey url scheme '{}' not allowed", 'softkeyScheme'],
  ["softkey action '{}' not allowed", 'softkeyAction'],
  ["setting key '{}' is reserved", 'settingReserved'],
  ["setting '{}' is managed by provisioning", 'settingManaged'],
  ['recording file already exists: {}', 'fileExists'],
  ['cannot save {}: {}', 'cannotSave'],
  ['cannot read {}: {}', 'cannotRead'],
  ['not a file', 'notAFile'],
  ['larger than {} MB', 'fileTooLarge'],
  ['path traversal not allowed', 'pathTraversal'],
  ['path must be inside recordings directory', 'outsideRecordings'],
  ['only .wav or .mp3 files are allowed', 'recordingKind'],
  ['symlinks are not allowed', 'symlinks'],
  ['Download failed: {}', 'downloadFailed', [0]],
  ['Download request failed with status: {}', 'downloadStatus'],
  ['Download request failed: the package URL must use https', 'downloadHttps'],
  ['cannot install the update: {}: {}', 'cannotInstallAt', [1]],
  ['cannot install the update: {}', 'cannotInstall', [0]],
  ['package refused: {}', 'packageRefused', [0]],
  ['signature verification failed: {}', 'signatureFailed', [0]],
  ['the signature does not match the package', 'signatureMismatch'],
  ['update already in progress', 'updateBusy'],
  ['no package for this platform', 'noPackage'],
  ['Video not available: pjproject was compiled without video support. Rebuild pjproject with --enable-video.', 'videoUnavailable'],
  ['Command {} not found', 'commandNotFound'],
  ["RTP port '{}' is not valid: it must be a number from {} to {}", 'rtpPort'],
  ['RTP port range {} to {} is inverted: the lowest port must not be above the highest', 'rtpInverted'],
  ['RTP port range {} to {} is empty: it must hold an even port and the one after it', 'rtpEmpty'],
  ['URL do servidor inválida: {}', 'agentUrl', [0]],
  ['falha de transporte: {}', 'agentTransport', [0]],
  ['servidor retornou HTTP {}: {}', 'agentHttp', [1]],
  ['resposta inválida: {}', 'agentResponse', [0]],
  ["cannot resolve '{}': {}", 'resolveFailed', [1]],
  ['Transcription is only available on macOS', 'transcriptionUnsupported'],
  ['Transcription only available on macOS', 'transcriptionUnsupported'],
  ['json parse: {}', 'provisioningNotJson', [0]],
  ['duplicate key in object', 'jsonDuplicateKey'],
  ['malformed signature', 'signatureMalformed'],
  ['the signature is not base64', 'signatureMalformed'],
  ['unknown signature algorithm', 'signatureAlgorithm'],
  ['malformed public key', 'publicKeyMalformed'],
  ['the public key is not base64', 'publicKeyMalformed'],
  ['no public key is configured', 'publicKeyMissing'],
  ['the package was signed with another key', 'signatureOtherKey'],
  ["the trusted comment's signature does not match", 'signatureComment'],
  ['package too large', 'packageTooLarge'],
  // Inner texts that follow the core's own, and the system's commonest.
  ['relative URL without a base', 'urlRelative'],
  ['empty host', 'urlEmptyHost'],
  ['invalid port number', 'urlPort'],
  ['invalid IPv4 address', 'urlIpv4'],
  ['invalid IPv6 address', 'urlIpv6'],
  ['invalid domain character', 'urlDomainCharacter'],
  ['invalid international domain name', 'urlIdna'],
  ['the program does not run from a per-user installation (<folder>/versions/<version>/bin/orlentic)', 'installNotPerUser'],
  ['{} is not writable (a system-wide installation is updated by its package manager)', 'installNotWritable'],
  ['no VERSION file', 'packageNoVersion'],
  ['empty VERSION file', 'packageEmptyVersion'],
  ['no program bin/orlentic', 'packageNoProgram'],
  ['it holds version {}, not the announced {}', 'packageOtherVersion'],
  ['version {} is not newer than {}', 'packageNotNewer'],
  ['Permission denied', 'osPermission'],
  ['No such file or directory', 'osNoEntry'],
  ['Read-only file system', 'osReadOnly'],
  ['No space left on device', 'osNoSpace'],
  ['Connection refused', 'osRefused'],
  ['Name or service not known', 'dnsUnknown'],
  ['Temporary failure in name resolution', 'dnsTemporary'],
  ['No address associated with hostname', 'dnsNoAddress'],
  ["Couldn't connect to server", 'curlConnect'],
  ["Couldn't resolve host name", 'curlResolve'],
  ['Timeout was reached', 'curlTimeout'],
  // The page's own refusals, which reach the user by the same road.
  ['dial destination is empty', 'dialEmpty'],
  ['transfer destination is empty', 'transferEmpty'],
  ['consultation destination is empty', 'consultationEmpty'],
  ['no active call to transfer from', 'noCallToTransfer'],
  ['cannot start consultation while another call is waiting', 'consultationWhileWaiting'],
  ['no attended transfer in progress', 'noTransferUnderway'],
  ['configuration file is not JSON', 'configNotJson'],
];

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const PLACES = ['a', 'b', 'c'] as const;

const MATCHERS = CORE_TEXTS.map(([pattern, name, details = []]) => ({
  re: new RegExp(`^${pattern.split('{}').map(escape).join('(.+?)')}$`, 's'),
  key: `errors.core.${name}`,
  details,
}));

const isKnown = (text: string) => MATCHERS.some(({ re }) => re.test(text));

type Translate = (key: string, values: Record<string, string>) => string;

/** `text` in the language `t` speaks when it is one of the core's known texts; else `text` itself. */
export function localiseCoreText(text: string, t: Translate): string {
  for (const { re, key, details } of MATCHERS) {
    const found = re.exec(text);
    if (!found) continue;
    const values: Record<string, string> = {};
    let bare = false;
    found.slice(1).forEach((value, i) => {
      values[PLACES[i]] = localiseCoreText(value, t);
      if (details.includes(i) && !isKnown(value)) bare = true;
    });
    return t(bare ? `${key}_bare` : key, values);
  }
  return text;
}

/**
 * The text of a failure as the user is shown it: the core's known texts in
 * the interface's language, with the core's own kept in the log.
 */
export function shownErrorText(error: unknown): string {
  const text = errorText(error);
  const shown = localiseCoreText(text, (key, values) => i18n.t(key, values));
  if (shown !== text) logWarn(`core: ${text}`);
  return shown;
}
