#include "sip/stack/bounded_xml.h"

#include <cctype>
#include <memory>

namespace sipstack::xml {

namespace {

// expat hands namespaced names as "<uri><separator><local>".
constexpr char kNsSeparator = ' ';

Name split_name(const XML_Char* raw) {
    std::string_view text(raw);
    const auto sep = text.rfind(kNsSeparator);
    if (sep == std::string_view::npos) return {{}, std::string(text)};
    return {std::string(text.substr(0, sep)), std::string(text.substr(sep + 1))};
}

}  // namespace

const XML_Char* attribute(const XML_Char** attrs, std::string_view wanted) {
    for (std::size_t i = 0; attrs[i]; i += 2)
        if (split_name(attrs[i]).local == wanted) return attrs[i + 1];
    return nullptr;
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

bool Walk::walk(std::string_view body) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, kNsSeparator),
                                                                       &XML_ParserFree);
    if (!parser) return false;
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser_, &Walk::doctype_handler);
    XML_SetEntityDeclHandler(parser_, &Walk::entity_handler);
    XML_SetElementHandler(parser_, &Walk::start_handler, &Walk::end_handler);
    XML_SetCharacterDataHandler(parser_, &Walk::text_handler);
    const auto parsed = XML_Parse(parser_, body.data(), static_cast<int>(body.size()), XML_TRUE);
    parser_ = nullptr;
    return parsed == XML_STATUS_OK && !refused_ && root_seen_;
}

void Walk::refuse() {
    refused_ = true;
    if (parser_) XML_StopParser(parser_, XML_FALSE);
}

void Walk::start_handler(void* data, const XML_Char* raw, const XML_Char** attrs) {
    auto& walk = *static_cast<Walk*>(data);
    if (walk.refused_) return;
    if (walk.path_.size() >= walk.limits_.max_depth) return walk.refuse();
    Name name = split_name(raw);
    walk.root_seen_ = true;
    walk.on_start(name, attrs);
    walk.path_.push_back(std::move(name));
    walk.text_.clear();
    walk.text_dropped_ = false;
}

void Walk::end_handler(void* data, const XML_Char*) {
    auto& walk = *static_cast<Walk*>(data);
    if (walk.refused_ || walk.path_.empty()) return;
    const Name name = std::move(walk.path_.back());
    walk.path_.pop_back();
    walk.on_end(name);
    walk.text_.clear();
    walk.text_dropped_ = false;
}

void Walk::text_handler(void* data, const XML_Char* text, int len) {
    auto& walk = *static_cast<Walk*>(data);
    if (walk.text_dropped_) return;
    const auto size = static_cast<std::size_t>(len);
    // expat hands a text over in pieces (at each line and each entity
    // reference): once one does not fit, the pieces after it that still
    // would must not be joined to the start, so the whole text goes.
    if (walk.text_.size() + size > walk.limits_.max_text) {
        walk.text_.clear();
        walk.text_dropped_ = true;
        return;
    }
    walk.text_.append(text, size);
}

void Walk::doctype_handler(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Walk*>(data)->refuse();
}

void Walk::entity_handler(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
    static_cast<Walk*>(data)->refuse();
}

}  // namespace sipstack::xml
