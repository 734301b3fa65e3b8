// Every settings key of the interface with the value a view shows while
// none is stored. Texts are JSON strings when stored.
import { brandInfo } from './brand';

export interface CodecEntry {
  id: string;
  label: string;
  enabled: boolean;
}

export interface WindowState {
  width: number;
  height: number;
  x: number;
  y: number;
}

// The engine's codecs (what `audio_get_codecs` reports) in their default order.
export const AUDIO_CODECS_DEFAULT: readonly CodecEntry[] = [
  { id: 'g722', label: 'G.722', enabled: true },
  { id: 'pcmu', label: 'G.711 µ-law (PCMU)', enabled: true },
  { id: 'pcma', label: 'G.711 A-law (PCMA)', enabled: true },
  { id: 'gsm', label: 'GSM', enabled: true },
  { id: 'speex', label: 'Speex', enabled: true },
  { id: 'l16', label: 'L16', enabled: false },
];

export const VIDEO_CODECS_DEFAULT: readonly CodecEntry[] = [
  { id: 'h264', label: 'H.264', enabled: true },
  { id: 'h265', label: 'H.265', enabled: false },
  { id: 'vp8', label: 'VP8', enabled: true },
  { id: 'vp9', label: 'VP9', enabled: false },
];

export const SETTING_DEFAULTS = {
  'net.stunEnabled': false,
  'net.stun': brandInfo.stunDefault,
  'net.turn': '',
  'net.turnUser': '',
  'net.turnPass': '',
  'net.ice': false,
  'net.pbxCallsOnly': false,
  'net.rtpMin': '10000',
  'net.rtpMax': '20000',
  'net.keepalive': '15',
  'net.tlsCert': '',
  'audio.input': 'default',
  'audio.output': 'default',
  'audio.ring': 'default',
  'audio.micVol': 80,
  'audio.spkVol': 80,
  'audio.ec': true,
  'audio.ecTail': '200',
  'audio.nr': true,
  'audio.vad': true,
  'audio.aec': true,
  'audio.codecs2': AUDIO_CODECS_DEFAULT,
  'video.resolution': '1280x720',
  'video.fps': '30',
  'video.codecs2': VIDEO_CODECS_DEFAULT,
  'video.bandwidth': '1500',
  'appearance.lang': 'pt-BR',
  'appearance.fontSize': 'medium',
  'appearance.compact': false,
  'notif.popup': true,
  'notif.ringtone': true,
  'notif.missed': true,
  'notif.holdTone': true,
  'notif.autoAnswer': false,
  'notif.autoDelay': 3,
  'notif.dndStart': '',
  'notif.dndEnd': '',
  'rec.auto': false,
  'rec.manual': true,
  'rec.stereo': true,
  'rec.format': 'wav',
  'rec.path': `~/Documents/${brandInfo.recordingsDirName}/Recordings`,
  'rec.limitGb': '5',
  'int.webhookUrl': '',
  'int.webhookHeaders': '',
  'int.provUrl': '',
  'int.provInterval': '60',
  'sys.autostart': false,
  'sys.minimizeTray': true,
  'sys.startMin': false,
  'sys.logLevel': 'info',
  'app.theme': 'dark',
  'layout.mode': 'expanded',
  'window.state': null as WindowState | null,
  'presence.status': undefined as string | undefined,
  'security.pin_enabled': undefined as boolean | undefined,
  'security.lock_on_start': false,
  'security.auto_lock_minutes': 0,
  'security.require_for_history': false,
  'tel.enabled': undefined as string | undefined,
  'tel.installId': undefined as string | undefined,
} as const;

export type SettingKey = keyof typeof SETTING_DEFAULTS;

/** Keys the core reads too (each with its own default). */
export const CORE_READ_KEYS: ReadonlySet<SettingKey> = new Set<SettingKey>([
  'net.stunEnabled',
  'net.stun',
  'net.ice',
  'net.pbxCallsOnly',
  'net.rtpMin',
  'net.rtpMax',
  'net.keepalive',
  'audio.input',
  'audio.output',
  'audio.ec',
  'audio.ecTail',
  'audio.nr',
  'notif.popup',
  'notif.missed',
  'sys.minimizeTray',
  'sys.startMin',
  'sys.logLevel',
]);

/** Keys whose writers store plain text rather than JSON (tel.installId is not even JSON). */
export const PLAIN_TEXT_KEYS: ReadonlySet<SettingKey> = new Set<SettingKey>([
  'tel.enabled',
  'tel.installId',
  'notif.autoAnswer',
  'notif.autoDelay',
]);

/** Secrets never stored in the settings table nor in web storage: they live in a view's state only. */
export const SECRET_KEYS: ReadonlySet<string> = new Set(['net.turnPass']);
