#include "net/curl_handles.h"

namespace net::curl {
namespace {

// Once per process, before any handle; thread-safe through the static's
// initialisation, so the first clients may start on different threads.
bool global_init_done() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return done;
}

size_t drop_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

Easy make_easy() { return Easy(global_init_done() ? curl_easy_init() : nullptr); }
Multi make_multi() { return Multi(global_init_done() ? curl_multi_init() : nullptr); }
Share make_share() { return Share(global_init_done() ? curl_share_init() : nullptr); }
Url make_url() { return Url(global_init_done() ? curl_url() : nullptr); }

bool append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    // The first line makes a new list; later ones come back as the same head.
    (void)list.release();
    list.reset(grown);
    return true;
}

void set_common_options(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

void keep_errors_in(CURL* easy, ErrorBuffer& buffer) {
    buffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, buffer.data());
}

std::string failure_text(const char* error_buffer, CURLcode code) {
    return error_buffer && error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

std::string failure_text(const ErrorBuffer& buffer, CURLcode code) { return failure_text(buffer.data(), code); }

void set_post_body(CURL* easy, const std::string& body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

void discard_body(CURL* easy) { curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop_body); }

void set_total_timeout(CURL* easy, std::chrono::milliseconds limit) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
}

}  // namespace net::curl
