#include "shell/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace shell {
namespace {

using api::Answer;
using api::CommandContext;
using api::OJson;
using api::Responder;

std::string cannot(const char* what, const std::filesystem::path& path, const std::string& reason) {
    return fmt::format("cannot {} {}: {}", what, path.string(), reason);
}

std::optional<std::string> decode_base64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                          &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

// The suggested name alone: a name that carries folders of its own would
// steer the dialog somewhere the user did not go.
std::string plain_name(const std::string& name) {
    const std::string base = std::filesystem::path(name).filename().string();
    return base == "." || base == ".." ? std::string() : base;
}

}  // namespace

orl::Status write_chosen_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temp = (folder / ".orlentic-save-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return orl::make_error(cannot("save", path, std::strerror(errno)));
    // The dialog's file gets the usual rights of a new file, not mkstemp's private ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return orl::make_error(cannot("save", path, std::strerror(error)));
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return orl::make_error(cannot("save", path, std::strerror(error)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return orl::make_error(cannot("save", path, std::strerror(error)));
    }
    return {};
}

orl::Result<std::string> read_chosen_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return orl::make_error(cannot("read", path, std::strerror(errno)));
    const std::unique_ptr<int, void (*)(int*)> owned(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat st {};
    if (::fstat(fd, &st) != 0) return orl::make_error(cannot("read", path, std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return orl::make_error(cannot("read", path, "not a file"));
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return orl::make_error(cannot("read", path, std::strerror(errno)));
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxOpenedFileBytes)
            return orl::make_error(cannot("read", path, fmt::format("larger than {} MB", kMaxOpenedFileBytes >> 20)));
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

void register_file_commands(api::CommandSurface& surface, FrameworkHost& host) {
    surface
        .add_deferred("save_file", {"title", "fileName", "contents", "base64"},
                      [&host](CommandContext ctx, Responder respond, std::string title, std::string file_name,
                              std::string contents, std::optional<bool> base64) {
                          std::string bytes = std::move(contents);
                          if (base64.value_or(false)) {
                              auto decoded = decode_base64(bytes);
                              if (!decoded) return respond(Answer{false, OJson("contents are not base64")});
                              bytes = std::move(*decoded);
                          }
                          host.save_dialog(ctx.window, title, plain_name(file_name),
                                           [respond = std::move(respond),
                                            bytes = std::move(bytes)](std::optional<std::string> path) {
                                               if (!path) return respond(Answer{true, OJson(nullptr)});
                                               if (auto written = write_chosen_file(*path, bytes); !written)
                                                   return respond(Answer{false, OJson(written.message())});
                                               respond(Answer{true, OJson(*path)});
                                           });
                      })
        .returns("string | null");

    surface
        .add_deferred("open_text_file", {"title", "extensions"},
                      [&host](CommandContext ctx, Responder respond, std::string title,
                              std::vector<std::string> extensions) {
                          host.open_dialog(ctx.window, title, extensions,
                                           [respond = std::move(respond)](std::optional<std::string> path) {
                                               if (!path) return respond(Answer{true, OJson(nullptr)});
                                               auto text = read_chosen_file(*path);
                                               if (!text) return respond(Answer{false, OJson(text.message())});
                                               respond(Answer{true, OJson{{"path", *path}, {"text", std::move(*text)}}});
                                           });
                      })
        .returns("{ path: string; text: string } | null");
}

}  // namespace shell
