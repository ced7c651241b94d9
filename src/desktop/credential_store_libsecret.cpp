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

const SecretSchema* password_schema() {
    static const SecretSchema schema = {
        LUMISONG_APP_ID ".Password",
        SECRET_SCHEMA_NONE,
        {
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

Result<void> save_password(std::string_view server, std::string_view username,
                           std::string_view password) {
    if (auto checked = check_texts({server, username, password}); !checked)
        return checked;
    std::string server_text(server), username_text(username), password_text(password);
    // Shown in keyring managers; a server address must not bring user
    // information or a query along.
    std::string label =
        "Lumisong password for " + username_text + " on " + net::redact_url_text(server_text);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password_text.c_str(), nullptr,
        &error, "server", server_text.c_str(), "username", username_text.c_str(), nullptr);
    std::fill(password_text.begin(), password_text.end(), '\0');
    if (!stored)
        return tl::unexpected(store_error(error));
    return {};
}

Result<std::optional<std::string>> load_password(std::string_view server,
                                                 std::string_view username) {
    if (auto checked = check_texts({server, username}); !checked)
        return tl::unexpected(checked.error());
    std::string server_text(server), username_text(username);
    GError* error = nullptr;
    PasswordPtr password(secret_password_lookup_sync(password_schema(), nullptr, &error, "server",
                                                     server_text.c_str(), "username",
                                                     username_text.c_str(), nullptr));
    if (error)
        return tl::unexpected(store_error(error));
    if (!password)
        return std::optional<std::string>();
    return std::optional<std::string>(password.get());
}

Result<void> clear_password(std::string_view server, std::string_view username) {
    if (auto checked = check_texts({server, username}); !checked)
        return checked;
    std::string server_text(server), username_text(username);
    GError* error = nullptr;
    // FALSE without an error: nothing was kept, which is what was asked.
    (void)secret_password_clear_sync(password_schema(), nullptr, &error, "server",
                                     server_text.c_str(), "username", username_text.c_str(),
                                     nullptr);
    if (error)
        return tl::unexpected(store_error(error));
    return {};
}

} // namespace lumisong::platform
