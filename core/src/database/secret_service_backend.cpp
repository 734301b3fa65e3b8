// The Secret Service backend (GNOME Keyring, KWallet's bridge, KeePassXC...)
// through libsecret's synchronous calls, and for the list of a service's
// entries the service's own D-Bus methods, each call waited for before it
// returns. Items carry two attributes, `service` and `user`, and are written
// to the default collection, so that `secret-tool lookup service <service>
// user <user>` finds them too.

// The search and unlock by object path, which the list of a service's
// entries needs, are declared only to those who accept that libsecret may
// change them; they have stayed as they are since its first releases.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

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

template <class T>
struct ObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref<T>>;

struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

struct HashTableFree {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableFree>;

struct ContextFree {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextFree>;

// The `user` attributes of the items at `paths`. The property reads are sent
// a window at a time without waiting for each answer: read one after the
// other, as libsecret loads the items of a search, they cost a round trip
// each, more than the look-ups they replace. An item that went away since
// the search, or answers with an error, has no user.
class ItemUsers {
public:
    ItemUsers(GDBusProxy* service, const std::vector<const gchar*>& paths)
        : connection_(g_dbus_proxy_get_connection(service)), name_(g_dbus_proxy_get_name(service)), paths_(paths) {}

    std::set<std::string, std::less<>> read() {
        ContextPtr context(g_main_context_new());
        g_main_context_push_thread_default(context.get());
        while (next_ < paths_.size() || waiting_ > 0) {
            while (next_ < paths_.size() && waiting_ < kWindow) send(paths_[next_++]);
            g_main_context_iteration(context.get(), TRUE);
        }
        g_main_context_pop_thread_default(context.get());
        return std::move(found_);
    }

private:
    static constexpr std::size_t kWindow = 64;

    void send(const gchar* path) {
        ++waiting_;
        g_dbus_connection_call(connection_, name_, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &ItemUsers::answered,
                               this);
    }

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<ItemUsers*>(data);
        --self->waiting_;
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
        ErrorPtr error(raw_error);
        if (!reply) return;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}"))) {
            const gchar* user = nullptr;
            if (g_variant_lookup(boxed, "user", "&s", &user) && user) self->found_.emplace(user);
        }
        if (boxed) g_variant_unref(boxed);
        g_variant_unref(reply);
    }

    GDBusConnection* connection_;
    const gchar* name_;
    const std::vector<const gchar*>& paths_;
    std::size_t next_ = 0;
    std::size_t waiting_ = 0;
    std::set<std::string, std::less<>> found_;
};

orl::Result<std::set<std::string, std::less<>>> item_users(GDBusProxy* service,
                                                           const std::vector<const gchar*>& paths) {
    if (paths.empty()) return std::set<std::string, std::less<>>{};
    if (!g_dbus_proxy_get_name(service)) return orl::make_error(storage_failure_text("the service has no bus name"));
    return ItemUsers(service, paths).read();
}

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
        GError* raw_error = nullptr;
        ObjectPtr<SecretService> secret_service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (error) return to_error(error.get());

        const std::string s(service);
        HashTablePtr query(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(query.get(), const_cast<char*>("service"), const_cast<char*>(s.c_str()));
        gchar** raw_unlocked = nullptr;
        gchar** raw_locked = nullptr;
        const gboolean searched = secret_service_search_for_dbus_paths_sync(
            secret_service.get(), credential_schema(), query.get(), nullptr, &raw_unlocked, &raw_locked, &raw_error);
        StrvPtr unlocked(raw_unlocked), locked(raw_locked);
        error.reset(raw_error);
        if (error) return to_error(error.get());
        if (!searched) return orl::make_error(storage_failure_text("the search did not complete"));

        std::vector<const gchar*> paths;
        for (gchar** path = unlocked.get(); path && *path; ++path) paths.push_back(*path);
        // A look-up unlocks what it finds; an entry counts exactly when a
        // look-up would have read it.
        StrvPtr opened;
        if (locked && *locked) {
            gchar** raw_opened = nullptr;
            (void)secret_service_unlock_dbus_paths_sync(secret_service.get(), const_cast<const gchar**>(locked.get()),
                                                        nullptr, &raw_opened, &raw_error);
            opened.reset(raw_opened);
            error.reset(raw_error);
            for (gchar** path = opened.get(); path && *path; ++path) paths.push_back(*path);
        }
        return item_users(G_DBUS_PROXY(secret_service.get()), paths);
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
