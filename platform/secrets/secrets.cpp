#include "platform/secrets/secrets.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace kv::secrets {

namespace {

// The suite's own schema: every item carries the three attributes, a clear may give fewer.
const SecretSchema* schema()
{
    static const SecretSchema s = {
        "org.kelvara.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct TableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, TableFree>;

// The attributes of a key; empty host or user are left out (they then match any value).
Table attributes(const Key& key, bool all)
{
    Table t(g_hash_table_new(g_str_hash, g_str_equal));
    // The table holds pointers into `key`, which outlives every use of it.
    g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
    if (all || !key.host.empty())
        g_hash_table_insert(t.get(), const_cast<char*>("host"), const_cast<char*>(key.host.c_str()));
    if (all || !key.user.empty())
        g_hash_table_insert(t.get(), const_cast<char*>("user"), const_cast<char*>(key.user.c_str()));
    return t;
}

// A bus that cannot be reached, a service that is not there or does not answer: no store. Other
// errors come from a store that answered (a locked collection, a refused item).
Status statusOf(GError* error)
{
    if (!error)
        return Status::Done;
    const bool absent = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
    g_error_free(error);
    return absent ? Status::Unavailable : Status::Failed;
}

// D-Bus carries only UTF-8 texts.
bool isText(const Key& key)
{
    for (const std::string* t : {&key.service, &key.host, &key.user})
        if (t->find('\0') != std::string::npos || !g_utf8_validate(t->c_str(), -1, nullptr))
            return false;
    return !key.service.empty();
}

bool isSocket(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

bool busReachable()
{
    // Without an address GLib would try to start a bus of its own ("autolaunch"): a process
    // that was given none has no desktop to keep secrets for.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime == '/' && isSocket(std::string(runtime) + "/bus");
}

Status store(const Key& key, std::string_view secret, std::string_view label)
{
    if (!busReachable())
        return Status::Unavailable;
    if (!isText(key))
        return Status::Failed;
    const std::string text(secret), caption(label);
    if (text.size() != secret.size() || text.find('\0') != std::string::npos || !g_utf8_validate(text.c_str(), -1, nullptr))
        return Status::Failed;
    Table a = attributes(key, true);
    GError* error = nullptr;
    secret_password_storev_sync(schema(), a.get(), SECRET_COLLECTION_DEFAULT, caption.c_str(), text.c_str(), nullptr, &error);
    return statusOf(error);
}

Status lookup(const Key& key, std::string& secret)
{
    if (!busReachable())
        return Status::Unavailable;
    if (!isText(key))
        return Status::Failed;
    Table a = attributes(key, true);
    GError* error = nullptr;
    gchar* value = secret_password_lookupv_sync(schema(), a.get(), nullptr, &error);
    if (error)
        return statusOf(error);
    if (!value)
        return Status::NotFound;
    secret.assign(value);
    secret_password_free(value);
    return Status::Done;
}

Status clear(const Key& key)
{
    if (!busReachable())
        return Status::Unavailable;
    if (!isText(key))
        return Status::Failed;
    Table a = attributes(key, false);
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), a.get(), nullptr, &error);
    return statusOf(error);
}

} // namespace kv::secrets
