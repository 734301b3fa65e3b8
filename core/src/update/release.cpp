#include "update/release.h"

#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "common/strict_json.h"
#include "update/version.h"

namespace update {
namespace {

using Json = nlohmann::json;

constexpr const char* kLogTarget = "dorvani_lib::commands::updater";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

orl::Result<net::VettedUrl> https_url(std::string_view text) {
    auto url = net::unguarded_url(text);
    if (!url) return url.error();
    if (url->url.scheme != "https") return orl::make_error("not https");
    return url;
}

// The release document, or why it is not one (for the log only).
orl::Result<Release> read_release(const std::string& body, const UpdaterConfig& config) {
    auto read = orl::read_json_strict(body);
    if (std::holds_alternative<orl::JsonReadFailure>(read)) return orl::make_error("not JSON");
    const Json& document = std::get<Json>(read);
    Release release;
    auto version = orl::string_member(document, "version");
    if (!version) return orl::make_error("no version");
    release.version = *version;
    if (const Json* notes = orl::json_member(document, "notes"); notes && !notes->is_null()) {
        if (!notes->is_string()) return orl::make_error("notes not text");
        release.notes = notes->get<std::string>();
    }
    if (const Json* date = orl::json_member(document, "pub_date"); date && !date->is_null()) {
        if (!date->is_string()) return orl::make_error("pub_date not text");
        release.date = date_text(date->get<std::string>());
        if (!release.date) return orl::make_error("pub_date not an RFC 3339 date");
    }
    const Json* platforms = orl::json_member(document, "platforms");
    const Json* platform = platforms ? orl::json_member(*platforms, (config.target + "-" + config.arch).c_str()) : nullptr;
    if (!platform) return orl::make_error("no package for this platform");
    auto url = orl::string_member(*platform, "url");
    auto signature = orl::string_member(*platform, "signature");
    if (!url || !signature) return orl::make_error("package without url or signature");
    release.package_url = *url;
    release.signature = *signature;
    return release;
}

bool two_digits(std::string_view text, std::size_t at, int& out) {
    if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9')
        return false;
    out = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

}  // namespace

net::FetchOptions update_service_options() {
    net::FetchOptions options;
    options.guard_connections = false;
    options.check_redirect = [](std::string_view target) { return https_url(target); };
    return options;
}

std::string endpoint_template(const UpdaterConfig& config, const std::string& channel) {
    return config.base_url + "/" + channel + "/{{target}}/{{arch}}/{{current_version}}";
}

orl::Result<std::optional<Release>> check_for_update(const UpdaterConfig& config, const std::string& channel) {
    if (!checks_updates(config)) {
        static std::once_flag said;
        std::call_once(said, [] { LOG_INFO(kLogTarget, "no release key in this build: updates are not checked"); });
        return std::optional<Release>{};
    }
    std::string endpoint = endpoint_template(config, channel);
    auto parsed = orl::url::parse(endpoint);
    if (!parsed) return parsed.error();
    if (parsed->scheme != "https") return orl::make_error(kInsecureEndpoint);
    replace_all(endpoint, "{{target}}", config.target);
    replace_all(endpoint, "{{arch}}", config.arch);
    replace_all(endpoint, "{{current_version}}", config.current_version);
    auto url = https_url(endpoint);
    if (!url) return orl::make_error(kReleaseNotFound);

    net::FetchOptions options = update_service_options();
    options.limits.total_timeout = std::chrono::seconds(30);
    auto fetched = net::fetch_body(*url, options);
    if (!fetched) {
        LOG_WARN(kLogTarget, "update check failed: {}", fetched.message());
        return orl::make_error(kReleaseNotFound);
    }
    if (fetched->status == 204) return std::optional<Release>{};
    if (!net::is_success_status(fetched->status)) {
        LOG_WARN(kLogTarget, "update check failed: HTTP status {}", fetched->status);
        return orl::make_error(kReleaseNotFound);
    }
    auto release = read_release(fetched->body, config);
    if (!release) {
        LOG_WARN(kLogTarget, "update check failed: {}", release.message());
        return orl::make_error(kReleaseNotFound);
    }
    const auto offered = Version::parse(release->version);
    const auto running = Version::parse(config.current_version);
    if (!offered || !running) {
        LOG_WARN(kLogTarget, "update check failed: unreadable version");
        return orl::make_error(kReleaseNotFound);
    }
    if (compare_versions(*offered, *running) <= 0) return std::optional<Release>{};
    return std::optional<Release>(std::move(*release));
}

std::optional<ChannelMeta> fetch_channel_meta(const UpdaterConfig& config, const std::string& channel) {
    auto url = https_url(config.base_url + "/" + channel + "/meta.json");
    if (!url) return std::nullopt;
    net::FetchOptions options = update_service_options();
    options.limits.total_timeout = std::chrono::seconds(10);
    auto fetched = net::fetch_body(*url, options);
    if (!fetched || !net::is_success_status(fetched->status)) return std::nullopt;
    auto read = orl::read_json_strict(fetched->body);
    const Json* document = std::get_if<Json>(&read);
    if (!document || !document->is_object()) return std::nullopt;
    ChannelMeta meta;
    if (const Json* critical = orl::json_member(*document, "critical")) {
        if (!critical->is_boolean()) return std::nullopt;
        meta.critical = critical->get<bool>();
    }
    if (const Json* min_version = orl::json_member(*document, "min_version"); min_version && !min_version->is_null()) {
        if (!min_version->is_string()) return std::nullopt;
        meta.min_version = min_version->get<std::string>();
    }
    return meta;
}

api::UpdateInfo update_info(const UpdaterConfig& config, const std::string& channel,
                            const std::optional<Release>& release, const std::optional<ChannelMeta>& meta) {
    api::UpdateInfo info;
    info.available = release.has_value();
    info.current_version = config.current_version;
    if (release) {
        info.version = release->version;
        info.notes = release->notes;
        info.date = release->date;
    }
    if (meta) {
        info.critical = meta->critical;
        info.min_version = meta->min_version;
    }
    info.channel = channel;
    return info;
}

std::optional<std::string> date_text(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
        t[13] != ':' || t[16] != ':')
        return std::nullopt;
    int year_hi, year_lo, month, day, hour, minute, second;
    if (!two_digits(t, 0, year_hi) || !two_digits(t, 2, year_lo) || !two_digits(t, 5, month) ||
        !two_digits(t, 8, day) || !two_digits(t, 11, hour) || !two_digits(t, 14, minute) ||
        !two_digits(t, 17, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::string fraction;
    if (at < t.size() && t[at] == '.') {
        ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction.push_back(t[at++]);
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    }
    fraction.resize(9, '0');
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    char sign = '+';
    int offset_hours = 0, offset_minutes = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        sign = t[at];
        if (at + 6 > t.size() || t[at + 3] != ':' || !two_digits(t, at + 1, offset_hours) ||
            !two_digits(t, at + 4, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
            return std::nullopt;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size()) return std::nullopt;
    if (offset_hours == 0 && offset_minutes == 0) sign = '+';
    return fmt::format("{:02}{:02}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", year_hi, year_lo, month, day, hour,
                       minute, second, fraction, sign, offset_hours, offset_minutes);
}

}  // namespace update
