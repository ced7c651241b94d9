/*
 * Runs looks_like_image over a table of byte strings and checks the yes or no for each. Rows with
 * accepted signatures stand beside near misses, such as a PNG signature cut short, a RIFF file of
 * another kind and an ftyp box with a video brand. Error replies and pages in text form are there
 * because a server can send them in place of a cover.
 */
#include "art/art_image.h"

#include <string>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::string_literals;

struct ImageCase {
    const char* name;
    // Holds zero bytes in many rows, so those literals carry the s suffix; without it the string
    // would end at the first \0.
    std::string bytes;
    bool image;
};

TEST(ArtImage, LeadingBytesDecide) {
    // The ftyp rows split their literal after the hex escape, because \x20 followed directly by
    // the f would be read as one longer escape.
    const ImageCase cases[] = {
        {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, true},
        {"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF"s, true},
        {"gif89a", "GIF89a\x01\0\x01\0"s, true},
        {"gif87a", "GIF87a\x01\0\x01\0"s, true},
        {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, true},
        {"bmp", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0"s, true},
        {"avif",
         "\0\0\0\x20"
         "ftypavif\0\0\0\0"s,
         true},
        {"heic",
         "\0\0\0\x18"
         "ftypheic\0\0\0\0"s,
         true},
        {"jpeg xl codestream", "\xff\x0a\xfa\x1f"s, true},
        {"jpeg xl container", "\0\0\0\x0cJXL \r\n\x87\n"s, true},
        {"empty", "", false},
        {"subsonic error envelope",
         R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":70,"message":"Artwork not found"}}})",
         false},
        {"html page", "<!doctype html><title>Login</title>", false},
        {"xml error", "<?xml version=\"1.0\"?><subsonic-response status=\"failed\"/>", false},
        {"plain text", "Artwork not found", false},
        {"png cut short", "\x89PNG"s, false},
        {"riff but not webp", "RIFF\x24\0\0\0WAVEfmt "s, false},
        {"text starting with BM", "BMW service manual, page 1 of 300", false},
        {"mp4 video",
         "\0\0\0\x20"
         "ftypisom\0\0\0\0"s,
         false},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looks_like_image(c.bytes), c.image);
    }
}

} // namespace
} // namespace lumisong
