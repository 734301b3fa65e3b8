#include "database/account_records.h"

#include <fmt/format.h>

namespace database {
namespace {

api::OJson optional_text(const std::optional<std::string>& text) {
    return text ? api::OJson(*text) : api::OJson(nullptr);
}

}  // namespace

api::OJson to_json(const AccountRecord& record) {
    api::OJson out = api::OJson::object();
    out["id"] = record.id;
    out["displayName"] = record.display_name;
    out["sipUser"] = record.sip_user;
    out["sipDomain"] = record.sip_domain;
    out["hasPassword"] = record.has_password;
    out["authUser"] = optional_text(record.auth_user);
    out["outboundProxy"] = optional_text(record.outbound_proxy);
    out["transport"] = record.transport;
    out["port"] = record.port;
    out["isDefault"] = record.is_default;
    out["registerOnStart"] = record.register_on_start;
    out["srtpMode"] = record.srtp_mode;
    return out;
}

api::OJson to_json(const AccountConfig& config) {
    api::OJson out = api::OJson::object();
    out["id"] = config.id;
    out["displayName"] = config.display_name;
    out["sipUser"] = config.sip_user;
    out["sipDomain"] = config.sip_domain;
    out["sipPassword"] = optional_text(config.sip_password);
    out["authUser"] = optional_text(config.auth_user);
    out["outboundProxy"] = optional_text(config.outbound_proxy);
    out["transport"] = config.transport;
    out["port"] = config.port;
    out["registerOnStart"] = config.register_on_start;
    out["srtpMode"] = config.srtp_mode;
    out["passwordIsHa1"] = config.password_is_ha1;
    return out;
}

}  // namespace database

namespace api {
namespace {

// Reads the members of one record argument; every failure names the
// argument's key, as the reader of plain arguments does.
class MemberReader {
public:
    MemberReader(const ArgReader& reader, const char* key, const Json& object)
        : reader_(reader), key_(key), object_(object) {}

    // Absent: "missing field `name`".
    template <class T>
    orl::Status required(const char* name, T& out) const {
        auto it = object_.find(name);
        if (it == object_.end()) return reader_.with_detail(key_, fmt::format("missing field `{}`", name));
        return assign(ArgDecoder<T>::decode_value(reader_, key_, *it), out);
    }

    // Absent or null: none.
    template <class T>
    orl::Status optional(const char* name, std::optional<T>& out) const {
        auto it = object_.find(name);
        if (it == object_.end() || it->is_null()) {
            out.reset();
            return {};
        }
        T value{};
        if (auto read = assign(ArgDecoder<T>::decode_value(reader_, key_, *it), value); !read) return read;
        out = std::move(value);
        return {};
    }

    // Absent: `out` keeps its default; a present null is a wrong type.
    template <class T>
    orl::Status defaulted(const char* name, T& out) const {
        auto it = object_.find(name);
        if (it == object_.end()) return {};
        return assign(ArgDecoder<T>::decode_value(reader_, key_, *it), out);
    }

private:
    template <class T>
    static orl::Status assign(orl::Result<T>&& decoded, T& out) {
        if (!decoded) return decoded.error();
        out = std::move(*decoded);
        return {};
    }

    const ArgReader& reader_;
    const char* key_;
    const Json& object_;
};

// Runs the reads in order and stops at the first failure.
template <class... Reads>
orl::Status first_failure(Reads&&... reads) {
    orl::Status status;
    ((status = reads()) && ...);
    return status;
}

template <class Record>
orl::Result<Record> decode_member(const ArgReader& r, const char* key) {
    auto m = r.member(key);
    if (!m) return m.error();
    if (!*m) return r.missing(key);
    return ArgDecoder<Record>::decode_value(r, key, **m);
}

}  // namespace

orl::Result<database::AccountInput> ArgDecoder<database::AccountInput>::decode_value(const ArgReader& r,
                                                                                    const char* key, const Json& v) {
    if (!v.is_object()) return r.invalid_type(key, v, "struct AccountInput");
    const MemberReader m(r, key, v);
    database::AccountInput in;
    auto status = first_failure([&] { return m.required("id", in.id); },
                                [&] { return m.required("displayName", in.display_name); },
                                [&] { return m.required("sipUser", in.sip_user); },
                                [&] { return m.required("sipDomain", in.sip_domain); },
                                [&] { return m.optional("sipPassword", in.sip_password); },
                                [&] { return m.optional("authUser", in.auth_user); },
                                [&] { return m.optional("outboundProxy", in.outbound_proxy); },
                                [&] { return m.required("transport", in.transport); },
                                [&] { return m.required("port", in.port); },
                                [&] { return m.required("registerOnStart", in.register_on_start); },
                                [&] { return m.optional("srtpMode", in.srtp_mode); });
    if (!status) return status.error();
    return in;
}

orl::Result<database::AccountInput> ArgDecoder<database::AccountInput>::decode(const ArgReader& r, const char* key) {
    return decode_member<database::AccountInput>(r, key);
}

orl::Result<database::AccountConfig> ArgDecoder<database::AccountConfig>::decode_value(const ArgReader& r,
                                                                                      const char* key, const Json& v) {
    if (!v.is_object()) return r.invalid_type(key, v, "struct AccountConfig");
    const MemberReader m(r, key, v);
    database::AccountConfig config;
    auto status = first_failure([&] { return m.required("id", config.id); },
                                [&] { return m.required("displayName", config.display_name); },
                                [&] { return m.required("sipUser", config.sip_user); },
                                [&] { return m.required("sipDomain", config.sip_domain); },
                                [&] { return m.optional("sipPassword", config.sip_password); },
                                [&] { return m.optional("authUser", config.auth_user); },
                                [&] { return m.optional("outboundProxy", config.outbound_proxy); },
                                [&] { return m.defaulted("transport", config.transport); },
                                [&] { return m.defaulted("port", config.port); },
                                [&] { return m.defaulted("registerOnStart", config.register_on_start); },
                                [&] { return m.defaulted("srtpMode", config.srtp_mode); },
                                [&] { return m.defaulted("passwordIsHa1", config.password_is_ha1); });
    if (!status) return status.error();
    return config;
}

orl::Result<database::AccountConfig> ArgDecoder<database::AccountConfig>::decode(const ArgReader& r,
                                                                                const char* key) {
    return decode_member<database::AccountConfig>(r, key);
}

}  // namespace api
