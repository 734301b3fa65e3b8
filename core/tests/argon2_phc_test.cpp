// Argon2id PHC strings: the shape of new hashes, verification against
// strings made with other parameters, and what does not parse.

#include <argon2.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/argon2_phc.h"

namespace {

using database::hash_argon2id_phc;
using database::verify_argon2id_phc;
using ::testing::MatchesRegex;

// Unpadded Base64 packs 6 bits per character, so 22 characters carry a 16-byte salt and 43 a
// 32-byte hash. MatchesRegex must match the whole string, so padding, a further parameter or
// another field fails too.
constexpr const char* kNewHashShape = R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})";

// A hash made by the reference library with parameters of its caller's choice.
std::string reference_hash(argon2_type type, uint32_t passes, uint32_t memory_kib, uint32_t lanes,
                           const std::string& secret) {
    // A fixed 16-byte salt makes the result depend on the arguments alone, so a failure can be
    // reproduced.
    const std::string salt = "0123456789abcdef";
    std::string encoded(256, '\0');
    const int rc = argon2_hash(passes, memory_kib, lanes, secret.data(), secret.size(), salt.data(), salt.size(),
                               nullptr, 32, encoded.data(), encoded.size(), type, ARGON2_VERSION_13);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a string.
    EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
    // Going through c_str() ends the result at the terminating NUL. Returning the 256-byte buffer
    // itself would hand the parser a tail of zero bytes.
    return encoded.c_str();
}

TEST(Argon2Phc, NewHashesHaveTheFixedParametersAFreshSaltAndVerify) {
    auto first = hash_argon2id_phc("1234");
    auto second = hash_argon2id_phc("1234");
    ASSERT_TRUE(first) << first.message();
    ASSERT_TRUE(second) << second.message();
    EXPECT_THAT(*first, MatchesRegex(kNewHashShape));
    EXPECT_NE(*first, *second) << "each hash draws its own salt";

    for (const auto* phc : {&*first, &*second}) {
        EXPECT_EQ(verify_argon2id_phc("1234", *phc).value(), true);
        // A wrong secret gives a successful result that holds false, not a failed one, hence the
        // comparison of the value.
        EXPECT_EQ(verify_argon2id_phc("1235", *phc).value(), false);
        EXPECT_EQ(verify_argon2id_phc("", *phc).value(), false);
    }
}

TEST(Argon2Phc, StringsMadeWithOtherParametersVerifyWithTheirOwn) {
    // The first string differs from new hashes in passes, memory and lanes (3, 8192, 2 against 2,
    // 19456, 1), the second also in the Argon2 type. Neither would verify if the fixed parameters
    // were used in place of those in the string.
    for (const auto& phc : {reference_hash(Argon2_id, 3, 8192, 2, "admin-pass"),
                            reference_hash(Argon2_i, 2, 4096, 1, "admin-pass")}) {
        EXPECT_EQ(verify_argon2id_phc("admin-pass", phc).value(), true) << phc;
        EXPECT_EQ(verify_argon2id_phc("admin-pas", phc).value(), false) << phc;
    }
}

TEST(Argon2Phc, TextsThatAreNotPhcStringsFailWithTheParsersText) {
    const std::string good = *hash_argon2id_phc("1234");
    // The tail keeps its leading '$', so a prefix such as "$argon2id$v=nineteen" plus the tail is
    // a complete string with one spoiled field.
    const std::string tail = good.substr(good.find("$m="));  // "$m=...$salt$hash"
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "PHC string must begin with '$'"},
        {"1234", "PHC string must begin with '$'"},
        {"$", "invalid algorithm identifier"},
        {"$Argon2id$v=19" + tail, "invalid algorithm identifier"},
        {"$argon2id$v=nineteen" + tail, "invalid version"},
        {"$argon2id$v=19$m=19456,m=1$c2FsdHNhbHQ$aGFzaA", "duplicate parameter 'm'"},
        {"$argon2id$v=19$m=19456,t$c2FsdHNhbHQ$aGFzaA", "parameter without a value"},
        {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$not*base64", "invalid Base64 in hash"},
        {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA$extra", "too many fields"},
    };
    // The text "1234" equals the secret being checked: a stored secret that was not hashed must
    // fail to parse, not match.
    for (const auto& c : cases) {
        auto verified = verify_argon2id_phc("1234", c.text);
        ASSERT_FALSE(verified) << c.text;
        EXPECT_EQ(verified.message(), c.message) << c.text;
    }
}

TEST(Argon2Phc, StringsThatParseButCannotBeComputedAreMismatches) {
    const std::string good = *hash_argon2id_phc("1234");
    // The inner rfind finds the '$' before the hash, the outer one starts just left of it and
    // finds the '$' before the salt, leaving "$salt$hash".
    const std::string salt_and_hash = good.substr(good.rfind('$', good.rfind('$') - 1));
    for (const std::string& phc : std::initializer_list<std::string>{
             "$scrypt$ln=15,r=8,p=1" + salt_and_hash,                  // another algorithm
             "$argon2id$v=18$m=19456,t=2,p=1" + salt_and_hash,         // no such version
             "$argon2id$v=19$m=19456,t=2,p=1,keyid=abc" + salt_and_hash,  // a key we do not hold
             "$argon2id$v=19$m=4294967295,t=2,p=1" + salt_and_hash,    // a cost that would stall the caller
             "$argon2id$v=19$m=19456,t=4000000000,p=1" + salt_and_hash,
             std::string("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ"),  // no hash
         }) {
        auto verified = verify_argon2id_phc("1234", phc);
        // Parsing succeeded, so the result itself must be good and the refusal lies in its value.
        // The memory case asks for 4294967295 KiB, nearly 4 TiB, so that verdict has to come
        // before any computing.
        ASSERT_TRUE(verified) << phc << ": " << verified.message();
        EXPECT_FALSE(*verified) << phc;
    }
}

}  // namespace
