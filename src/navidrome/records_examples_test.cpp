// Every record reader fed the reply examples of the OpenSubsonic API
// documentation, in both their Subsonic and OpenSubsonic forms: each reply's
// payload must read and be written back with exactly the record's keys.

#include "base/json_write.h"
#include "navidrome/album.h"
#include "navidrome/artist.h"
#include "navidrome/payload_wrappers.h"
#include "navidrome/playlist.h"
#include "navidrome/search_result.h"
#include "navidrome/song.h"
#include "navidrome/testdata/opensubsonic_examples.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using Decode = std::string (*)(const json::Value&);

// Reads the payload as T and returns its JSON text, or "error: " and the reader's text. With both
// outcomes in one string the table needs a single comparison, and a failed read shows its reason
// in the mismatch. JSON text can't begin with "error", so the two can't be confused.
template <class T> std::string written(const json::Value& payload) {
    auto record = json::read<T>(payload);
    return record ? json::to_json_text(*record) : "error: " + record.error().text;
}

// Finds the class a member pointer belongs to. The primary template is only declared, so using it
// with anything but a pointer to member doesn't compile.
template <class> struct WrapperOf;
// &Genres::genre has the type std::vector<Genre> Genres::*, which matches with W = Genres and L =
// std::vector<Genre>, so Type is Genres. This is why list_of needs no second template argument for
// the wrapper.
template <class W, class L> struct WrapperOf<L W::*> { using Type = W; };

// The wrapper's list, written.
template <auto List> std::string list_of(const json::Value& payload) {
    using Wrapper = typename WrapperOf<decltype(List)>::Type;
    // The whole wrapper is read, not just its list, so the lookup of the wrapper's key is tested
    // too; `List` then picks the member out of the result.
    auto wrapper = json::read<Wrapper>(payload);
    return wrapper ? json::to_json_text((*wrapper).*List) : "error: " + wrapper.error().text;
}

// Joins the artists of all groups into one list, in group order and in their order inside each
// group. The expected text is thus one flat array and says nothing about where a group ends.
std::string artist_index(const json::Value& payload) {
    auto artists = json::read<Artists>(payload);
    if (!artists)
        return "error: " + artists.error().text;
    std::vector<Artist> flat;
    for (const auto& group : artists->index)
        flat.insert(flat.end(), group.artist.begin(), group.artist.end());
    return json::to_json_text(flat);
}

// Shares are only read, so they can't pass through written or list_of; their urls are gathered and
// written as an array of strings.
std::string share_urls(const json::Value& payload) {
    auto shares = json::read<Shares>(payload);
    if (!shares)
        return "error: " + shares.error().text;
    std::vector<std::string> urls;
    for (const auto& share : shares->share)
        urls.push_back(share.url);
    return json::to_json_text(urls);
}

// One row of the table: which reply to look up, where its payload sits, how to turn it into text
// and what must come out. The views point at string literals, which live as long as the program.
struct Example {
    // First part of the reply's file name: "getAlbum" leads to getAlbum.subsonic.json and
    // getAlbum.opensubsonic.json.
    std::string_view endpoint;
    // Key of the payload inside "subsonic-response". It can differ from the endpoint, as
    // "searchResult3" does for search3.
    std::string_view payload_key;
    Decode decode;
    // Compared character by character, so keys must stand in the order they are written, without
    // spaces, and unset optional fields must appear as null.
    std::string_view expected;
};

