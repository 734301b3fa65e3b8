// Generated from ui/src/bridge/commands.json by the core's build: do not edit.
// The commands the core answers and the events it sends, with their types.

export type CallState = "calling" | "ringing" | "incoming" | "active" | "held" | "idle" | "ended";
export const callStateWords: readonly CallState[] = ["calling", "ringing", "incoming", "active", "held", "idle", "ended"];

export type RegistrationStatus = "registered" | "registering" | "failed";
export const registrationStatusWords: readonly RegistrationStatus[] = ["registered", "registering", "failed"];

export type RegistrationFailure = "credentials" | "refused" | "unreachable";
export const registrationFailureWords: readonly RegistrationFailure[] = ["credentials", "refused", "unreachable"];

export type BlfStatus = "online" | "offline" | "unknown" | "away" | "busy" | "ringing";
export const blfStatusWords: readonly BlfStatus[] = ["online", "offline", "unknown", "away", "busy", "ringing"];

export type CallDirection = "inbound" | "outbound" | "missed";
export const callDirectionWords: readonly CallDirection[] = ["inbound", "outbound", "missed"];

export type CallQuality = "excellent" | "good" | "fair" | "poor" | "bad" | "unknown" | "";
export const callQualityWords: readonly CallQuality[] = ["excellent", "good", "fair", "poor", "bad", "unknown", ""];

export type Transport = "UDP" | "TCP" | "TLS";
export const transportWords: readonly Transport[] = ["UDP", "TCP", "TLS"];

export type SrtpMode = "disabled" | "optional" | "mandatory";
export const srtpModeWords: readonly SrtpMode[] = ["disabled", "optional", "mandatory"];

export type LogLevel = "ERROR" | "WARN" | "INFO" | "DEBUG" | "TRACE";
export const logLevelWords: readonly LogLevel[] = ["ERROR", "WARN", "INFO", "DEBUG", "TRACE"];

export type AgentStatus = "available" | "paused" | "offline";
export const agentStatusWords: readonly AgentStatus[] = ["available", "paused", "offline"];

export type AgentWsStatus = "connecting" | "connected" | "disconnected";
export const agentWsStatusWords: readonly AgentWsStatus[] = ["connecting", "connected", "disconnected"];

export type UpdateChannel = "stable" | "beta" | "alpha" | "dev";
export const updateChannelWords: readonly UpdateChannel[] = ["stable", "beta", "alpha", "dev"];

export type UpdatePhase = "started" | "downloading" | "finished";
export const updatePhaseWords: readonly UpdatePhase[] = ["started", "downloading", "finished"];

export type AudioDirection = "input" | "output";
export const audioDirectionWords: readonly AudioDirection[] = ["input", "output"];

export type DeviceChoiceState = "default" | "resolved" | "missing";
export const deviceChoiceStateWords: readonly DeviceChoiceState[] = ["default", "resolved", "missing"];

export type LampMode = "auto" | "dialog" | "presence";
export const lampModeWords: readonly LampMode[] = ["auto", "dialog", "presence"];

export interface AccountInput {
  id: string;
  displayName: string;
  sipUser: string;
  sipDomain: string;
  sipPassword?: string | null;
  authUser?: string | null;
  outboundProxy?: string | null;
  transport: Transport;
  port: number;
  registerOnStart: boolean;
  srtpMode?: SrtpMode | null;
  voicemailNumber?: string | null;
  voicemailUri?: string | null;
  pickupPrefix?: string | null;
}

export interface AccountRecord {
  id: string;
  displayName: string;
  sipUser: string;
  sipDomain: string;
  hasPassword: boolean;
  authUser: string | null;
  outboundProxy: string | null;
  transport: Transport;
  port: number;
  isDefault: boolean;
  registerOnStart: boolean;
  srtpMode: SrtpMode;
  voicemailNumber: string | null;
  voicemailUri: string | null;
  pickupPrefix: string | null;
}

export interface AccountConfig {
  id: string;
  displayName: string;
  sipUser: string;
  sipDomain: string;
  sipPassword?: string | null;
  authUser?: string | null;
  outboundProxy?: string | null;
  transport?: Transport;
  port?: number;
  registerOnStart?: boolean;
  srtpMode?: SrtpMode;
  passwordIsHa1?: boolean;
  voicemailUri?: string | null;
  pickupPrefix?: string | null;
}

export interface Contact {
  id: string;
  name: string;
  extension: string | null;
  phone: string | null;
  email: string | null;
  department: string | null;
  avatarUrl: string | null;
  speedDial: string | null;
  isProvisioned: boolean;
  blfEnabled: boolean;
  source: string;
}

export interface CallHistoryEntry {
  id: string;
  accountId: string | null;
  direction: CallDirection;
  remoteNumber: string;
  remoteName: string | null;
  contactId: string | null;
  startedAt: string | null;
  answeredAt: string | null;
  endedAt: string | null;
  durationSeconds: number;
  sipCallId: string | null;
  recordingPath: string | null;
}

export interface Softkey {
  id: number;
  position: number;
  label: string | null;
  icon: string | null;
  actionType: string | null;
  actionValue: string | null;
  isActive: boolean;
}

export interface BlfEntry {
  id: string;
  accountId: string;
  extension: string;
  label: string | null;
  position: number;
  isActive: boolean;
  mode: LampMode;
}

export interface SipTraceEntry {
  timestampMs: number;
  direction: string;
  kind: string;
  method: string | null;
  statusCode: number | null;
  reason: string | null;
  cseqNumber: number | null;
  cseqMethod: string | null;
  callId: string | null;
  transport: string | null;
  srcHost: string | null;
  srcPort: number | null;
  dstHost: string | null;
  dstPort: number | null;
  raw: string;
}

export interface AudioDevice {
  defaultSamplesPerSec: number;
  id: number;
  inputCount: number;
  name: string;
  outputCount: number;
}

export interface AudioDeviceChoice {
  direction: AudioDirection;
  state: DeviceChoiceState;
  name: string;
  deviceId: number | null;
}

export interface StreamStats {
  codec: string | null;
  clockRate: number | null;
  rxPackets: number;
  rxBytes: number;
  rxLoss: number;
  rxDiscard: number;
  rxReorder: number;
  rxDup: number;
  rxJitterMeanUs: number;
  rxJitterMaxUs: number;
  txPackets: number;
  txBytes: number;
  txLoss: number;
  txJitterMeanUs: number;
  txJitterMaxUs: number;
  rttMeanUs: number;
  rttMaxUs: number;
  mos: number | null;
  rxLossPct: number | null;
  quality: CallQuality;
}

export interface CallMediaInfo {
  codec: string | null;
  clockRate: number | null;
  transport: string | null;
}

export interface RecordingEntry {
  name: string;
  path: string;
  sizeBytes: number;
  modifiedAt: number;
}

export interface TranscriptionEvent {
  type: string;
  text: string | null;
  isFinal: boolean | null;
  message: string | null;
  progress: number | null;
  supported: boolean | null;
  locales: string[] | null;
  speaker: string | null;
}

export interface LogEntry {
  level: LogLevel;
  message: string;
  target: string;
  timestampMs: number;
}

export interface AppInfo {
  description: string;
  name: string;
  version: string;
}

export interface SystemInfo {
  os: string;
  arch: string;
  app_version: string;
}

