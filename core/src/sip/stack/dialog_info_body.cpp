#include "sip/stack/dialog_info_body.h"

#include "sip/stack/bounded_xml.h"

namespace sipstack {

namespace {

constexpr std::string_view kDialogInfoNs = "urn:ietf:params:xml:ns:dialog-info";
constexpr std::size_t kMaxText = 1024;

using xml::attribute;
using xml::lower_trimmed;
using xml::Name;
using xml::trimmed;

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

class Reader final : public xml::Walk {
public:
    Reader() : Walk({.max_depth = 32, .max_text = kMaxText}) {}

    std::optional<DialogInfoReading> read(std::string_view body) {
        if (!walk(body)) return std::nullopt;
        return std::move(reading_);
    }

private:
    // The element's place below the root, in the document's namespace only:
    // extensions (Asterisk's sa:, Kamailio's) are skipped whole.
    bool at(const Name& name, std::initializer_list<std::string_view> locals) const {
        const std::vector<Name>& up = ancestors();
        if (up.size() != locals.size()) return false;
        auto local = locals.begin();
        for (std::size_t i = 1; i < up.size(); ++i, ++local)
            if (up[i].ns != kDialogInfoNs || up[i].local != *local) return false;
        return name.ns == kDialogInfoNs && name.local == *local;
    }

    void on_start(const Name& name, const XML_Char** attrs) override {
        if (ancestors().empty()) {
            if (name.local != "dialog-info" || name.ns != kDialogInfoNs) return refuse();
            if (const XML_Char* state = attribute(attrs, "state")) {
                const std::string word = lower_trimmed(state);
                if (word == "partial") reading_.full = false;
                else if (word != "full") return refuse();
            }
            if (const XML_Char* version = attribute(attrs, "version")) reading_.version = number_of(version);
        }
        if (at(name, {"dialog"})) {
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
        } else if (at(name, {"dialog", "remote", "identity"})) {
            // A name longer than any a screen shows is left out, not cut mid-character.
            const XML_Char* display = attribute(attrs, "display");
            if (display && std::string_view(display).size() <= kMaxText)
                reading_.dialogs.back().remote_display = trimmed(display);
        }
    }

    void on_end(const Name& name) override {
        if (at(name, {"dialog", "state"})) {
            const auto state = state_named(lower_trimmed(text()));
            if (!state) return refuse();
            reading_.dialogs.back().state = *state;
            state_seen_ = true;
        } else if (at(name, {"dialog", "remote", "identity"})) {
            reading_.dialogs.back().remote_identity = trimmed(text());
        } else if (at(name, {"dialog"})) {
            // A dialog without its one required state says nothing sure.
            if (!state_seen_) return refuse();
        }
    }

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
