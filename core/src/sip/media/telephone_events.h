#pragma once
// The RFC 4733 event list of a telephone-event format's fmtp ("0-15",
// "0-11,16"): what we offer, and what an answer may claim, which is only the
// events both sides named.

#include <string>
#include <string_view>

namespace media {

// The events we send and take: the DTMF digits, '*', '#', A to D, and flash.
inline constexpr std::string_view kOfferedTelephoneEvents = "0-16";

// The events both lists name, in the list form ("0-15"; empty when none).
// An absent or empty list is "0-15", as RFC 4733 reads it; items that are
// not a number or a range of numbers from 0 to 255 are passed over.
std::string common_telephone_events(std::string_view ours, std::string_view theirs);

}  // namespace media
