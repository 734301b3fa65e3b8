#include "sip/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sndfile.h>

#include "common/log.h"
#include "sip/calls.h"
#include "sip/recordings_folder.h"

namespace sip {
namespace {

// What a start or a stop moved out of a call's record.
struct TakenRecording {
    std::optional<std::int32_t> local_recorder_id;
    std::optional<std::int32_t> remote_recorder_id;
    std::optional<std::string> local_leg_path;
    std::optional<std::string> remote_leg_path;
    std::optional<std::string> recording_path;

    bool had_recorders() const { return local_recorder_id || remote_recorder_id; }
    bool is_complete_stereo() const { return local_leg_path && remote_leg_path && recording_path; }
};

// Under the call table's lock. The recording path stays in the record unless
// `clear_path`; the recorders and legs always leave it, so that whoever
// takes them (a stop, a new start, the end of the call) finishes them once.
TakenRecording take_recording(CallRecord& record, bool clear_path) {
    TakenRecording taken;
    taken.local_recorder_id = std::exchange(record.local_recorder_id, std::nullopt);
    taken.remote_recorder_id = std::exchange(record.remote_recorder_id, std::nullopt);
    taken.local_leg_path = std::exchange(record.local_leg_path, std::nullopt);
    taken.remote_leg_path = std::exchange(record.remote_leg_path, std::nullopt);
    taken.recording_path = clear_path ? std::exchange(record.recording_path, std::nullopt) : record.recording_path;
    return taken;
}

void destroy_recorders(Engine& engine, const TakenRecording& taken) {
    if (taken.local_recorder_id) (void)engine.stack().destroy_recorder(*taken.local_recorder_id);
    if (taken.remote_recorder_id) (void)engine.stack().destroy_recorder(*taken.remote_recorder_id);
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;  // a link, dangling or not, counts
}

// Merges taken stereo legs into their target; the path the recording now
// lives at: the target, or the microphone leg when the merge failed.
std::string merge_taken(const std::string& call_id, const TakenRecording& taken) {
    auto merged = merge_stereo_recording(*taken.local_leg_path, *taken.remote_leg_path, *taken.recording_path);
    if (!merged) {
        LOG_WARN(kEngineTarget, "Stereo merge failed for {}: {}; keeping split files", call_id, merged.message());
        return *taken.local_leg_path;
    }
    remove_file(*taken.local_leg_path);
    remove_file(*taken.remote_leg_path);
    LOG_INFO(kEngineTarget, "Recording merged for call {}: {} + {} -> {}", call_id, *taken.local_leg_path,
             *taken.remote_leg_path, *taken.recording_path);
    return *taken.recording_path;
}

// One recorder this start made, with the file it is writing.
struct MadeRecorder {
    std::int32_t id;
    std::string path;
};

void discard(Engine& engine, const std::vector<MadeRecorder>& made) {
    for (const auto& recorder : made) {
        (void)engine.stack().destroy_recorder(recorder.id);
        remove_file(recorder.path);
    }
}

// Creates a recorder for `path` and connects `sources` into it, in order.
sipstack::Status add_recorder(Engine& engine, const std::string& path, const std::vector<int>& sources,
                              std::vector<MadeRecorder>& made) {
    const auto created = engine.stack().create_recorder(to_c_string(path));
    if (!created) return created.error().status;
    const int id = *created;
    made.push_back({id, path});
    const int port = engine.stack().recorder_port(id);
    if (port < 0) return sipstack::kEInvalidArg;
    for (int source : sources)
        if (auto status = engine.stack().link_ports(source, port); status != sipstack::kSuccess) return status;
    return sipstack::kSuccess;
}

// What the user hears of the call: its own party, and in a conference every
// other member too.
std::vector<int> remote_sources(Engine& engine, const std::string& call_id, int bridge_port) {
    std::vector<int> sources = {bridge_port};
    const std::optional<CallRecord> record = engine.calls().find(call_id);
    if (!record) return sources;
    for (const auto& peer : record->conference_peers) {
        auto peer_stack_id = lookup_call(engine, peer);
        if (!peer_stack_id) continue;
        const auto peer_info = engine.stack().call_info(*peer_stack_id);
        if (!peer_info) continue;
        if (peer_info->bridge_port > 0) sources.push_back(peer_info->bridge_port);
    }
    return sources;
}

// ---- WAV files ----

std::string os_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

struct SampleFormat {
    int channels = 0;
    int sample_rate = 0;
    int subformat = 0;

    bool is_float() const { return subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE; }
    int bits_per_sample() const {
        switch (subformat) {
            case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
            case SF_FORMAT_PCM_16: return 16;
            case SF_FORMAT_PCM_24: return 24;
            case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 32;
            case SF_FORMAT_DOUBLE: return 64;
            default: return 0;
        }
    }
    std::string text() const {
        return fmt::format("{{channels: {}, sample_rate: {}, bits_per_sample: {}, sample_format: {}}}", channels,
                           sample_rate, bits_per_sample(), is_float() ? "Float" : "Int");
    }
};

// One open sound file and its descriptor, each closed once.
class SoundFile {
public:
    SoundFile() = default;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    ~SoundFile() { close(); }

