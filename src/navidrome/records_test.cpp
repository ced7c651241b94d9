// The reading and writing rules of the library records, one table of cases
// run on the parsed value: each case reads its input as one record type and
// expects either the written JSON text or "error: " and the reader's text.

#include "base/json_write.h"
#include "navidrome/album.h"
#include "navidrome/artist.h"
#include "navidrome/genre.h"
#include "navidrome/music_folder.h"
#include "navidrome/payload_wrappers.h"
#include "navidrome/playlist.h"
#include "navidrome/search_result.h"
#include "navidrome/share.h"
#include "navidrome/song.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using Decode = std::string (*)(const json::Value&);

// Runs the reader for T and, if it succeeds, the writer, so one string checks both directions:
// {"title":"Intro","id":"s1"} comes back with the keys in the record's own order and null for each
// field not given. A failed read gives "error: " and the reader's text, which can't be mistaken
// for JSON.
template <class T> std::string written(const json::Value& value) {
    auto record = json::read<T>(value);
    return record ? json::to_json_text(*record) : "error: " + record.error().text;
}

// Recovers the wrapper class from a pointer to its list member: &Folders::music_folder gives
// Folders. Declared without a body, so a template argument of another shape is a compile error.
template <class> struct WrapperOf;
template <class W, class L> struct WrapperOf<L W::*> { using Type = W; };

// Reads a payload wrapper and writes its list.
template <auto List> std::string list_of(const json::Value& value) {
    using Wrapper = typename WrapperOf<decltype(List)>::Type;
    auto wrapper = json::read<Wrapper>(value);
    return wrapper ? json::to_json_text((*wrapper).*List) : "error: " + wrapper.error().text;
}

// Shares are never written: show their urls.
std::string share_urls(const json::Value& value) {
    // Reads a bare array of shares, without the payload wrapper, so its cases test the Share
    // reader and the list around it. One share that can't be read fails the whole list, and no url
    // is returned.
    auto shares = json::read<std::vector<Share>>(value);
    if (!shares)
        return "error: " + shares.error().text;
    std::vector<std::string> urls;
    for (const auto& share : *shares)
        urls.push_back(share.url);
    return json::to_json_text(urls);
}

// Gives the same urls, but from the payload object with its `share` key. The two helpers fail
// differently: null is answered with "expected struct Shares" here and with "expected a sequence"
// for a bare list.
std::string shares_payload(const json::Value& value) {
    auto shares = json::read<Shares>(value);
    if (!shares)
        return "error: " + shares.error().text;
    std::vector<std::string> urls;
    for (const auto& share : shares->share)
        urls.push_back(share.url);
    return json::to_json_text(urls);
}

std::string index_group(const json::Value& value) {
    auto group = json::read<Index>(value);
    return group ? json::to_json_text(group->artist) : "error: " + group.error().text;
}

// Writes the groups as an array of arrays, so that a case sees which artist is in which group and
// that an empty group is kept; one flat list would hide both.
std::string artist_groups(const json::Value& value) {
    auto artists = json::read<Artists>(value);
    if (!artists)
        return "error: " + artists.error().text;
    std::string out = "[";
    for (const auto& group : artists->index) {
        // Length 1 means that only the opening bracket is there, so no comma goes before the first
        // group. A group without artists still adds [], which takes the length past 1, so the next
        // group gets its comma: groups of one, no and one artist give [[..],[],[..]]. With no
        // group at all the result is [].
        if (out.size() > 1)
            out += ',';
        json::write_json(out, group.artist);
    }
    return out + "]";
}

// One case: its label, the function that turns the parsed input into text, the input and the exact
// text expected. The last two are std::string because many cases glue them together from the
// shared texts below.
struct Case {
    const char* name;
    Decode decode;
    std::string input;
    std::string expected;
};

// Runs the cases in order. EXPECT_EQ doesn't stop the loop, so one run reports each case that
// fails, and the trace gives its name.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input must be well-formed JSON, for it is parsed here, before the decoder under test
        // is called. The comparison is exact, down to key order and the lack of spaces.
        EXPECT_EQ(c.decode(json::Value::parse(c.input)), c.expected) << "input: " << c.input;
    }
}

// What written<Song> gives for a song with just id and title: the 16 fields in writing order, 14
// of them null. Many cases expect this text or a copy with one value changed, so a field added to
// Song must be added here too, at its place in that order.
const std::string song_s1 =
    R"({"id":"s1","title":"Intro","artist":null,"album":null,"albumId":null,"duration":null,)"
    R"("track":null,"coverArt":null,"bitRate":null,"suffix":null,"samplingRate":null,)"
    R"("bitDepth":null,"playCount":null,"created":null,"starred":null,"userRating":null})";

