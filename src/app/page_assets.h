#pragma once

// The page and the application icons, built into the executable. The build
// generates the tables from the page build's output folder and from icons/;
// the executable's main() hands them to start-up.

#include <span>
#include <string_view>

namespace lumisong {

// One embedded file. Both views point into static storage that lives as long
// as the process.
struct EmbeddedFile {
    std::string_view path; // "/index.html", "/assets/index-3f2a.js"; icons: "32x32.png"
    std::string_view bytes;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// What start-up needs from the build.
struct AppResources {
    EmbeddedFiles page;
    EmbeddedFiles icons;
};

// Defined by the generated sources (library lumisong_page).
EmbeddedFiles embedded_page_assets();
EmbeddedFiles embedded_app_icons();

// The file of `table` with exactly this path, or null.
const EmbeddedFile* find_embedded_file(EmbeddedFiles table, std::string_view path);

// The page file that answers a request path of the app's own scheme: drop one
// trailing "/", decode percent-escapes, an empty path means "/index.html";
// when the path is not in the table try it with ".html" appended, and when
// that fails too answer "/index.html" (the page routes by itself). Null only
// when the table has no "/index.html". Never touches the file system.
const EmbeddedFile* find_page_asset(EmbeddedFiles table, std::string_view request_path);

// The content type of a page file, from its extension; scripts must be
// text/javascript or the web view refuses to run a module.
std::string_view page_content_type(std::string_view path);

} // namespace lumisong