    // Leaves the file and descriptor closed; the first failure's text, if any.
    std::optional<std::string> close(bool sync = false) {
        std::optional<std::string> failure;
        if (file_ != nullptr) {
            if (int code = sf_close(file_); code != 0) failure = sf_error_number(code);
            file_ = nullptr;
        }
        if (fd_ >= 0) {
            if (sync && !failure && ::fsync(fd_) != 0) failure = os_text(errno);
            if (::close(fd_) != 0 && !failure) failure = os_text(errno);
            fd_ = -1;
        }
        return failure;
    }

    std::optional<std::string> open_read(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) return os_text(errno);
        return attach(SFM_READ);
    }

    // Only a file of our own making: an existing name, or a link at it, is refused.
    std::optional<std::string> create(const std::string& path, SampleFormat format) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return os_text(errno);
        made_file_ = true;
        info_.channels = format.channels;
        info_.samplerate = format.sample_rate;
        info_.format = SF_FORMAT_WAV | format.subformat;
        return attach(SFM_WRITE);
    }

    SNDFILE* get() const { return file_; }
    bool made_file() const { return made_file_; }
    SampleFormat format() const { return {info_.channels, info_.samplerate, info_.format & SF_FORMAT_SUBMASK}; }
    sf_count_t frames() const { return info_.frames; }

private:
    std::optional<std::string> attach(int mode) {
        file_ = sf_open_fd(fd_, mode, &info_, SF_FALSE);
        if (file_ == nullptr) return std::string(sf_strerror(nullptr));
        return std::nullopt;
    }

    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    bool made_file_ = false;
};

// Reads up to `want` frames of a mono leg into `out`; whatever the leg does
// not give (it ended, or a read failed) is silence.
template <class Sample>
void read_or_silence(SNDFILE* file, std::vector<Sample>& out, sf_count_t want) {
    sf_count_t got = 0;
    if (want > 0) {
        if constexpr (std::is_same_v<Sample, float>) got = sf_readf_float(file, out.data(), want);
        else got = sf_readf_int(file, out.data(), want);
    }
    std::fill(out.begin() + std::max<sf_count_t>(got, 0), out.end(), Sample{0});
}

template <class Sample>
std::optional<std::string> interleave(SoundFile& local, SoundFile& remote, SoundFile& out) {
    constexpr sf_count_t kBlock = 4096;
    std::vector<Sample> left(kBlock), right(kBlock), both(2 * kBlock);
    sf_count_t local_left = local.frames(), remote_left = remote.frames();
    while (local_left > 0 || remote_left > 0) {
        const sf_count_t n = std::min(kBlock, std::max(local_left, remote_left));
        const sf_count_t from_local = std::min(n, local_left), from_remote = std::min(n, remote_left);
        read_or_silence(local.get(), left, from_local);
        read_or_silence(remote.get(), right, from_remote);
        for (sf_count_t i = 0; i < n; ++i) {
            both[2 * i] = left[i];
            both[2 * i + 1] = right[i];
        }
        sf_count_t written;
        if constexpr (std::is_same_v<Sample, float>) written = sf_writef_float(out.get(), both.data(), n);
        else written = sf_writef_int(out.get(), both.data(), n);
        if (written != n) return fmt::format("write: {}", sf_strerror(out.get()));
        local_left -= from_local;
        remote_left -= from_remote;
    }
    return std::nullopt;
}

}  // namespace

std::pair<std::string, std::string> stereo_leg_paths(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    return {stem + "_local" + extension, stem + "_remote" + extension};
}

orl::Status merge_stereo_recording(const std::string& local_leg, const std::string& remote_leg,
                                   const std::string& target) {
    SoundFile local, remote;
    if (auto failure = local.open_read(local_leg)) return orl::make_error(fmt::format("open {}: {}", local_leg, *failure));
    if (auto failure = remote.open_read(remote_leg))
        return orl::make_error(fmt::format("open {}: {}", remote_leg, *failure));
    const SampleFormat lf = local.format(), rf = remote.format();
    if (lf.sample_rate != rf.sample_rate || lf.subformat != rf.subformat)
        return orl::make_error(fmt::format("spec mismatch: {} vs {}", lf.text(), rf.text()));
    if (lf.channels != 1 || rf.channels != 1) return orl::make_error("expected mono sources");

    SoundFile out;
    if (auto failure = out.create(target, {2, lf.sample_rate, lf.subformat})) {
        // Only a file this merge made is removed, never one that was there.
        if (out.made_file()) {
            out.close();
            remove_file(target);
        }
        return orl::make_error(fmt::format("create {}: {}", target, *failure));
    }
    auto failure = lf.is_float() ? interleave<float>(local, remote, out) : interleave<int>(local, remote, out);
    if (!failure) {
        // On disk before the caller deletes the legs.
        if (auto closed = out.close(/*sync=*/true)) failure = fmt::format("finalize: {}", *closed);
    }
    if (failure) {
        out.close();
        remove_file(target);
        return orl::make_error(*failure);
    }
    return {};
}

