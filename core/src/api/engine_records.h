#pragma once
// The codecs of the engine's records (sip/): results of the call, sound,
// trace and recording commands, and the payloads of engine events. Every
// optional member is written as null when it has no value.

#include "api/record_codec.h"
#include "sip/audio_devices.h"
#include "sip/recordings_folder.h"
#include "sip/trace.h"
#include "sip/transcription.h"

namespace api {

// The fifteen keys of a traced message.
template <>
struct Codec<sip::SipTraceEntry> : RecordCodec<sip::SipTraceEntry, Crossing::ReadWritten> {};

// Keys in byte order, as the device list has always been written.
template <>
struct Codec<sip::AudioDevice> : RecordCodec<sip::AudioDevice, Crossing::ReadWritten> {};

// The stack's counters written among the record's own fields; the quality
// estimate as the shortest decimals of its floats.
template <>
struct Codec<sip::AudioDeviceChoice> : RecordCodec<sip::AudioDeviceChoice, Crossing::ReadWritten> {};

template <>
struct Codec<sip::StreamStats> : RecordCodec<sip::StreamStats, Crossing::ReadWritten> {};

template <>
struct Codec<sip::CallMediaInfo> : RecordCodec<sip::CallMediaInfo, Crossing::ReadWritten> {};

template <>
struct Codec<sip::RecordingEntry> : RecordCodec<sip::RecordingEntry, Crossing::ReadWritten> {};

// A progress that is not a finite number is written as null.
template <>
struct Codec<sip::TranscriptionEvent> : RecordCodec<sip::TranscriptionEvent, Crossing::ReadWritten> {};

}  // namespace api
