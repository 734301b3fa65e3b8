#pragma once
// The RTP port range of `net.rtpMin` and `net.rtpMax`: checked when either
// is written, read at the stack's start and handed to it again after every
// accepted write, so that the next call binds inside it.

#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "sip/engine.h"
#include "sip/media/port_range.h"

namespace sip {

// The stored range; either end absent takes the table's default, and a
// stored pair that makes no range (written before ranges were checked)
// gives the default range with a warning.
media::PortRange stored_rtp_ports(database::Database& db);

// Why `value` may not be written under `key`, or nothing when it may (or
// the key is neither end of the range). `other` is the text the other end
// will hold once the write is done, none for the table's default.
std::optional<std::string> rtp_port_refusal(std::string_view key, const std::string& value,
                                            const std::optional<std::string>& other);

// The other end of the range from `key`, or none for any other key.
std::optional<std::string_view> rtp_range_partner(std::string_view key);

// Hands the stored range to the running stack: calls made or answered from
// now on bind inside it, calls that are up keep their sockets.
void apply_rtp_ports(Engine& engine);

}  // namespace sip
