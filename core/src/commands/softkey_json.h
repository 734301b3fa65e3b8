#pragma once
// Reading a Softkey out of JSON: the `softkey` argument of save_softkey and
// each softkey of an imported configuration. `id`, `position` (32-bit
// integers) and `isActive` (boolean) are required; the four texts may be
// missing or null; other members are ignored.

#include "common/result.h"
#include "database/softkeys.h"
#include "api/arg_decoding.h"

namespace commands {

// Fails with a text naming the field: "missing field `isActive`",
// "invalid type: string \"1\", expected i32", ...
orl::Result<database::Softkey> read_softkey(const api::Json& value);

}  // namespace commands

template <>
struct api::ArgDecoder<database::Softkey> {
    static orl::Result<database::Softkey> decode(const ArgReader& r, const char* key) {
        auto member = r.member(key);
        if (!member) return member.error();
        if (!*member) return r.missing(key);
        if (!(*member)->is_object()) return r.invalid_type(key, **member, "struct Softkey");
        auto softkey = commands::read_softkey(**member);
        if (!softkey) return r.with_detail(key, softkey.message());
        return softkey;
    }
};
