/*
 * Turns the server's JSON replies into typed records, or into an error text that says which record
 * and field failed. Replies that arrive as raw text go through read_object, which parses them and
 * insists on an object, and then through a FieldReader that pulls out the fields with their types
 * checked. List replies arrive already decoded, so parse_list walks their elements and hands them
 * to a reader for one record. Inside the readers errors are plain strings, and parse_list wraps
 * them into an AgentHttpError with the request path in front.
 */
#include "agent/server_records.h"

#include <initializer_list>
#include <variant>

#include <fmt/format.h>

#include "common/strict_json.h"

namespace agent {
namespace {

using Json = nlohmann::json;

// Signed, unsigned and floating-point values have separate type tags in the library; all of them
// reach the default branch and read as "number".
const char* kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return "number";
    }
}

// Reads the fields of one record from its object, in the record's own terms.
class FieldReader {
public:
    // Keeps a reference to the object and the bare pointer to the record name, so both must
    // outlive the reader. The callers pass a string literal and an object that lives in the same
    // function or belongs to their caller.
    FieldReader(const char* record, const Json& object) : record_(record), object_(object) {}

    // The value under the field's keys; an error when two of them are there.
    orl::Result<const Json*, std::string> find(std::initializer_list<const char*> keys) const {
        // The keys are alternative spellings of one field. Presence is what counts, not the value:
        // {"tokenWs": null, "tokenWS": "x"} is refused although one of the two is null. The error
        // names the first spelling in the list, whichever order the reply used. A null pointer as
        // the result means that none of the keys is there.
        const Json* found = nullptr;
        for (const char* key : keys) {
            const auto it = object_.find(key);
            if (it == object_.end()) continue;
            if (found) return orl::unexpected(fmt::format("struct {}: field `{}` given twice", record_, *keys.begin()));
            // Points into the object itself, so it is valid only while that object lives
            // unchanged.
            found = &*it;
        }
        return found;
    }

    // An absent field gives an empty optional, not an error; the caller decides whether it was
    // required. With null_is_absent an explicit null counts as absent too. Without it, {"token":
    // null} fails with "struct LoginResponse: field `token`: invalid type: null, expected a
    // string".
    orl::Result<std::optional<std::string>, std::string> text(std::initializer_list<const char*> keys,
                                                           bool null_is_absent) const {
        auto found = find(keys);
        if (!found) return orl::unexpected(std::move(found).error());
        const Json* value = *found;
        if (!value || (null_is_absent && value->is_null())) return std::optional<std::string>{};
        if (!value->is_string()) return orl::unexpected(wrong_type(*keys.begin(), *value, "a string"));
        return std::optional<std::string>(value->get<std::string>());
    }

    // Has no null_is_absent choice: an explicit null is a type error here, as are 1 and "true".
    // Only a missing key gives the empty optional.
    orl::Result<std::optional<bool>, std::string> boolean(std::initializer_list<const char*> keys) const {
        auto found = find(keys);
        if (!found) return orl::unexpected(std::move(found).error());
        const Json* value = *found;
        if (!value) return std::optional<bool>{};
        if (!value->is_boolean()) return orl::unexpected(wrong_type(*keys.begin(), *value, "a boolean"));
        return std::optional<bool>(value->get<bool>());
    }

    std::string missing(const char* key) const { return fmt::format("struct {}: missing field `{}`", record_, key); }

private:
    // Puts just the kind of the value into the message. Adding the value itself would carry tokens
    // or the SIP password into logs and error texts.
    std::string wrong_type(const char* key, const Json& found, const char* expected) const {
        return fmt::format("struct {}: field `{}`: invalid type: {}, expected {}", record_, key, kind_of(found),
                           expected);
    }

    const char* record_;
    const Json& object_;
};

