#include "sip/stack/presence_body.h"

#include <vector>

#include <fmt/format.h>

#include "sip/stack/bounded_xml.h"

namespace sipstack {

namespace {

constexpr const char* kPidfNs = "urn:ietf:params:xml:ns:pidf";
constexpr const char* kRpidNs = "urn:ietf:params:xml:ns:pidf:rpid";
constexpr const char* kDataModelNs = "urn:ietf:params:xml:ns:pidf:data-model";
constexpr std::size_t kMaxNote = 1024;

enum class Format { Pidf, Xpidf };

using xml::attribute;
using xml::lower_trimmed;
using xml::Name;
using xml::trimmed;

std::optional<RpidActivity> activity_named(const std::string& local) {
    if (local == "away") return RpidActivity::Away;
    // A telephone presentity on a call is what a busy lamp is for.
    if (local == "busy" || local == "on-the-phone") return RpidActivity::Busy;
    return std::nullopt;
}

// Walks one document; the handlers fill it in as expat reports elements.
class Reader final : public xml::Walk {
public:
    explicit Reader(Format format) : Walk({.max_depth = 32, .max_text = kMaxNote}), format_(format) {}

    std::optional<PresenceReading> read(std::string_view body) {
        if (!walk(body)) return std::nullopt;
        PresenceReading reading;
        if (any_open_) reading.status = LampStatus::Online;
        else if (any_closed_) reading.status = LampStatus::Offline;
        reading.activity = activity_.value_or(RpidActivity::Unknown);
        reading.note = !person_note_.empty() ? person_note_ : other_note_;
        return reading;
    }

private:
    bool inside(std::string_view local) const {
        for (const auto& n : ancestors())
            if (n.local == local) return true;
        return false;
    }

    void on_start(const Name& name, const XML_Char** attrs) override {
        if (ancestors().empty()) {
            const bool pidf_root = name.local == "presence" && (format_ == Format::Xpidf || name.ns == kPidfNs);
            if (!pidf_root) {
                refuse();
                return;
            }
        }
        if (format_ == Format::Pidf) start_pidf(name);
        else start_xpidf(name, attrs);
    }

    void start_pidf(const Name& name) {
        // The first child of an activities element names the activity.
        if (!ancestors().empty() && ancestors().back().local == "activities" && ancestors().back().ns == kRpidNs &&
            !activity_seen_) {
            activity_seen_ = true;
            activity_ = activity_named(name.local);
        }
    }

    void start_xpidf(const Name& name, const XML_Char** attrs) {
        if (name.local == "status" && inside("atom")) {
            if (const XML_Char* value = attribute(attrs, "status")) {
                const std::string status = lower_trimmed(value);
                if (status == "open") any_open_ = true;
                else if (status == "closed") any_closed_ = true;
                else if (status == "inuse") {
                    any_open_ = true;
                    if (!activity_) activity_ = RpidActivity::Busy;
                }
            }
        } else if (name.local == "msnsubstatus" && inside("atom")) {
            if (const XML_Char* value = attribute(attrs, "substatus")) {
                const std::string sub = lower_trimmed(value);
                if (sub == "away" || sub == "berightback" || sub == "outtolunch") activity_ = RpidActivity::Away;
                else if (sub == "busy" || sub == "onthephone") activity_ = RpidActivity::Busy;
            }
        }
    }

    void on_end(const Name& name) override {
        if (format_ != Format::Pidf) return;
        if (name.local == "basic" && name.ns == kPidfNs && inside("status") && inside("tuple")) {
            const std::string basic = lower_trimmed(text());
            if (basic == "open") any_open_ = true;
            else if (basic == "closed") any_closed_ = true;
        } else if (name.local == "note") {
            const bool of_person = inside("person") && (name.ns == kDataModelNs || name.ns == kRpidNs);
            std::string& slot = of_person ? person_note_ : other_note_;
            if (slot.empty() && (of_person || name.ns == kPidfNs)) slot = trimmed(text());
        }
    }

    Format format_;
    bool any_open_ = false;
    bool any_closed_ = false;
    bool activity_seen_ = false;
    std::optional<RpidActivity> activity_;
    std::string person_note_;
    std::string other_note_;
};

std::string xml_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters other than tab and line ends are not XML.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
                out += c;
        }
    }
    return out;
}

// The media type without parameters, in lower case.
std::string media_type(std::string_view content_type) {
    return lower_trimmed(content_type.substr(0, content_type.find(';')));
}

}  // namespace

std::optional<PresenceReading> read_presence_body(std::string_view content_type, std::string_view body) {
    if (body.size() > kMaxPresenceBody) return std::nullopt;
    const std::string type = media_type(content_type);
    if (type == "application/pidf+xml" || type == "application/cpim-pidf+xml") return Reader(Format::Pidf).read(body);
    if (type == "application/xpidf+xml") return Reader(Format::Xpidf).read(body);
    return std::nullopt;
}

std::string pidf_document(const std::string& entity, bool online, const RpidElement& element) {
    std::string activity;
    if (element.activity == RpidActivity::Busy) activity = "<rpid:activities><rpid:busy/></rpid:activities>";
    else if (element.activity == RpidActivity::Away) activity = "<rpid:activities><rpid:away/></rpid:activities>";
    const std::string note = xml_escaped(element.note);
    // An XML id cannot be empty; the person then gets one of its own.
    const std::string person_id = element.id.empty() ? std::string("person") : xml_escaped(element.id);
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<presence xmlns=\"{}\" xmlns:dm=\"{}\" xmlns:rpid=\"{}\" entity=\"{}\">\r\n"
        " <tuple id=\"tuple\">\r\n"
        "  <status><basic>{}</basic></status>\r\n"
        "{}"
        " </tuple>\r\n"
        " <dm:person id=\"{}\">\r\n"
        "{}"
        "{}"
        " </dm:person>\r\n"
        "</presence>\r\n",
        kPidfNs, kDataModelNs, kRpidNs, xml_escaped(entity), online ? "open" : "closed",
        note.empty() ? std::string() : fmt::format("  <note>{}</note>\r\n", note), person_id,
        activity.empty() ? std::string() : fmt::format("  {}\r\n", activity),
        note.empty() ? std::string() : fmt::format("  <dm:note>{}</dm:note>\r\n", note));
}

}  // namespace sipstack
