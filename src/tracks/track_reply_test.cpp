/*
 * Checks the reply rules through tables of inputs and expected results, one test each for media
 * types, first bytes and the reasons drawn from JSON bodies. Each table loop names its row in the
 * trace, so one failing row is identified and the rest still run. The functions under test keep no
 * state, so the order of rows and tests does not matter.
 */
#include "tracks/track_reply.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

TEST(TrackReply, ContentTypesThatMayCarryATrack) {
    struct Case {
        const char* type;
        bool track;
        const char* shown;
    } cases[] = {
        {"audio/mpeg", true, "audio/mpeg"},
        {"Audio/FLAC; charset=binary", true, "audio/flac"},
        {"application/octet-stream", true, "application/octet-stream"},
        {"", true, ""},
        {"application/json", false, "application/json"},
        {"application/json; charset=utf-8", false, "application/json"},
        {"text/html", false, "text/html"},
        {"text/xml", false, "text/xml"},
        {"text/plain", false, "text/plain"},
        {"audio", false, "audio"},
        {"text/html\r\nX: y", false, "text/html??x: y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(track_content_type(c.type), c.track);
        EXPECT_EQ(shown_media_type(c.type), c.shown);
    }
    for (const char* json : {"application/json", "Application/JSON; charset=utf-8", "text/json",
                             "application/problem+json"})
        EXPECT_TRUE(json_content_type(json)) << json;
    // "application/jsonp" guards against matching by prefix, and the empty type shows that a
    // missing Content-Type counts as a possible track but not as JSON.
    for (const char* other : {"", "audio/mpeg", "text/html", "+json", "application/jsonp"})
        EXPECT_FALSE(json_content_type(other)) << other;
    EXPECT_EQ(shown_media_type(std::string(200, 'a')).size(), 64u);
}

TEST(TrackReply, FirstBytes) {
    struct Case {
        const char* name;
        // Rows holding a zero byte pass an explicit length, since a plain literal would end at the
        // first zero. The mp4 literal is split before "ftyp" because the "f" would otherwise be
        // read as another digit of the \x20 escape.
        std::string bytes;
        BodyStart start;
    } cases[] = {
        {"nothing", "", BodyStart::Unknown},
        {"blank", " \r\n\t", BodyStart::Unknown},
        {"mark so far", "\xef\xbb", BodyStart::Unknown},
        {"mark and blank", "\xef\xbb\xbf ", BodyStart::Unknown},
        {"envelope", "{\"subsonic-response\":{}}", BodyStart::Json},
        {"blank then envelope", "\n  {", BodyStart::Json},
        {"marked envelope", "\xef\xbb\xbf{", BodyStart::Json},
        {"array", "[1]", BodyStart::Json},
        {"html", "<!DOCTYPE html>", BodyStart::Markup},
        {"xml", "\n<?xml version", BodyStart::Markup},
        {"id3", "ID3\x04", BodyStart::Audio},
        {"mpeg frame", "\xff\xfb\x90", BodyStart::Audio},
        {"flac", "fLaC", BodyStart::Audio},
        {"mp4",
         std::string("\0\0\0\x20"
                     "ftyp",
                     8),
         BodyStart::Audio},
        {"wav", "RIFF", BodyStart::Audio},
        {"not a mark", std::string("\xef\xbb\x00", 3), BodyStart::Audio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // body_start takes a span of unsigned bytes, which a std::string of char does not convert
        // to, hence the copy.
        std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(body_start(bytes), c.start);
    }
}

// The reason depends on what the envelope says, not on its being one: a failed status without a
// message still yields a server error, while an ok envelope gets the same text as unrelated or
// broken JSON.
TEST(TrackReply, JsonReasons) {
    struct Case {
        const char* name;
        // In the raw string, "a\nb" holds a JSON escape. It becomes a real line break only when
        // the envelope is read, and printable then shows it as "?".
        const char* body;
        const char* reason;
    } cases[] = {
        {"error envelope",
         R"({"subsonic-response":{"status":"failed","error":{"code":70,"message":"Song not found"}}})",
         "server error: Song not found"},
        {"no message", R"({"subsonic-response":{"status":"failed"}})",
         "server error: unknown server error"},
        {"message on two lines",
         R"({"subsonic-response":{"status":"failed","error":{"message":"a\nb"}}})",
         "server error: a?b"},
        {"ok envelope", R"({"subsonic-response":{"status":"ok"}})",
         "reply is not audio: JSON body"},
        {"not an envelope", R"({"a":1})", "reply is not audio: JSON body"},
        {"cut off", R"({"subsonic-resp)", "reply is not audio: JSON body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_reply_reason(c.body), c.reason);
    }
}

} // namespace
} // namespace lumisong
