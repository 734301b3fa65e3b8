// The recorder port writes what the bridge hands it into a WAV file that any
// reader opens, and never writes through an existing name.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "sip/media/wav_recorder.h"
#include "support/temp_dir.h"

namespace {

using media::WavRecorderPort;

std::vector<std::int16_t> read_mono(const std::string& path, SF_INFO* info) {
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
    if (file == nullptr) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info->frames * info->channels));
    sf_readf_short(file, samples.data(), info->frames);
    sf_close(file);
    return samples;
}

}  // namespace

TEST(WavRecorderPort, WritesTheFramesItIsGiven) {
    testsupport::TempDir tmp;
    const std::string path = tmp / "call.wav";
    // 2.5 s of 20 ms frames: more than one buffered second, and a partial one at the end.
    std::vector<std::int16_t> sent(125 * media::kBridgeFrameSamples);
    std::iota(sent.begin(), sent.end(), std::int16_t{-20000});
    {
        media::Status status = -1;
        auto port = WavRecorderPort::open(path, &status);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(status, media::kSuccess);
        EXPECT_EQ(port->clock_rate(), 16000u);
        std::vector<std::int16_t> out(media::kBridgeFrameSamples, 7);
        EXPECT_FALSE(port->get_frame(out));
        for (std::size_t at = 0; at < sent.size(); at += media::kBridgeFrameSamples)
            port->put_frame(std::span(sent).subspan(at, media::kBridgeFrameSamples));

        // While recording, the header on disk already covers the flushed seconds.
        SF_INFO partial{};
        EXPECT_EQ(read_mono(path, &partial).size(), 2u * 16000);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SF_INFO info{};
    EXPECT_EQ(read_mono(path, &info), sent);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

TEST(WavRecorderPort, RefusesNamesItMustNotWriteThrough) {
    testsupport::TempDir tmp;
    std::ofstream(tmp / "existing.wav") << "keep me";
    std::ofstream(tmp / "outside.wav") << "keep me too";
    ASSERT_EQ(::symlink((tmp / "outside.wav").c_str(), (tmp / "link.wav").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "nowhere.wav").c_str(), (tmp / "dangling.wav").c_str()), 0);

    const std::pair<std::string, media::Status> table[] = {
        {tmp / "existing.wav", media::from_errno(EEXIST)},
        {tmp / "link.wav", media::from_errno(EEXIST)},
        {tmp / "dangling.wav", media::from_errno(EEXIST)},
        {tmp / "missing-dir" / "a.wav", media::from_errno(ENOENT)},
        {tmp / "call.mp3", media::kENotSup},
        {"", media::kEInvalidArg},
    };
    for (const auto& [path, expected] : table) {
        media::Status status = 0;
        EXPECT_EQ(WavRecorderPort::open(path, &status), nullptr) << path;
        EXPECT_EQ(status, expected) << path;
    }
    std::string text;
    std::getline(std::ifstream(tmp / "existing.wav"), text);
    EXPECT_EQ(text, "keep me");
    std::getline(std::ifstream(tmp / "outside.wav"), text);
    EXPECT_EQ(text, "keep me too");
    EXPECT_FALSE(std::filesystem::exists(tmp / "nowhere.wav"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "call.mp3"));
}