// Reads the reply text, refusing a repeated key, and checks it is an object.
orl::Result<Json, std::string> read_object(std::string_view text, const char* record,
                                        std::initializer_list<const char*> known_keys) {
    // Repeats have to be caught while the text is being parsed, because the finished object holds
    // one value per key and find could no longer see them.
    auto read = orl::read_json_reply(text, orl::RepeatedKeys::Refuse);
    if (auto* failure = std::get_if<orl::JsonReadFailure>(&read)) {
        if (failure->kind == orl::JsonReadFailure::Kind::DuplicateKey) {
            // A repeated key that the record knows gets the same wording as two spellings of one
            // field. A repeated key outside known_keys still fails the reply, but with the
            // parser's own message. A field added to a record should therefore have its spellings
            // added to this list as well.
            for (const char* key : known_keys)
                if (failure->key == key) return orl::unexpected(fmt::format("struct {}: field `{}` given twice", record, key));
            return orl::unexpected(fmt::format("struct {}: {}", record, failure->message));
        }
        return orl::unexpected(failure->message);
    }
    Json value = std::get<Json>(std::move(read));
    // Valid JSON of another kind stops here, so FieldReader can rely on having an object. A reply
    // of [] gives "invalid type: array, expected struct Resp" when Resp is being read.
    if (!value.is_object())
        return orl::unexpected(fmt::format("invalid type: {}, expected struct {}", kind_of(value), record));
    return value;
}