// The song_s1 text with one value put in place of a null.
std::string song_s1_with(const std::string& key, const std::string& value) {
    std::string text = song_s1;
    // The quotes and the colon are part of the pattern, so `album` can't hit `albumId`.
    std::string pattern = "\"" + key + "\":null";
    // The key must be one that song_s1 holds as null. For `id` or an unknown key, find returns
    // npos and replace throws std::out_of_range. The value goes in as JSON: ("duration", "245")
    // turns "duration":null into "duration":245, and a text has to bring its own quotes.
    text.replace(text.find(pattern), pattern.size(), "\"" + key + "\":" + value);
    return text;
}

// The reading side to match song_s1_with: ("userRating", "256") gives
// {"id":"s1","title":"Intro","userRating":256}. The value is put in unquoted, so a case can pass
// null, a number, an object or, with its own quotes, a string.
std::string song_s1_input(const std::string& key, const std::string& value) {
    return R"({"id":"s1","title":"Intro",")" + key + "\":" + value + "}";
}

// The rules of the plain record reader, shown on Song. In an object the values present are read in
// the order of their sorted keys and the first bad one is reported; only then does a missing
// required field count, and `id` is named when title is lacking as well. Null is a wrong type for
// id and title but means "not set" for the optional fields. Keys are matched with their case, and
// unknown keys are passed over whatever they hold.
TEST(Records, SongReading) {
    // The 16 fields and one more. Too many elements fail even when the extra one is null, and the
    // error then says "fewer elements in array", whereas too few elements name the record and its
    // size.
    const std::string seventeen = R"(["s1","Intro",null,null,null,null,null,null,null,null,null,)"
                                  R"(null,null,null,null,null,null])";
    // A number of the wrong kind is an invalid type: 245.0 and 1e2 count as floating point
    // although they are whole. An integer outside the field's range is an invalid value: 256 for a
    // u8, 4294967296 for a u32. 18446744073709551616, one past the u64 limit, parses to a floating
    // point number and so falls under the first rule. In the array form trailing optional fields
    // may be left out, and position decides the field: the sixth element, 245, is the duration. A
    // bad element is reported before a wrong length, as [7] shows.
    run({
        {"id and title only", &written<Song>, R"({"title":"Intro","id":"s1"})", song_s1},
        {"every field, foreign keys dropped", &written<Song>,
         R"({"id":"s1","title":"Intro","artist":"A","album":"B","albumId":"al1","duration":245,)"
         R"("track":3,"coverArt":"c1","bitRate":320,"suffix":"mp3","samplingRate":44100,)"
         R"("bitDepth":16,"playCount":7,"created":"2021","starred":"2022","userRating":5,)"
         R"("replayGain":{"trackGain":1.5},"genres":[{"name":"x"}],"x":null,"ID":5})",
         R"({"id":"s1","title":"Intro","artist":"A","album":"B","albumId":"al1","duration":245,)"
         R"("track":3,"coverArt":"c1","bitRate":320,"suffix":"mp3","samplingRate":44100,)"
         R"("bitDepth":16,"playCount":7,"created":"2021","starred":"2022","userRating":5})"},
        {"no title", &written<Song>, R"({"id":"s1"})", "error: missing field `title`"},
        {"neither id nor title", &written<Song>, R"({"artist":"A"})", "error: missing field `id`"},
        {"id under ID", &written<Song>, R"({"ID":"s1","title":"Intro"})",
         "error: missing field `id`"},
        {"id null", &written<Song>, R"({"id":null,"title":"Intro"})",
         "error: invalid type: null, expected a string"},
        {"id a number", &written<Song>, R"({"id":123,"title":"Intro"})",
         "error: invalid type: integer `123`, expected a string"},
        {"empty texts are values", &written<Song>, R"({"id":"","title":"","artist":""})",
         R"({"id":"","title":"","artist":"",)" + song_s1.substr(song_s1.find("\"album\""))},
        {"artist null", &written<Song>, song_s1_input("artist", "null"), song_s1},
        {"artist a number", &written<Song>, song_s1_input("artist", "12"),
         "error: invalid type: integer `12`, expected a string"},
        {"userRating 0", &written<Song>, song_s1_input("userRating", "0"),
         song_s1_with("userRating", "0")},
        {"userRating 255", &written<Song>, song_s1_input("userRating", "255"),
         song_s1_with("userRating", "255")},
        {"userRating 256", &written<Song>, song_s1_input("userRating", "256"),
         "error: invalid value: integer `256`, expected u8"},
        {"userRating -1", &written<Song>, song_s1_input("userRating", "-1"),
         "error: invalid value: integer `-1`, expected u8"},
        {"playCount at the u64 limit", &written<Song>,
         song_s1_input("playCount", "18446744073709551615"),
         song_s1_with("playCount", "18446744073709551615")},
        {"playCount beyond 64 bits", &written<Song>,
         song_s1_input("playCount", "18446744073709551616"),
         "error: invalid type: floating point `18446744073709551616.0`, expected u64"},
        {"duration at the u32 limit", &written<Song>, song_s1_input("duration", "4294967295"),
         song_s1_with("duration", "4294967295")},
        {"duration past the u32 limit", &written<Song>, song_s1_input("duration", "4294967296"),
         "error: invalid value: integer `4294967296`, expected u32"},
        {"duration with a fraction", &written<Song>, song_s1_input("duration", "245.0"),
         "error: invalid type: floating point `245.0`, expected u32"},
        {"duration with an exponent", &written<Song>, song_s1_input("duration", "1e2"),
         "error: invalid type: floating point `100.0`, expected u32"},
        {"bitRate as text", &written<Song>, song_s1_input("bitRate", R"("320")"),
         "error: invalid type: string \"320\", expected u32"},
        {"track a boolean", &written<Song>, song_s1_input("track", "true"),
         "error: invalid type: boolean `true`, expected u32"},
        {"samplingRate an object", &written<Song>, song_s1_input("samplingRate", "{}"),
         "error: invalid type: map, expected u32"},
        {"the key that sorts first is reported", &written<Song>,
         R"({"id":"s1","title":"Intro","duration":"x","bitRate":"y"})",
         "error: invalid type: string \"y\", expected u32"},
        {"a bad value beats a missing field", &written<Song>, R"({"id":"s1","duration":"x"})",
         "error: invalid type: string \"x\", expected u32"},
        {"a string", &written<Song>, R"("s1")",
         "error: invalid type: string \"s1\", expected struct Song"},
        {"null", &written<Song>, "null", "error: invalid type: null, expected struct Song"},
        {"a number", &written<Song>, "5", "error: invalid type: integer `5`, expected struct Song"},
        {"a boolean", &written<Song>, "false",
         "error: invalid type: boolean `false`, expected struct Song"},
        {"positional id and title", &written<Song>, R"(["s1","Intro"])", song_s1},
        {"positional with a later field", &written<Song>, R"(["s1","Intro",null,null,null,245])",
         song_s1_with("duration", "245")},
        {"positional one element", &written<Song>, R"(["s1"])",
         "error: invalid length 1, expected struct Song with 16 elements"},
        {"positional empty", &written<Song>, "[]",
         "error: invalid length 0, expected struct Song with 16 elements"},
        {"positional seventeen elements", &written<Song>, seventeen,
         "error: invalid length 17, expected fewer elements in array"},
        {"positional bad element", &written<Song>, R"(["s1",5])",
         "error: invalid type: integer `5`, expected a string"},
        {"positional bad element before the length", &written<Song>, R"([7])",
         "error: invalid type: integer `7`, expected a string"},
        {"list empty", &written<std::vector<Song>>, "[]", "[]"},
        {"list of two", &written<std::vector<Song>>,
         R"([{"id":"s1","title":"Intro"},["s1","Intro"]])", "[" + song_s1 + "," + song_s1 + "]"},
        {"list with null", &written<std::vector<Song>>, R"([{"id":"s1","title":"Intro"},null])",
         "error: invalid type: null, expected struct Song"},
        {"list with a string", &written<std::vector<Song>>, R"(["s1"])",
         "error: invalid type: string \"s1\", expected struct Song"},
        {"list with a song without id", &written<std::vector<Song>>,
         R"([{"id":"s1","title":"Intro"},{"title":"x"}])", "error: missing field `id`"},
        {"list null", &written<std::vector<Song>>, "null",
         "error: invalid type: null, expected a sequence"},
    });
}

