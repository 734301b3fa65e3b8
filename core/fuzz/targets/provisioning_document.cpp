// A provisioning document as a file import applies it (accounts with their
// passwords, contacts, managed settings, the admin password), into a store
// and a secret store of its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/credential_store.h"
#include "database/database.h"
#include "provisioning/fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto db = database::Database::open_and_upgrade(":memory:");
    if (!db) return 0;
    database::InMemorySecretBackend secrets;
    (void)provisioning::import_content(text, **db, nullptr, secrets);
    return 0;
}
