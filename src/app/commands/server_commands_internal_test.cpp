/*
 * Checks the list and text helpers directly, with no server or client involved. The table for
 * repeats runs both removal helpers over copies of one input and turns the results back into ids
 * to compare them. Further tests pin how folder lists become targets and query pairs, and how
 * artist names become sort keys.
 */
#include "app/commands/server_commands_internal.h"

#include <gtest/gtest.h>

namespace lumisong::server_commands {
namespace {

struct Item {
    std::string id;
    int n = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

// Numbers the items by position, so that entries with equal ids can still be told apart: "x", "x"
// gives {x, 0} and {x, 1}.
std::vector<Item> items(std::initializer_list<const char*> ids) {
    std::vector<Item> out;
    int n = 0;
    for (const char* id : ids)
        out.push_back({id, n++});
    return out;
}

std::vector<std::string> ids_of(const std::vector<Item>& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.id);
    return out;
}

TEST(Merging, RepeatRemoval) {
    struct Case {
        const char* name;
        std::vector<Item> input;
        std::vector<std::string> neighbours;    // dedup_by_id
        std::vector<std::string> first_of_each; // drop_repeated_ids
    } cases[] = {
        {"empty", {}, {}, {}},
        {"one", items({"x"}), {"x"}, {"x"}},
        {"a run", items({"x", "x", "x"}), {"x"}, {"x"}},
        {"apart", items({"x", "y", "x", "z"}), {"x", "y", "x", "z"}, {"x", "y", "z"}},
        {"together", items({"y", "x", "x", "z"}), {"y", "x", "z"}, {"y", "x", "z"}},
        {"ids are compared byte for byte", items({"a", "A", "a"}), {"a", "A", "a"}, {"a", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both helpers edit the list in place, so each gets its own copy and c.input stays intact
        // for the check of the first entry.
        auto neighbours = c.input;
        dedup_by_id(neighbours);
        EXPECT_EQ(ids_of(neighbours), c.neighbours);
        auto first = c.input;
        drop_repeated_ids(first);
        EXPECT_EQ(ids_of(first), c.first_of_each);
        // The entry kept is the first one.
        if (!first.empty()) {
            // Compares `n` as well as the id: of the run x, x, x the survivor must be number 0,
            // not 1 or 2.
            EXPECT_EQ(first.front(), c.input.front());
        }
    }
}

TEST(Merging, FolderTargets) {
    using Targets = std::vector<FolderTarget>;
    EXPECT_EQ(folder_targets(std::nullopt), Targets{FolderTarget{}});
    EXPECT_EQ(folder_targets(std::vector<std::uint32_t>{}), Targets{FolderTarget{}});
    // Id 0 is a folder like any other, not a sign for the whole library.
    EXPECT_EQ(folder_targets(std::vector<std::uint32_t>{0}), Targets{0u});
    EXPECT_EQ(folder_targets(std::vector<std::uint32_t>{3, 1, 3}), (Targets{3u, 1u, 3u}));
    EXPECT_EQ(with_folder({{"a", "1"}}, 4294967295u),
              (QueryPairs{{"a", "1"}, {"musicFolderId", "4294967295"}}));
    EXPECT_EQ(with_folder({{"a", "1"}}, std::nullopt), (QueryPairs{{"a", "1"}}));
}

TEST(Merging, ArtistSortKeyIsTheFullLowerCase) {
    // Keys are compared as UTF-8 bytes, so İ must give i followed by the combining dot U+0307, not
    // a bare i. Sigma becomes ς only at the end of a word with a letter before it; alone it
    // becomes σ.
    struct Case {
        const char* name;
        const char* input;
        const char* key;
    } cases[] = {
        {"ASCII", "ZZ Top", "zz top"},
        {"accents stay", "ÉLAN", "élan"},
        {"no Turkish tailoring", "IRMAK", "irmak"},
        {"one letter to two", "İa", "i\u0307a"},
        {"final sigma", "ΑΣ", "ας"},
        {"sigma inside a word", "ΣΑ", "σα"},
        {"sigma alone", "Σ", "σ"},
        {"title-case digraph", "ǅemal", "ǆemal"},
        {"blanks and punctuation stay", "The B-52's", "the b-52's"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(artist_sort_key(c.input), c.key);
    }
}

} // namespace
} // namespace lumisong::server_commands