TEST(Records, TextIsEscapedOnWriting) {
    Song song;
    song.id = "s\"1\\";
    song.title = "a\nb\t\x01\x1f\x7f é ☃ 𝄞";
    std::string text = json::to_json_text(song);
    // Only id and title are compared: the text is cut before the comma that leads to "artist", so
    // the null fields needn't be repeated here.
    EXPECT_EQ(text.substr(0, text.find(",\"artist\"")),
              "{\"id\":\"s\\\"1\\\\\",\"title\":\"a\\nb\\t\\u0001\\u001f\x7f é ☃ 𝄞\"");
    // What is written reads back as the same record.
    EXPECT_EQ(json::read<Song>(json::Value::parse(text)).value(), song);
}

// The Album counterpart of song_s1: id and name set, the other five fields null. Cases here and in
// the detail and search tests cut or extend it, and they rely on `year` being the last field and
// on the closing brace being the last character.
const std::string album_a1 = R"({"id":"a1","name":"Blue","artist":null,"coverArt":null,)"
                             R"("songCount":null,"duration":null,"year":null})";

// Album and Artist follow the same rules as Song. What differs is `year`, a signed i32 where the
// counts and the duration are u32: -44 is a valid year while a duration of -1 is an invalid value,
// and a year fails just outside -2147483648 to 2147483647.
TEST(Records, AlbumAndArtistReading) {
    const std::string artist_r1 =
        R"({"id":"r1","name":"Ray","coverArt":null,"albumCount":null,"artistImageUrl":null})";
    // album_a1 without its closing brace, for the negative year. There rfind("null") finds the
    // last null, the one of `year`, and the text up to it plus -44} ends in
    // "duration":null,"year":-44}.
    const std::string album_a1_open = album_a1.substr(0, album_a1.size() - 1);
    // Positions follow the writing order: ["r1","Ray",null,2] puts 2 in albumCount, the fourth
    // artist field. Both records need their first two elements, so one element is a wrong length,
    // and so is one more than there are fields: eight for Album, six for Artist.
    run({
        {"album id and name", &written<Album>, R"({"name":"Blue","id":"a1"})", album_a1},
        {"album foreign keys dropped", &written<Album>,
         R"({"id":"a1","name":"Blue","artist":"X","coverArt":"c","songCount":9,"duration":100,)"
         R"("year":1999,"genre":"Jazz","artistId":"r1","song":[1],"isDir":true})",
         R"({"id":"a1","name":"Blue","artist":"X","coverArt":"c","songCount":9,"duration":100,)"
         R"("year":1999})"},
        {"album ID in capitals", &written<Album>, R"({"ID":"a1","name":"Blue"})",
         "error: missing field `id`"},
        {"album neither", &written<Album>, "{}", "error: missing field `id`"},
        {"album no name", &written<Album>, R"({"id":"a1"})", "error: missing field `name`"},
        {"songCount at the limit", &written<Album>,
         R"({"id":"a1","name":"Blue","songCount":4294967295})",
         R"({"id":"a1","name":"Blue","artist":null,"coverArt":null,"songCount":4294967295,)"
         R"("duration":null,"year":null})"},
        {"songCount past the limit", &written<Album>,
         R"({"id":"a1","name":"Blue","songCount":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {"duration negative", &written<Album>, R"({"id":"a1","name":"Blue","duration":-1})",
         "error: invalid value: integer `-1`, expected u32"},
        {"songCount 3.0", &written<Album>, R"({"id":"a1","name":"Blue","songCount":3.0})",
         "error: invalid type: floating point `3.0`, expected u32"},
        {"songCount as text", &written<Album>, R"({"id":"a1","name":"Blue","songCount":"3"})",
         "error: invalid type: string \"3\", expected u32"},
        {"year negative", &written<Album>, R"({"id":"a1","name":"Blue","year":-44})",
         album_a1_open.substr(0, album_a1_open.rfind("null")) + "-44}"},
        {"year past i32", &written<Album>, R"({"id":"a1","name":"Blue","year":2147483648})",
         "error: invalid value: integer `2147483648`, expected i32"},
        {"year below i32", &written<Album>, R"({"id":"a1","name":"Blue","year":-2147483649})",
         "error: invalid value: integer `-2147483649`, expected i32"},
        {"artist null", &written<Album>, R"({"id":"a1","name":"Blue","artist":null})", album_a1},
        {"artist a number", &written<Album>, R"({"id":"a1","name":"Blue","artist":12})",
         "error: invalid type: integer `12`, expected a string"},
        {"duration sorts before year", &written<Album>,
         R"({"id":"a1","name":"Blue","year":"y","duration":"d"})",
         "error: invalid type: string \"d\", expected u32"},
        {"album a string", &written<Album>, R"("a1")",
         "error: invalid type: string \"a1\", expected struct Album"},
        {"album positional", &written<Album>, R"(["a1","Blue"])", album_a1},
        {"album positional one", &written<Album>, R"(["a1"])",
         "error: invalid length 1, expected struct Album with 7 elements"},
        {"album positional eight", &written<Album>,
         R"(["a1","Blue",null,null,null,null,null,null])",
         "error: invalid length 8, expected fewer elements in array"},
        {"albums with a bad one", &written<std::vector<Album>>,
         R"([{"id":"a1","name":"Blue"},{"id":"a2","name":"Red","artist":12}])",
         "error: invalid type: integer `12`, expected a string"},

        {"artist id and name", &written<Artist>, R"({"id":"r1","name":"Ray"})", artist_r1},
        {"artist every field", &written<Artist>,
         R"({"id":"r1","name":"Ray","coverArt":"ar-r1","albumCount":2,)"
         R"("artistImageUrl":"https://x/y.jpg","starred":"2020","userRating":5})",
         R"({"id":"r1","name":"Ray","coverArt":"ar-r1","albumCount":2,)"
         R"("artistImageUrl":"https://x/y.jpg"})"},
        {"artist no name", &written<Artist>, R"({"id":"r1"})", "error: missing field `name`"},
        {"artist null", &written<Artist>, "null",
         "error: invalid type: null, expected struct Artist"},
        {"artist positional", &written<Artist>, R"(["r1","Ray",null,2])",
         R"({"id":"r1","name":"Ray","coverArt":null,"albumCount":2,"artistImageUrl":null})"},
        {"artist positional one", &written<Artist>, R"(["r1"])",
         "error: invalid length 1, expected struct Artist with 5 elements"},
        {"artist positional six", &written<Artist>, R"(["r1","Ray",null,null,null,null])",
         "error: invalid length 6, expected fewer elements in array"},
    });
}

// A detail record is a plain record with one list beside its keys in the same object. The list is
// read first, so an error in it hides errors in the record's own fields, even when its key stands
// last in the text. An absent list is empty, but null or a single object in its place is an error.
// The array form that the plain records accept is refused here, even when empty.
TEST(Records, DetailRecordsReadTheirListFirst) {
    // Lacks a title, so its error is "missing field `title`". Albums and playlists have no such
    // field, which shows that the song was what failed: the playlist case also lacks `name` and
    // still reports `title`.
    const std::string bad_song = R"({"id":"s9"})";
    // The expected texts append the list to the plain record: album_a1 loses its closing brace and
    // gets ,"song":[]} in its place. The list is thus written last even when the input has it
    // first, and as [] when the input has none.
    run({
        {"album without song", &written<AlbumDetail>, R"({"id":"a1","name":"Blue"})",
         album_a1.substr(0, album_a1.size() - 1) + R"(,"song":[]})"},
        {"album with songs, flat, list last", &written<AlbumDetail>,
         R"({"song":[{"id":"s1","title":"Intro"}],"name":"Blue","id":"a1","parent":"x"})",
         album_a1.substr(0, album_a1.size() - 1) + R"(,"song":[)" + song_s1 + "]}"},
        {"album song null", &written<AlbumDetail>, R"({"id":"a1","name":"Blue","song":null})",
         "error: invalid type: null, expected a sequence"},
        {"bad song beats bad year", &written<AlbumDetail>,
         R"({"id":"a1","name":"Blue","year":"x","song":[)" + bad_song + "]}",
         "error: missing field `title`"},
        {"bad song beats missing id", &written<AlbumDetail>, R"({"name":"Blue","song":[5]})",
         "error: invalid type: integer `5`, expected struct Song"},
        {"bad year alone", &written<AlbumDetail>, R"({"id":"a1","name":"Blue","year":"x"})",
         "error: invalid type: string \"x\", expected i32"},
        {"missing name", &written<AlbumDetail>, R"({"id":"a1","song":[]})",
         "error: missing field `name`"},
        {"album detail as an array", &written<AlbumDetail>, R"(["a1","Blue"])",
         "error: invalid type: sequence, expected struct AlbumDetail"},
        {"album detail null", &written<AlbumDetail>, "null",
         "error: invalid type: null, expected struct AlbumDetail"},

        {"artist without album", &written<ArtistDetail>, R"({"id":"r1","name":"Ray"})",
         R"({"id":"r1","name":"Ray","coverArt":null,"albumCount":null,"artistImageUrl":null,)"
         R"("album":[]})"},
        {"artist with albums", &written<ArtistDetail>,
         R"({"id":"r1","name":"Ray","album":[{"id":"a1","name":"Blue"}]})",
         R"({"id":"r1","name":"Ray","coverArt":null,"albumCount":null,"artistImageUrl":null,)"
         R"("album":[)" +
             album_a1 + "]}"},
        {"artist album one object", &written<ArtistDetail>,
         R"({"id":"r1","name":"Ray","album":{"id":"a1","name":"Blue"}})",
         "error: invalid type: map, expected a sequence"},
        {"artist detail as an array", &written<ArtistDetail>, "[]",
         "error: invalid type: sequence, expected struct ArtistDetail"},

        {"playlist without entry", &written<PlaylistDetail>, R"({"id":"p1","name":"Mix"})",
         R"({"id":"p1","name":"Mix","songCount":null,"duration":null,"coverArt":null,)"
         R"("owner":null,"entry":[]})"},
        {"playlist entries and foreign keys", &written<PlaylistDetail>,
         R"({"id":"p1","name":"Mix","public":true,"changed":"x","songCount":1,)"
         R"("entry":[["s1","Intro"]]})",
         R"({"id":"p1","name":"Mix","songCount":1,"duration":null,"coverArt":null,)"
         R"("owner":null,"entry":[)" +
             song_s1 + "]}"},
        {"playlist entry null", &written<PlaylistDetail>,
         R"({"id":"p1","name":"Mix","entry":null})",
         "error: invalid type: null, expected a sequence"},
        {"bad entry beats missing name", &written<PlaylistDetail>,
         R"({"id":"p1","entry":[)" + bad_song + "]}", "error: missing field `title`"},
        {"playlist detail as an array", &written<PlaylistDetail>, R"(["p1","Mix"])",
         "error: invalid type: sequence, expected struct PlaylistDetail"},
    });
}

// A search result has three lists and no required field, so unlike a song it can be read from {}
// and from [] alike. Each list may be absent, but null in its place is an error.
TEST(Records, SearchResultReading) {
    // Shows the writing order of the lists, which the array form uses too: in [[],[["a1","Blue"]]]
    // the second element is the album list, and the absent third leaves `song` empty.
    const std::string empty = R"({"artist":[],"album":[],"song":[]})";
    run({
        {"nothing matched", &written<SearchResult>, "{}", empty},
        {"positional empty", &written<SearchResult>, "[]", empty},
        {"each list", &written<SearchResult>,
         R"({"song":[["s1","Intro"]],"album":[["a1","Blue"]],"artist":[["r1","Ray"]],"x":1})",
         R"({"artist":[{"id":"r1","name":"Ray","coverArt":null,"albumCount":null,)"
         R"("artistImageUrl":null}],"album":[)" +
             album_a1 + "],\"song\":[" + song_s1 + "]}"},
        {"positional lists", &written<SearchResult>, R"([[],[["a1","Blue"]]])",
         R"({"artist":[],"album":[)" + album_a1 + R"(],"song":[]})"},
        {"positional four", &written<SearchResult>, "[[],[],[],[]]",
         "error: invalid length 4, expected fewer elements in array"},
        {"list null", &written<SearchResult>, R"({"artist":null})",
         "error: invalid type: null, expected a sequence"},
        {"album sorts before artist", &written<SearchResult>,
         R"({"artist":[{"id":"r1"}],"album":[{"id":"a1"}]})", "error: missing field `name`"},
        {"a string", &written<SearchResult>, R"("x")",
         "error: invalid type: string \"x\", expected struct SearchResult"},
    });
}

// The required fields of each record set the least its array form may hold: MusicFolder needs its
// id, Genre its value, Playlist its id and name, Share its url. So [3,"m"] is a folder with id 3
// and ["Rock",3] a genre of three songs. The folder id is a u32, unlike the string ids of songs,
// albums, artists and playlists, so "1" and 1.0 both fail.
TEST(Records, FolderGenrePlaylistShareReading) {
    // The six playlist fields in writing order. The foreign keys case gives `duration` before
    // `songCount` and gets them back in this order, without `entry`, which only PlaylistDetail
    // reads.
    const std::string playlist_p1 = R"({"id":"p1","name":"Mix","songCount":null,"duration":null,)"
                                    R"("coverArt":null,"owner":null})";
    // The share cases hold a list, so there is one more level of brackets: [[]] is a list of one
    // share with no elements, [["u",1]] one share with an element too many, and ["u"] a list whose
    // element is a string and not a share.
    run({
        {"folder id only", &written<MusicFolder>, R"({"id":1})", R"({"id":1,"name":null})"},
        {"folder id at the limit", &written<MusicFolder>, R"({"id":4294967295,"name":"m"})",
         R"({"id":4294967295,"name":"m"})"},
        {"folder id past the limit", &written<MusicFolder>, R"({"id":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {"folder id negative", &written<MusicFolder>, R"({"id":-1})",
         "error: invalid value: integer `-1`, expected u32"},
        {"folder id 1.0", &written<MusicFolder>, R"({"id":1.0})",
         "error: invalid type: floating point `1.0`, expected u32"},
        {"folder id as text", &written<std::vector<MusicFolder>>, R"([{"id":2},{"id":"1"}])",
         "error: invalid type: string \"1\", expected u32"},
        {"folder id null", &written<MusicFolder>, R"({"id":null})",
         "error: invalid type: null, expected u32"},
        {"folder without id", &written<MusicFolder>, R"({"name":"m"})",
         "error: missing field `id`"},
        {"folder positional", &written<MusicFolder>, R"([3,"m"])", R"({"id":3,"name":"m"})"},
        {"folder positional empty", &written<MusicFolder>, "[]",
         "error: invalid length 0, expected struct MusicFolder with 2 elements"},
        {"folder positional three", &written<MusicFolder>, R"([1,"m",2])",
         "error: invalid length 3, expected fewer elements in array"},
        {"folder a string", &written<MusicFolder>, R"("1")",
         "error: invalid type: string \"1\", expected struct MusicFolder"},

        {"genre empty value", &written<Genre>, R"({"value":""})",
         R"({"value":"","songCount":null,"albumCount":null})"},
        {"genre counts", &written<Genre>, R"({"albumCount":2,"songCount":null,"value":"Rock"})",
         R"({"value":"Rock","songCount":null,"albumCount":2})"},
        {"genre without value", &written<Genre>, R"({"songCount":1})",
         "error: missing field `value`"},
        {"genre positional", &written<Genre>, R"(["Rock",3])",
         R"({"value":"Rock","songCount":3,"albumCount":null})"},
        {"genre positional empty", &written<Genre>, "[]",
         "error: invalid length 0, expected struct Genre with 3 elements"},
        {"genre a number", &written<Genre>, "1",
         "error: invalid type: integer `1`, expected struct Genre"},

        {"playlist id and name", &written<Playlist>, R"({"id":"p1","name":"Mix"})", playlist_p1},
        {"playlist foreign keys dropped", &written<Playlist>,
         R"({"id":"p1","name":"Mix","owner":"me","coverArt":"pl-1","public":false,)"
         R"("created":"x","entry":[1],"duration":60,"songCount":2,"allowedUser":["a"]})",
         R"({"id":"p1","name":"Mix","songCount":2,"duration":60,"coverArt":"pl-1",)"
         R"("owner":"me"})"},
        {"playlist neither id nor name", &written<Playlist>, R"({"owner":"me"})",
         "error: missing field `id`"},
        {"playlist positional", &written<Playlist>, R"(["p1","Mix"])", playlist_p1},
        {"playlist positional one", &written<Playlist>, R"(["p1"])",
         "error: invalid length 1, expected struct Playlist with 6 elements"},
        {"playlist positional seven", &written<Playlist>,
         R"(["p1","Mix",null,null,null,null,null])",
         "error: invalid length 7, expected fewer elements in array"},
        {"playlist a boolean", &written<Playlist>, "true",
         "error: invalid type: boolean `true`, expected struct Playlist"},

        {"shares", &share_urls, R"([{"url":"http://h/s/1","id":"1"},["http://h/s/2"]])",
         R"(["http://h/s/1","http://h/s/2"])"},
        {"share without url fails the list", &share_urls, R"([{"url":"http://h/s/1"},{"id":"2"}])",
         "error: missing field `url`"},
        {"share positional empty", &share_urls, "[[]]",
         "error: invalid length 0, expected struct Share with 1 element"},
        {"share positional two", &share_urls, R"([["u",1]])",
         "error: invalid length 2, expected fewer elements in array"},
        {"share a string", &share_urls, R"(["u"])",
         "error: invalid type: string \"u\", expected struct Share"},
    });
}

// An object gives the value of its one known key as the list; an array of one element gives that
// element. So [[{"value":"Rock"},["Jazz"]]] is valid: the outer array is the wrapper, the inner
// one the list, and ["Jazz"] a genre in array form. A bare [{"value":"Rock"}] fails, because its
// one element is taken as the list and is a map. Keys passed over are not looked into, so
// malformed artists or albums beside `song` cause no error.
TEST(Records, PayloadWrappers) {
    const std::string rock = R"({"value":"Rock","songCount":null,"albumCount":null})";
    const std::string jazz = R"({"value":"Jazz","songCount":null,"albumCount":null})";
    // The artist groups case mixes the forms: the first group is an object whose artist is an
    // array, the second has a name but no artists and becomes [], and the third, [[["r2","Bo"]]],
    // is an array wrapper around a list of one artist. The group names and `ignoredArticles` don't
    // appear in the result.
    run({
        {"genres", &list_of<&Genres::genre>,
         R"({"genre":[{"value":"Rock"},{"value":"Jazz"}],"other":{"x":1}})",
         "[" + rock + "," + jazz + "]"},
        {"genre key null", &list_of<&Genres::genre>, R"({"genre":null})",
         "error: invalid type: null, expected a sequence"},
        {"genre key one object", &list_of<&Genres::genre>, R"({"genre":{"value":"Rock"}})",
         "error: invalid type: map, expected a sequence"},
        {"one bad genre fails the payload", &list_of<&Genres::genre>,
         R"({"genre":[{"value":"Rock"},{"value":5}]})",
         "error: invalid type: integer `5`, expected a string"},
        {"genre key in capitals is foreign", &list_of<&Genres::genre>,
         R"({"Genre":[{"value":"Rock"}]})", "[]"},
        {"wrapper array empty", &list_of<&Genres::genre>, "[]", "[]"},
        {"wrapper array of one list", &list_of<&Genres::genre>, R"([[{"value":"Rock"},["Jazz"]]])",
         "[" + rock + "," + jazz + "]"},
        {"wrapper array of two lists", &list_of<&Genres::genre>, "[[],[]]",
         "error: invalid length 2, expected fewer elements in array"},
        {"bare list of genres", &list_of<&Genres::genre>, R"([{"value":"Rock"}])",
         "error: invalid type: map, expected a sequence"},
        {"genres payload a string", &list_of<&Genres::genre>, R"("x")",
         "error: invalid type: string \"x\", expected struct List"},
        {"folders", &list_of<&Folders::music_folder>,
         R"({"musicFolder":[{"id":1,"name":"music"},{"id":0}]})",
         R"([{"id":1,"name":"music"},{"id":0,"name":null}])"},
        {"folders with a text id", &list_of<&Folders::music_folder>,
         R"({"musicFolder":[{"id":"1"}]})", "error: invalid type: string \"1\", expected u32"},
        {"artist index groups", &artist_groups,
         R"({"ignoredArticles":"The","index":[{"name":"A","artist":[["r1","Ray"]]},)"
         R"({"name":"B"},[[["r2","Bo"]]]]})",
         R"([[{"id":"r1","name":"Ray","coverArt":null,"albumCount":null,"artistImageUrl":null}],)"
         R"([],[{"id":"r2","name":"Bo","coverArt":null,"albumCount":null,"artistImageUrl":null}]])"},
        {"index group null", &artist_groups, R"({"index":[null]})",
         "error: invalid type: null, expected struct Index"},
        {"index group artist without name", &artist_groups,
         R"({"index":[{"artist":[{"id":"r1"}]}]})", "error: missing field `name`"},
        {"starred reads songs only", &list_of<&Starred::song>,
         R"({"artist":[{"bad":1}],"album":[5],"song":[["s1","Intro"]]})", "[" + song_s1 + "]"},
        {"result3 passes over artists and albums", &list_of<&Result3::song>,
         R"({"artist":null,"album":"x"})", "[]"},
        {"shares", &shares_payload, R"({"share":[{"url":"u1"},{"url":"u2"}]})", R"(["u1","u2"])"},
    });

    // Each wrapper: an empty object is an empty list, and a payload of null
    // names the wrapper.
    struct Wrapper {
        const char* name;
        Decode decode;
        // Kept apart from the name because several wrappers answer to "struct List". It serves the
        // number tried below as well as null.
        const char* expected_null;
    } wrappers[] = {
        {"AlbumList2", &list_of<&AlbumList2::album>, "struct List"},
        {"SongsByGenre", &list_of<&SongsByGenre::song>, "struct List"},
        {"Result3", &list_of<&Result3::song>, "struct Result3"},
        {"Similar", &list_of<&Similar::song>, "struct Similar"},
        {"Top", &list_of<&Top::song>, "struct Top"},
        {"Playlists", &list_of<&Playlists::playlist>, "struct List"},
        {"Artists", &artist_groups, "struct Artists"},
        {"Genres", &list_of<&Genres::genre>, "struct List"},
        {"Folders", &list_of<&Folders::music_folder>, "struct Folders"},
        {"Starred", &list_of<&Starred::song>, "struct Starred"},
        {"Shares", &shares_payload, "struct Shares"},
        {"Index", &index_group, "struct Index"},
    };
    // Each wrapper has a schema of its own, so the shared rules are checked on every one: two
    // payloads read as an empty list and two are type mismatches.
    for (const auto& wrapper : wrappers) {
        SCOPED_TRACE(wrapper.name);
        EXPECT_EQ(wrapper.decode(json::Value::parse("{}")), "[]");
        // Unlike a song or an album, a wrapper has no required field, so an array without elements
        // is not a wrong length.
        EXPECT_EQ(wrapper.decode(json::Value::parse("[]")), "[]");
        // Null as the payload names the wrapper, while null under its key says "expected a
        // sequence", as in the genre case above; the text tells the two apart.
        EXPECT_EQ(wrapper.decode(json::Value::parse("null")),
                  std::string("error: invalid type: null, expected ") + wrapper.expected_null);
        EXPECT_EQ(wrapper.decode(json::Value::parse("7")),
                  std::string("error: invalid type: integer `7`, expected ") +
                      wrapper.expected_null);
    }
}

} // namespace
} // namespace lumisong
