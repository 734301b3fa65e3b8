// The app-lock PIN with an in-memory credential store: lengths and
// trimming, the set / verify / change / clear cycle, and stored strings
// that are not what we wrote.

#include <argon2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/app_lock.h"
#include "database/argon2_phc.h"
#include "common/log.h"
#include "support/address_space.h"

namespace {

using database::InMemorySecretBackend;

// Gives "" when there is no hash to load, so the tests can compare or verify the text without
// unwrapping it.
std::string stored_hash(InMemorySecretBackend& secrets) { return database::load_pin_hash(secrets).value_or(""); }

TEST(AppLockPin, NewPinsAreTrimmedAndMeasuredInUtf8Bytes) {
    // Three bytes but one character, which tells a byte count from a character count: eleven of
    // them are 33 bytes and refused, four are 12 bytes and accepted.
    const std::string three_byte_char = "\xE2\x82\xAC";  // euro sign
    std::string eleven, four;
    for (int i = 0; i < 11; ++i) eleven += three_byte_char;
    for (int i = 0; i < 4; ++i) four += three_byte_char;
    // Trimming comes before measuring. "  abc\t" is six bytes but three once trimmed, so it is too
    // short, and a PIN of blanks alone gets the message for an empty one, not the one about
    // length. Blanks inside a PIN, as in "p@ss word!", are kept.
    struct Case {
        std::string pin;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"1234", nullptr},
        {"abc", "pin deve ter entre 4 e 32 caracteres"},
        {"  abc\t", "pin deve ter entre 4 e 32 caracteres"},
        {"    ", "pin vazio"},
        {"", "pin vazio"},
        {"\xE3\x80\x80\t\xC2\xA0", "pin vazio"},  // ideographic space, tab, no-break space
        {std::string(32, 'x'), nullptr},
        {std::string(33, 'x'), "pin deve ter entre 4 e 32 caracteres"},
        {eleven, "pin deve ter entre 4 e 32 caracteres"},
        {four, nullptr},
        {"p@ss word!", nullptr},
    };
    for (const auto& c : cases) {
        auto hashed = database::hash_pin(c.pin);
        if (c.error) {
            ASSERT_FALSE(hashed) << c.pin;
            EXPECT_EQ(hashed.message(), c.error) << c.pin;
        } else {
            ASSERT_TRUE(hashed) << c.pin << ": " << hashed.message();
            // The result converts to true when the check ran at all; value() tells a match from a
            // mismatch. The accepted PINs have no outer blanks, so the raw text matches the hash
            // of the trimmed one.
            EXPECT_EQ(database::verify_argon2id_phc(c.pin, *hashed).value(), true) << c.pin;
        }
    }
}

