// What read_recording_bytes costs through the command surface: the whole
// file as a JSON array of numbers, then the answer line the host would send.
// Sizes are minutes of a 16 kHz, 16-bit stereo recording; the peak resident
// memory of each run is reported as a counter.

#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include "scratch_dir.h"

#include "commands/registry.h"
#include "api/command_surface.h"
#include "sip/recording.h"

namespace {

class FolderApp final : public orl::AppHandle {
public:
    explicit FolderApp(std::filesystem::path data) : data_(std::move(data)) {}
    void emit(const std::string&, nlohmann::ordered_json) override {}
    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    orl::Result<std::filesystem::path> app_data_dir() override { return data_; }
    orl::Result<std::filesystem::path> documents_dir() override { return data_; }
    orl::Result<std::filesystem::path> home_dir() override { return data_; }

private:
    std::filesystem::path data_;
};

// A WAV of `minutes` with a varying signal (so the numbers' widths vary as in speech).
void write_recording(const std::filesystem::path& path, long minutes, int channels = 2) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) std::abort();
    std::vector<short> second(static_cast<std::size_t>(channels) * 16000);
    std::uint32_t noise = 1;
    for (long s = 0; s < minutes * 60; ++s) {
        for (auto& v : second) v = static_cast<short>((noise = noise * 1664525u + 1013904223u) >> 20);
        sf_writef_short(file, second.data(), 16000);
    }
    sf_close(file);
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ReadRecordingBytes(benchmark::State& state) {
    ScratchDir scratch;
    const auto folder = scratch.path() / "recordings";
    std::filesystem::create_directories(folder);
    write_recording(folder / "call.wav", state.range(0));
    const auto file_bytes = std::filesystem::file_size(folder / "call.wav");

    api::CommandSurface surface;
    commands::register_recording_commands(surface);
    api::CommandContext ctx{std::make_shared<FolderApp>(scratch.path())};
    std::size_t reply_chars = 0;
    long before = 0, peak = 0;
    for (auto _ : state) {
        reset_peak_rss();
        before = peak_rss_kib();
        api::Invocation invocation{"read_recording_bytes", api::ArgBody{false, api::Json{{"path", "call.wav"}}}};
        surface.dispatch(ctx, std::move(invocation), [&](api::Answer answer) {
            if (!answer.ok) std::abort();
            reply_chars = answer.value.dump().size();
        });
        peak = peak_rss_kib();
    }
    state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
    state.counters["reply_MB"] = static_cast<double>(reply_chars) / 1e6;
    state.counters["peak_extra_MB"] = static_cast<double>(peak - before) * 1024 / 1e6;
}

}  // namespace

// The merge that stopping a stereo recording runs in the caller: two mono
// legs of `minutes` into one stereo file.
void BM_MergeStereoRecording(benchmark::State& state) {
    ScratchDir scratch;
    const auto local = scratch.path() / "a_local.wav", remote = scratch.path() / "a_remote.wav";
    write_recording(local, state.range(0), 1);
    write_recording(remote, state.range(0), 1);
    for (auto _ : state) {
        const auto target = scratch.path() / "a.wav";
        if (!sip::merge_stereo_recording(local, remote, target)) std::abort();
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
    }
}

// Minutes: 1, 10 and 60 (the hour the recordings screen may be asked for).
// The hour needs about 7.5 GB of memory for one read.
BENCHMARK(BM_ReadRecordingBytes)->Arg(1)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeStereoRecording)->Arg(60)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
