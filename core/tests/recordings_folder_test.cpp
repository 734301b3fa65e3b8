#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void write_file(const fs::path& path, const std::string& bytes, long mtime) {
    std::ofstream(path, std::ios::binary) << bytes;
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class RecordingsFolder : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    fs::path folder = tmp.path() / "com.zentavir.orlentic" / "recordings";
};

}  // namespace

TEST_F(RecordingsFolder, PathChecks) {
    testsupport::HeadlessProcess host({tmp.path()});
    ASSERT_TRUE(host.request("get_recordings_dir").contains("ok"));
    write_file(folder / "call.wav", "RIFF", 1000);
    write_file(tmp.path() / "outside.wav", "secret", 1000);
    fs::create_symlink(tmp.path() / "outside.wav", folder / "link-out.wav");
    fs::create_symlink(folder / "missing-target.wav", folder / "dangling.wav");
    fs::create_symlink(tmp.path() / "nowhere", folder / "dangling-dir");
    const std::string enoent = "No such file or directory (os error 2)";

    const std::pair<std::string, std::string> table[] = {
        {"../outside.wav", "path traversal not allowed"},
        {"sub/../../outside.wav", "path traversal not allowed"},
        {(tmp.path() / "outside.wav").string(), "path must be inside recordings directory"},
        {"/etc/passwd", "path must be inside recordings directory"},
        {"notes.txt", "only .wav or .mp3 files are allowed"},
        {"x.wa", "only .wav or .mp3 files are allowed"},
        {".wav", enoent},
        {"CALL.WAV", enoent},  // passes the check; the file just does not exist
        {"new.mp3", enoent},
        {"link-out.wav", "path must be inside recordings directory"},
        {"dangling.wav", "symlinks are not allowed"},
        {"missing-dir/x.wav", "canonicalize: canonicalize parent: " + enoent},
        {"dangling-dir/x.wav", "canonicalize: canonicalize parent: " + enoent},
    };
    for (const auto& [path, error] : table)
        EXPECT_EQ(host.request("read_recording_bytes", {{"path", path}})["err"], error) << path;

    EXPECT_EQ(host.request("read_recording_bytes", {{"path", "call.wav"}})["ok"], json({82, 73, 70, 70}));
    EXPECT_EQ(host.request("delete_recording", {{"path", "gone.wav"}})["err"], enoent);
    EXPECT_EQ(host.finish(), 0);
}

// Deleting removes the folder's own entry: a link goes, and what it points
// to stays, inside the folder or out of it.
TEST_F(RecordingsFolder, DeletingALinkRemovesTheLinkNeverItsTarget) {
    testsupport::HeadlessProcess host({tmp.path()});
    ASSERT_TRUE(host.request("get_recordings_dir").contains("ok"));
    write_file(folder / "call.wav", "RIFF", 1000);
    write_file(tmp.path() / "outside.wav", "secret", 1000);
    fs::create_symlink(folder / "call.wav", folder / "alias.wav");
    fs::create_symlink(tmp.path() / "outside.wav", folder / "link-out.wav");
    fs::create_symlink(folder / "missing-target.wav", folder / "dangling.wav");

    for (const char* link : {"alias.wav", "link-out.wav", "dangling.wav"}) {
        const auto answer = host.request("delete_recording", {{"path", link}});
        EXPECT_TRUE(answer.contains("ok")) << link << ": " << answer.dump();
        EXPECT_FALSE(fs::is_symlink(folder / link)) << link;
    }
    std::ifstream inside(folder / "call.wav"), outside(tmp.path() / "outside.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inside), {}), "RIFF");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "secret");
    EXPECT_FALSE(fs::exists(folder / "missing-target.wav"));
    // The entry's name is checked as any path: the folder, the extension.
    fs::create_symlink(folder / "call.wav", folder / "alias.txt");
    EXPECT_EQ(host.request("delete_recording", {{"path", "alias.txt"}})["err"], "only .wav or .mp3 files are allowed");
    EXPECT_EQ(host.request("delete_recording", {{"path", "../outside.wav"}})["err"], "path traversal not allowed");
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(RecordingsFolder, ListsRecordingsNewestFirst) {
    testsupport::HeadlessProcess host({tmp.path()});
    EXPECT_EQ(host.request("list_recordings")["ok"], json::array());
    ASSERT_TRUE(fs::is_directory(folder));
    write_file(folder / "old.wav", "12345", 1000);
    write_file(folder / "new.mp3", "1", 3000);
    write_file(folder / "mid.wav", "123", 2000);
    write_file(folder / "UPPER.WAV", "1", 4000);
    write_file(folder / "notes.txt", "1", 4000);
    fs::create_directory(folder / "folder.wav");
    fs::create_symlink(folder / "old.wav", folder / "alias.wav");

    const auto listed = host.request("list_recordings")["ok"];
    std::vector<std::string> names;
    for (const auto& e : listed) names.push_back(e["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"new.mp3", "mid.wav", "old.wav"}));
    EXPECT_EQ(listed[2], json({{"name", "old.wav"},
                               {"path", (folder / "old.wav").string()},
                               {"sizeBytes", 5},
                               {"modifiedAt", 1000}}));

    // The plain paths of the list and the canonical folder both pass the check.
    const std::string dir = host.request("get_recordings_dir")["ok"];
    EXPECT_EQ(dir, fs::canonical(folder).string());
    EXPECT_EQ(host.request("delete_recording", {{"path", listed[2]["path"]}})["ok"], nullptr);
    EXPECT_EQ(host.request("delete_recording", {{"path", dir + "/mid.wav"}})["ok"], nullptr);
    EXPECT_FALSE(fs::exists(folder / "old.wav"));
    EXPECT_FALSE(fs::exists(folder / "mid.wav"));
    EXPECT_EQ(host.finish(), 0);
}
