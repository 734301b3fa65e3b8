#pragma once
// Asking the update service whether the channel offers a newer version.
//
// The endpoint is "<base>/<channel>/{{target}}/{{arch}}/{{current_version}}"
// with the placeholders filled. It answers 204 when there is nothing newer,
// or a release document:
//   {"version":"1.2.0","notes":"...","pub_date":"2025-03-07T09:05:00Z",
//    "platforms":{"linux-x86_64":{"url":"https://...","signature":"<base64>"}}}
// where `signature` is the base64 text of the package's minisign signature
// file. A version at or below the running one is no update either.
// Beside the endpoints, "<base>/<channel>/meta.json" holds the channel's
// {critical, min_version}.

#include <optional>
#include <string>
#include <string_view>

#include "api/provisioning_records.h"
#include "common/result.h"
#include "net/http_fetch.h"
#include "update/config.h"

namespace update {

inline constexpr const char* kReleaseNotFound = "Could not fetch a valid release JSON from the remote";
inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // in the date text form below
    std::string package_url;
    std::string signature;
};

struct ChannelMeta {
    bool critical = false;
    std::optional<std::string> min_version;
};

// "<base>/<channel>/{{target}}/{{arch}}/{{current_version}}", unfilled.
std::string endpoint_template(const UpdaterConfig& config, const std::string& channel);

// None: nothing newer. Fails with kInsecureEndpoint for an endpoint that is
// not https, kReleaseNotFound for anything else that goes wrong.
orl::Result<std::optional<Release>> check_for_update(const UpdaterConfig& config, const std::string& channel);

// None when it cannot be obtained, for whatever reason.
std::optional<ChannelMeta> fetch_channel_meta(const UpdaterConfig& config, const std::string& channel);

// The `UpdateInfo` of a check.
api::UpdateInfo update_info(const UpdaterConfig& config, const std::string& channel,
                            const std::optional<Release>& release, const std::optional<ChannelMeta>& meta);

// An RFC 3339 date and time as "2025-03-07 9:05:00.0 +00:00:00": the date,
// the hour without leading zero, the fraction without trailing zeros (at
// least one digit), the offset with seconds. None when it does not parse.
std::optional<std::string> date_text(std::string_view rfc3339);

// Requests to the update service: https only, redirects to https only.
net::FetchOptions update_service_options();

}  // namespace update