TEST(AppLockPin, SetVerifyChangeAndClear) {
    InMemorySecretBackend secrets;
    EXPECT_FALSE(database::pin_is_set(secrets));
    // For pin_verify() a mismatch is an ordinary false. pin_change() and pin_clear() turn the same
    // mismatch into an error, also when no PIN is set.
    EXPECT_EQ(database::pin_verify("1234", secrets).value(), false) << "no PIN: nothing matches";
    EXPECT_EQ(database::pin_change("1234", "5678", secrets).message(), "pin atual incorreto");
    EXPECT_EQ(database::pin_clear("1234", secrets).message(), "pin atual incorreto");

    ASSERT_TRUE(database::pin_set(" \t1234  ", secrets));
    EXPECT_TRUE(database::pin_is_set(secrets));
    EXPECT_EQ(database::verify_argon2id_phc("1234", stored_hash(secrets)).value(), true)
        << "the hash is of the four digits alone";
    // The last literal is split because a hex escape takes every hex digit that follows; joined
    // up, \x83 would swallow the 1234. The three bytes are an em space, trimmed like the ASCII
    // blanks.
    for (const char* entry : {"1234", "\n1234\t", "\xE2\x80\x83" "1234"})
        EXPECT_EQ(database::pin_verify(entry, secrets).value(), true) << entry;
    // Entries of a length no PIN can have are answered with false, not with the length error that
    // a new PIN gets.
    for (const std::string& entry : {std::string("12345"), std::string(), std::string(1000, '1')})
        EXPECT_EQ(database::pin_verify(entry, secrets).value(), false) << entry;

    // The salt is part of the stored string, so comparing whole strings shows whether it changed
    // for the same PIN.
    const std::string first = stored_hash(secrets);
    ASSERT_TRUE(database::pin_set("1234", secrets));
    EXPECT_NE(stored_hash(secrets), first) << "a fresh salt each time";

    // First a wrong current PIN with a good new one, then the right current PIN with bad new ones,
    // so each refusal has a single cause.
    EXPECT_EQ(database::pin_change("9999", "5678", secrets).message(), "pin atual incorreto");
    EXPECT_EQ(database::pin_change("1234", "567", secrets).message(), "pin deve ter entre 4 e 32 caracteres");
    EXPECT_EQ(database::pin_change("1234", " ", secrets).message(), "pin vazio");
    EXPECT_EQ(database::pin_verify("1234", secrets).value(), true) << "a refused new PIN keeps the old one";
    ASSERT_TRUE(database::pin_change("1234", "5678", secrets));
    EXPECT_EQ(database::pin_verify("1234", secrets).value(), false);
    EXPECT_EQ(database::pin_verify("5678", secrets).value(), true);

    EXPECT_EQ(database::pin_clear("1234", secrets).message(), "pin atual incorreto");
    EXPECT_TRUE(database::pin_is_set(secrets));
    ASSERT_TRUE(database::pin_clear("5678", secrets));
    EXPECT_FALSE(database::pin_is_set(secrets));
    // Clearing removes the entry itself; no blank value is left behind.
    EXPECT_EQ(secrets.size(), 0u);
}

TEST(AppLockPin, StoredStringsThatAreNotOursStillBehave) {
    InMemorySecretBackend secrets;
    // Goes past pin_set(), so text that was never hashed ends up in the store.
    ASSERT_TRUE(database::store_pin_hash("not a phc string", secrets));
    EXPECT_TRUE(database::pin_is_set(secrets)) << "set, even though it does not parse";
    const std::string parse_error = "pin parse: PHC string must begin with '$'";
    EXPECT_EQ(database::pin_verify("1234", secrets).message(), parse_error);
    // The parse error comes through as it is instead of being reported as a wrong PIN. Since
    // neither change nor clear can get past such a string, pin_set(), which does not check the old
    // PIN, is the way out.
    EXPECT_EQ(database::pin_change("1234", "5678", secrets).message(), parse_error);
    EXPECT_EQ(database::pin_clear("1234", secrets).message(), parse_error);
    ASSERT_TRUE(database::pin_set("4321", secrets)) << "setting replaces it without asking";
    EXPECT_EQ(database::pin_verify("4321", secrets).value(), true);

    // A hash made with more passes and less memory than ours.
    const std::string salt = "fedcba9876543210";
    // Room for the encoded text and its terminator. The rest stays zero, which is why c_str() is
    // stored below: it ends at the first NUL and leaves the padding out.
    std::string encoded(256, '\0');
    // Four passes over 4096 KiB in one lane, with a 32-byte hash. The nullptr skips the raw hash,
    // as only the encoded form is wanted. Verifying works only if the costs are taken from the
    // stored string and not from the current settings.
    ASSERT_EQ(argon2_hash(4, 4096, 1, "2468", 4, salt.data(), salt.size(), nullptr, 32, encoded.data(),
                          encoded.size(), Argon2_id, ARGON2_VERSION_13),
              ARGON2_OK);
    ASSERT_TRUE(database::store_pin_hash(encoded.c_str(), secrets));
    EXPECT_EQ(database::pin_verify(" 2468 ", secrets).value(), true);
}

