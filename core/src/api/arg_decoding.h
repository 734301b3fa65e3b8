#pragma once
// Decoding of command arguments: each argument is the member of the
// invocation's arguments object under its camelCase key, converted to the
// kind the command body declares. The error texts are the ones the user
// interface has always received from the command bridge.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

    orl::Error missing(const char* key) const;
    orl::Error invalid_type(const char* key, const Json& found, std::string_view expected) const;
    orl::Error invalid_value(const char* key, const Json& found, std::string_view expected) const;
    orl::Error with_detail(const char* key, std::string_view detail) const;

private:
    const std::string& command_;
    const ArgBody& body_;
};

template <class T, class Enable = void>
struct ArgDecoder;  // static orl::Result<T> decode(const ArgReader&, const char* key)

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <>
struct ArgDecoder<std::string> {
    static orl::Result<std::string> decode_value(const ArgReader& r, const char* key, const Json& v) {
        if (!v.is_string()) return r.invalid_type(key, v, "a string");
        return v.get<std::string>();
    }
    static orl::Result<std::string> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) return r.missing(key);
        return decode_value(r, key, **m);
    }
};

template <>
struct ArgDecoder<bool> {
    static orl::Result<bool> decode_value(const ArgReader& r, const char* key, const Json& v) {
        if (!v.is_boolean()) return r.invalid_type(key, v, "a boolean");
        return v.get<bool>();
    }
    static orl::Result<bool> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) return r.missing(key);
        return decode_value(r, key, **m);
    }
};

template <class T>
struct ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static orl::Result<T> decode_value(const ArgReader& r, const char* key, const Json& v) {
        const char* kind = integer_kind_name<T>();
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return r.invalid_value(key, v, kind);
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0) return r.invalid_value(key, v, kind);
                if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) return r.invalid_value(key, v, kind);
            } else {
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
                    return r.invalid_value(key, v, kind);
            }
            return static_cast<T>(n);
        }
        return r.invalid_type(key, v, kind);
    }
    static orl::Result<T> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) return r.missing(key);
        return decode_value(r, key, **m);
    }
};

template <>
struct ArgDecoder<float> {
    static orl::Result<float> decode_value(const ArgReader& r, const char* key, const Json& v) {
        if (!v.is_number()) return r.invalid_type(key, v, "f32");
        return v.get<float>();
    }
    static orl::Result<float> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) return r.missing(key);
        return decode_value(r, key, **m);
    }
};

template <>
struct ArgDecoder<double> {
    static orl::Result<double> decode_value(const ArgReader& r, const char* key, const Json& v) {
        if (!v.is_number()) return r.invalid_type(key, v, "f64");
        return v.get<double>();
    }
    static orl::Result<double> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) return r.missing(key);
        return decode_value(r, key, **m);
    }
};

template <>
struct ArgDecoder<std::vector<std::string>> {
    static orl::Result<std::vector<std::string>> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) return r.missing(key);
        return decode_value(r, key, **m);
    }
    static orl::Result<std::vector<std::string>> decode_value(const ArgReader& r, const char* key, const Json& v) {
        if (!v.is_array()) return r.invalid_type(key, v, "a sequence");
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            if (!item.is_string()) return r.invalid_type(key, item, "a string");
            out.push_back(item.get<std::string>());
        }
        return out;
    }
};

using HeaderMap = std::map<std::string, std::string>;

template <>
struct ArgDecoder<HeaderMap> {
    static orl::Result<HeaderMap> decode_value(const ArgReader& r, const char* key, const Json& v) {
        if (!v.is_object()) return r.invalid_type(key, v, "a map");
        HeaderMap out;
        for (const auto& [name, value] : v.items()) {
            if (!value.is_string()) return r.invalid_type(key, value, "a string");
            out.emplace(name, value.get<std::string>());
        }
        return out;
    }
};

// Optional kinds: an absent key and JSON null both mean none.
template <class T>
struct ArgDecoder<std::optional<T>> {
    static orl::Result<std::optional<T>> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m || (*m)->is_null()) return std::optional<T>{};
        auto v = ArgDecoder<T>::decode_value(r, key, **m);
        if (!v) return v.error();
        return std::optional<T>(std::move(*v));
    }
};

// Any JSON value: only a missing key is an error; null is the value null.
template <>
struct ArgDecoder<Json> {
    static orl::Result<Json> decode_value(const ArgReader&, const char*, const Json& v) { return v; }
    static orl::Result<Json> decode(const ArgReader& r, const char* key) {
        auto m = r.member(key);
        if (!m) return m.error();
        if (!*m) return r.missing(key);
        return **m;
    }
};

}  // namespace api
