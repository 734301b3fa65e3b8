#include "commands/diagnostics_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/contract_texts.h"
#include "api/engine_records.h"
#include "common/ascii.h"
#include "sip/call_diagnostics.h"
#include "sip/calls.h"
#include "sip/engine.h"
#include "sip/redaction.h"
#include "sip/trace.h"
#include "commands/engine_lookup.h"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion = ORLENTIC_VERSION;
constexpr const char* kOs = "linux";
constexpr const char* kFamily = "unix";
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

// DOS date and time of 1980-01-01 00:00:00, the format's earliest moment:
// bundles made from the same data are then byte-comparable.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kRegularFile0644 = (0100644u) << 16;

std::string readme_text(std::int64_t now) {
    return fmt::format(
        "Orlentic diagnostic bundle\n"
        "Generated: {}\n"
        "Version:   {}\n"
        "Platform:  {} / {}\n"
        "\n"
        "Contents:\n"
        "- info.txt          system + build info\n"
        "- pjsip_log.txt     recent core and SIP library log lines (ring buffer)\n"
        "- sip_trace.txt     recent SIP messages (INVITE/REGISTER/\u2026) including SDP\n"
        "- sip_trace.json    same trace as structured JSON\n"
        "- calls/<id>.txt    per-call dump (SDP + RTP/RTCP stats) for each live call\n",
        format_timestamp_ms(now), kVersion, kOs, kArch);
}

std::string info_text(std::int64_t now) {
    return fmt::format("app_version: {}\nos: {}\narch: {}\nfamily: {}\nprocess_id: {}\ngenerated: {}\n", kVersion, kOs,
                       kArch, kFamily, ::getpid(), format_timestamp_ms(now));
}

std::string log_text(const std::vector<logs::LogEntry>& entries) {
    std::string out;
    for (const auto& e : entries)
        out += fmt::format("{} [{}] {}: {}\n", format_timestamp_ms(static_cast<std::int64_t>(e.timestampMs)), e.level,
                           e.target, e.message);
    return out;
}

