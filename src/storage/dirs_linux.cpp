#include "storage/dirs.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumisong::platform {

namespace {

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return std::filesystem::path(value) / LUMISONG_APP_ID;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::filesystem::path(home) / home_relative / LUMISONG_APP_ID;
    return std::nullopt;
}

// A folder we may keep files in: a real folder (not a link), ours, and for
// private ones not open to anybody else.
bool usable_folder(const std::filesystem::path& path, bool must_be_private) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    if (must_be_private && (info.st_mode & 077) != 0)
        return false;
    return access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::optional<std::filesystem::path> app_cache_dir() {
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> app_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

namespace {

std::optional<std::filesystem::path> find_cache_folder(std::string_view name,
                                                       std::string_view fallback_name) {
    if (auto base = app_cache_dir()) {
        std::error_code error;
        auto folder = *base / name;
        std::filesystem::create_directories(folder, error);
        if (usable_folder(folder, false))
            return folder;
    }
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error)
        return std::nullopt;
    auto folder = temp / fallback_name;
    // mkdir fails on anything already there, links included; then check it.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!usable_folder(folder, true))
        return std::nullopt;
    return folder;
}

} // namespace

std::optional<std::filesystem::path> cache_folder(std::string_view name,
                                                  std::string_view fallback_name) {
    // Paths are built in memory, which may run out: then no folder is usable.
    try {
        return find_cache_folder(name, fallback_name);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace lumisong::platform
