/*
 * Maps a request path to an entry of the embedded table and a file's extension to its content
 * type. Lookups compare whole strings, so a path such as "/../x" is just a key that matches
 * nothing. Returned pointers refer into the caller's table.
 */
#include "app/page_assets.h"

#include "net/url.h"

#include <string>

namespace lumisong {

const EmbeddedFile* find_embedded_file(EmbeddedFiles table, std::string_view path) {
    for (const auto& file : table) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

const EmbeddedFile* find_page_asset(EmbeddedFiles table, std::string_view request_path) {
    if (request_path.ends_with("/"))
        request_path.remove_suffix(1);
    // Decoding comes after the slash is dropped, so a final "%2F" stays as a slash: "/logo.svg%2F"
    // looks up "/logo.svg/". The string must outlive `rest`, which views it.
    std::string decoded = net::percent_decode(request_path);
    std::string_view rest = decoded;
    if (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    // The slash is put back so that "about" and "/about" find the same entry.
    std::string path = "/";
    path.append(rest.empty() ? std::string_view("index.html") : rest);
    if (const auto* file = find_embedded_file(table, path))
        return file;
    if (const auto* file = find_embedded_file(table, path + ".html"))
        return file;
    return find_embedded_file(table, "/index.html");
}

std::string_view page_content_type(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // Matching is case-sensitive and includes the dot, so ".mjs" is not taken for ".js".
    for (const auto& type : types) {
        if (path.ends_with(type.extension))
            return type.content_type;
    }
    return "application/octet-stream";
}

} // namespace lumisong