export interface BundleResult {
  path: string;
  bytes: number;
  files: number;
}

export interface AgentSessionInfo {
  server: string;
  login: string;
  ramal: string;
  nome: string | null;
  empresa: string | null;
}

export interface AgentStatusPayload {
  status: AgentStatus;
  pausaId: string | null;
  pausaLabel: string | null;
}

export interface RememberedSession {
  server: string;
  login: string;
  ramal: string;
  rememberPassword: boolean;
  autoLogin: boolean;
}

export interface Pausa {
  uuid: string;
  descricao: string;
}

export interface Fila {
  nome: string;
  descricao: string | null;
}

export interface RamalInfo {
  numero: string;
  login: string | null;
  sipDomain: string;
  webrtc: boolean;
  empresa: string | null;
}

export interface AgentSessionEnded {
  reason: string;
}

export interface AgentWsState {
  state: AgentWsStatus;
}

export interface AgentErrorEvent {
  source: string;
  message: string;
}

export interface ImportResult {
  accountsImported: number;
  contactsImported: number;
  managed: boolean;
  features: unknown;
  source: string;
  url: string | null;
}

export interface ProvisioningState {
  hasConfig: boolean;
  managed: boolean;
  url: string | null;
  lastSyncAt: string | null;
  syncIntervalMinutes: number | null;
  features: unknown;
  config: unknown;
  managedSettings: unknown;
}

export interface UpdateInfo {
  available: boolean;
  version: string | null;
  current_version: string;
  notes: string | null;
  date: string | null;
  critical: boolean;
  min_version: string | null;
  channel: UpdateChannel;
  installable: boolean;
}

export interface PerfSample {
  mem_mb: number;
  cpu_pct: number;
}

export interface ExportDocument {
  contacts: Contact[];
  exportedAt: string;
  settings: Record<string, string>;
  softkeys: Softkey[];
  version: string;
}


export interface CallStateChanged {
  callId: string;
  state: CallState;
  statusCode?: number;
  statusText?: string;
}

export interface IncomingCall {
  callId: string;
  remoteNumber: string;
  remoteName: string | null;
  accountId: string | null;
  answerAfterSeconds: number | null;
}

export interface TransferStatus {
  callId: string;
  statusCode: number;
  statusText: string;
  final: boolean;
}

export interface AudioLevel {
  callId: string;
  outgoing: number;
  incoming: number;
}

export interface RecordingState {
  callId: string;
  recording: boolean;
}

export interface RegistrationState {
  accountId: string;
  state: RegistrationStatus;
  reason?: string;
  cause?: RegistrationFailure;
  statusCode?: number;
}

export interface BlfUpdate {
  extension: string;
  status: BlfStatus;
  caller: string | null;
}

export interface MessageWaiting {
  accountId: string;
  waiting: boolean;
  newMessages: number;
  oldMessages: number;
  urgentNew: number | null;
  urgentOld: number | null;
}

