#include "sip/media/telephone_events.h"

#include <bitset>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace media {
namespace {

constexpr std::string_view kDefaultEvents = "0-15";
constexpr unsigned kEventCount = 256;

using EventSet = std::bitset<kEventCount>;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<unsigned> event_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value >= kEventCount)
        return std::nullopt;
    return value;
}

EventSet parse_events(std::string_view list) {
    if (trimmed(list).empty()) list = kDefaultEvents;
    EventSet events;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = trimmed(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const auto dash = item.find('-');
        const auto first = event_number(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : event_number(item.substr(dash + 1));
        if (!first || !last || *first > *last) continue;
        for (unsigned e = *first; e <= *last; ++e) events.set(e);
    }
    return events;
}

std::string list_of(const EventSet& events) {
    std::string out;
    for (unsigned e = 0; e < kEventCount; ++e) {
        if (!events.test(e)) continue;
        unsigned last = e;
        while (last + 1 < kEventCount && events.test(last + 1)) ++last;
        if (!out.empty()) out += ',';
        out += last == e ? fmt::format("{}", e) : fmt::format("{}-{}", e, last);
        e = last;
    }
    return out;
}

}  // namespace

std::string common_telephone_events(std::string_view ours, std::string_view theirs) {
    return list_of(parse_events(ours) & parse_events(theirs));
}

}  // namespace media
