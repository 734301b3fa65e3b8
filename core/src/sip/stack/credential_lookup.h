#pragma once
// Which of an account's credentials answers a challenge: the first whose
// realm is the challenge's, or "*" (any realm). Every path that answers a
// challenge (REGISTER, INVITE, REFER, SUBSCRIBE) asks here, so that they
// cannot come to disagree on which credential a realm gets.

#include <optional>
#include <string_view>
#include <vector>

#include "sip/stack/stack.h"

namespace sipstack {

// The first credential for `realm`, of `kind` when one is given (libre's
// own digest can only answer from a plain password); none when no
// credential matches. A credential of another kind is passed over, not an
// answer: a later one may still match.
const Credential* credential_for_realm(const std::vector<Credential>& credentials, std::string_view realm,
                                       std::optional<Credential::DataType> kind = std::nullopt);

}  // namespace sipstack
