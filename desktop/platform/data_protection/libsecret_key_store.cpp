#include "desktop/platform/data_protection/libsecret_key_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "manifest/app_identity.hpp"

namespace vyn::desktop::platform {
namespace {

constexpr const char* kItemLabel = "Softphone session key";

// The keyring attribute value and schema name libsecret keeps, NUL-terminated for GLib.
const std::string& application_name() {
    static const std::string name(manifest::kAppIdentifier);
    return name;
}

const SecretSchema* key_schema() {
    static const std::string name = application_name() + ".SessionKey";
    static const SecretSchema schema = {
        name.c_str(),
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

std::string message_of(GError* error) { return error && error->message ? error->message : "unknown error"; }

std::unique_ptr<GHashTable, HashTableUnref> key_attributes() {
    std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("application"), const_cast<char*>(application_name().c_str()));
    return attributes;
}

struct Opened {
    GObjectPtr<SecretService> service;
    GObjectPtr<SecretCollection> collection;  // the default keyring, when there is one
    std::string error;
};

Opened open_service() {
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) return {nullptr, nullptr, "Secret Service unreachable: " + message_of(error.get())};
    raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (error) return {nullptr, nullptr, "Secret Service unreachable: " + message_of(error.get())};
    return {std::move(service), std::move(collection), {}};
}

}  // namespace

SecretKeyStore::Lookup LibsecretKeyStore::lookup() {
    auto opened = open_service();
    if (!opened.service) return {State::unreachable, {}, opened.error};

    GError* raw = nullptr;
    const auto attributes = key_attributes();
    // No SECRET_SEARCH_UNLOCK: unlocking could raise a prompt.
    std::unique_ptr<GList, ListFree> items(
        secret_service_search_sync(opened.service.get(), key_schema(), attributes.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                   nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return {State::unreachable, {}, "Secret Service search failed: " + message_of(error.get())};

    bool saw_locked = false;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            saw_locked = true;
            continue;
        }
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return {State::found, std::string(bytes, length), {}};
    }
    if (saw_locked) return {State::unreachable, {}, "the keyring holding the session key is locked"};
    if (!opened.collection) return {State::unreachable, {}, "the Secret Service has no default keyring"};
    if (secret_collection_get_locked(opened.collection.get()))
        return {State::unreachable, {}, "the default keyring is locked"};
    return {State::missing, {}, {}};
}

std::expected<void, std::string> LibsecretKeyStore::store(std::string_view key) {
    auto opened = open_service();
    if (!opened.service) return std::unexpected(opened.error);
    if (!opened.collection) return std::unexpected(std::string("the Secret Service has no default keyring"));
    if (secret_collection_get_locked(opened.collection.get()))
        return std::unexpected(std::string("the default keyring is locked"));

    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(key.data(), static_cast<gssize>(key.size()), "application/octet-stream"));
    const auto attributes = key_attributes();
    GError* raw = nullptr;
    const gboolean stored = secret_service_store_sync(opened.service.get(), key_schema(), attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, kItemLabel, value.get(), nullptr,
                                                      &raw);
    ErrorPtr error(raw);
    if (!stored) return std::unexpected("Secret Service refused the key: " + message_of(error.get()));
    return {};
}

}  // namespace vyn::desktop::platform
