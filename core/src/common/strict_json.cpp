#include "common/strict_json.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace orl {
namespace {

using Json = nlohmann::json;

JsonReadFailure make_failure(JsonReadFailure::Kind kind, std::string message, std::string key = {}) {
    JsonReadFailure failure;
    failure.kind = kind;
    failure.message = std::move(message);
    failure.key = std::move(key);
    return failure;
}

// Keys are quoted in the refusal; a huge key must not make a huge text.
constexpr std::size_t kMaxQuotedKeyBytes = 64;

std::string quoted_key(const std::string& key) {
    if (key.size() <= kMaxQuotedKeyBytes) return key;
    return key.substr(0, kMaxQuotedKeyBytes) + "\u2026";
}

// Builds the value from the parser's events, refusing repeated keys and
// nesting past the limit as they arrive, before anything deep is built.
class Builder {
public:
    explicit Builder(RepeatedKeys repeated = RepeatedKeys::Refuse) : repeated_(repeated) {}

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
    bool string(Json::string_t& v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& k) {
        Json& object = *open_.back();
        if (repeated_ == RepeatedKeys::Refuse && object.contains(k)) {
            if (!failure_) failure_key_ = k;
            return fail(JsonReadFailure::Kind::DuplicateKey, fmt::format("duplicate key `{}`", quoted_key(k)));
        }
        member_ = &object[k];
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        if (!failure_) error_position_ = position;
        return fail(JsonReadFailure::Kind::Syntax, error.what());
    }

