/*
 * Checks path lookup and content types against small hand-made tables. The lookup cases cover each
 * fallback in turn: the exact path, the path with ".html", then the document.
 */
#include "app/page_assets.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// Only "/about.html" lacks a test path spelled in full, so reaching it proves the ".html" retry.
// The bytes are short markers, as the tests compare paths.
const EmbeddedFile kTable[] = {
    {"/index.html", "<doc>"},
    {"/assets/index-1a.js", "js"},
    {"/logo.svg", "svg"},
    {"/about.html", "about"},
};

// For "/logo%2" the incomplete escape survives decoding, neither "/logo%2" nor "/logo%2.html" is
// in the table, and the document answers. An unknown script gets the document too, not a null.
TEST(PageAssets, RequestPathsFollowTheServingRules) {
    struct Case {
        const char* name;
        const char* path;
        const char* expected; // the file's path
    } cases[] = {
        {"root", "/", "/index.html"},
        {"empty", "", "/index.html"},
        {"document", "/index.html", "/index.html"},
        {"script", "/assets/index-1a.js", "/assets/index-1a.js"},
        {"one trailing slash dropped", "/logo.svg/", "/logo.svg"},
        {"escapes decoded", "/logo%2Esvg", "/logo.svg"},
        {"html retried", "/about", "/about.html"},
        {"unknown path answers the document", "/albums/42", "/index.html"},
        {"missing asset answers the document", "/assets/missing.js", "/index.html"},
        {"no traversal outside the table", "/../index.html", "/index.html"},
        {"broken escape kept", "/logo%2", "/index.html"},
        {"case-sensitive", "/LOGO.svg", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* file = find_page_asset(kTable, c.path);
        // Stops here on null, because the next line dereferences the pointer.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->path, c.expected);
    }
}

// Without "/index.html" the last fallback has nothing to return, yet exact matches keep working.
TEST(PageAssets, NoDocumentNoAnswer) {
    const EmbeddedFile table[] = {{"/logo.svg", "svg"}};
    EXPECT_EQ(find_page_asset(table, "/"), nullptr);
    EXPECT_NE(find_page_asset(table, "/logo.svg"), nullptr);
}

TEST(PageAssets, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/a.js", "text/javascript; charset=utf-8"},
        {"/assets/a.css", "text/css; charset=utf-8"},
        {"/logo.svg", "image/svg+xml"},
        {"/x.png", "image/png"},
        {"/noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(page_content_type(c.path), c.type);
    }
}

} // namespace
} // namespace lumisong
