#pragma once

// The media controls show a cover only as a local file: the address the page
// hands over carries the user's credentials, and anything published on the
// session bus can be read by every process of the session.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumisong {

// For a server cover address (".../rest/getCoverArt?...&id=<id>&size=<n>")
// or the page's own ("art://localhost/<id>?size=<n>"), the file:// address of that cover in the art
// cache folder: the file
// "<id>_<n>" when it is there, else the page's own thumbnail size
// "<id>_300". nullopt for any other address, an id the cache cannot hold,
// or a cover not in the cache. Reads nothing but the files' metadata.
std::optional<std::string> cached_cover_file_url(std::string_view art_url,
                                                 const std::filesystem::path& art_folder);

// file:// followed by the absolute path, percent-encoded where needed.
std::string file_url(const std::filesystem::path& path);

} // namespace lumisong