export interface UpdateProgress {
  phase: UpdatePhase;
  downloaded?: number;
  total?: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface WindowPosition {
  x: number;
  y: number;
}


// The settings table's keys, with the type of each value as the page parses it.
export interface SettingValues {
  "sys.logLevel": string;
  "net.ice": boolean;
  "net.stunEnabled": boolean;
  "net.stun": string;
  "audio.ec": boolean;
  "audio.ecTail": string;
  "audio.nr": boolean;
  "net.tlsCert": string;
  "net.rtpMin": string;
  "net.rtpMax": string;
  "net.keepalive": string;
  "net.srtp": string;
  "net.pbxCallsOnly": boolean;
  "audio.input": string;
  "audio.output": string;
  "notif.popup": boolean;
  "notif.missed": boolean;
  "notif.answerByHeader": "off" | "idle" | "always";
  "sys.minimizeTray": boolean;
  "sys.startMin": boolean;
  "layout.mode": string;
  "app.theme": string;
  "appearance.lang": string;
  "audio.ring": string;
  "audio.micVol": number;
  "audio.spkVol": number;
  "audio.codecs2": { id: string; label: string; enabled: boolean }[];
  "appearance.fontSize": string;
  "appearance.compact": boolean;
  "notif.ringtone": boolean;
  "notif.holdTone": boolean;
  "notif.autoAnswer": boolean;
  "notif.autoDelay": number;
  "notif.dndStart": string;
  "notif.dndEnd": string;
  "rec.auto": boolean;
  "rec.manual": boolean;
  "rec.stereo": boolean;
  "int.webhookUrl": string;
  "int.webhookHeaders": string;
  "int.provUrl": string;
  "sys.autostart": boolean;
  "window.state": { width: number; height: number; x: number; y: number } | null;
  "presence.status": string | undefined;
  "security.pin_enabled": boolean | undefined;
  "security.lock_on_start": boolean;
  "security.auto_lock_minutes": number;
  "security.require_for_history": boolean;
  "tel.enabled": string | undefined;
  "tel.installId": string | undefined;
  "net.turn": string;
  "net.turnUser": string;
  "net.turnPass": string;
  "audio.vad": boolean;
  "audio.aec": boolean;
  "video.resolution": string;
  "video.fps": string;
  "video.codecs2": { id: string; label: string; enabled: boolean }[];
  "video.bandwidth": string;
  "rec.format": string;
  "rec.path": string;
  "rec.limitGb": string;
  "int.provInterval": string;
}

export type SettingKey = keyof SettingValues;

// Who reads a setting: the SIP stack at its start, the engine each time it
// needs it, the shell, the core subsystem that owns it, the page alone, or
// nothing but the settings tabs.
export type SettingReader = 'engineStart' | 'engineChange' | 'shell' | 'core' | 'page' | 'stored';
// How its writers store it: JSON text, plain text, or never (a secret).
export type SettingStorage = 'json' | 'plain' | 'secret';
// The commands that hand the engine, at every start, a value it holds in memory only.
export type SettingRestart = "audio_set_mic_level" | "audio_set_speaker_level" | "audio_set_codec_priority" | "set_webhook_config";

export interface SettingRow {
  key: string;
  reader: SettingReader;
  storage: SettingStorage;
  reserved: boolean;
  manageable: boolean;
  restart: SettingRestart | null;
}

export const settingRows: readonly SettingRow[] = [
  { key: "sys.logLevel", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.ice", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.stunEnabled", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.stun", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "audio.ec", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "audio.ecTail", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "audio.nr", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.tlsCert", reader: "engineStart", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.rtpMin", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.rtpMax", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.keepalive", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.srtp", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.pbxCallsOnly", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "audio.input", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "audio.output", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "notif.popup", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "notif.missed", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "notif.answerByHeader", reader: "engineChange", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "sys.minimizeTray", reader: "shell", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "sys.startMin", reader: "shell", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "layout.mode", reader: "shell", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "app.theme", reader: "shell", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "appearance.lang", reader: "shell", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "agent.lastSession", reader: "core", storage: "json", reserved: false, manageable: false, restart: null },
  { key: "update.channel", reader: "core", storage: "json", reserved: false, manageable: false, restart: null },
  { key: "prov.config", reader: "core", storage: "json", reserved: true, manageable: false, restart: null },
  { key: "prov.managed", reader: "core", storage: "json", reserved: true, manageable: false, restart: null },
  { key: "prov.url", reader: "core", storage: "json", reserved: true, manageable: false, restart: null },
  { key: "prov.admin_hash", reader: "core", storage: "json", reserved: true, manageable: false, restart: null },
  { key: "prov.sync_interval_minutes", reader: "core", storage: "json", reserved: true, manageable: false, restart: null },
  { key: "prov.last_sync_at", reader: "core", storage: "json", reserved: true, manageable: false, restart: null },
  { key: "migration.srtp_normalize_to_disabled_v1", reader: "core", storage: "json", reserved: false, manageable: false, restart: null },
  { key: "audio.ring", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "audio.micVol", reader: "page", storage: "json", reserved: false, manageable: true, restart: "audio_set_mic_level" },
  { key: "audio.spkVol", reader: "page", storage: "json", reserved: false, manageable: true, restart: "audio_set_speaker_level" },
  { key: "audio.codecs2", reader: "page", storage: "json", reserved: false, manageable: true, restart: "audio_set_codec_priority" },
  { key: "appearance.fontSize", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "appearance.compact", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "notif.ringtone", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "notif.holdTone", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "notif.autoAnswer", reader: "page", storage: "plain", reserved: false, manageable: true, restart: null },
  { key: "notif.autoDelay", reader: "page", storage: "plain", reserved: false, manageable: true, restart: null },
  { key: "notif.dndStart", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "notif.dndEnd", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "rec.auto", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "rec.manual", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "rec.stereo", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "int.webhookUrl", reader: "page", storage: "json", reserved: false, manageable: true, restart: "set_webhook_config" },
  { key: "int.webhookHeaders", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "int.provUrl", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "sys.autostart", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "window.state", reader: "page", storage: "json", reserved: false, manageable: false, restart: null },
  { key: "presence.status", reader: "page", storage: "json", reserved: false, manageable: false, restart: null },
  { key: "security.pin_enabled", reader: "page", storage: "json", reserved: false, manageable: false, restart: null },
  { key: "security.lock_on_start", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "security.auto_lock_minutes", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "security.require_for_history", reader: "page", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "tel.enabled", reader: "page", storage: "plain", reserved: false, manageable: false, restart: null },
  { key: "tel.installId", reader: "page", storage: "plain", reserved: false, manageable: false, restart: null },
  { key: "net.turn", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.turnUser", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "net.turnPass", reader: "stored", storage: "secret", reserved: false, manageable: false, restart: null },
  { key: "audio.vad", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "audio.aec", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "video.resolution", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "video.fps", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "video.codecs2", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "video.bandwidth", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "rec.format", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "rec.path", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "rec.limitGb", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
  { key: "int.provInterval", reader: "stored", storage: "json", reserved: false, manageable: true, restart: null },
];

// What every reader assumes while a key has no stored value.
export const settingDefaults: { readonly [K in SettingKey]: SettingValues[K] } = {
  "sys.logLevel": "info",
  "net.ice": false,
  "net.stunEnabled": false,
  "net.stun": "stun.orlentic.com:3478",
  "audio.ec": true,
  "audio.ecTail": "200",
  "audio.nr": true,
  "net.tlsCert": "",
  "net.rtpMin": "10000",
  "net.rtpMax": "20000",
  "net.keepalive": "15",
  "net.srtp": "disabled",
  "net.pbxCallsOnly": false,
  "audio.input": "default",
  "audio.output": "default",
  "notif.popup": true,
  "notif.missed": true,
  "notif.answerByHeader": "off",
  "sys.minimizeTray": true,
  "sys.startMin": false,
  "layout.mode": "expanded",
  "app.theme": "dark",
  "appearance.lang": "pt-BR",
  "audio.ring": "default",
  "audio.micVol": 80,
  "audio.spkVol": 80,
  "audio.codecs2": [{"enabled":true,"id":"opus","label":"Opus"},{"enabled":true,"id":"g722","label":"G.722"},{"enabled":true,"id":"pcmu","label":"G.711 µ-law (PCMU)"},{"enabled":true,"id":"pcma","label":"G.711 A-law (PCMA)"},{"enabled":false,"id":"g729","label":"G.729"},{"enabled":true,"id":"gsm","label":"GSM"},{"enabled":true,"id":"speex","label":"Speex"},{"enabled":false,"id":"l16","label":"L16"}],
  "appearance.fontSize": "medium",
  "appearance.compact": false,
  "notif.ringtone": true,
  "notif.holdTone": true,
  "notif.autoAnswer": false,
  "notif.autoDelay": 3,
  "notif.dndStart": "",
  "notif.dndEnd": "",
  "rec.auto": false,
  "rec.manual": true,
  "rec.stereo": true,
  "int.webhookUrl": "",
  "int.webhookHeaders": "",
  "int.provUrl": "",
  "sys.autostart": false,
  "window.state": null,
  "presence.status": undefined,
  "security.pin_enabled": undefined,
  "security.lock_on_start": false,
  "security.auto_lock_minutes": 0,
  "security.require_for_history": false,
  "tel.enabled": undefined,
  "tel.installId": undefined,
  "net.turn": "",
  "net.turnUser": "",
  "net.turnPass": "",
  "audio.vad": true,
  "audio.aec": true,
  "video.resolution": "1280x720",
  "video.fps": "30",
  "video.codecs2": [{"enabled":true,"id":"h264","label":"H.264"},{"enabled":false,"id":"h265","label":"H.265"},{"enabled":true,"id":"vp8","label":"VP8"},{"enabled":false,"id":"vp9","label":"VP9"}],
  "video.bandwidth": "1500",
  "rec.format": "wav",
  "rec.path": "~/Documents/Orlentic/Recordings",
  "rec.limitGb": "5",
  "int.provInterval": "60",
};

// The texts the core refuses with: each "{}" of a pattern is a value it fills in;
// statusAt is the place that holds a status number, if one does.
export interface CoreTextRow {
  name: string;
  pattern: string;
  statusAt: number | null;
}

export const coreTextRows: readonly CoreTextRow[] = [
  { name: "destinationLength", pattern: "invalid destination length", statusAt: null },
  { name: "destinationForbidden", pattern: "destination contains forbidden characters", statusAt: null },
  { name: "destinationForm", pattern: "destination must be a number or sip URI", statusAt: null },
  { name: "sipUser", pattern: "sip user has invalid characters", statusAt: null },
  { name: "sipHostMissing", pattern: "sip host missing", statusAt: null },
  { name: "sipHost", pattern: "sip host has invalid characters", statusAt: null },
  { name: "dtmfLength", pattern: "invalid dtmf length", statusAt: null },
  { name: "dtmfForbidden", pattern: "dtmf contains forbidden characters", statusAt: null },
  { name: "extension", pattern: "extension contains invalid characters", statusAt: null },
  { name: "engineDown", pattern: "engine not initialized", statusAt: null },
  { name: "accountNotFound", pattern: "account {} not found", statusAt: null },
  { name: "callNotFound", pattern: "call {} not found", statusAt: null },
  { name: "invalidArgument", pattern: "invalid argument: {}", statusAt: null },
  { name: "stackError", pattern: "pjsua returned error {}", statusAt: 0 },
  { name: "noMedia", pattern: "call has no media", statusAt: null },
  { name: "invalidUrl", pattern: "invalid url: {}", statusAt: null },
  { name: "schemeNotAllowed", pattern: "scheme '{}' not allowed (use https)", statusAt: null },
  { name: "missingHost", pattern: "missing host", statusAt: null },
  { name: "blockedAddress", pattern: "url host resolves to a blocked address", statusAt: null },
  { name: "blockedHost", pattern: "url host is blocked", statusAt: null },
  { name: "resolveFailed", pattern: "resolve '{}': {}", statusAt: null },
  { name: "notResolved", pattern: "host '{}' did not resolve", statusAt: null },
  { name: "headerName", pattern: "invalid webhook header name: {}", statusAt: null },
  { name: "headerValue", pattern: "invalid webhook header value for '{}'", statusAt: null },
  { name: "softkeyUrl", pattern: "softkey url: {}", statusAt: null },
  { name: "softkeyScheme", pattern: "softkey url scheme '{}' not allowed", statusAt: null },
  { name: "softkeyAction", pattern: "softkey action '{}' not allowed", statusAt: null },
  { name: "settingReserved", pattern: "setting key '{}' is reserved", statusAt: null },
  { name: "settingManaged", pattern: "setting '{}' is managed by provisioning", statusAt: null },
  { name: "fileExists", pattern: "recording file already exists: {}", statusAt: null },
  { name: "cannotSave", pattern: "cannot save {}: {}", statusAt: null },
  { name: "cannotRead", pattern: "cannot read {}: {}", statusAt: null },
  { name: "notAFile", pattern: "not a file", statusAt: null },
  { name: "fileTooLarge", pattern: "larger than {} MB", statusAt: null },
  { name: "pathTraversal", pattern: "path traversal not allowed", statusAt: null },
  { name: "outsideRecordings", pattern: "path must be inside recordings directory", statusAt: null },
  { name: "recordingKind", pattern: "only .wav or .mp3 files are allowed", statusAt: null },
  { name: "symlinks", pattern: "symlinks are not allowed", statusAt: null },
  { name: "downloadFailed", pattern: "Download failed: {}", statusAt: null },
  { name: "downloadStatus", pattern: "Download request failed with status: {}", statusAt: 0 },
  { name: "downloadHttps", pattern: "Download request failed: the package URL must use https", statusAt: null },
  { name: "cannotInstallAt", pattern: "cannot install the update: {}: {}", statusAt: null },
  { name: "cannotInstall", pattern: "cannot install the update: {}", statusAt: null },
  { name: "packageRefused", pattern: "package refused: {}", statusAt: null },
  { name: "signatureFailed", pattern: "signature verification failed: {}", statusAt: null },
  { name: "signatureMismatch", pattern: "the signature does not match the package", statusAt: null },
  { name: "updateBusy", pattern: "update already in progress", statusAt: null },
  { name: "noPackage", pattern: "no package for this platform", statusAt: null },
  { name: "videoUnavailable", pattern: "Video not available: pjproject was compiled without video support. Rebuild pjproject with --enable-video.", statusAt: null },
  { name: "commandNotFound", pattern: "Command {} not found", statusAt: null },
  { name: "rtpPort", pattern: "RTP port '{}' is not valid: it must be a number from {} to {}", statusAt: null },
  { name: "rtpInverted", pattern: "RTP port range {} to {} is inverted: the lowest port must not be above the highest", statusAt: null },
  { name: "rtpEmpty", pattern: "RTP port range {} to {} is empty: it must hold an even port and the one after it", statusAt: null },
  { name: "agentUrl", pattern: "URL do servidor inválida: {}", statusAt: null },
  { name: "agentTransport", pattern: "falha de transporte: {}", statusAt: null },
  { name: "agentHttp", pattern: "servidor retornou HTTP {}: {}", statusAt: 0 },
  { name: "agentResponse", pattern: "resposta inválida: {}", statusAt: null },
  { name: "resolveFailed", pattern: "cannot resolve '{}': {}", statusAt: null },
  { name: "transcriptionUnsupported", pattern: "Transcription is only available on macOS", statusAt: null },
  { name: "transcriptionUnsupported", pattern: "Transcription only available on macOS", statusAt: null },
  { name: "provisioningNotJson", pattern: "json parse: {}", statusAt: null },
  { name: "jsonDuplicateKey", pattern: "duplicate key in object", statusAt: null },
  { name: "signatureMalformed", pattern: "malformed signature", statusAt: null },
  { name: "signatureMalformed", pattern: "the signature is not base64", statusAt: null },
  { name: "signatureAlgorithm", pattern: "unknown signature algorithm", statusAt: null },
  { name: "publicKeyMalformed", pattern: "malformed public key", statusAt: null },
  { name: "publicKeyMalformed", pattern: "the public key is not base64", statusAt: null },
  { name: "publicKeyMissing", pattern: "no public key is configured", statusAt: null },
  { name: "signatureOtherKey", pattern: "the package was signed with another key", statusAt: null },
  { name: "signatureComment", pattern: "the trusted comment's signature does not match", statusAt: null },
  { name: "packageTooLarge", pattern: "package too large", statusAt: null },
  { name: "urlRelative", pattern: "relative URL without a base", statusAt: null },
  { name: "urlEmptyHost", pattern: "empty host", statusAt: null },
  { name: "urlPort", pattern: "invalid port number", statusAt: null },
  { name: "urlIpv4", pattern: "invalid IPv4 address", statusAt: null },
  { name: "urlIpv6", pattern: "invalid IPv6 address", statusAt: null },
  { name: "urlDomainCharacter", pattern: "invalid domain character", statusAt: null },
  { name: "urlIdna", pattern: "invalid international domain name", statusAt: null },
  { name: "installNotPerUser", pattern: "the program does not run from a per-user installation (<folder>/versions/<version>/bin/orlentic)", statusAt: null },
  { name: "installNotWritable", pattern: "{} is not writable (a system-wide installation is updated by its package manager)", statusAt: null },
  { name: "packageNoVersion", pattern: "no VERSION file", statusAt: null },
  { name: "packageEmptyVersion", pattern: "empty VERSION file", statusAt: null },
  { name: "packageNoProgram", pattern: "no program bin/orlentic", statusAt: null },
  { name: "packageOtherVersion", pattern: "it holds version {}, not the announced {}", statusAt: null },
  { name: "packageNotNewer", pattern: "version {} is not newer than {}", statusAt: null },
  { name: "osPermission", pattern: "Permission denied", statusAt: null },
  { name: "osNoEntry", pattern: "No such file or directory", statusAt: null },
  { name: "osReadOnly", pattern: "Read-only file system", statusAt: null },
  { name: "osNoSpace", pattern: "No space left on device", statusAt: null },
  { name: "osRefused", pattern: "Connection refused", statusAt: null },
  { name: "dnsUnknown", pattern: "Name or service not known", statusAt: null },
  { name: "dnsTemporary", pattern: "Temporary failure in name resolution", statusAt: null },
  { name: "dnsNoAddress", pattern: "No address associated with hostname", statusAt: null },
  { name: "curlConnect", pattern: "Couldn't connect to server", statusAt: null },
  { name: "curlResolve", pattern: "Couldn't resolve host name", statusAt: null },
  { name: "curlTimeout", pattern: "Timeout was reached", statusAt: null },
  { name: "integerOutOfRangeAtIndex", pattern: "Integer {} out of range at index {}", statusAt: null },
  { name: "invalidColumnTypeAtIndexName", pattern: "Invalid column type {} at index: {}, name: {}", statusAt: null },
  { name: "phcStringMustBeginWith", pattern: "PHC string must begin with '$'", statusAt: null },
  { name: "tlsNotAvailable", pattern: "TLS not available", statusAt: null },
  { name: "accountIdIsReserved", pattern: "account id '{}' is reserved", statusAt: null },
  { name: "adminPasswordEmpty", pattern: "admin password empty", statusAt: null },
  { name: "appDataDirUnavailableNoApplication", pattern: "app data dir unavailable: no application", statusAt: null },
  { name: "appDataDirUnavailable", pattern: "app data dir unavailable: {}", statusAt: null },
  { name: "appDataDir", pattern: "app data dir: {}", statusAt: null },
  { name: "argon2Hash", pattern: "argon2 hash: {}", statusAt: null },
  { name: "authUserContainsInvalidCharacters", pattern: "auth user contains invalid characters", statusAt: null },
  { name: "bootstrapTokenSlug", pattern: "bootstrap.token does not contain a valid slug", statusAt: null },
  { name: "buddyNotFound", pattern: "buddy {} not found", statusAt: null },
  { name: "bundleFilenameMustEndWithZip", pattern: "bundle filename must end with .zip", statusAt: null },
  { name: "callHistoryHasNoneOfThe", pattern: "call_history has none of the current columns", statusAt: null },
  { name: "cannotInstallNotPerUser", pattern: "cannot install the update: the program does not run from a per-user installation (<folder>/versions/<version>/bin/orlentic)", statusAt: null },
  { name: "cannotInstallNotWritable", pattern: "cannot install the update: {} is not writable (a system-wide installation is updated by its package manager)", statusAt: null },
  { name: "canonicalizeRecordingsDir", pattern: "canonicalize recordings dir: {}", statusAt: null },
  { name: "canonicalizeParent", pattern: "canonicalize: canonicalize parent: {}", statusAt: null },
  { name: "canonicalizeInvalidPath", pattern: "canonicalize: invalid path", statusAt: null },
  { name: "contaNaoEncontradaNoDb", pattern: "conta '{}' não encontrada no DB", statusAt: null },
  { name: "couldNotDetermineTheHomeDirectory", pattern: "could not determine the home directory", statusAt: null },
  { name: "createBundleFile", pattern: "create bundle file: {}", statusAt: null },
  { name: "createParentDir", pattern: "create parent dir: {}", statusAt: null },
  { name: "createRecordingsDir", pattern: "create recordings dir: {}", statusAt: null },
  { name: "create", pattern: "create {}: {}", statusAt: null },
  { name: "curlEasyInitFailed", pattern: "curl_easy_init failed", statusAt: null },
  { name: "curlShareInitFailed", pattern: "curl_share_init failed", statusAt: null },
  { name: "currentExe", pattern: "current_exe: {}", statusAt: null },
  { name: "databaseInit", pattern: "database init: {}", statusAt: null },
  { name: "databaseIsClosed", pattern: "database is closed", statusAt: null },
  { name: "dbAlreadyInit", pattern: "db already init", statusAt: null },
  { name: "duplicateParameter", pattern: "duplicate parameter '{}'", statusAt: null },
  { name: "emptySalt", pattern: "empty salt", statusAt: null },
  { name: "emptyStatement", pattern: "empty statement", statusAt: null },
  { name: "engineAlreadyInitialized", pattern: "engine already initialized", statusAt: null },
  { name: "entryHasNoName", pattern: "entry '{}' has no name", statusAt: null },
  { name: "entryIsALink", pattern: "entry '{}' is a link", statusAt: null },
  { name: "entryIsNotAFileOr", pattern: "entry '{}' is not a file or a folder", statusAt: null },
  { name: "entryLeavesPackage", pattern: "entry '{}' leaves the package's folder", statusAt: null },
  { name: "expectedMonoSources", pattern: "expected mono sources", statusAt: null },
  { name: "fetchFailedHttpStatus", pattern: "fetch failed: HTTP status {}", statusAt: 0 },
  { name: "fetchFailed", pattern: "fetch failed: {}", statusAt: null },
  { name: "homeDirUnavailableNoApplication", pattern: "home dir unavailable: no application", statusAt: null },
  { name: "homeDirUnavailable", pattern: "home dir unavailable: {}", statusAt: null },
  { name: "httpClient", pattern: "http client: {}", statusAt: null },
  { name: "invalidBase64InHash", pattern: "invalid Base64 in hash", statusAt: null },
  { name: "invalidAlgorithmIdentifier", pattern: "invalid algorithm identifier", statusAt: null },
  { name: "invalidArgsForCommand", pattern: "invalid args `{}` for command `{}`: {}", statusAt: null },
  { name: "invalidChannel", pattern: "invalid channel: {}", statusAt: null },
  { name: "invalidCharacterInSalt", pattern: "invalid character in salt", statusAt: null },
  { name: "invalidTupleLength", pattern: "invalid length {}, expected a tuple of size 2", statusAt: null },
  { name: "invalidParameterName", pattern: "invalid parameter name", statusAt: null },
  { name: "invalidTimestamp", pattern: "invalid timestamp '{}': expected Unix seconds as a decimal integer", statusAt: null },
  { name: "invalidTypeExpected", pattern: "invalid type: {}, expected {}", statusAt: null },
  { name: "invalidValueOfParameter", pattern: "invalid value of parameter '{}'", statusAt: null },
  { name: "invalidValueExpected", pattern: "invalid value: {}, expected {}", statusAt: null },
  { name: "invalidVersion", pattern: "invalid version", statusAt: null },
  { name: "io", pattern: "io: {}", statusAt: null },
  { name: "keyringDelete", pattern: "keyring delete: {}", statusAt: null },
  { name: "keyringInit", pattern: "keyring init: {}", statusAt: null },
  { name: "keyringStore", pattern: "keyring store: {}", statusAt: null },
  { name: "libsodiumCouldNotStart", pattern: "libsodium could not start", statusAt: null },
  { name: "missingContactsArrayInJson", pattern: "missing 'contacts' array in JSON", statusAt: null },
  { name: "missingField", pattern: "missing field `{}`", statusAt: null },
  { name: "moreThanEntries", pattern: "more than {} entries", statusAt: null },
  { name: "noAdminPasswordSet", pattern: "no admin password set", statusAt: null },
  { name: "noAnswerWithinMs", pattern: "no answer within {} ms", statusAt: null },
  { name: "noLegacyCredentialStore", pattern: "no credential store for the legacy passwords", statusAt: null },
  { name: "noPointerToDragWith", pattern: "no pointer to drag with", statusAt: null },
  { name: "noProvisioningUrlConfigured", pattern: "no provisioning url configured", statusAt: null },
  { name: "noSocketToMap", pattern: "no socket to map", statusAt: null },
  { name: "noUpdateAvailable", pattern: "no update available", statusAt: null },
  { name: "noVersion", pattern: "no version", statusAt: null },
  { name: "notJson", pattern: "not JSON", statusAt: null },
  { name: "notHttps", pattern: "not https", statusAt: null },
  { name: "notesNotText", pattern: "notes not text", statusAt: null },
  { name: "open", pattern: "open {}: {}", statusAt: null },
  { name: "openingWithAChosenProgramIs", pattern: "opening with a chosen program is not allowed", statusAt: null },
  { name: "outOfMemory", pattern: "out of memory", statusAt: null },
  { name: "packageRefusedEmptyVersionFile", pattern: "package refused: empty VERSION file", statusAt: null },
  { name: "packageRefusedOtherVersion", pattern: "package refused: it holds version {}, not the announced {}", statusAt: null },
  { name: "packageRefusedNoVersionFile", pattern: "package refused: no VERSION file", statusAt: null },
  { name: "packageRefusedNoProgram", pattern: "package refused: no program bin/orlentic", statusAt: null },
  { name: "packageRefusedNotNewer", pattern: "package refused: version {} is not newer than {}", statusAt: null },
  { name: "packageWithoutUrlOrSignature", pattern: "package without url or signature", statusAt: null },
  { name: "parameterWithoutAValue", pattern: "parameter without a value", statusAt: null },
  { name: "passwordNotFound", pattern: "password not found", statusAt: null },
  { name: "pathHasNoBaseName", pattern: "path has no base name: {}", statusAt: null },
  { name: "pinAtualIncorreto", pattern: "pin atual incorreto", statusAt: null },
  { name: "pinDeveTerEntre4E", pattern: "pin deve ter entre 4 e 32 caracteres", statusAt: null },
  { name: "pinParse", pattern: "pin parse: {}", statusAt: null },
  { name: "pinVazio", pattern: "pin vazio", statusAt: null },
  { name: "portIsOutOfRange", pattern: "port {} is out of range", statusAt: null },
  { name: "provisioningLineBreak", pattern: "provisioning: account {} has a line break in {}", statusAt: null },
  { name: "pubDateNotAnRfc3339", pattern: "pub_date not an RFC 3339 date", statusAt: null },
  { name: "pubDateNotText", pattern: "pub_date not text", statusAt: null },
  { name: "queryReturnedNoRows", pattern: "query returned no rows", statusAt: null },
  { name: "randomSource", pattern: "random source: {}", statusAt: null },
  { name: "readTokenFileStreamDidNot", pattern: "read token file: stream did not contain valid UTF-8", statusAt: null },
  { name: "readTokenFile", pattern: "read token file: {}", statusAt: null },
  { name: "redirectRefused", pattern: "redirect refused", statusAt: null },
  { name: "redirectRefused2", pattern: "redirect refused: {}", statusAt: null },
  { name: "remove", pattern: "remove {}: {}", statusAt: null },
  { name: "semSessaoAtiva", pattern: "sem sessão ativa", statusAt: null },
  { name: "sipDomainIsInvalid", pattern: "sip domain is invalid", statusAt: null },
  { name: "sipUserContainsInvalidCharacters", pattern: "sip user contains invalid characters", statusAt: null },
  { name: "slugBrandMismatch", pattern: "slug brand '{}' does not match installer brand '{}'", statusAt: null },
  { name: "slugLookupBody", pattern: "slug lookup body: {}", statusAt: null },
  { name: "slugLookupStatus", pattern: "slug lookup status {}", statusAt: 0 },
  { name: "slugLookup", pattern: "slug lookup: {}", statusAt: null },
  { name: "slugResponseMissingBrand", pattern: "slug response missing brand", statusAt: null },
  { name: "slugResponseMissingProvisioningUrl", pattern: "slug response missing provisioning_url", statusAt: null },
  { name: "specMismatchVs", pattern: "spec mismatch: {} vs {}", statusAt: null },
  { name: "installedNotStarted", pattern: "the update is installed, but {} could not be started: {}", statusAt: null },
  { name: "tooManyFields", pattern: "too many fields", statusAt: null },
  { name: "tooManyRedirects", pattern: "too many redirects", statusAt: null },
  { name: "tooManyTrayIcons", pattern: "too many tray icons", statusAt: null },
  { name: "trayIconAlreadyExists", pattern: "tray icon already exists: {}", statusAt: null },
  { name: "trayIconCannotWrite", pattern: "tray icon: cannot write {}", statusAt: null },
  { name: "trayIcon", pattern: "tray icon: {}", statusAt: null },
  { name: "trayOptionsMustBeAnObject", pattern: "tray options must be an object", statusAt: null },
  { name: "trayMustBeAString", pattern: "tray {} must be a string", statusAt: null },
  { name: "trayTheIndicatorCouldNotBe", pattern: "tray: the indicator could not be created", statusAt: null },
  { name: "unknown", pattern: "unknown", statusAt: null },
  { name: "unpackedContentsTooLarge", pattern: "unpacked contents too large", statusAt: null },
  { name: "unsupportedProvisioningVersion", pattern: "unsupported provisioning version: {}", statusAt: null },
  { name: "unsupportedTransport", pattern: "unsupported transport '{}'", statusAt: null },
  { name: "urlNotAllowed", pattern: "url not allowed: {}", statusAt: null },
  { name: "voicemailNumberContainsInvalidCharacters", pattern: "voicemail number contains invalid characters", statusAt: null },
  { name: "windowAlreadyExists", pattern: "window already exists: {}", statusAt: null },
  { name: "windowLabelNotAllowed", pattern: "window label not allowed: {}", statusAt: null },
  { name: "windowNotFound", pattern: "window not found: {}", statusAt: null },
  { name: "writeFailed", pattern: "write {}: failed", statusAt: null },
  { name: "write", pattern: "write {}: {}", statusAt: null },
  { name: "zip", pattern: "zip: {}", statusAt: null },
  { name: "isNotAnAbsolutePath", pattern: "{} is not an absolute path", statusAt: null },
  { name: "isNotSet", pattern: "{} is not set", statusAt: null },
  { name: "notAValidDesktopEntry", pattern: "{}: not a valid desktop entry", statusAt: null },
  { name: "text", pattern: "{}: {}", statusAt: null },
  { name: "settingNoText", pattern: "setting '{}' has no text value", statusAt: null },
  { name: "pickupPrefixContainsInvalidCharacters", pattern: "pickup prefix contains invalid characters", statusAt: null },
  { name: "lampModeUnknown", pattern: "lamp mode '{}' is unknown", statusAt: null },
  { name: "noCallRingingAt", pattern: "no call is ringing at {}", statusAt: null },
  { name: "pbxNamesNoRingingCall", pattern: "the PBX does not name the call ringing at {}", statusAt: null },
];

export interface Commands {
  "agent_atendimento_form": { args: { "uuid": string; }; result: unknown };
  "agent_atendimento_history": { args: { "inicio": string; "fim": string; "protocolo"?: string | null; "telefone"?: string | null; }; result: unknown };
  "agent_atendimento_save": { args: { "payload": unknown; }; result: unknown };
  "agent_call_history": { args: { "inicio": string; "fim": string; }; result: unknown };
  "agent_clear_remembered": { args: {}; result: null };
  "agent_get_remembered": { args: {}; result: RememberedSession | null };
  "agent_get_remembered_password": { args: { "server": string; "login": string; }; result: string | null };
  "agent_get_status": { args: {}; result: AgentSessionInfo | null };
  "agent_list_filas": { args: {}; result: Fila[] };
  "agent_list_pausas": { args: {}; result: Pausa[] };
  "agent_login": { args: { "server": string; "login": string; "password": string; "ramal": string; }; result: AgentSessionInfo };
  "agent_logout": { args: {}; result: null };
  "agent_pause": { args: { "identificador": string; "filas"?: string[] | null; }; result: null };
  "agent_ramal_info": { args: {}; result: RamalInfo };
  "agent_set_remembered": { args: { "server": string; "login": string; "ramal": string; "rememberPassword": boolean; "autoLogin": boolean; "password"?: string | null; }; result: null };
  "agent_unpause": { args: { "filas"?: string[] | null; }; result: null };
  "audio_apply_devices": { args: {}; result: AudioDeviceChoice[] };
  "audio_get_codecs": { args: {}; result: string[] };
  "audio_get_devices": { args: {}; result: AudioDevice[] };
  "audio_set_codec_priority": { args: { "codecId": string; "priority": number; }; result: null };
  "audio_set_input_device": { args: { "deviceId": number; }; result: null };
  "audio_set_mic_level": { args: { "level": number; }; result: null };
  "audio_set_output_device": { args: { "deviceId": number; }; result: null };
  "audio_set_speaker_level": { args: { "level": number; }; result: null };
  "blf_list": { args: { "accountId"?: string | null; }; result: BlfEntry[] };
  "blf_pickup": { args: { "extension": string; }; result: string };
  "blf_resubscribe_all": { args: {}; result: null };
  "blf_subscribe": { args: { "accountId": string; "extension": string; "label"?: string | null; "mode"?: string | null; }; result: null };
  "blf_unsubscribe": { args: { "extension": string; }; result: null };
  "clear_call_history": { args: {}; result: null };
  "clear_history_before": { args: { "timestamp": string; }; result: number };
  "clear_logs": { args: {}; result: null };
  "delete_account": { args: { "id": string; }; result: null };
  "delete_call_record": { args: { "id": string; }; result: null };
  "delete_contact": { args: { "id": string; }; result: null };
  "delete_recording": { args: { "path": string; }; result: null };
  "delete_softkey": { args: { "id": number; }; result: null };
  "diag_default_bundle_path": { args: {}; result: string };
  "diag_save_bundle": { args: { "path": string; }; result: BundleResult };
  "export_contacts_csv": { args: {}; result: string };
  "export_contacts_vcard": { args: {}; result: string };
  "export_data": { args: {}; result: ExportDocument };
  "export_history_csv": { args: { "direction"?: string | null; }; result: string };
  "fetch_provisioned_contacts": { args: { "url": string; }; result: number };
  "get_account_password": { args: { "id": string; }; result: boolean };
  "get_accounts": { args: {}; result: AccountRecord[] };
  "get_all_settings": { args: {}; result: Array<[string, string]> };
  "get_app_info": { args: {}; result: AppInfo };
  "get_call_history": { args: { "direction"?: string | null; "search"?: string | null; "limit"?: number | null; "offset"?: number | null; }; result: CallHistoryEntry[] };
  "get_contact_names": { args: { "numbers": string[]; }; result: Array<string | null> };
  "get_contacts": { args: { "search"?: string | null; "limit"?: number | null; "offset"?: number | null; }; result: Contact[] };
  "get_logs": { args: {}; result: LogEntry[] };
  "get_recordings_dir": { args: {}; result: string };
  "get_setting": { args: { "key": string; }; result: string | null };
  "get_softkeys": { args: {}; result: Softkey[] };
  "import_contacts_csv": { args: { "csvData": string; }; result: number };
  "import_data": { args: { "data": unknown; }; result: string };
  "list_recordings": { args: {}; result: RecordingEntry[] };
  "open_text_file": { args: { "title": string; "extensions": string[]; }; result: { path: string; text: string } | null };
  "pin_change": { args: { "current": string; "next": string; }; result: null };
  "pin_clear": { args: { "current": string; }; result: null };
  "pin_is_set": { args: {}; result: boolean };
  "pin_set": { args: { "pin": string; }; result: null };
  "pin_verify": { args: { "pin": string; }; result: boolean };
  "plugin:analytics|track_event": { args: { "event": string; "props"?: unknown | null; }; result: null };
  "plugin:app|identifier": { args: {}; result: string };
  "plugin:app|name": { args: {}; result: string };
  "plugin:app|version": { args: {}; result: string };
  "plugin:autostart|disable": { args: {}; result: null };
  "plugin:autostart|enable": { args: {}; result: null };
  "plugin:autostart|is_enabled": { args: {}; result: boolean };
  "plugin:deep-link|get_current": { args: {}; result: string[] | null };
  "plugin:dialog|save": { args: { "title"?: string | null; "defaultPath"?: string | null; }; result: string | null };
  "plugin:event|emit": { args: { "event": string; "payload"?: unknown | null; }; result: null };
  "plugin:event|listen": { args: { "event"?: string | null; }; result: null };
  "plugin:event|unlisten": { args: { "event"?: string | null; }; result: null };
  "plugin:notification|is_permission_granted": { args: {}; result: boolean };
  "plugin:notification|notify": { args: { "title"?: string | null; "body"?: string | null; }; result: null };
  "plugin:notification|permission_state": { args: {}; result: string };
  "plugin:notification|request_permission": { args: {}; result: string };
  "plugin:notification|show": { args: { "title"?: string | null; "body"?: string | null; }; result: null };
  "plugin:path|basename": { args: { "path": string; "ext"?: string | null; }; result: string };
  "plugin:path|join": { args: { "paths": string[]; }; result: string };
  "plugin:process|exit": { args: { "code"?: number | null; }; result: null };
  "plugin:process|restart": { args: {}; result: null };
  "plugin:shell|open": { args: { "path": string; "with"?: string | null; }; result: null };
  "plugin:tray|new": { args: { "options"?: unknown | null; }; result: [number, string] };
  "plugin:updater|check": { args: {}; result: { currentVersion: string; version: string; date: string | null; body: string | null } | null };
  "plugin:webview|create_webview_window": { args: { "label": string; "title"?: string | null; "width"?: number | null; "height"?: number | null; "alwaysOnTop"?: boolean | null; "x"?: number | null; "y"?: number | null; "decorations"?: boolean | null; "resizable"?: boolean | null; "skipTaskbar"?: boolean | null; }; result: null };
  "plugin:window|center": { args: { "label"?: string | null; }; result: null };
  "plugin:window|close": { args: { "label"?: string | null; }; result: null };
  "plugin:window|get_all_windows": { args: {}; result: string[] };
  "plugin:window|inner_position": { args: { "label"?: string | null; }; result: { x: number; y: number } };
  "plugin:window|inner_size": { args: { "label"?: string | null; }; result: { width: number; height: number } };
  "plugin:window|internal_toggle_maximize": { args: { "label"?: string | null; }; result: null };
  "plugin:window|is_decorated": { args: { "label"?: string | null; }; result: boolean };
  "plugin:window|is_focused": { args: { "label"?: string | null; }; result: boolean };
  "plugin:window|is_fullscreen": { args: { "label"?: string | null; }; result: boolean };
  "plugin:window|is_maximized": { args: { "label"?: string | null; }; result: boolean };
  "plugin:window|is_minimized": { args: { "label"?: string | null; }; result: boolean };
  "plugin:window|is_resizable": { args: { "label"?: string | null; }; result: boolean };
  "plugin:window|is_visible": { args: { "label"?: string | null; }; result: boolean };
  "plugin:window|outer_position": { args: { "label"?: string | null; }; result: { x: number; y: number } };
  "plugin:window|outer_size": { args: { "label"?: string | null; }; result: { width: number; height: number } };
  "plugin:window|scale_factor": { args: { "label"?: string | null; }; result: number };
  "plugin:window|set_focus": { args: { "label"?: string | null; }; result: null };
  "plugin:window|set_fullscreen": { args: { "label"?: string | null; "value": boolean; }; result: null };
  "plugin:window|set_min_size": { args: { "label"?: string | null; "width": number; "height": number; }; result: null };
  "plugin:window|set_position": { args: { "label"?: string | null; "x": number; "y": number; }; result: null };
  "plugin:window|set_resizable": { args: { "label"?: string | null; "value": boolean; }; result: null };
  "plugin:window|set_size": { args: { "label"?: string | null; "width": number; "height": number; }; result: null };
  "plugin:window|show": { args: { "label"?: string | null; }; result: null };
  "plugin:window|start_dragging": { args: { "label"?: string | null; }; result: null };
  "plugin:window|title": { args: { "label"?: string | null; }; result: string };
  "plugin:window|unmaximize": { args: { "label"?: string | null; }; result: null };
  "plugin:window|unminimize": { args: { "label"?: string | null; }; result: null };
  "provisioning_clear": { args: {}; result: null };
  "provisioning_get_state": { args: {}; result: ProvisioningState };
  "provisioning_import_content": { args: { "content": string; }; result: ImportResult };
  "provisioning_import_url": { args: { "url": string; }; result: ImportResult };
  "provisioning_sync": { args: {}; result: ImportResult };
  "provisioning_unlock": { args: { "password": string; }; result: boolean };
  "read_recording_bytes": { args: { "path": string; }; result: string | number[] };
  "resubscribe_contact_blfs": { args: { "defaultAccountId": string; }; result: null };
  "save_account": { args: { "account": AccountInput; }; result: null };
  "save_contact": { args: { "contact": Contact; "accountId"?: string | null; }; result: null };
  "save_file": { args: { "title": string; "fileName": string; "contents": string; "base64"?: boolean | null; }; result: string | null };
  "save_softkey": { args: { "softkey": Softkey; }; result: null };
  "set_auto_answer": { args: { "delaySeconds"?: number | null; }; result: null };
  "set_default_account": { args: { "id": string; }; result: null };
  "set_log_level": { args: { "level": number; }; result: null };
  "set_minimize_to_tray": { args: { "enabled": boolean; }; result: null };
  "set_presence_status": { args: { "accountId": string; "status": string; }; result: null };
  "set_setting": { args: { "key": string; "value": string; }; result: AudioDeviceChoice[] | null };
  "set_webhook_config": { args: { "url"?: string | null; "headers"?: Record<string, string> | null; }; result: null };
  "sip_answer_call": { args: { "callId": string; }; result: null };
  "sip_attended_transfer": { args: { "callId": string; "targetCallId": string; }; result: null };
  "sip_clear_trace_buffer": { args: {}; result: null };
  "sip_conference_connect": { args: { "callIdA": string; "callIdB": string; }; result: null };
  "sip_force_reregister": { args: { "accountId": string; }; result: null };
  "sip_get_call_info": { args: { "callId": string; }; result: CallMediaInfo };
  "sip_get_dnd": { args: {}; result: boolean };
  "sip_get_stream_stats": { args: { "callId": string; }; result: StreamStats };
  "sip_get_trace_buffer": { args: {}; result: SipTraceEntry[] };
  "sip_hangup_call": { args: { "callId": string; }; result: null };
  "sip_hold_call": { args: { "callId": string; }; result: null };
  "sip_initialize": { args: {}; result: null };
  "sip_make_call": { args: { "accountId": string; "destination": string; "remoteName"?: string | null; }; result: string };
  "sip_mute_call": { args: { "callId": string; "mute": boolean; }; result: null };
  "sip_register": { args: { "account": AccountConfig; }; result: null };
  "sip_send_dtmf": { args: { "callId": string; "digits": string; }; result: null };
  "sip_set_dnd": { args: { "enabled": boolean; }; result: null };
  "sip_start_recording": { args: { "callId": string; "path": string; "stereo"?: boolean | null; }; result: null };
  "sip_stop_recording": { args: { "callId": string; }; result: string | null };
  "sip_transfer_call": { args: { "callId": string; "destination": string; }; result: null };
  "sip_unhold_call": { args: { "callId": string; }; result: null };
  "sip_unregister": { args: { "accountId": string; }; result: null };
  "sip_video_disable": { args: { "callId": string; }; result: never };
  "sip_video_enable": { args: { "callId": string; }; result: never };
  "telemetry_available": { args: {}; result: boolean };
  "telemetry_get_perf": { args: {}; result: PerfSample };
  "telemetry_get_system_info": { args: {}; result: SystemInfo };
  "transcription_check_support": { args: {}; result: null };
  "transcription_start": { args: { "callId"?: string | null; "locale"?: string | null; "localName"?: string | null; "remoteName"?: string | null; }; result: never };
  "transcription_stop": { args: {}; result: null };
  "updater_available": { args: {}; result: boolean };
  "updater_check": { args: {}; result: UpdateInfo };
  "updater_get_channel": { args: {}; result: UpdateChannel };
  "updater_install": { args: {}; result: null };
  "updater_set_channel": { args: { "channel": string; }; result: null };
  "video_get_cameras": { args: {}; result: never[] };
  "video_set_codec_priority": { args: { "codecId": string; "priority": number; }; result: never };
}

export interface Events {
  "agent:error": AgentErrorEvent;
  "agent:session-ended": AgentSessionEnded;
  "agent:session-started": AgentSessionInfo;
  "agent:status-changed": AgentStatusPayload;
  "agent:ws-event": unknown;
  "agent:ws-state": AgentWsState;
  "deep-link://new-url": string[];
  "provision:applied": ImportResult;
  "provision:failed": string;
  "sip:audio_level": AudioLevel;
  "sip:blf_update": BlfUpdate;
  "sip:call_state_changed": CallStateChanged;
  "sip:incoming_call": IncomingCall;
  "sip:message_waiting": MessageWaiting;
  "sip:recording_state": RecordingState;
  "sip:registration_state": RegistrationState;
  "sip:trace": SipTraceEntry;
  "sip:transfer_status": TransferStatus;
  "transcription:event": TranscriptionEvent;
  "updater:progress": UpdateProgress;
  "window:close-requested": null;
  "window:focus": boolean;
  "window:moved": WindowPosition;
  "window:resized": WindowSize;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];
export type EventName = keyof Events;
export type EventPayload<K extends EventName> = Events[K];

// What the shell injects as window.orlentic.
export interface CoreBridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
}

export function invoke<K extends CommandName>(
  bridge: CoreBridge,
  name: K,
  args: CommandArgs<K>,
): Promise<CommandResult<K>> {
  return bridge.invoke(name, args) as Promise<CommandResult<K>>;
}

export function listen<K extends EventName>(
  bridge: CoreBridge,
  event: K,
  callback: (payload: EventPayload<K>) => void,
): () => void {
  return bridge.listen(event, (payload) => callback(payload as EventPayload<K>));
}
