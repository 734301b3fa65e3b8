#include "api/engine_records.h"

#include "api/record_table.h"

namespace api {

using sip::AudioDevice;
using sip::AudioDeviceChoice;
using sip::CallMediaInfo;
using sip::RecordingEntry;
using sip::SipTraceEntry;
using sip::StreamStats;
using sip::TranscriptionEvent;
using sipstack::StreamStat;

template <>
struct RecordTable<SipTraceEntry> {
    static constexpr const char* name = "SipTraceEntry";
    static constexpr auto fields = std::tuple{
        required("timestampMs", &SipTraceEntry::timestampMs),
        required("direction", &SipTraceEntry::direction),
        required("kind", &SipTraceEntry::kind),
        optional("method", &SipTraceEntry::method),
        optional("statusCode", &SipTraceEntry::statusCode),
        optional("reason", &SipTraceEntry::reason),
        optional("cseqNumber", &SipTraceEntry::cseqNumber),
        optional("cseqMethod", &SipTraceEntry::cseqMethod),
        optional("callId", &SipTraceEntry::callId),
        optional("transport", &SipTraceEntry::transport),
        optional("srcHost", &SipTraceEntry::srcHost),
        optional("srcPort", &SipTraceEntry::srcPort),
        optional("dstHost", &SipTraceEntry::dstHost),
        optional("dstPort", &SipTraceEntry::dstPort),
        required("raw", &SipTraceEntry::raw),
    };
};

template <>
struct RecordTable<AudioDevice> {
    static constexpr const char* name = "AudioDevice";
    static constexpr auto fields = std::tuple{
        required("defaultSamplesPerSec", &AudioDevice::default_samples_per_sec),
        required("id", &AudioDevice::id),
        required("inputCount", &AudioDevice::input_count),
        required("name", &AudioDevice::name),
        required("outputCount", &AudioDevice::output_count),
    };
};

template <>
struct RecordTable<AudioDeviceChoice> {
    static constexpr const char* name = "AudioDeviceChoice";
    static constexpr auto fields = std::tuple{
        required("direction", &AudioDeviceChoice::direction, kAudioDirection),
        required("state", &AudioDeviceChoice::state, kDeviceChoiceState),
        required("name", &AudioDeviceChoice::name),
        optional("deviceId", &AudioDeviceChoice::device_id),
    };
};

template <>
struct RecordTable<StreamStats> {
    static constexpr const char* name = "StreamStats";
    static constexpr auto fields = std::tuple{
        optional("codec", &StreamStats::codec),
        optional("clockRate", &StreamStats::clock_rate),
        required("rxPackets", &StreamStats::stat, &StreamStat::rx_packets),
        required("rxBytes", &StreamStats::stat, &StreamStat::rx_bytes),
        required("rxLoss", &StreamStats::stat, &StreamStat::rx_loss),
        required("rxDiscard", &StreamStats::stat, &StreamStat::rx_discard),
        required("rxReorder", &StreamStats::stat, &StreamStat::rx_reorder),
        required("rxDup", &StreamStats::stat, &StreamStat::rx_dup),
        required("rxJitterMeanUs", &StreamStats::stat, &StreamStat::rx_jitter_mean_us),
        required("rxJitterMaxUs", &StreamStats::stat, &StreamStat::rx_jitter_max_us),
        required("txPackets", &StreamStats::stat, &StreamStat::tx_packets),
        required("txBytes", &StreamStats::stat, &StreamStat::tx_bytes),
        required("txLoss", &StreamStats::stat, &StreamStat::tx_loss),
        required("txJitterMeanUs", &StreamStats::stat, &StreamStat::tx_jitter_mean_us),
        required("txJitterMaxUs", &StreamStats::stat, &StreamStat::tx_jitter_max_us),
        required("rttMeanUs", &StreamStats::stat, &StreamStat::rtt_mean_us),
        required("rttMaxUs", &StreamStats::stat, &StreamStat::rtt_max_us),
        optional("mos", &StreamStats::mos),
        optional("rxLossPct", &StreamStats::rx_loss_pct),
        required("quality", &StreamStats::quality, kCallQuality),
    };
};

template <>
struct RecordTable<CallMediaInfo> {
    static constexpr const char* name = "CallMediaInfo";
    static constexpr auto fields = std::tuple{
        optional("codec", &CallMediaInfo::codec),
        optional("clockRate", &CallMediaInfo::clock_rate),
        optional("transport", &CallMediaInfo::transport),
    };
};

template <>
struct RecordTable<RecordingEntry> {
    static constexpr const char* name = "RecordingEntry";
    static constexpr auto fields = std::tuple{
        required("name", &RecordingEntry::name),
        required("path", &RecordingEntry::path),
        required("sizeBytes", &RecordingEntry::sizeBytes),
        required("modifiedAt", &RecordingEntry::modifiedAt),
    };
};

template <>
struct RecordTable<TranscriptionEvent> {
    static constexpr const char* name = "TranscriptionEvent";
    static constexpr auto fields = std::tuple{
        required("type", &TranscriptionEvent::type),
        optional("text", &TranscriptionEvent::text),
        optional("isFinal", &TranscriptionEvent::isFinal),
        optional("message", &TranscriptionEvent::message),
        optional("progress", &TranscriptionEvent::progress),
        optional("supported", &TranscriptionEvent::supported),
        optional("locales", &TranscriptionEvent::locales),
        optional("speaker", &TranscriptionEvent::speaker),
    };
};

template struct RecordCodec<SipTraceEntry, Crossing::ReadWritten>;
template struct RecordCodec<AudioDevice, Crossing::ReadWritten>;
template struct RecordCodec<AudioDeviceChoice, Crossing::ReadWritten>;
template struct RecordCodec<StreamStats, Crossing::ReadWritten>;
template struct RecordCodec<CallMediaInfo, Crossing::ReadWritten>;
template struct RecordCodec<RecordingEntry, Crossing::ReadWritten>;
template struct RecordCodec<TranscriptionEvent, Crossing::ReadWritten>;

}  // namespace api
