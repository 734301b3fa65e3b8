#pragma once
// How one kind of value crosses the command boundary: written to JSON,
// read back from JSON with one set of rules and texts, and named as a
// TypeScript type for the interface's generated bindings. Records get theirs
// from their field tables (api/record_codec.h, api/records.h).
//
//   static OJson encode(const T&);
//   static orl::Result<T> decode(const Json&);   // failure: the detail text,
//                                                // "invalid type: ..., expected ..."
//   static std::string ts_type();

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace api {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// "string \"x\"", "integer `5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const Json& value);

inline orl::Error invalid_type(const Json& found, std::string_view expected) {
    return orl::make_error(fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}
inline orl::Error invalid_value(const Json& found, std::string_view expected) {
    return orl::make_error(fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected));
}

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
    static OJson encode(const std::string& v) { return OJson(v); }
    static orl::Result<std::string> decode(const Json& v) {
        if (!v.is_string()) return invalid_type(v, "a string");
        return v.get<std::string>();
    }
    static std::string ts_type() { return "string"; }
};

template <>
struct Codec<bool> {
    static OJson encode(bool v) { return OJson(v); }
    static orl::Result<bool> decode(const Json& v) {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        return v.get<bool>();
    }
    static std::string ts_type() { return "boolean"; }
};

template <class T>
constexpr const char* integer_kind_name() {
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else return "u64";
}

// An integral JSON number in the kind's range; a fraction or an exponent is
// a wrong type, a number out of range a wrong value.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static OJson encode(T v) { return OJson(v); }
    static orl::Result<T> decode(const Json& v) {
        const char* kind = integer_kind_name<T>();
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, kind);
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                    return invalid_value(v, kind);
            } else {
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
                    return invalid_value(v, kind);
            }
            return static_cast<T>(n);
        }
        return invalid_type(v, kind);
    }
    static std::string ts_type() { return "number"; }
};

// JSON has no NaN or infinity: those are written as null. A float is
// written as the shortest decimal that reads back as the same float, so
// 4.2f is 4.2 and not the 4.199999809265137 of its widened double.
template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static OJson encode(T v) {
        if (!std::isfinite(v)) return OJson(nullptr);
        if constexpr (std::is_same_v<T, float>) {
            char text[32];
            const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
            if (ec == std::errc{}) return OJson(std::strtod(std::string(text, end).c_str(), nullptr));
        }
        return OJson(static_cast<double>(v));
    }
    static orl::Result<T> decode(const Json& v) {
        if (!v.is_number()) return invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
        return v.get<T>();
    }
    static std::string ts_type() { return "number"; }
};

// A file's whole contents as a command result. The headless host writes
// them as the array of byte values; the page's transports ask for base64
// text instead, since an array of numbers for a long recording is more
// JSON than a page can parse without freezing.
struct FileBytes {
    std::vector<std::uint8_t> data;
    bool as_base64 = false;
};

std::string encode_base64(const std::vector<std::uint8_t>& data);

template <>
struct Codec<FileBytes> {
    static OJson encode(const FileBytes& v) {
        if (v.as_base64) return OJson(encode_base64(v.data));
        OJson out = OJson::array();
        for (auto byte : v.data) out.push_back(byte);
        return out;
    }
    static std::string ts_type() { return "number[]"; }
};

// None is JSON null.
template <class T>
struct Codec<std::optional<T>> {
    static OJson encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : OJson(nullptr); }
    static orl::Result<std::optional<T>> decode(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = Codec<T>::decode(v);
        if (!inner) return inner.error();
        return std::optional<T>(std::move(*inner));
    }
    static std::string ts_type() { return Codec<T>::ts_type() + " | null"; }
};

template <class T>
struct Codec<std::vector<T>> {
    static OJson encode(const std::vector<T>& items) {
        OJson out = OJson::array();
        for (const auto& item : items) out.push_back(Codec<T>::encode(item));
        return out;
    }
    static orl::Result<std::vector<T>> decode(const Json& v) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto decoded = Codec<T>::decode(item);
            if (!decoded) return decoded.error();
            out.push_back(std::move(*decoded));
        }
        return out;
    }
    static std::string ts_type() {
        const std::string inner = Codec<T>::ts_type();
        return inner.find(' ') == std::string::npos ? inner + "[]" : "Array<" + inner + ">";
    }
};

// A pair is a JSON array of its two values, such as a setting's key and value.
template <class A, class B>
struct Codec<std::pair<A, B>> {
    static OJson encode(const std::pair<A, B>& v) {
        OJson out = OJson::array();
        out.push_back(Codec<A>::encode(v.first));
        out.push_back(Codec<B>::encode(v.second));
        return out;
    }
    static orl::Result<std::pair<A, B>> decode(const Json& v) {
        if (!v.is_array()) return invalid_type(v, "a tuple of size 2");
        if (v.size() != 2)
            return orl::make_error(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
        auto first = Codec<A>::decode(v[0]);
        if (!first) return first.error();
        auto second = Codec<B>::decode(v[1]);
        if (!second) return second.error();
        return std::pair<A, B>(std::move(*first), std::move(*second));
    }
    static std::string ts_type() { return "[" + Codec<A>::ts_type() + ", " + Codec<B>::ts_type() + "]"; }
};

// Text to text, such as extra HTTP headers; written in key order.
template <>
struct Codec<std::map<std::string, std::string>> {
    using Map = std::map<std::string, std::string>;
    static OJson encode(const Map& map) {
        OJson out = OJson::object();
        for (const auto& [k, v] : map) out[k] = v;
        return out;
    }
    static orl::Result<Map> decode(const Json& v) {
        if (!v.is_object()) return invalid_type(v, "a map");
        Map out;
        for (const auto& [name, value] : v.items()) {
            if (!value.is_string()) return invalid_type(value, "a string");
            out.emplace(name, value.get<std::string>());
        }
        return out;
    }
    static std::string ts_type() { return "Record<string, string>"; }
};

// Any JSON value, passed through as it is.
template <>
struct Codec<Json> {
    static OJson encode(const Json& v) { return OJson(v); }
    static orl::Result<Json> decode(const Json& v) { return v; }
    static std::string ts_type() { return "unknown"; }
};
template <>
struct Codec<OJson> {
    static OJson encode(const OJson& v) { return v; }
    static orl::Result<OJson> decode(const Json& v) { return OJson(v); }
    static std::string ts_type() { return "unknown"; }
};

}  // namespace api