std::string text_or(const api::OJson& entry, const char* key, const char* fallback) {
    if (entry.is_object()) {
        auto it = entry.find(key);
        if (it != entry.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

std::string trace_text(const api::OJson& trace) {
    std::string out;
    for (const auto& entry : trace) {
        std::int64_t ts = 0;
        if (entry.is_object() && entry.contains("timestampMs") && entry["timestampMs"].is_number_integer())
            ts = entry["timestampMs"].get<std::int64_t>();
        out += fmt::format("==== {} {} {} {} ====\n", format_timestamp_ms(ts), text_or(entry, "direction", "?"),
                           text_or(entry, "kind", "?"), trace_entry_label(entry));
        if (entry.is_object() && entry.contains("raw") && entry["raw"].is_string()) {
            const std::string raw = entry["raw"].get<std::string>();
            out += raw;
            if (raw.empty() || raw.back() != '\n') out += '\n';
        }
        out += '\n';
    }
    return out;
}

std::string member_id(const std::string& call_id) {
    std::string out = call_id;
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep) c = '_';
    }
    return out;
}

std::string call_text(const DiagnosticsSources& sources, const std::string& call_id) {
    std::string out = orl::contract::kBundleCallDumpHeading;
    if (sources.describe_call) {
        auto dump = sources.describe_call(call_id);
        out += dump ? *dump : fmt::format("(dump failed: {})", dump.message());
    } else {
        out += "(dump failed: engine not initialized)";
    }
    out += "\n\n---- StreamStats (computed) ----\n";
    if (sources.call_stats) {
        auto stats = sources.call_stats(call_id);
        out += stats ? stats->dump(2, ' ', false, api::OJson::error_handler_t::replace)
                     : fmt::format("(stats failed: {})", stats.message());
    } else {
        out += "(stats failed: engine not initialized)";
    }
    out += '\n';
    return out;
}

std::string zip_error_text(zip_t* archive) { return zip_strerror(archive); }

bool ends_with_zip(const fs::path& path) {
    const std::string name = orl::ascii_lower(path.filename().string());
    return name.size() >= 4 && name.ends_with(".zip");
}

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

api::OJson trace_as_json(sip::Engine& engine) {
    return api::Codec<std::vector<sip::SipTraceEntry>>::encode(sip::settled_trace_snapshot(engine));
}

api::OJson process_trace_as_json() {
    sip::Engine* e = engine_if_made();
    return e ? trace_as_json(*e) : api::Codec<std::vector<sip::SipTraceEntry>>::encode(std::vector<sip::SipTraceEntry>{});
}

DiagnosticsSources engine_diagnostics_sources() {
    DiagnosticsSources sources;
    sources.call_ids = [] {
        sip::Engine* e = engine_if_made();
        return e ? sip::live_call_ids(*e) : std::vector<std::string>{};
    };
    sources.describe_call = [](const std::string& call_id) -> orl::Result<std::string> {
        sip::Engine* e = engine_if_made();
        if (!e) return orl::Error(sip::SipError::not_initialized());
        return sip::call_dump_text(*e, call_id);
    };
    sources.call_stats = [](const std::string& call_id) -> orl::Result<api::OJson> {
        sip::Engine* e = engine_if_made();
        if (!e) return orl::Error(sip::SipError::not_initialized());
        auto stats = sip::get_stream_stats(*e, call_id);
        if (!stats) return stats.error();
        return api::Codec<sip::StreamStats>::encode(*stats);
    };
    return sources;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : duration_cast<milliseconds>(since).count();
}

std::string format_timestamp_ms(std::int64_t ms) {
    if (ms < 0) ms = 0;
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::string trace_entry_label(const api::OJson& entry) {
    if (!entry.is_object()) return "";
    if (auto it = entry.find("method"); it != entry.end() && it->is_string()) return it->get<std::string>();
    if (auto it = entry.find("statusCode"); it != entry.end() && it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    return "";
}

namespace {

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

struct SourceReleaser {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

struct Archive {
    std::string bytes;
    std::uint64_t files = 0;
};

// The archive, made in memory: the file it goes to is written by us, so that
// nothing of libzip's own creates, follows or reopens a path.
orl::Result<Archive> archive_bytes(const DiagnosticsSources& sources) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return orl::make_error(fmt::format("zip: {}", text));
    }
    zip_t* opened = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!opened) {
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        zip_source_free(buffer);
        return orl::make_error(fmt::format("zip: {}", text));
    }
    zip_error_fini(&error);
    // The archive holds the buffer; this reference keeps it past the close.
    zip_source_keep(buffer);
    std::unique_ptr<zip_source_t, SourceReleaser> kept(buffer);
    std::unique_ptr<zip_t, ZipCloser> archive(opened);

    // libzip reads the members' bytes when the archive is closed, so they
    // are kept here until then.
    std::vector<std::unique_ptr<std::string>> contents;
    std::uint64_t files = 0;
    auto add = [&](const std::string& name, std::string text) -> orl::Status {
        ++files;
        contents.push_back(std::make_unique<std::string>(sip::redact_auth_headers(text)));
        const std::string& data = *contents.back();
        zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
        if (!source) return orl::make_error(fmt::format("zip: {}", zip_error_text(archive.get())));
        const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return orl::make_error(fmt::format("zip: {}", zip_error_text(archive.get())));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_dostime(archive.get(), i, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0)
            return orl::make_error(fmt::format("zip: {}", zip_error_text(archive.get())));
        return {};
    };

    if (auto s = add("README.txt", readme_text(now_ms())); !s) return s.error();
    if (auto s = add("info.txt", info_text(now_ms())); !s) return s.error();
    if (auto s = add(orl::contract::kBundleLogMember, log_text(sources.logs ? sources.logs() : std::vector<logs::LogEntry>{})); !s)
        return s.error();
    api::OJson trace = sources.trace ? sources.trace() : api::OJson::array();
    // The JSON member escapes line ends, so the redaction of whole member
    // texts cannot see the lines of a message there: redact each one first.
    for (auto& entry : trace)
        if (entry.is_object() && entry.contains("raw") && entry["raw"].is_string())
            entry["raw"] = sip::redact_auth_headers(entry["raw"].get<std::string>());
    if (auto s = add("sip_trace.txt", trace_text(trace)); !s) return s.error();
    if (auto s = add("sip_trace.json", trace.dump(2, ' ', false, api::OJson::error_handler_t::replace));
        !s)
        return s.error();
    const std::vector<std::string> calls = sources.call_ids ? sources.call_ids() : std::vector<std::string>{};
    for (const auto& call_id : calls)
        if (auto s = add("calls/" + member_id(call_id) + ".txt", call_text(sources, call_id)); !s) return s.error();

    zip_t* closing = archive.release();
    if (zip_close(closing) != 0) {
        const std::string text = zip_error_text(closing);
        zip_discard(closing);
        return orl::make_error(fmt::format("zip: {}", text));
    }

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(buffer) != 0)
        return orl::make_error(fmt::format("zip: {}", zip_error_strerror(zip_source_error(buffer))));
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        return orl::make_error(fmt::format("zip: {}", zip_error_strerror(zip_source_error(buffer))));
    return Archive{std::move(bytes), files};
}

// A new file of the user's alone in the bundle's folder, removed again
// unless it takes the bundle's name.
class PendingBundle {
public:
    static orl::Result<PendingBundle> create(const fs::path& folder) {
        std::string pattern = (folder / ".orlentic-bundle-XXXXXX").string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return orl::make_error(fmt::format("create bundle file: {}", std::strerror(errno)));
        // mkostemp makes it 0600 already; the umask cannot widen it, this
        // only states it.
        (void)::fchmod(fd, 0600);
        return PendingBundle(fd, pattern);
    }
    PendingBundle(PendingBundle&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    PendingBundle& operator=(PendingBundle&&) = delete;
    ~PendingBundle() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    orl::Status write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return orl::make_error(fmt::format("io: {}", std::strerror(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::fsync(fd_) != 0) return orl::make_error(fmt::format("io: {}", std::strerror(errno)));
        return {};
    }

    std::uint64_t size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    // rename() replaces whatever the target is, a symbolic link included,
    // and never follows it: a link there is gone, not what it points to.
    orl::Status commit(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return orl::make_error(fmt::format("io: {}", std::strerror(errno)));
        path_.clear();
        return {};
    }

private:
    PendingBundle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace

orl::Result<api::BundleResult> diag_save_bundle(const std::string& path_text, const DiagnosticsSources& sources) {
    const fs::path path(path_text);
    if (path.has_parent_path() && !path.parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return orl::make_error(fmt::format("create parent dir: {}", ec.message()));
    }
    if (!ends_with_zip(path)) return orl::make_error("bundle filename must end with .zip");
    const fs::path folder = path.has_parent_path() && !path.parent_path().empty() ? path.parent_path() : fs::path(".");
    auto file = PendingBundle::create(folder);
    if (!file) return file.error();
    auto archive = archive_bytes(sources);
    if (!archive) return archive.error();
    if (auto written = file->write_all(archive->bytes); !written) return written.error();
    const std::uint64_t size = file->size();
    if (auto committed = file->commit(path); !committed) return committed.error();
    return api::BundleResult{path_text, size, archive->files};
}

orl::Result<std::string> diag_default_bundle_path(orl::AppHandle& app) {
    auto folder = app.documents_dir();
    if (!folder) folder = app.home_dir();
    if (!folder) folder = app.app_data_dir();
    if (!folder) return orl::make_error(fmt::format("home dir unavailable: {}", folder.message()));
    std::string stamp = format_timestamp_ms(now_ms());
    for (char& c : stamp)
        if (c == '.' || c == ':') c = '-';
    return (*folder / fmt::format("{}-{}.zip", "orlentic-diagnostics", stamp)).string();
}

}  // namespace commands