void emit_recording_state(Engine& engine, const std::string& call_id, bool recording) {
    engine.emit(RecordingState{call_id, recording});
}

orl::Status start_recording(Engine& engine, const std::string& call_id, const std::string& path, bool stereo) {
    auto stack_call_id = lookup_call(engine, call_id);
    if (!stack_call_id) return stack_call_id.error();

    std::vector<std::string> files;
    std::string local_leg, remote_leg;
    if (stereo) {
        std::tie(local_leg, remote_leg) = stereo_leg_paths(path);
        files = {local_leg, remote_leg, path};
    } else {
        files = {path};
    }

    // Refuse before touching the running recording, so a refused start
    // changes nothing. The running stereo recording's target does not exist
    // yet but will once it is merged below.
    std::optional<std::string> pending_target;
    if (auto record = engine.calls().find(call_id); record && record->local_leg_path)
        pending_target = record->recording_path;
    for (const auto& file : files)
        if (path_exists(file) || file == pending_target)
            return orl::Error(SipError::invalid(fmt::format("recording file already exists: {}", file)));

    TakenRecording previous;
    engine.calls().update(call_id, [&](CallRecord& record) { previous = take_recording(record, true); });
    destroy_recorders(engine, previous);
    // A running stereo recording is kept: merged into its target, not discarded.
    if (previous.is_complete_stereo()) merge_taken(call_id, previous);

    const auto read = engine.stack().call_info(*stack_call_id);
    if (!read) return orl::Error(SipError::native(read.error().status));
    const sipstack::CallInfo& info = *read;
    if (info.bridge_port <= 0) return orl::Error(SipError::invalid("call has no media"));

    constexpr int kMicrophone = 0;  // the sound device's capture
    std::vector<MadeRecorder> made;
    sipstack::Status status;
    std::vector<int> remote = remote_sources(engine, call_id, info.bridge_port);
    if (stereo) {
        status = add_recorder(engine, local_leg, {kMicrophone}, made);
        if (status == sipstack::kSuccess) status = add_recorder(engine, remote_leg, remote, made);
    } else {
        remote.push_back(kMicrophone);
        status = add_recorder(engine, path, remote, made);
    }
    if (status != sipstack::kSuccess) {
        discard(engine, made);
        return orl::Error(SipError::native(status));
    }

    const bool stored = engine.calls().update(call_id, [&](CallRecord& record) {
        record.local_recorder_id = made[0].id;
        if (stereo) {
            record.remote_recorder_id = made[1].id;
            record.local_leg_path = local_leg;
            record.remote_leg_path = remote_leg;
        }
        record.recording_path = path;
    });
    if (!stored) {
        // The call ended while the recorders were being made.
        discard(engine, made);
        return orl::Error(SipError::call_not_found(call_id));
    }
    emit_recording_state(engine, call_id, true);
    LOG_INFO(kEngineTarget, "Recording started for call {} -> {} (stereo={})", call_id, path, stereo ? "true" : "false");
    return {};
}

orl::Result<std::optional<std::string>> stop_recording(Engine& engine, const std::string& call_id) {
    if (auto known = lookup_call(engine, call_id); !known) return known.error();
    TakenRecording taken;
    if (!engine.calls().update(call_id, [&](CallRecord& record) { taken = take_recording(record, false); }))
        return orl::Error(SipError::call_not_found(call_id));
    destroy_recorders(engine, taken);
    if (taken.had_recorders()) emit_recording_state(engine, call_id, false);
    if (!taken.is_complete_stereo()) {
        LOG_INFO(kEngineTarget, "Recording stopped for call {}", call_id);
        return taken.recording_path;
    }
    return std::optional<std::string>(merge_taken(call_id, taken));
}

void record_conference_member(Engine& engine, const std::string& call_id, int member_slot) {
    if (member_slot <= 0) return;
    std::optional<std::int32_t> recorder;
    engine.calls().update(call_id, [&](CallRecord& record) {
        recorder = record.remote_recorder_id ? record.remote_recorder_id : record.local_recorder_id;
        // A stereo recording's microphone leg stays the microphone alone.
        if (record.local_leg_path && !record.remote_recorder_id) recorder.reset();
    });
    if (!recorder) return;
    const int port = engine.stack().recorder_port(*recorder);
    if (port >= 0) (void)engine.stack().link_ports(member_slot, port);
}

orl::Status start_recording_command(orl::AppHandle& app, Engine* engine, const std::string& call_id,
                                    const std::string& path, bool stereo) {
    auto resolved = validate_recording_path(app, path);
    if (!resolved) return resolved.error();
    if (!engine) return orl::Error(SipError::not_initialized());
    return start_recording(*engine, call_id, resolved->string(), stereo);
}

}  // namespace sip
