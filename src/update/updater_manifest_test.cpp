/*
 * Tests read_update_manifest against a running version fixed at 0.3.5 and the two platform names
 * of a Linux build. The cases cover the flat form, the version comparison, the choice of platform
 * entry and the error texts. Each result has two layers: the outer Result says whether the
 * manifest could be read, and the inner optional whether it holds a newer release. The tests
 * therefore check the outer layer before they look at the inner one.
 */
#include "update/updater_manifest.h"

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

// The order matters: the reader tries the names from first to last, so the longer, more specific
// one comes first.
const std::vector<std::string> names{"linux-x86_64-executable", "linux-x86_64"};

// Test bodies are read through here, so "newer" means above 0.3.5 throughout. value() throws if
// that literal ever stops parsing, which fails the test at once.
Result<std::optional<UpdateRelease>> read(const std::string& body) {
    return read_update_manifest(body, parse_semantic_version("0.3.5").value(), names);
}

TEST(UpdateManifest, ReadsAFlatRelease) {
    // The leading "v" is deliberate: the release compared below must carry "0.3.6" without it.
    auto release = read(R"({"version":"v0.3.6","notes":"Fixes","pub_date":"2026-06-01T12:00:00Z",)"
                        R"("url":"https://u/p","signature":"c2ln"})");
    ASSERT_TRUE(release.has_value()) << release.error().text;
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ(**release,
              (UpdateRelease{"0.3.6", "Fixes", "2026-06-01T12:00:00Z", "https://u/p", "c2ln"}));

    // Each piece is pasted between two members, so the null one brings its own comma. Absent and
    // null notes must both come out as "", while the absent pub_date stays nullopt.
    for (const char* notes : {"", R"("notes":null,)"}) {
        SCOPED_TRACE(notes);
        auto without =
            read(std::string(R"({"version":"0.3.6",)") + notes + R"("url":"u","signature":"s"})");
        ASSERT_TRUE(without.has_value() && without->has_value());
        EXPECT_EQ((*without)->notes, "");
        EXPECT_EQ((*without)->pub_date, std::nullopt);
    }
}

// The pairs sit around 0.3.5: build metadata does not raise a version, a pre-release ranks below
// its own release, yet 0.3.6-beta.1 is above 0.3.5. The 0.3.10 case would fail if the parts were
// compared as text, where "10" sorts before "5".
TEST(UpdateManifest, OnlyANewerVersionIsAnUpdate) {
    struct Case {
        const char* version;
        bool newer;
    } cases[] = {
        {"0.3.5", false},      {"0.3.5+build.7", false}, {"0.3.4", false},
        {"0.3.5-rc.1", false}, {"0.2.99", false},        {"0.3.6-beta.1", true},
        {"0.3.6", true},       {"0.3.10", true},         {"1.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto release =
            read(std::string(R"({"version":")") + c.version + R"(","url":"u","signature":"s"})");
        ASSERT_TRUE(release.has_value()) << release.error().text;
        EXPECT_EQ(release->has_value(), c.newer);
    }
}

// The manifest lists the long name last, so picking it shows that the caller's order decides and
// not the manifest's.
TEST(UpdateManifest, PicksThePlatformLongestNameFirst) {
    auto both = read(R"({"version":"0.3.6","platforms":{
        "windows-x86_64":{"url":"w","signature":"ws"},
        "linux-x86_64":{"url":"short","signature":"ss"},
        "linux-x86_64-executable":{"url":"long","signature":"ls"}}})");
    ASSERT_TRUE(both.has_value() && both->has_value());
    EXPECT_EQ((*both)->url, "long");
    EXPECT_EQ((*both)->signature, "ls");

    auto short_only = read(
        R"({"version":"0.3.6","platforms":{"linux-x86_64":{"url":"short","signature":"ss"}}})");
    ASSERT_TRUE(short_only.has_value() && short_only->has_value());
    EXPECT_EQ((*short_only)->url, "short");

    // An older release needs no package for this platform.
    auto older =
        read(R"({"version":"0.3.4","platforms":{"windows-x86_64":{"url":"w","signature":"ws"}}})");
    ASSERT_TRUE(older.has_value());
    EXPECT_FALSE(older->has_value());
}

// Compares whole error texts, so a change of wording in the reader or in the JSON helpers fails
// here. The cases about a platform's entry use 0.3.6 because an older version would return nullopt
// before the entry is looked up.
TEST(UpdateManifest, RefusesBadManifestsWithTheirReason) {
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    } cases[] = {
        {"not JSON", "<html>", "the update manifest is not valid JSON"},
        {"trailing bytes", R"({"version":"0.3.6"} x)", "the update manifest is not valid JSON"},
        {"not an object", "[]", "invalid type: sequence, expected an update manifest"},
        {"no version", R"({"url":"u","signature":"s"})", "missing field `version`"},
        {"version a number", R"({"version":36,"url":"u","signature":"s"})",
         "invalid type: integer `36`, expected a string"},
        {"version not semantic", R"({"version":"latest","url":"u","signature":"s"})",
         "invalid semantic version \"latest\""},
        {"notes a number", R"({"version":"0.3.6","notes":1,"url":"u","signature":"s"})",
         "invalid type: integer `1`, expected a string"},
        {"no url", R"({"version":"0.3.6","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"no signature", R"({"version":"0.3.6","url":"u"})",
         "the `signature` field was not set on the updater response"},
        {"no platform for us",
         R"({"version":"0.3.6","platforms":{"windows-x86_64":{"url":"w","signature":"s"}}})",
         "None of the fallback platforms `[\"linux-x86_64-executable\", \"linux-x86_64\"]` were "
         "found in the "
         "response `platforms` object"},
        {"platform without url",
         R"({"version":"0.3.6","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "missing field `url`"},
        {"platforms not a map", R"({"version":"0.3.6","platforms":[]})",
         "invalid type: sequence, expected a map of platforms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = read(c.body);
        // An ASSERT leaves the whole test, so the cases after a failing one do not run. It also
        // guards the next line, which needs an error to read.
        ASSERT_FALSE(release.has_value());
        EXPECT_EQ(release.error().text, c.error);
    }
}

} // namespace
} // namespace lumisong::platform
