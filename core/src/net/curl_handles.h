#pragma once
// The one libcurl set-up every client of the program goes through: the
// process's global initialisation of libcurl, made before the first handle,
// and handles that free themselves. A client never calls curl_*_init or
// curl_*_cleanup itself.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

namespace net::curl {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TextCleanup {
    void operator()(char* text) const { curl_free(text); }
};

using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using Share = std::unique_ptr<CURLSH, ShareCleanup>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;
// A header or resolve list; an easy handle that was given one must be
// cleaned up before it, so the list is declared first wherever both live.
using List = std::unique_ptr<curl_slist, ListCleanup>;
// Text libcurl allocated (curl_url_get's parts).
using Text = std::unique_ptr<char, TextCleanup>;

// Each answers null when libcurl cannot make the handle (out of memory, or
// the global set-up failed).
Easy make_easy();
Multi make_multi();
Share make_share();
Url make_url();

// Appends one line; false, with the list as it was, when out of memory.
bool append(List& list, const std::string& line);

// What every transfer of the program sets: HTTP and HTTPS only, no
// redirect followed by libcurl (the callers that follow them check each
// target first), and no signals, since transfers run on many threads.
void set_common_options(CURL* easy);

// Where libcurl writes a transfer's failure in its own words; it must
// outlive the transfer that writes into it.
using ErrorBuffer = std::array<char, CURL_ERROR_SIZE>;
void keep_errors_in(CURL* easy, ErrorBuffer& buffer);

// The failure's text: what libcurl wrote into the transfer's error buffer,
// else the code's own description.
std::string failure_text(const char* error_buffer, CURLcode code);
std::string failure_text(const ErrorBuffer& buffer, CURLcode code);

// A POST of `body`, which libcurl reads while the transfer runs without
// copying it, so it must outlive the transfer.
void set_post_body(CURL* easy, const std::string& body);

// The answer's body is read and dropped.
void discard_body(CURL* easy);

// The whole transfer, connecting included, gives up after `limit`.
void set_total_timeout(CURL* easy, std::chrono::milliseconds limit);

}  // namespace net::curl