TEST(AppLockPin, StoreFailuresAreReportedAndReadFailuresReadAsNoPin) {
    InMemorySecretBackend secrets;
    ASSERT_TRUE(database::pin_set("1234", secrets));
    // The failure stays in force for the calls that follow, until fail_with(std::nullopt) lifts
    // it. Reads then look as if no PIN were set, which is why pin_change() reports a wrong PIN
    // while pin_set() reports the store's own error.
    secrets.fail_with(database::storage_unavailable_text("locked"));
    EXPECT_FALSE(database::pin_is_set(secrets));
    EXPECT_EQ(database::pin_verify("1234", secrets).value(), false);
    EXPECT_EQ(database::pin_change("1234", "5678", secrets).message(), "pin atual incorreto");
    EXPECT_EQ(database::pin_set("5678", secrets).message(),
              "keyring store: Couldn't access platform secure storage: locked");
    secrets.fail_with(std::nullopt);
    EXPECT_EQ(database::pin_verify("1234", secrets).value(), true) << "a failed store keeps the old PIN";
}

// A delete that fails for another reason than "no entry" must not claim the
// PIN is gone. The backend answers reads but refuses to delete.
class UndeletableBackend final : public database::SecretBackend {
public:
    orl::Result<std::optional<std::string>> read(std::string_view s, std::string_view u) override {
        return inner.read(s, u);
    }
    orl::Status write(std::string_view s, std::string_view u, std::string_view l, std::string_view v) override {
        return inner.write(s, u, l, v);
    }
    // An error instead of false, so pin_clear() meets a failing store and not a missing entry.
    orl::Result<bool> remove(std::string_view, std::string_view) override {
        return orl::make_error(database::storage_failure_text("item is read-only"));
    }
    orl::Result<std::set<std::string, std::less<>>> users(std::string_view s) override { return inner.users(s); }
    // Holds the entries; the other three calls pass straight through to it, so the PIN can be set
    // and read as usual.
    InMemorySecretBackend inner;
};

TEST(AppLockPin, ClearReportsAFailedDeleteAndKeepsThePin) {
    logs::init();
    logs::clear_log_buffer();
    UndeletableBackend secrets;
    ASSERT_TRUE(database::pin_set("1234", secrets));
    // Shows that log messages do reach the buffer; without this, finding no "cleared" message
    // below would prove nothing.
    ASSERT_EQ(logs::snapshot_logs().back().message, "app lock pin set");
    // Emptied again so that the loop at the end sees only what was logged from pin_clear() on.
    logs::clear_log_buffer();
    EXPECT_EQ(database::pin_clear("1234", secrets).message(),
              "keyring delete: Platform secure storage failure: item is read-only");
    EXPECT_TRUE(database::pin_is_set(secrets));
    for (const auto& entry : logs::snapshot_logs()) EXPECT_NE(entry.message, "app lock pin cleared");
}

// Runs `body` in a child process whose address space has only a few MiB
// left, too little for the hasher's 19 MiB; answers what the child wrote.
template <class Body>
std::string in_a_starved_process(Body body) {
    // The child sends its answer through this pipe, since after fork() nothing it changes in
    // memory reaches the parent. The limit on address space stays with the child too, so later
    // tests are not starved.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // body() runs only once the limit is in place; otherwise the text says the limit failed,
        // and the caller's comparison shows it. The child leaves by _exit(), which skips exit
        // handlers and does not flush stdio buffers copied from the parent.
        std::string text = testsupport::cap_address_space_near_current_use() ? body() : "setrlimit failed";
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. read() returns 0 only when no writer is
    // left, so with that end open the loop below would never finish.
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Empty if the child died before it could write, which then fails the caller's comparison.
    return text;
}

TEST(AppLockPin, AHasherFailureIsReportedAndNothingIsStored) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs address space of its own";
#endif
    // The store is created inside the child, so its size has to travel back in the text. The
    // message comes first and the number of entries second: a PIN that was stored after all would
    // read "stored / 1".
    const std::string answer = in_a_starved_process([] {
        InMemorySecretBackend secrets;
        auto set = database::pin_set("1234", secrets);
        return (set ? std::string("stored") : set.message()) + " / " + std::to_string(secrets.size());
    });
    EXPECT_EQ(answer, "argon2 hash: Memory allocation error / 0");
}

}  // namespace
