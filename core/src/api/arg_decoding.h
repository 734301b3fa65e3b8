#pragma once
// Decoding of command arguments: each argument is the member of the
// invocation's arguments object under its camelCase key, read by the codec
// of the kind the command body declares, so that an argument and a record's
// field follow the same rules. Only the key lookup is this layer's: a
// missing key, a bytes payload, and the argument's name around the codec's
// detail text. The texts are the ones the user interface has always
// received from the command bridge.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/codec.h"
#include "common/result.h"

namespace api {

// One invocation's argument body: a JSON value, or a raw byte payload
// (which no command reads, but the bridge can deliver).
struct ArgBody {
    bool is_bytes = false;
    Json value = Json::object();
};

class ArgReader {
public:
    ArgReader(const std::string& command, const ArgBody& body) : command_(command), body_(body) {}

    const std::string& command() const { return command_; }

    // The member under `key`; null pointer when absent (a body that is not
    // an object has no members). A bytes body fails for every key.
    orl::Result<const Json*> member(const char* key) const;

    // "invalid args `{key}` for command `{command}`: {detail}".
    orl::Error with_detail(const char* key, std::string_view detail) const;
    orl::Error missing(const char* key) const;

private:
    const std::string& command_;
    const ArgBody& body_;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An absent key is none for an optional kind and an error for any other;
// a present value is the codec's to judge (for an optional kind, null is
// none; for any JSON value, null is the value null).
template <class T>
struct ArgDecoder {
    static orl::Result<T> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) {
            if constexpr (IsOptional<T>::value) return T{};
            else return r.missing(key);
        }
        auto value = Codec<T>::decode(**m);
        if (!value) return r.with_detail(key, value.message());
        return value;
    }
};

using HeaderMap = std::map<std::string, std::string>;

}  // namespace api
