#pragma once

// Per-user folders of the application. On Linux these follow the XDG base
// directory rules with the application identifier as the folder name.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumisong::platform {

// $XDG_CACHE_HOME (when absolute) or $HOME/.cache, then the application id.
// nullopt when neither is set. The folder is not created.
std::optional<std::filesystem::path> app_cache_dir();

// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, then the application id.
std::optional<std::filesystem::path> app_data_dir();

// The folder `name` inside the application's cache folder, created if need
// be; when that cannot be had, `fallback_name` in the system's temporary
// folder. The temporary folder is shared by every user, so the fallback is
// made private (mode 0700) and used only when it is a real folder owned by
// this user. nullopt when neither is usable; never throws.
std::optional<std::filesystem::path> cache_folder(std::string_view name,
                                                  std::string_view fallback_name);

} // namespace lumisong::platform
