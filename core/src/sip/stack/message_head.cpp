#include "sip/stack/message_head.h"

#include <cstring>
#include <string_view>

#include "sip/stack/libre_text.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

namespace {

// The header's id as libre's parser names it (msg.c's hdr_hash): the hash
// of the name, an "X-" header none, a one-letter name its compact form.
// None for a one-letter name outside ASCII, which only that parser should read.
std::optional<enum sip_hdrid> header_id(std::string_view name) {
    if (name.size() > 1) {
        if ((name[0] == 'x' || name[0] == 'X') && name[1] == '-') return SIP_HDR_NONE;
        return static_cast<enum sip_hdrid>(hash_joaat_ci(name.data(), name.size()) & 0xfff);
    }
    if (static_cast<unsigned char>(name[0]) >= 0x80) return std::nullopt;
    switch (name[0] | 0x20) {
        case 'a': return SIP_HDR_ACCEPT_CONTACT;
        case 'b': return SIP_HDR_REFERRED_BY;
        case 'c': return SIP_HDR_CONTENT_TYPE;
        case 'd': return SIP_HDR_REQUEST_DISPOSITION;
        case 'e': return SIP_HDR_CONTENT_ENCODING;
        case 'f': return SIP_HDR_FROM;
        case 'i': return SIP_HDR_CALL_ID;
        case 'j': return SIP_HDR_REJECT_CONTACT;
        case 'k': return SIP_HDR_SUPPORTED;
        case 'l': return SIP_HDR_CONTENT_LENGTH;
        case 'm': return SIP_HDR_CONTACT;
        case 'n': return SIP_HDR_IDENTITY_INFO;
        case 'o': return SIP_HDR_EVENT;
        case 'r': return SIP_HDR_REFER_TO;
        case 's': return SIP_HDR_SUBJECT;
        case 't': return SIP_HDR_TO;
        case 'u': return SIP_HDR_ALLOW_EVENTS;
        case 'v': return SIP_HDR_VIA;
        case 'x': return SIP_HDR_SESSION_EXPIRES;
        case 'y': return SIP_HDR_IDENTITY;
        default: return SIP_HDR_NONE;
    }
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

struct pl pl_of(std::string_view text) {
    struct pl pl;
    pl.p = text.data();
    pl.l = text.size();
    return pl;
}

}  // namespace

std::optional<MessageHead> read_plain_head(const std::uint8_t* bytes, std::size_t len, AcceptedValues* accepted) {
    if (!bytes || len == 0) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(bytes);
    const char* end = text + len;
    // The parser's own start-line expression, over the first line alone:
    // none of its parts can pass a line end, so it reads that line the same.
    const auto* first_end = static_cast<const char*>(std::memchr(text, '\n', len));
    if (!first_end) return std::nullopt;
    struct pl x, y, z, e;
    if (re_regex(text, static_cast<std::size_t>(first_end - text) + 1, "[^ \t\r\n]+ [^ \t\r\n]+ [^\r\n]*[\r]*[\n]1",
                 &x, &y, &z, nullptr, &e) ||
        x.p != text)
        return std::nullopt;
    MessageHead head;
    head.is_request = pl_strcmp(&z, "SIP/2.0") == 0;
    if (head.is_request) {
        struct uri uri {};
        if (uri_decode(&uri, &y)) return std::nullopt;
        head.method = pl_text(x);
    } else {
        // Kept as the parser keeps it, in 16 bits: a code that wraps to 0 is refused there.
        const std::uint16_t code = static_cast<std::uint16_t>(pl_u32(&y));
        if (!code) return std::nullopt;
        head.status_code = code;
        head.reason = pl_text(z);
    }

    bool via_read = false, to_read = false, from_read = false, call_id_read = false;
    bool any_header = false;
    const char* at = e.p + e.l;
    while (at < end) {
        const auto* line_feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!line_feed || line_feed == at || line_feed[-1] != '\r') return std::nullopt;
        const std::string_view line(at, static_cast<std::size_t>(line_feed - 1 - at));
        at = line_feed + 1;
        // The header section ends at a blank line after one header at least;
        // the parser reads a blank line straight after the start line otherwise.
        if (line.empty()) return any_header ? std::optional<MessageHead>(std::move(head)) : std::nullopt;
        if (line.front() == ' ' || line.front() == '\t' || line.find('\r') != std::string_view::npos)
            return std::nullopt;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name.empty() || value.empty()) return std::nullopt;
        const std::optional<enum sip_hdrid> id = header_id(name);
        if (!id) return std::nullopt;
        any_header = true;
        struct pl pl = pl_of(value);
        // Whether the value is the one last accepted for its header, which
        // then needs no decoding again; else it becomes that one once decoded.
        const auto known = [&](std::string AcceptedValues::*slot) { return accepted && accepted->*slot == value; };
        const auto keep = [&](std::string AcceptedValues::*slot) {
            if (accepted) (accepted->*slot).assign(value);
        };
        switch (*id) {
            case SIP_HDR_VIA: {
                // A line of several Vias is split by the parser, which reads the first.
                if (value.find_first_of(",\"") != std::string_view::npos) return std::nullopt;
                if (via_read) break;
                via_read = true;
                if (known(&AcceptedValues::via)) break;
                struct sip_via via {};
                if (sip_via_decode(&via, &pl)) return std::nullopt;
                keep(&AcceptedValues::via);
                break;
            }
            case SIP_HDR_TO: {
                if (to_read) return std::nullopt;
                to_read = true;
                if (known(&AcceptedValues::to)) {
                    head.to_tag = accepted->to_tag;
                    break;
                }
                struct sip_addr addr {};
                if (sip_addr_decode(&addr, &pl)) return std::nullopt;
                struct pl tag {};
                (void)msg_param_decode(&addr.params, "tag", &tag);
                head.to_tag = pl_text(tag);
                if (accepted) accepted->to_tag = head.to_tag;
                keep(&AcceptedValues::to);
                break;
            }
            case SIP_HDR_FROM: {
                if (from_read) return std::nullopt;
                from_read = true;
                if (known(&AcceptedValues::from)) break;
                struct sip_addr addr {};
                if (sip_addr_decode(&addr, &pl)) return std::nullopt;
                keep(&AcceptedValues::from);
                break;
            }
            case SIP_HDR_CALL_ID:
                if (call_id_read) return std::nullopt;
                head.call_id = std::string(value);
                call_id_read = true;
                break;
            case SIP_HDR_CSEQ: {
                struct sip_cseq cseq {};
                if (head.has_cseq || sip_cseq_decode(&cseq, &pl)) return std::nullopt;
                head.has_cseq = true;
                head.cseq_number = cseq.num;
                head.cseq_method = pl_text(cseq.met);
                break;
            }
            case SIP_HDR_CONTENT_TYPE: {
                if (known(&AcceptedValues::content_type)) break;
                struct msg_ctype type {};
                if (msg_ctype_decode(&type, &pl)) return std::nullopt;
                keep(&AcceptedValues::content_type);
                break;
            }
            default: break;
        }
    }
    return std::nullopt;  // no end of the header section
}

MessageHead head_of(const struct sip_msg& msg) {
    MessageHead head;
    head.is_request = msg.req;
    head.method = pl_text(msg.met);
    head.status_code = msg.scode;
    head.reason = pl_text(msg.reason);
    head.has_cseq = sip_msg_hdr(&msg, SIP_HDR_CSEQ) != nullptr;
    head.cseq_number = msg.cseq.num;
    head.cseq_method = pl_text(msg.cseq.met);
    head.call_id = pl_text(msg.callid);
    head.to_tag = pl_text(msg.to.tag);
    return head;
}

}  // namespace sipstack
