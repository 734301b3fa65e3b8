#pragma once
// Field tables and the generic encoder and decoder over them. Included only
// by the files that hold tables; each of those explicitly instantiates the
// RecordCodec of its records after their tables.
//
//   template <>
//   struct RecordTable<Softkey> {
//       static constexpr const char* name = "Softkey";
//       static constexpr auto fields = std::tuple{
//           required("id", &Softkey::id),
//           optional("label", &Softkey::label),
//           ...};
//   };
//   template struct RecordCodec<Softkey, Crossing::ReadWritten>;

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "api/record_codec.h"
#include "api/vocabularies.h"

namespace api {

// How the decoder treats a field: required (absent: "missing field `key`"),
// optional (absent or null: none) or defaulted (absent: the record's default
// stays; a present value, null included, is read by the member's codec).
enum class Rule { Required, Optional, Defaulted };

// Which failure a decoder reports when a record lacks one field and has a
// wrong value in another: the first in table order, or every wrong value
// before any missing field (as a reader that meets the values first and
// looks for the missing fields at the end).
enum class MissingFields { InOrder, AfterValues };

template <class Record, class Member>
struct Field {
    using Value = Member;
    const char* key;
    Rule rule;
    Member Record::*member;
    // The closed set of texts the member holds, for the description.
    const Vocabulary* vocabulary = nullptr;

    const Member& in(const Record& record) const { return record.*member; }
    Member& in(Record& record) const { return record.*member; }
};

// A member of a struct that the record holds, written among the record's
// own fields.
template <class Record, class Part, class Member>
struct PartField {
    using Value = Member;
    const char* key;
    Rule rule;
    Part Record::*part;
    Member Part::*member;

    const Member& in(const Record& record) const { return (record.*part).*member; }
    Member& in(Record& record) const { return (record.*part).*member; }
};

template <class Record, class Member>
constexpr Field<Record, Member> required(const char* key, Member Record::*member) {
    return {key, Rule::Required, member};
}
template <class Record, class Part, class Member>
constexpr PartField<Record, Part, Member> required(const char* key, Part Record::*part, Member Part::*member) {
    return {key, Rule::Required, part, member};
}
template <class Record, class Member>
constexpr Field<Record, std::optional<Member>> optional(const char* key, std::optional<Member> Record::*member) {
    return {key, Rule::Optional, member};
}
template <class Record, class Member>
constexpr Field<Record, Member> defaulted(const char* key, Member Record::*member) {
    return {key, Rule::Defaulted, member};
}

// A text member (or an optional one) that holds one of a vocabulary's words.
template <class Record>
constexpr Field<Record, std::string> required(const char* key, std::string Record::*member,
                                              const Vocabulary& words) {
    return {key, Rule::Required, member, &words};
}
template <class Record>
constexpr Field<Record, std::optional<std::string>> optional(const char* key,
                                                             std::optional<std::string> Record::*member,
                                                             const Vocabulary& words) {
    return {key, Rule::Optional, member, &words};
}
template <class Record>
constexpr Field<Record, std::string> defaulted(const char* key, std::string Record::*member,
                                               const Vocabulary& words) {
    return {key, Rule::Defaulted, member, &words};
}

namespace detail {

template <class T>
constexpr MissingFields missing_fields_of() {
    if constexpr (requires { RecordTable<T>::missing_fields; }) return RecordTable<T>::missing_fields;
    else return MissingFields::InOrder;
}

template <class F>
using FieldValue = typename std::decay_t<F>::Value;

// The field's line of the TypeScript interface. A written record always
// carries every key (an optional one as null); a record that is only read
// may leave out what its decoder does not require.
template <Crossing C, class F>
std::string ts_member(const F& field) {
    const bool may_be_absent = C == Crossing::Read && field.rule != Rule::Required;
    std::string type = Codec<FieldValue<F>>::ts_type();
    if constexpr (requires { field.vocabulary; }) {
        if (field.vocabulary) {
            if constexpr (std::is_same_v<FieldValue<F>, std::string>) type = field.vocabulary->name;
            else type = std::string(field.vocabulary->name) + " | null";
        }
    }
    return fmt::format("  {}{}: {};\n", field.key, may_be_absent ? "?" : "", type);
}

// How the page sees a record: a table may say that the page only ever
// writes it (a command's argument), whatever the core does with it.
template <class T, Crossing C>
constexpr Crossing described_crossing() {
    if constexpr (requires { RecordTable<T>::described_as; }) return RecordTable<T>::described_as;
    else return C;
}

}  // namespace detail

template <class T, Crossing C>
OJson RecordCodec<T, C>::encode(const T& value)
    requires(C == Crossing::ReadWritten)
{
    OJson out = OJson::object();
    // Room for every field at once: the object is a vector of its keys and
    // values, which would otherwise move them all at each growth.
    out.get_ref<OJson::object_t&>().reserve(std::tuple_size_v<std::remove_cvref_t<decltype(RecordTable<T>::fields)>>);
    std::apply(
        [&](const auto&... field) {
            ((out[field.key] = Codec<detail::FieldValue<decltype(field)>>::encode(field.in(value))), ...);
        },
        RecordTable<T>::fields);
    return out;
}

template <class T, Crossing C>
orl::Result<T> RecordCodec<T, C>::decode(const Json& value) {
    if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", RecordTable<T>::name));
    constexpr bool missing_last = detail::missing_fields_of<T>() == MissingFields::AfterValues;
    T record{};
    std::optional<orl::Error> failure;
    std::optional<orl::Error> missing;
    // False stops the reading.
    auto read = [&](const auto& field) {
        using Member = detail::FieldValue<decltype(field)>;
        auto it = value.find(field.key);
        if (it == value.end()) {
            if (field.rule == Rule::Required) {
                if (!missing) missing = orl::make_error(fmt::format("missing field `{}`", field.key));
                return missing_last;
            }
            if (field.rule == Rule::Optional) field.in(record) = Member{};
            return true;
        }
        auto decoded = Codec<Member>::decode(*it);
        if (!decoded) {
            failure = decoded.error();
            return false;
        }
        field.in(record) = std::move(*decoded);
        return true;
    };
    std::apply([&](const auto&... field) { (void)(read(field) && ...); }, RecordTable<T>::fields);
    if (failure) return *failure;
    if (missing) return *missing;
    return record;
}

template <class T, Crossing C>
std::string RecordCodec<T, C>::ts_type() {
    return RecordTable<T>::name;
}

template <class T, Crossing C>
std::string RecordCodec<T, C>::ts_interface() {
    std::string out = fmt::format("export interface {} {{\n", RecordTable<T>::name);
    constexpr Crossing described = detail::described_crossing<T, C>();
    std::apply([&](const auto&... field) { ((out += detail::ts_member<described>(field)), ...); },
               RecordTable<T>::fields);
    out += "}\n";
    return out;
}

}  // namespace api
