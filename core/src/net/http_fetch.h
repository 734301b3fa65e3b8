#pragma once
// Blocking HTTP GET requests on libcurl, for the documents, lists and
// packages the program downloads. One fresh handle per request: nothing is
// cached and no connection outlives it. Redirects are followed here, one
// hop at a time, each target handed to the caller's check first; the
// environment's proxy settings are never used, so that the check sees the
// real destination. Every request is bounded: a connection time-out, a
// minimum rate and a body size cap, and, where the caller asks, a time-out
// for the whole exchange.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/outbound_url_guard.h"

namespace net {

inline constexpr std::uint64_t kMaxFetchBytes = 16 * 1024 * 1024;

struct FetchLimits {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    // The request is abandoned when less than one byte a second arrives for
    // this long.
    std::chrono::seconds stall_time = std::chrono::seconds(60);
    // Connection, request, answer and body together; none: only the limits
    // above apply.
    std::optional<std::chrono::milliseconds> total_timeout;
    std::uint64_t max_body_bytes = kMaxFetchBytes;
};

// Whether a redirect may be followed: the absolute target URL in, the URL
// to request next (with the addresses to connect to) or the refusal out.
using RedirectCheck = std::function<orl::Result<VettedUrl>(std::string_view target)>;

struct FetchOptions {
    FetchLimits limits;
    // None: a redirect is refused.
    RedirectCheck check_redirect;
    std::size_t max_redirects = 10;
    // Connections of URLs from outside are held to the address guard; the
    // program's own services are not.
    bool guard_connections = true;
};

// What the body's consumer learns before the first chunk.
struct FetchHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // none without a usable Content-Length
};

// Receives each chunk of the final answer's body as it arrives; an error
// stops the transfer and becomes the fetch's failure.
using ChunkSink = std::function<orl::Status(const FetchHead& head, std::string_view chunk)>;

// Streams the final answer's body (the answer after any redirects) into
// `sink` and answers its status. Fails with a description of what went
// wrong (curl's text, "too many redirects", "redirect refused: ...",
// "response body exceeds N bytes"), without any prefix.
orl::Result<FetchHead> fetch_streaming(const VettedUrl& url, const FetchOptions& options, const ChunkSink& sink);

struct FetchedBody {
    long status = 0;
    std::string body;
};

// The whole body in memory, within the size cap.
orl::Result<FetchedBody> fetch_body(const VettedUrl& url, const FetchOptions& options);

bool is_success_status(long status);

// "404 Not Found", "200 OK": the code and its standard reason phrase (the
// code alone for one without).
std::string status_with_reason(long status);

// A URL of one of the program's own services, parsed and not held to the
// address guard.
orl::Result<VettedUrl> unguarded_url(std::string_view text);

// For tests: trust the certificates in this file for TLS servers, instead of
// the system's roots (never set in the program).
void trust_ca_file_for_tests(std::string path);
// That file; empty when none was given.
std::string test_ca_file();

}  // namespace net
