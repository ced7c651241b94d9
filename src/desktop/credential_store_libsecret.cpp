#include "desktop/credential_store.h"
#include "glib/glib_handles.h"
#include "net/url.h"

#include <memory>

#include <libsecret/secret.h>

namespace lumisong::platform {

namespace {

using ErrorPtr = GErrorPtr;

// Wipes the password's memory as it frees it.
struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// Each item is found by the login's server address and user name.
struct Keys {
    const char* server;
    const char* username;
};

SecretSchema login_schema(const char* name, Keys keys) {
    return {
        name,
        SECRET_SCHEMA_NONE,
        {
            {keys.server, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {keys.username, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
}

constexpr Keys password_keys = {"server", "username"};
// Named apart, so a lookup of the password by its attributes (as any
// keyring client may make) never finds the user information instead.
constexpr Keys user_info_keys = {"address", "user"};

const SecretSchema* password_schema() {
    static const SecretSchema schema = login_schema(LUMISONG_APP_ID ".Password", password_keys);
    return &schema;
}

// Its own item, so a password kept before stays as it is.
const SecretSchema* user_info_schema() {
    static const SecretSchema schema = login_schema(LUMISONG_APP_ID ".UserInfo", user_info_keys);
    return &schema;
}

// libsecret takes C strings: an embedded NUL would silently cut a text and
// make two entries one.
Result<void> check_texts(std::initializer_list<std::string_view> texts) {
    for (auto text : texts) {
        if (text.find('\0') != std::string_view::npos)
            return fail("credential texts must not contain NUL characters");
    }
    return {};
}

// The store's messages name its own state (no service, a locked
// collection), never what was being stored.
Error store_error(GError* error) {
    ErrorPtr owned(error);
    return Error{std::string("credential store unavailable: ") +
                 (error && error->message ? error->message : "unknown error")};
}

} // namespace

namespace {

Result<void> store_secret(const SecretSchema* schema, Keys keys, const std::string& label,
                          std::string_view server, std::string_view username,
                          std::string_view secret) {
    if (auto checked = check_texts({server, username, secret}); !checked)
        return checked;
    std::string server_text(server), username_text(username), secret_text(secret);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr, &error,
        keys.server, server_text.c_str(), keys.username, username_text.c_str(), nullptr);
    std::fill(secret_text.begin(), secret_text.end(), '\0');
    if (!stored)
        return tl::unexpected(store_error(error));
    return {};
}

Result<std::optional<std::string>> lookup_secret(const SecretSchema* schema, Keys keys,
                                                 std::string_view server,
                                                 std::string_view username) {
    if (auto checked = check_texts({server, username}); !checked)
        return tl::unexpected(checked.error());
    std::string server_text(server), username_text(username);
    GError* error = nullptr;
    PasswordPtr secret(secret_password_lookup_sync(schema, nullptr, &error, keys.server,
                                                   server_text.c_str(), keys.username,
                                                   username_text.c_str(), nullptr));
    if (error)
        return tl::unexpected(store_error(error));
    if (!secret)
        return std::optional<std::string>();
    return std::optional<std::string>(secret.get());
}

Result<void> clear_secret(const SecretSchema* schema, Keys keys, std::string_view server,
                          std::string_view username) {
    if (auto checked = check_texts({server, username}); !checked)
        return checked;
    std::string server_text(server), username_text(username);
    GError* error = nullptr;
    // FALSE without an error: nothing was kept, which is what was asked.
    (void)secret_password_clear_sync(schema, nullptr, &error, keys.server, server_text.c_str(),
                                     keys.username, username_text.c_str(), nullptr);
    if (error)
        return tl::unexpected(store_error(error));
    return {};
}

// Shown in keyring managers; a server address must not bring user
// information or a query along.
std::string label_for(const char* what, std::string_view server, std::string_view username) {
    return std::string("Lumisong ") + what + " for " + std::string(username) + " on " +
           net::redact_url_text(std::string(server));
}

} // namespace

Result<void> save_password(std::string_view server, std::string_view username,
                           std::string_view password) {
    return store_secret(password_schema(), password_keys, label_for("password", server, username),
                        server, username, password);
}

Result<std::optional<std::string>> load_password(std::string_view server,
                                                 std::string_view username) {
    return lookup_secret(password_schema(), password_keys, server, username);
}

Result<void> clear_password(std::string_view server, std::string_view username) {
    auto cleared = clear_secret(password_schema(), password_keys, server, username);
    if (!cleared)
        return cleared;
    return clear_secret(user_info_schema(), user_info_keys, server, username);
}

Result<void> save_user_info(std::string_view server, std::string_view username,
                            std::string_view user_info) {
    if (user_info.empty())
        return clear_secret(user_info_schema(), user_info_keys, server, username);
    return store_secret(user_info_schema(), user_info_keys,
                        label_for("server login", server, username), server, username, user_info);
}

Result<std::optional<std::string>> load_user_info(std::string_view server,
                                                  std::string_view username) {
    return lookup_secret(user_info_schema(), user_info_keys, server, username);
}

} // namespace lumisong::platform