// Shortens the checks: a failed step returns its text from the reader.
#define AGENT_TRY(var, expr)                                   \
    auto var##_read = (expr);                                  \
    if (!var##_read) return orl::unexpected(std::move(var##_read).error()); \
    auto var = std::move(*var##_read)

// Both fields are required and neither may be null.
orl::Result<api::Pausa, std::string> read_pausa(const Json& value) {
    if (!value.is_object()) return orl::unexpected(fmt::format("invalid type: {}, expected struct Pausa", kind_of(value)));
    FieldReader r("Pausa", value);
    // AGENT_TRY expands to several statements and declares both uuid_read and uuid in this scope.
    // It needs a block around it, not an unbraced if, and a variable name can be used once per
    // scope.
    AGENT_TRY(uuid, r.text({"uuid"}, false));
    AGENT_TRY(descricao, r.text({"descricao"}, false));
    // Missing fields are looked at after the types of all fields. {"descricao": 5} is therefore
    // reported as a wrong type for descricao, not as a missing uuid.
    if (!uuid) return orl::unexpected(r.missing("uuid"));
    if (!descricao) return orl::unexpected(r.missing("descricao"));
    return api::Pausa{std::move(*uuid), std::move(*descricao)};
}

// Differs from read_pausa in that descricao may be absent or null, and both end as an empty
// optional; nome stays required.
orl::Result<api::Fila, std::string> read_fila(const Json& value) {
    if (!value.is_object()) return orl::unexpected(fmt::format("invalid type: {}, expected struct Fila", kind_of(value)));
    FieldReader r("Fila", value);
    AGENT_TRY(nome, r.text({"nome"}, false));
    AGENT_TRY(descricao, r.text({"descricao"}, true));
    if (!nome) return orl::unexpected(r.missing("nome"));
    return api::Fila{std::move(*nome), std::move(descricao)};
}

template <class Record, class Reader>
orl::Result<std::vector<Record>, AgentHttpError> parse_list(const Json& reply, std::string_view path, Reader read) {
    std::vector<Record> out;
    // Must come before the type check below, which would otherwise report null as "number".
    if (reply.is_null()) return out;
    if (!reply.is_array() && !reply.is_object()) {
        // Null, arrays and objects are already ruled out, so whatever is neither boolean nor
        // string is a number.
        const char* found = reply.is_boolean() ? "bool" : reply.is_string() ? "string" : "number";
        return orl::unexpected(
            AgentHttpError::invalid_response(fmt::format("{}: esperado array/objeto, recebeu {}", path, found)));
    }
    // An object's values come in the order the value keeps its keys.
    for (const auto& element : reply) {
        auto record = read(element);
        // One bad element fails the whole list, and the records read so far are dropped. The
        // message joins the path and the reader's text, as in "<path>: struct Fila: missing field
        // `nome`".
        if (!record) return orl::unexpected(AgentHttpError::invalid_response(fmt::format("{}: {}", path, record.error())));
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace

// The values are matched to the fields of api::RamalInfo by position, so a change in the order
// there has to be followed here.
api::RamalInfo RamalInfo::public_view() const { return api::RamalInfo{numero, login, sip_domain, webrtc, empresa}; }

orl::Result<LoginResponse, std::string> read_login_response(std::string_view text) {
    // The list holds both spellings of the WebSocket token, so a repeat of either is reported as a
    // field given twice.
    AGENT_TRY(object, read_object(text, "LoginResponse", {"token", "tokenWs", "tokenWS", "nome", "empresa"}));
    FieldReader r("LoginResponse", object);
    AGENT_TRY(token, r.text({"token"}, false));
    AGENT_TRY(token_ws, r.text({"tokenWs", "tokenWS"}, true));
    AGENT_TRY(nome, r.text({"nome"}, true));
    AGENT_TRY(empresa, r.text({"empresa"}, true));
    // token is the one required field; the other three may be absent or null.
    if (!token) return orl::unexpected(r.missing("token"));
    return LoginResponse{std::move(*token), std::move(token_ws), std::move(nome), std::move(empresa)};
}

orl::Result<RamalInfo, std::string> read_ramal_info(std::string_view text) {
    AGENT_TRY(object,
              read_object(text, "RamalInfo", {"numero", "login", "senha", "sipDomain", "dominio", "webrtc", "empresa"}));
    FieldReader r("RamalInfo", object);
    AGENT_TRY(numero, r.text({"numero"}, false));
    AGENT_TRY(login, r.text({"login"}, true));
    // May be left out, but not sent as null. A missing password becomes an empty string below, and
    // the login turns that into its own error, so absence is no decoding failure here.
    AGENT_TRY(senha, r.text({"senha"}, false));
    AGENT_TRY(sip_domain, r.text({"sipDomain", "dominio"}, false));
    AGENT_TRY(webrtc, r.boolean({"webrtc"}));
    AGENT_TRY(empresa, r.text({"empresa"}, true));
    if (!numero) return orl::unexpected(r.missing("numero"));
    // Optional fields without a value become "", "" and false, so a caller cannot tell a missing
    // sipDomain from an empty one, or a missing webrtc from false.
    return RamalInfo{std::move(*numero),          std::move(login),  senha.value_or(""),
                     sip_domain.value_or(""), webrtc.value_or(false), std::move(empresa)};
}

orl::Result<Resp, std::string> read_resp(std::string_view text) {
    AGENT_TRY(object, read_object(text, "Resp", {"token_ws", "tokenWS", "token"}));
    FieldReader r("Resp", object);
    // The three spellings exclude each other: {"token_ws": "a", "token": "b"} fails as `token_ws`
    // given twice, even if both values were equal. When none is there, the error below names
    // `token_ws` alone.
    AGENT_TRY(token_ws, r.text({"token_ws", "tokenWS", "token"}, false));
    if (!token_ws) return orl::unexpected(r.missing("token_ws"));
    return Resp{std::move(*token_ws)};
}

// An object is taken as a container of records, not as one record. A bare {"uuid": "1",
// "descricao": "x"} has its member values read one by one and fails with "invalid type: string,
// expected struct Pausa".
orl::Result<std::vector<api::Pausa>, AgentHttpError> parse_pausas(const Json& reply, std::string_view path) {
    return parse_list<api::Pausa>(reply, path, read_pausa);
}

orl::Result<std::vector<api::Fila>, AgentHttpError> parse_filas(const Json& reply, std::string_view path) {
    return parse_list<api::Fila>(reply, path, read_fila);
}

}  // namespace agent