    // A whole value has been read and nothing is left open.
    bool complete() const { return has_root_ && open_.empty(); }
    const std::optional<JsonReadFailure>& failure() const { return failure_; }
    const std::string& failure_key() const { return failure_key_; }
    std::size_t error_position() const { return error_position_; }
    Json take() { return std::move(root_); }

private:
    // Where the next value goes: the root, the end of the open array, or
    // the member whose key came last.
    Json* place(Json v) {
        if (open_.empty()) {
            root_ = std::move(v);
            has_root_ = true;
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool value(Json v) {
        place(std::move(v));
        return true;
    }

    bool open(Json container) {
        if (open_.size() >= kMaxJsonDepth)
            return fail(JsonReadFailure::Kind::TooDeep, fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
        // A child's address stays valid while it is open: its parent gains
        // no element until the child is closed.
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    bool fail(JsonReadFailure::Kind kind, std::string message) {
        if (!failure_) failure_ = make_failure(kind, std::move(message));
        return false;
    }

    RepeatedKeys repeated_;
    Json root_;
    bool has_root_ = false;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    std::optional<JsonReadFailure> failure_;
    std::string failure_key_;
    std::size_t error_position_ = 0;
};

// Walks the whole text without building anything; keeps the parser's
// message when the text is not JSON.
struct SyntaxCheck {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_object() { return true; }
    bool end_array() { return true; }
    bool key(Json::string_t&) { return true; }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& error) {
        message = error.what();
        position = at;
        return false;
    }
    std::optional<std::string> message;
    std::size_t position = 0;
};

// Walks the whole text without building it, except the value of one member
// of the top-level object, which it hands to a Builder.
class MemberFinder {
public:
    explicit MemberFinder(std::string_view key) : key_(key) {}

    bool null() { return scalar([](Builder& b) { return b.null(); }); }
    bool boolean(bool v) { return scalar([v](Builder& b) { return b.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) { return scalar([v](Builder& b) { return b.number_integer(v); }); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar([v](Builder& b) { return b.number_unsigned(v); }); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return scalar([v, &s](Builder& b) { return b.number_float(v, s); });
    }
    bool string(Json::string_t& v) { return scalar([&v](Builder& b) { return b.string(v); }); }
    bool binary(Json::binary_t& v) { return scalar([&v](Builder& b) { return b.binary(v); }); }

    bool start_object(std::size_t n) {
        if (depth_ == 0 && !saw_root_) root_is_object_ = true;
        saw_root_ = true;
        return nested([n](Builder& b) { return b.start_object(n); }, +1);
    }
    bool start_array(std::size_t n) {
        saw_root_ = true;
        return nested([n](Builder& b) { return b.start_array(n); }, +1);
    }
    bool end_object() { return nested([](Builder& b) { return b.end_object(); }, -1); }
    bool end_array() { return nested([](Builder& b) { return b.end_array(); }, -1); }

    bool key(Json::string_t& k) {
        if (capturing_) return forward([&k](Builder& b) { return b.key(k); });
        if (depth_ == 1 && root_is_object_ && k == key_) {
            if (found_) {
                repeated_ = true;
            } else {
                capturing_ = true;
                builder_.emplace();
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        broken_ = true;
        return false;
    }

    std::optional<Json> result() {
        if (broken_ || !root_is_object_ || repeated_ || !found_ || !builder_) return std::nullopt;
        return builder_->take();
    }

private:
    template <class Event>
    bool forward(Event event) {
        if (!event(*builder_)) {
            broken_ = true;  // the member itself is refused
            return false;
        }
        if (builder_->complete()) {
            capturing_ = false;
            found_ = true;
        }
        return true;
    }

    template <class Event>
    bool scalar(Event event) {
        saw_root_ = true;
        return capturing_ ? forward(event) : true;
    }

    template <class Event>
    bool nested(Event event, int step) {
        if (capturing_) return forward(event);
        depth_ += step;
        return true;
    }

    std::string_view key_;
    std::int64_t depth_ = 0;
    bool saw_root_ = false;
    bool root_is_object_ = false;
    bool capturing_ = false;
    bool found_ = false;
    bool repeated_ = false;
    bool broken_ = false;
    std::optional<Builder> builder_;
};

// nlohmann's reader takes a NUL byte outside a string for the end of the
// text (inside one it is refused as a control character): a text it read
// whole must hold none, or what follows the NUL was never read.
std::optional<std::size_t> nul_byte(std::string_view text) {
    const std::size_t at = text.find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

}  // namespace

std::variant<nlohmann::json, JsonReadFailure> read_json_strict(std::string_view text) {
    Builder builder;
    const bool read = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
    if (read && builder.complete()) {
        if (auto at = nul_byte(text))
            return make_failure(JsonReadFailure::Kind::Syntax, fmt::format("invalid JSON at byte {}", *at));
        return builder.take();
    }
    if (!builder.failure()) return make_failure(JsonReadFailure::Kind::Syntax, "incomplete JSON text");
    JsonReadFailure failure = *builder.failure();
    if (failure.kind != JsonReadFailure::Kind::Syntax) {
        // The builder stopped early; a text that is not JSON further on is
        // first of all not JSON.
        SyntaxCheck rest;
        if (!Json::sax_parse(text, &rest, Json::input_format_t::json, true))
            return make_failure(JsonReadFailure::Kind::Syntax, rest.message.value_or("incomplete JSON text"));
    }
    return failure;
}

std::variant<nlohmann::json, JsonReadFailure> read_json_reply(std::string_view text, RepeatedKeys repeated) {
    // nlohmann skips a byte-order mark by itself; a reply must not have one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return make_failure(JsonReadFailure::Kind::Syntax, "byte-order mark before the JSON text at byte 0");
    // The parser's own texts quote the bytes near the fault: only the
    // offset is kept.
    auto syntax_fault = [&](std::size_t position) {
        const std::string message = position >= text.size()
                                        ? fmt::format("JSON text ends early at byte {}", text.size())
                                        : fmt::format("invalid JSON at byte {}", position > 0 ? position - 1 : 0);
        return make_failure(JsonReadFailure::Kind::Syntax, message);
    };
    Builder builder(repeated);
    const bool read = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
    if (read && builder.complete()) {
        if (auto at = nul_byte(text))
            return make_failure(JsonReadFailure::Kind::Syntax, fmt::format("invalid JSON at byte {}", *at));
        return builder.take();
    }
    if (!builder.failure()) return syntax_fault(text.size());
    const JsonReadFailure& failure = *builder.failure();
    if (failure.kind == JsonReadFailure::Kind::Syntax) return syntax_fault(builder.error_position());
    SyntaxCheck rest;
    if (!Json::sax_parse(text, &rest, Json::input_format_t::json, true)) return syntax_fault(rest.position);
    if (failure.kind == JsonReadFailure::Kind::DuplicateKey)
        return make_failure(failure.kind, "a key is given twice in one object", builder.failure_key());
    return failure;
}

std::optional<nlohmann::json> top_level_member(std::string_view text, std::string_view key) {
    MemberFinder finder(key);
    if (!Json::sax_parse(text, &finder, Json::input_format_t::json, true) || nul_byte(text)) return std::nullopt;
    return finder.result();
}

const nlohmann::json* json_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = json_member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace orl
