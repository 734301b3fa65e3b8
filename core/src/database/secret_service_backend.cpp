// The Secret Service backend (GNOME Keyring, KWallet's bridge, KeePassXC...)
// through libsecret's synchronous calls. Items carry two attributes,
// `service` and `user`, and are written to the default collection, so that
// `secret-tool lookup service <service> user <user>` finds them too.

#include <libsecret/secret.h>

#include <memory>
#include <set>
#include <string>

#include "database/credential_store.h"

namespace database {
namespace {

const SecretSchema* credential_schema() {
    // Not matched by schema name: items written by other tools under the
    // same two attributes are the same entries.
    static const SecretSchema schema = {
        "com.zentavir.orlentic.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct HashTableFree {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableFree>;

// No bus, no service on it, or a collection that stays locked: the store is
// not available to this session. Anything else is a failure of the store.
orl::Error to_error(const GError* error) {
    const bool unavailable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                             (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    const std::string description = error->message ? error->message : "unknown error";
    return orl::make_error(unavailable ? storage_unavailable_text(description) : storage_failure_text(description));
}

// libsecret takes C strings: an embedded NUL would silently address another
// entry or store a shorter secret.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

orl::Error nul_error() { return orl::make_error(storage_failure_text("text with a NUL character")); }

class SecretServiceBackend final : public SecretBackend {
public:
    orl::Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override {
        if (holds_nul(service) || holds_nul(user)) return nul_error();
        const std::string s(service), u(user);
        GError* raw_error = nullptr;
        PasswordPtr password(secret_password_lookup_sync(credential_schema(), nullptr, &raw_error, "service",
                                                         s.c_str(), "user", u.c_str(), nullptr));
        ErrorPtr error(raw_error);
        if (error) return to_error(error.get());
        // No item, or one whose secret is not text.
        if (!password) return std::optional<std::string>{};
        return std::optional<std::string>(password.get());
    }

    orl::Status write(std::string_view service, std::string_view user, std::string_view label,
                      std::string_view secret) override {
        if (holds_nul(service) || holds_nul(user) || holds_nul(secret)) return nul_error();
        const std::string s(service), u(user), l(label), text(secret);
        GError* raw_error = nullptr;
        const gboolean stored =
            secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), text.c_str(),
                                       nullptr, &raw_error, "service", s.c_str(), "user", u.c_str(), nullptr);
        ErrorPtr error(raw_error);
        if (error) return to_error(error.get());
        if (!stored) return orl::make_error(storage_failure_text("the secret was not stored"));
        return {};
    }

    orl::Result<bool> remove(std::string_view service, std::string_view user) override {
        if (holds_nul(service) || holds_nul(user)) return nul_error();
        const std::string s(service), u(user);
        GError* raw_error = nullptr;
        const gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &raw_error, "service",
                                                            s.c_str(), "user", u.c_str(), nullptr);
        ErrorPtr error(raw_error);
        if (error) return to_error(error.get());
        return removed != FALSE;
    }

    orl::Result<std::set<std::string, std::less<>>> users(std::string_view service) override {
        if (holds_nul(service)) return nul_error();
        const std::string s(service);
        HashTablePtr query(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(query.get(), const_cast<char*>("service"), const_cast<char*>(s.c_str()));
        // Unlocking as a lookup does, so that an entry counts exactly when a
        // lookup would find it; the secrets themselves are never fetched.
        GError* raw_error = nullptr;
        ItemListPtr items(secret_service_search_sync(
            nullptr, credential_schema(), query.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (error) return to_error(error.get());
        std::set<std::string, std::less<>> found;
        for (GList* node = items.get(); node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) continue;
            HashTablePtr attributes(secret_item_get_attributes(item));
            if (!attributes) continue;
            const auto* user = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "user"));
            if (user) found.emplace(user);
        }
        return found;
    }
};

}  // namespace

SecretBackend& platform_secret_backend() {
    static SecretServiceBackend backend;
    return backend;
}

void warm_up_platform_secrets() {
    // An address no entry has: only the session and the search are wanted.
    (void)platform_secret_backend().read("orlentic.warm-up", "");
}

}  // namespace database
