#include "sip/stack/dialog_info_body.h"

#include <cctype>
#include <memory>

#include <expat.h>

namespace sipstack {

namespace {

constexpr char kNsSeparator = ' ';
constexpr std::string_view kDialogInfoNs = "urn:ietf:params:xml:ns:dialog-info";
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxText = 1024;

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

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string lower_trimmed(std::string_view text) {
    std::string out = trimmed(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const XML_Char* attribute(const XML_Char** attrs, std::string_view wanted) {
    for (std::size_t i = 0; attrs[i]; i += 2)
        if (split_name(attrs[i]).local == wanted) return attrs[i + 1];
    return nullptr;
}

std::optional<DialogState> state_named(const std::string& word) {
    if (word == "trying" || word == "proceeding" || word == "early") return DialogState::Early;
    if (word == "confirmed") return DialogState::Confirmed;
    if (word == "terminated") return DialogState::Terminated;
    return std::nullopt;
}

std::optional<unsigned long> number_of(std::string_view text) {
    const std::string digits = trimmed(text);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

class Reader {
public:
    std::optional<DialogInfoReading> read(std::string_view body) {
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
        return std::move(reading_);
    }

private:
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

    // The element's place below the root, in the document's namespace only:
    // extensions (Asterisk's sa:, Kamailio's) are skipped whole.
    bool at(std::initializer_list<std::string_view> locals) const {
        if (path_.size() != locals.size() + 1) return false;
        std::size_t i = 1;
        for (auto local : locals) {
            if (path_[i].ns != kDialogInfoNs || path_[i].local != local) return false;
            ++i;
        }
        return true;
    }

    void start(Name name, const XML_Char** attrs) {
        if (refused_) return;
        if (path_.size() >= kMaxDepth) return refuse();
        if (path_.empty()) {
            if (name.local != "dialog-info" || name.ns != kDialogInfoNs) return refuse();
            root_seen_ = true;
            if (const XML_Char* state = attribute(attrs, "state")) {
                const std::string word = lower_trimmed(state);
                if (word == "partial") reading_.full = false;
                else if (word != "full") return refuse();
            }
            if (const XML_Char* version = attribute(attrs, "version")) reading_.version = number_of(version);
        }
        path_.push_back(std::move(name));
        text_.clear();
        if (at({"dialog"})) {
            if (reading_.dialogs.size() >= kMaxDialogsPerDocument) return refuse();
            const XML_Char* id = attribute(attrs, "id");
            // Every dialog has an id (partial updates are keyed on it).
            if (!id || !*id) return refuse();
            DialogEntry entry;
            entry.id = id;
            if (const XML_Char* direction = attribute(attrs, "direction")) {
                const std::string word = lower_trimmed(direction);
                if (word == "initiator") entry.direction = DialogDirection::Initiator;
                else if (word == "recipient") entry.direction = DialogDirection::Recipient;
            }
            // Ids longer than any PBX makes are left out: they cannot name a dialog to pick up.
            const auto id_attribute = [&](std::string_view wanted) {
                const XML_Char* value = attribute(attrs, wanted);
                return value && std::string_view(value).size() <= kMaxText ? trimmed(value) : std::string();
            };
            entry.call_id = id_attribute("call-id");
            entry.local_tag = id_attribute("local-tag");
            entry.remote_tag = id_attribute("remote-tag");
            reading_.dialogs.push_back(std::move(entry));
            state_seen_ = false;
        } else if (at({"dialog", "remote", "identity"})) {
            // A name longer than any a screen shows is left out, not cut mid-character.
            const XML_Char* display = attribute(attrs, "display");
            if (display && std::string_view(display).size() <= kMaxText)
                reading_.dialogs.back().remote_display = trimmed(display);
        }
    }

    void end() {
        if (path_.empty() || refused_) return;
        if (at({"dialog", "state"})) {
            const auto state = state_named(lower_trimmed(text_));
            if (!state) return refuse();
            reading_.dialogs.back().state = *state;
            state_seen_ = true;
        } else if (at({"dialog", "remote", "identity"})) {
            reading_.dialogs.back().remote_identity = trimmed(text_);
        } else if (at({"dialog"})) {
            // A dialog without its one required state says nothing sure.
            if (!state_seen_) return refuse();
        }
        path_.pop_back();
        text_.clear();
    }

    void text(std::string_view piece) {
        if (text_.size() + piece.size() <= kMaxText) text_.append(piece);
    }

    XML_Parser parser_ = nullptr;
    std::vector<Name> path_;
    std::string text_;
    bool refused_ = false;
    bool root_seen_ = false;
    bool state_seen_ = false;
    DialogInfoReading reading_;
};

}  // namespace

std::optional<DialogInfoReading> read_dialog_info_body(std::string_view content_type, std::string_view body) {
    if (body.size() > kMaxDialogInfoBody) return std::nullopt;
    const std::string type = lower_trimmed(content_type.substr(0, content_type.find(';')));
    if (type != "application/dialog-info+xml") return std::nullopt;
    return Reader().read(body);
}

}  // namespace sipstack
