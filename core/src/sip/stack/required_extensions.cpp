/*
 * Has libre walk a request's Require headers and call collect on each, which splits the value at
 * commas and adds the tags missing from kSupportedOptionTags to the caller's vector.
 */
#include "sip/stack/required_extensions.h"

#include <algorithm>
#include <string_view>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Compares exactly, so the caller folds the tag first and the table's entries must be lower case.
bool is_supported(const std::string& tag) {
    return std::any_of(std::begin(kSupportedOptionTags), std::end(kSupportedOptionTags),
                       [&](const char* known) { return tag == known; });
}

bool collect(const struct sip_hdr* hdr, const struct sip_msg*, void* arg) {
    auto* out = static_cast<std::vector<std::string>*>(arg);
    std::string_view value(hdr->val.p ? hdr->val.p : "", hdr->val.l);
    // libre splits comma-separated values into headers of their own; a
    // value may still hold several tags when it did not.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view tag = value.substr(0, comma);
        // Cut before the checks below, so that their continue still moves on; "replaces, Foo,,foo"
        // yields only "Foo".
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag.empty()) continue;
        const std::string folded = lower(tag);
        if (is_supported(folded)) continue;
        // Both sides are folded to find a repeat, but the tag is kept as the peer first spelled
        // it.
        if (std::find_if(out->begin(), out->end(), [&](const std::string& t) { return lower(t) == folded; }) ==
            out->end())
            out->emplace_back(tag);
    }
    // True would end libre's walk at this header and leave later Require headers unread.
    return false;
}

}  // namespace

std::vector<std::string> unsupported_requirements(const struct sip_msg* msg) {
    std::vector<std::string> out;
    if (!msg || !msg->req) return out;
    // pl_strcmp gives 0 for equal, and method names compare with regard to case.
    if (!pl_strcmp(&msg->met, "ACK") || !pl_strcmp(&msg->met, "CANCEL")) return out;
    (void)sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, &collect, &out);
    return out;
}

}  // namespace sipstack
