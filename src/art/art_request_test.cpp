/*
 * Pins down how an address becomes a cover id and a size, and which ids pass the check. The first
 * test runs read_art_request on whole addresses and compares both parts; the second calls
 * valid_cover_id directly. They belong together because parsing lets through ids that the check
 * refuses: al%2D12, a/b and the empty id come out of the first unchanged and are turned away in
 * the second.
 */
#include "art/art_request.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

struct RequestCase {
    const char* name;
    std::string_view uri;
    std::string_view id;
    std::uint32_t size;
};

TEST(ArtRequest, IdFromPathSizeFromQuery) {
    // A size that cannot be read gives 300 and does not fail the request, so those rows expect the
    // same as the one without a query. 4294967295 is kept, while 4294967296 passes the limit on
    // its last digit and falls back. Zero is a readable size and stays 0.
    const RequestCase cases[] = {
        {"no query", "art://localhost/al-12", "al-12", 300},
        {"size", "art://localhost/al-12?size=64", "al-12", 64},
        {"plus sign", "art://localhost/al-12?size=+64", "al-12", 64},
        {"leading zero", "art://localhost/al-12?size=064", "al-12", 64},
        {"zero", "art://localhost/al-12?size=0", "al-12", 0},
        {"largest u32", "art://localhost/al-12?size=4294967295", "al-12", 4294967295u},
        {"above u32", "art://localhost/al-12?size=4294967296", "al-12", 300},
        {"far above u32", "art://localhost/al-12?size=99999999999999999999999", "al-12", 300},
        {"negative", "art://localhost/al-12?size=-1", "al-12", 300},
        {"nothing after", "art://localhost/al-12?size=", "al-12", 300},
        {"only plus", "art://localhost/al-12?size=+", "al-12", 300},
        {"two plus signs", "art://localhost/al-12?size=++64", "al-12", 300},
        {"blank", "art://localhost/al-12?size= 64", "al-12", 300},
        {"second pair", "art://localhost/al-12?size=64&x=1", "al-12", 300},
        {"not first", "art://localhost/al-12?x=1&size=64", "al-12", 300},
        {"other case", "art://localhost/al-12?Size=64", "al-12", 300},
        {"empty query", "art://localhost/al-12?", "al-12", 300},
        {"fragment dropped", "art://localhost/al-12?size=64#top", "al-12", 64},
        {"two slashes", "art://localhost//al-12?size=64", "al-12", 64},
        {"no host", "art:///al-12", "al-12", 300},
        {"opaque", "art:al-12?size=64", "al-12", 64},
        {"path and query alone", "/al-12?size=64", "al-12", 64},
        {"kept encoded", "art://localhost/al%2D12", "al%2D12", 300},
        {"inner slash kept", "art://localhost/a/b", "a/b", 300},
        {"empty path", "art://localhost", "", 300},
        {"root only", "art://localhost/?size=64", "", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = read_art_request(c.uri);
        EXPECT_EQ(request.id, c.id);
        EXPECT_EQ(request.size, c.size);
    }
}

TEST(ArtRequest, IdCheck) {
    for (std::string_view id : {"al-12", "A", "z_9-", "0123456789", "ABCxyz_-"})
        EXPECT_TRUE(valid_cover_id(id)) << id;
    using namespace std::string_view_literals;
    // The last entry needs its sv suffix: without it the view would end at the zero byte and the
    // test would pass the valid id al. The two bytes \xc3\xa9 lie outside the ASCII ranges whether
    // char is signed or not.
    const std::string_view bad[] = {"",      "al.12",    "a/b",  "..",   "al%2D12", "al 12",
                                    "al+12", "\xc3\xa9", "al\n", "al:1", "al\\1",   "al\0x"sv};
    for (std::string_view id : bad)
        EXPECT_FALSE(valid_cover_id(id)) << id;
}

} // namespace
} // namespace lumisong
