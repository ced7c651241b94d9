/*
 * Runs cover addresses against a temporary art folder and compares the answer with the expected
 * cached file, or with nullopt. The folder holds usable covers at two sizes next to entries that
 * must be refused: an empty file, a symbolic link and a directory.
 */
#include "media/cover_file.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

TEST(CoverFile, OnlyCachedCoversOfServerAddressesBecomeFiles) {
    testing::TempDir art{"lumisong-art"};
    // Each stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the lookups.
    std::ofstream(art / "al-1_512") << "x";
    std::ofstream(art / "al-2_300") << "x";
    std::ofstream(art / "al-3_512") << "";
    std::ofstream(art / "outside_512") << "x";
    // The link's target is a regular file with content, so a refusal has to come from its being a
    // link.
    std::filesystem::create_symlink(art / "outside_512", art / "linked_512");
    std::filesystem::create_directory(art / "folder_512");
    // These pairs stand before id in the query, so the lookup has to pass over them.
    const std::string q = "u=demo&t=0123abcd&s=salt12&v=1.16.1&c=Lumisong&f=json";
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"cached at that size", "https://h/rest/getCoverArt?" + q + "&id=al-1&size=512",
         art / "al-1_512"},
        {"under a path prefix", "http://h:4533/music/rest/getCoverArt?" + q + "&id=al-1&size=512",
         art / "al-1_512"},
        {"the .view form", "http://h/rest/getCoverArt.view?id=al-1&size=512", art / "al-1_512"},
        {"thumbnail size instead", "https://h/rest/getCoverArt?" + q + "&id=al-2&size=512",
         art / "al-2_300"},
        {"no size means 300", "https://h/rest/getCoverArt?id=al-2", art / "al-2_300"},
        {"the page's art address", "art://localhost/al-1?size=512", art / "al-1_512"},
        {"the page's art address, default size", "art://localhost/al-2", art / "al-2_300"},
        {"an art address leaving the folder", "art://localhost/..%2Foutside?size=512",
         std::nullopt},
        {"an art address with a folder", "art://localhost/x/al-1?size=512", std::nullopt},
        {"not cached", "https://h/rest/getCoverArt?id=al-9&size=512", std::nullopt},
        {"empty file", "https://h/rest/getCoverArt?id=al-3&size=512", std::nullopt},
        {"a link is not a cache file", "https://h/rest/getCoverArt?id=linked&size=512",
         std::nullopt},
        {"a folder is not a cache file", "https://h/rest/getCoverArt?id=folder&size=512",
         std::nullopt},
        {"id leaving the folder", "https://h/rest/getCoverArt?id=..%2Foutside&size=512",
         std::nullopt},
        {"id with a slash", "https://h/rest/getCoverArt?id=a/b&size=512", std::nullopt},
        {"bad size", "https://h/rest/getCoverArt?id=al-1&size=big", std::nullopt},
        {"another endpoint", "https://h/rest/stream?id=al-1&size=512", std::nullopt},
        {"not a server address", "file:///etc/passwd?id=al-1&size=512", std::nullopt},
        {"not an address", "al-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = cached_cover_file_url(c.url, art.path());
        // The expected path goes through file_url too, so the table tests which file is chosen;
        // the encoding has its own test below.
        if (c.expected)
            EXPECT_EQ(url, file_url(*c.expected));
        else
            EXPECT_EQ(url, std::nullopt);
    }
}

TEST(CoverFile, FileAddressesAreEncoded) {
    // A space becomes %20 and the percent sign itself %25; slashes, hyphen and underscore stay as
    // they are.
    EXPECT_EQ(file_url("/home/a b/c%d/al-1_512"), "file:///home/a%20b/c%25d/al-1_512");
}

} // namespace
} // namespace lumisong