// Each row runs against both forms of the reply with one expected text, so keys that only one form
// has and the record doesn't hold must leave no trace in the result.
TEST(RecordsExamples, EveryDocumentedReplyReads) {
    // The raw strings use the delimiter `json` because some values contain a closing parenthesis
    // followed by a quote: a playlist name ending in "(admin)" would end a plain raw string early.
    // Backslashes inside belong to the JSON text, as in the escaped quotes around the title of the
    // getSong row.
    const Example
        examples[] =
            {
                {"getAlbum", "album", &written<AlbumDetail>,
                 R"json({"id":"200000021","name":"Forget and Remember","artist":"Comfort Fit","coverArt":"al-200000021","songCount":20,"duration":4248,"year":2005,"song":[{"id":"300000116","title":"Can I Help U?","artist":"Comfort Fit","album":"Forget and Remember","albumId":"200000021","duration":103,"track":1,"coverArt":"300000116","bitRate":216,"suffix":"mp3","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":null},{"id":"300000121","title":"Planetary Picknick","artist":"Comfort Fit","album":"Forget and Remember","albumId":"200000021","duration":358,"track":2,"coverArt":"300000121","bitRate":238,"suffix":"mp3","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":null}]})json"},
                {"getArtist", "artist", &written<ArtistDetail>,
                 R"json({"id":"37ec820ca7193e17040c98f7da7c4b51","name":"2 Mello","coverArt":"ar-37ec820ca7193e17040c98f7da7c4b51_0","albumCount":1,"artistImageUrl":"https://demo.org/image.jpg","album":[{"id":"200000002","name":"Colorsmoke EP","artist":"Synthetic","coverArt":"al-200000002","songCount":12,"duration":4568,"year":2007}]})json"},
                {"getArtists", "artists", &artist_index,
                 R"json([{"id":"100000016","name":"CARNÚN","coverArt":"ar-100000016","albumCount":1,"artistImageUrl":null},{"id":"100000027","name":"Chi.Otic","coverArt":"ar-100000027","albumCount":0,"artistImageUrl":null},{"id":"100000013","name":"IOK-1","coverArt":"ar-100000013","albumCount":1,"artistImageUrl":null}])json"},
                {"getAlbumList2", "albumList2", &list_of<&AlbumList2::album>,
                 R"json([{"id":"200000021","name":"Forget and Remember","artist":"Comfort Fit","coverArt":"al-200000021","songCount":20,"duration":4248,"year":2005},{"id":"200000012","name":"Buried in Nausea","artist":"Various Artists","coverArt":"al-200000012","songCount":9,"duration":1879,"year":2012}])json"},
                {"getPlaylists", "playlists", &list_of<&Playlists::playlist>, R"json([{"id":"800000003","name":"random - admin - private (admin)","songCount":43,"duration":17875,"coverArt":null,"owner":"admin"},{"id":"800000002","name":"random - admin - public (admin)","songCount":43,"duration":17786,"coverArt":null,"owner":"admin"}])json"},
                {"getPlaylist", "playlist", &written<PlaylistDetail>,
                 R"json({"id":"800000075","name":"testcreate","songCount":1,"duration":304,"coverArt":null,"owner":"user","entry":[{"id":"300000060","title":"BrownSmoke","artist":"Synthetic","album":"Colorsmoke EP","albumId":"200000002","duration":304,"track":4,"coverArt":"300000060","bitRate":20,"suffix":"wma","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":5}]})json"},
                {"createPlaylist", "playlist", &written<PlaylistDetail>,
                 R"json({"id":"800000075","name":"testcreate","songCount":1,"duration":304,"coverArt":null,"owner":"user","entry":[{"id":"300000060","title":"BrownSmoke","artist":"Synthetic","album":"Colorsmoke EP","albumId":"200000002","duration":304,"track":4,"coverArt":"300000060","bitRate":20,"suffix":"wma","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":5}]})json"},
                {"getGenres", "genres", &list_of<&Genres::genre>,
                 R"json([{"value":"Punk","songCount":1,"albumCount":1},{"value":"Dark Ambient","songCount":4,"albumCount":1},{"value":"Noise","songCount":6,"albumCount":1},{"value":"Electronica","songCount":11,"albumCount":1},{"value":"Dance","songCount":11,"albumCount":1},{"value":"Electronic","songCount":12,"albumCount":1},{"value":"Hip-Hop","songCount":20,"albumCount":1}])json"},
                {"getSongsByGenre", "songsByGenre", &list_of<&SongsByGenre::song>,
                 R"json([{"id":"300000060","title":"BrownSmoke","artist":"Synthetic","album":"Colorsmoke EP","albumId":"200000002","duration":304,"track":4,"coverArt":"300000060","bitRate":20,"suffix":"wma","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":5}])json"},
                {"getMusicFolders", "musicFolders", &list_of<&Folders::music_folder>,
                 R"json([{"id":1,"name":"music"},{"id":4,"name":"upload"}])json"},
                {"getStarred2", "starred2", &list_of<&Starred::song>, R"json([{"id":"082f435a363c32c57d5edb6a678a28d4","title":"\"polar expedition\"","artist":"The New Deal","album":"Live at The Casbah - 2005-04-29","albumId":"e8a0685e3f3ec6f251649af2b58b8617","duration":178,"track":4,"coverArt":"mf-082f435a363c32c57d5edb6a678a28d4_6410b3ce","bitRate":880,"suffix":"flac","samplingRate":44100,"bitDepth":16,"playCount":8,"created":"2023-03-14T17:51:22.112827504Z","starred":"2023-03-27T09:45:27Z","userRating":null}])json"},
                {"search3", "searchResult3", &written<SearchResult>,
                 R"json({"artist":[{"id":"37ec820ca7193e17040c98f7da7c4b51","name":"2 Mello","coverArt":"ar-37ec820ca7193e17040c98f7da7c4b51_0","albumCount":1,"artistImageUrl":"https://demo.org/image.jpg"}],"album":[{"id":"ad0f112b6dcf83de5e9cae85d07f0d35","name":"8-bit lagerfeuer","artist":"pornophonique","coverArt":"al-ad0f112b6dcf83de5e9cae85d07f0d35_640a93a8","songCount":8,"duration":1954,"year":2007}],"song":[{"id":"082f435a363c32c57d5edb6a678a28d4","title":"\"polar expedition\"","artist":"The New Deal","album":"Live at The Casbah - 2005-04-29","albumId":"e8a0685e3f3ec6f251649af2b58b8617","duration":178,"track":4,"coverArt":"mf-082f435a363c32c57d5edb6a678a28d4_6410b3ce","bitRate":880,"suffix":"flac","samplingRate":44100,"bitDepth":16,"playCount":8,"created":"2023-03-14T17:51:22.112827504Z","starred":"2023-03-27T09:45:27Z","userRating":null}]})json"},
                {"getSimilarSongs2", "similarSongs2", &list_of<&Similar::song>, R"json([{"id":"300000060","title":"BrownSmoke","artist":"Synthetic","album":"Colorsmoke EP","albumId":"200000002","duration":304,"track":4,"coverArt":"300000060","bitRate":20,"suffix":"wma","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":5},{"id":"300000055","title":"Red&GreenSmoke","artist":"Synthetic","album":"Colorsmoke EP","albumId":"200000002","duration":400,"track":5,"coverArt":"300000055","bitRate":64,"suffix":"mp3","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":null}])json"},
                {"getTopSongs", "topSongs", &list_of<&Top::song>,
                 R"json([{"id":"300000060","title":"BrownSmoke","artist":"Synthetic","album":"Colorsmoke EP","albumId":"200000002","duration":304,"track":4,"coverArt":"300000060","bitRate":20,"suffix":"wma","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":5},{"id":"300000055","title":"Red&GreenSmoke","artist":"Synthetic","album":"Colorsmoke EP","albumId":"200000002","duration":400,"track":5,"coverArt":"300000055","bitRate":64,"suffix":"mp3","samplingRate":44100,"bitDepth":16,"playCount":null,"created":null,"starred":null,"userRating":null}])json"},
                {"createShare", "shares", &share_urls,
                 R"json(["http://localhost:8989/share.php?id=12&secret=fXlKyEv3"])json"},
                {"getSong", "song", &written<Song>,
                 R"json({"id":"082f435a363c32c57d5edb6a678a28d4","title":"\"polar expedition\"","artist":"The New Deal","album":"Live at The Casbah - 2005-04-29","albumId":"e8a0685e3f3ec6f251649af2b58b8617","duration":178,"track":4,"coverArt":"mf-082f435a363c32c57d5edb6a678a28d4_6410b3ce","bitRate":880,"suffix":"flac","samplingRate":44100,"bitDepth":16,"playCount":8,"created":"2023-03-14T17:51:22.112827504Z","starred":"2023-03-27T09:45:27Z","userRating":null})json"},
            };
    for (const auto& example : examples) {
        for (std::string_view form : {"subsonic", "opensubsonic"}) {
            std::string file = std::string(example.endpoint) + "." + std::string(form) + ".json";
            // Names the reply in a failure below, which the line number alone can't do inside
            // these loops.
            SCOPED_TRACE(file);
            // Stays null if no example has this file name; the ASSERT after the search stops the
            // test before the pointer is used.
            const testdata::ReplyExample* reply = nullptr;
            // `candidate` is a reference, so the address kept is that of the table's own element
            // and stays good after the loop.
            for (const auto& candidate : testdata::opensubsonic_examples) {
                if (candidate.file == file)
                    reply = &candidate;
            }
            // A fatal failure returns from the test body, so one missing reply also keeps the
            // later rows from running.
            ASSERT_NE(reply, nullptr);
            // Held by value: the parsed document is a temporary that is gone after this statement,
            // so a reference into it would dangle.
            auto envelope = json::Value::parse(reply->body).at("subsonic-response");
            // Checked first so that a wrong payload_key fails here, under the name of its reply,
            // and not inside `at` on the next line.
            ASSERT_TRUE(envelope.contains(example.payload_key));
            // Not fatal: a mismatch is recorded and the remaining replies still run.
            EXPECT_EQ(example.decode(envelope.at(example.payload_key)), example.expected);
        }
    }
}

} // namespace
} // namespace lumisong
