#pragma once

// The operating system's credential store: at most one password per server
// address and user name, and beside it the user information ("user:secret",
// a proxy's login) that the address was typed with. On Linux it is the
// Secret Service (libsecret); the address it is keyed by never carries user
// information.
//
// Every call blocks (a round trip to the store, perhaps an unlock prompt),
// so none belongs on the main thread; calls from one thread happen in order.
// Error texts never contain the password. Nothing is ever kept in a file.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumisong::platform {

// Keeps the password, replacing any kept for the same server and user.
[[nodiscard]] Result<void> save_password(std::string_view server, std::string_view username,
                                         std::string_view password);

// The kept password, or nullopt when none is kept.
[[nodiscard]] Result<std::optional<std::string>> load_password(std::string_view server,
                                                               std::string_view username);

// Forgets the password and any user information kept with it; succeeds when
// none was kept.
[[nodiscard]] Result<void> clear_password(std::string_view server, std::string_view username);

// Keeps the address's user information for that login; empty forgets it.
[[nodiscard]] Result<void> save_user_info(std::string_view server, std::string_view username,
                                          std::string_view user_info);

// The kept user information, or nullopt when none is kept.
[[nodiscard]] Result<std::optional<std::string>> load_user_info(std::string_view server,
                                                                std::string_view username);

} // namespace lumisong::platform
