/*
 * Records a fatal error on disk so that a later start can report it. After
 * install_crash_reporting(), fatal stops reach spool_fatal() through the hook, and uncaught
 * exceptions reach on_terminate(), which passes their text to the fatal report. Each event is one
 * JSON line holding the message's first word and the location; take_spooled_crash_events() reads
 * the lines back and deletes the file.
 */
#include "shell/crash_report.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <system_error>

#include "common/fatal_stop.h"

namespace shell {

namespace {

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one UTF-8 sequence at `i`; returns its length (1 for a stray byte).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 0xE2 is 1110 0010, so three bytes. A continuation byte in
    // first place counts as a stray.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is read as single bytes, never past the end.
    if (i + len > s.size()) len = 1;
    if (len == 1) {
        out = b0;
        return 1;
    }
    // The mask keeps the first byte's payload bits. For E2 80 89 it leaves 2, and the two
    // following bytes make that 0x80 and then 0x2009, a thin space.
    out = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) out = (out << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Set once, before the hook that reads it is installed.
std::filesystem::path g_spool;
std::terminate_handler g_previous_terminate = nullptr;

void spool_fatal(std::string_view message, std::string_view location) {
    spool_crash_event(g_spool, crash_properties(message, location));
}

std::string uncaught_message() {
    // There is no current exception when std::terminate was called directly, so the fixed text
    // stands in.
    const auto current = std::current_exception();
    if (!current) return kNonStringFailure;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text ? text : kNonStringFailure;
    } catch (...) {
    }
    return kNonStringFailure;
}

void on_terminate() {
    orl::report_fatal(uncaught_message(), kUnknownLocation);
    if (g_previous_terminate) g_previous_terminate();
    // Reached only if there was no earlier handler or it returned; a terminate handler must not
    // return.
    std::abort();
}

}  // namespace

void install_crash_reporting(const std::filesystem::path& spool) {
    g_spool = spool;
    (void)orl::set_fatal_hook(spool_fatal);
    // A second call would store on_terminate as its own predecessor, and it would then call itself
    // without end.
    g_previous_terminate = std::set_terminate(on_terminate);
}

std::string crash_class(std::string_view message) {
    std::size_t i = 0;
    int characters = 0;
    // "bad_alloc: no memory" gives "bad_alloc"; a message that starts with a blank or "(" gives an
    // empty class. The limit counts characters, so the result may be longer than 64 bytes.
    while (i < message.size() && characters < 64) {
        char32_t c = 0;
        const std::size_t len = decode_utf8(message, i, c);
        if (is_unicode_white_space(c) || c == U'(' || c == U':') break;
        i += len;
        ++characters;
    }
    return std::string(message.substr(0, i));
}

nlohmann::ordered_json crash_properties(std::string_view message, std::string_view location) {
    nlohmann::ordered_json props;
    props["class"] = crash_class(message);
    props["location"] = std::string(location);
    return props;
}

std::filesystem::path crash_spool_path(const std::filesystem::path& data_dir) { return data_dir / "crash-spool.jsonl"; }

void spool_crash_event(const std::filesystem::path& spool, const nlohmann::ordered_json& properties) noexcept {
    try {
        const std::string line =
            properties.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        // Append mode keeps the events of earlier runs that have not been taken yet.
        if (std::FILE* f = std::fopen(spool.c_str(), "a")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    } catch (...) {
    }
}

std::vector<nlohmann::ordered_json> take_spooled_crash_events(const std::filesystem::path& spool) {
    std::vector<nlohmann::ordered_json> events;
    {
        std::ifstream in(spool);
        std::string line;
        while (std::getline(in, line)) {
            // Parsing without exceptions lets a damaged line, such as one cut short, be skipped
            // while the others are kept.
            auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object()) events.push_back(std::move(parsed));
        }
    }
    std::error_code ignored;
    // The stream is closed by now. After this the returned events are the only copy, and a spool
    // that never existed is no error.
    std::filesystem::remove(spool, ignored);
    return events;
}

}  // namespace shell
