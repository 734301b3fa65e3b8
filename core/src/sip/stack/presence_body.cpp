#include "sip/stack/presence_body.h"

#include <cctype>
#include <memory>
#include <vector>

#include <expat.h>
#include <fmt/format.h>

namespace sipstack {

namespace {

constexpr char kNsSeparator = ' ';
constexpr const char* kPidfNs = "urn:ietf:params:xml:ns:pidf";
constexpr const char* kRpidNs = "urn:ietf:params:xml:ns:pidf:rpid";
constexpr const char* kDataModelNs = "urn:ietf:params:xml:ns:pidf:data-model";
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxNote = 1024;

enum class Format { Pidf, Xpidf };

struct Name {
    std::string ns;
    std::string local;
};

Name split_name(const XML_Char* raw) {
    std::string_view text(raw);
    const auto sep = text.rfind(kNsSeparator);
    if (sep == std::string_view::npos) return {{}, std::string(text)};
    return {std::string(text.substr(0, sep)), std::string(text.substr(sep + 1))};
}

std::string lower_trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::optional<RpidActivity> activity_named(const std::string& local) {
    if (local == "away") return RpidActivity::Away;
    // A telephone presentity on a call is what a busy lamp is for.
    if (local == "busy" || local == "on-the-phone") return RpidActivity::Busy;
    return std::nullopt;
}

const XML_Char* attribute(const XML_Char** attrs, std::string_view wanted) {
    for (std::size_t i = 0; attrs[i]; i += 2)
        if (split_name(attrs[i]).local == wanted) return attrs[i + 1];
    return nullptr;
}

// Walks one document; the handlers fill it in as expat reports elements.
class Reader {
public:
    explicit Reader(Format format) : format_(format) {}

    std::optional<PresenceReading> read(std::string_view body) {
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS(nullptr, kNsSeparator), &XML_ParserFree);
        if (!parser) return std::nullopt;
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetStartDoctypeDeclHandler(parser_, &Reader::on_doctype);
        XML_SetEntityDeclHandler(parser_, &Reader::on_entity_decl);
        XML_SetElementHandler(parser_, &Reader::on_start, &Reader::on_end);
        XML_SetCharacterDataHandler(parser_, &Reader::on_text);
        const auto parsed = XML_Parse(parser_, body.data(), static_cast<int>(body.size()), XML_TRUE);
        parser_ = nullptr;
        if (parsed != XML_STATUS_OK || refused_ || !root_seen_) return std::nullopt;

        PresenceReading reading;
        if (any_open_) reading.status = LampStatus::Online;
        else if (any_closed_) reading.status = LampStatus::Offline;
        reading.activity = activity_.value_or(RpidActivity::Unknown);
        reading.note = !person_note_.empty() ? person_note_ : other_note_;
        return reading;
    }

private:
    // Document types are where entities are declared: none is accepted.
    static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Reader*>(data)->refuse();
    }
    static void on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<Reader*>(data)->refuse();
    }
    static void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Reader*>(data)->start(split_name(name), attrs);
    }
    static void on_end(void* data, const XML_Char*) { static_cast<Reader*>(data)->end(); }
    static void on_text(void* data, const XML_Char* text, int len) {
        static_cast<Reader*>(data)->text(std::string_view(text, static_cast<std::size_t>(len)));
    }

    void refuse() {
        refused_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    bool inside(std::string_view local) const {
        for (const auto& n : path_)
            if (n.local == local) return true;
        return false;
    }

    void start(Name name, const XML_Char** attrs) {
        if (path_.size() >= kMaxDepth) {
            refuse();
            return;
        }
        if (path_.empty()) {
            const bool pidf_root = name.local == "presence" && (format_ == Format::Xpidf || name.ns == kPidfNs);
            if (!pidf_root) {
                refuse();
                return;
            }
            root_seen_ = true;
        }
        if (format_ == Format::Pidf) start_pidf(name);
        else start_xpidf(name, attrs);
        path_.push_back(std::move(name));
        text_.clear();
    }

    void start_pidf(const Name& name) {
        // The first child of an activities element names the activity.
        if (!path_.empty() && path_.back().local == "activities" && path_.back().ns == kRpidNs &&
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

    void end() {
        if (path_.empty()) return;
        const Name name = std::move(path_.back());
        path_.pop_back();
        if (format_ != Format::Pidf) return;
        if (name.local == "basic" && name.ns == kPidfNs && inside("status") && inside("tuple")) {
            const std::string basic = lower_trimmed(text_);
            if (basic == "open") any_open_ = true;
            else if (basic == "closed") any_closed_ = true;
        } else if (name.local == "note") {
            const bool of_person = inside("person") && (name.ns == kDataModelNs || name.ns == kRpidNs);
            std::string& slot = of_person ? person_note_ : other_note_;
            if (slot.empty() && (of_person || name.ns == kPidfNs)) slot = trimmed(text_);
        }
        text_.clear();
    }

    void text(std::string_view piece) {
        if (text_.size() + piece.size() <= kMaxNote) text_.append(piece);
    }

    Format format_;
    XML_Parser parser_ = nullptr;
    std::vector<Name> path_;
    std::string text_;
    bool refused_ = false;
    bool root_seen_ = false;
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
