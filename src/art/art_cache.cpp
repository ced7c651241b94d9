#include "art/art_cache.h"

#include "art/art_image.h"
#include "storage/cache_file.h"
#include "storage/dirs.h"

namespace lumisong {

bool cover_is_fresh(std::chrono::system_clock::time_point modified,
                    std::chrono::system_clock::time_point now) {
    return platform::cache_file_is_fresh(modified, now, cover_max_age);
}

std::optional<std::filesystem::path> art_cache_folder() {
    return platform::cache_folder("art", "lumisong-art");
}

std::string cover_file_name(std::string_view id, std::uint32_t size) {
    return std::string(id) + "_" + std::to_string(size);
}

std::optional<std::filesystem::path> cover_cache_file(std::string_view id, std::uint32_t size) {
    try {
        auto folder = art_cache_folder();
        if (!folder)
            return std::nullopt;
        return *folder / cover_file_name(id, size);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> read_fresh_cover(const std::filesystem::path& file,
                                            std::chrono::system_clock::time_point now) {
    try {
        auto info = platform::cache_file_info(file);
        if (!info || !cover_is_fresh(info->modified, now) || info->size > largest_cover_bytes)
            return std::nullopt;
        auto bytes = platform::read_cache_file(file);
        if (!bytes || !looks_like_image(*bytes))
            return std::nullopt;
        return std::move(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

bool store_cover(const std::filesystem::path& file, std::string_view bytes) {
    try {
        return platform::write_cache_file(file, bytes).has_value();
    } catch (...) {
        return false;
    }
}

} // namespace lumisong
