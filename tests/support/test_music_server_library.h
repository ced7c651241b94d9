#pragma once

// The test music server's library: its records, their mutations and the
// Subsonic endpoints that read and change them. Internal to TestMusicServer,
// which holds the only instance under its lock; a MusicLibrary has no lock
// of its own and is used by one thread at a time.

#include "support/http_test_server.h"
#include "support/test_music_server.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumisong::testing {

using OrderedJson = nlohmann::ordered_json;

// What an endpoint answers before the envelope is put around it.
struct EndpointReply {
    enum class Kind {
        Payload,    // status "ok", with `payload` under `payload_key` unless that is empty
        Error,      // status "failed" with error {code, message}
        Http,       // `http` as it is (stream, cover art)
        NoEndpoint, // not a Subsonic endpoint: HTTP 404
    };
    Kind kind = Kind::Payload;
    std::string payload_key;
    OrderedJson payload;
    int error_code = 0;
    std::string error_message;
    HttpResponse http;

    static EndpointReply ok() { return {}; }
    static EndpointReply with(std::string key, OrderedJson payload);
    static EndpointReply error(int code, std::string message);
    static EndpointReply raw(HttpResponse response);
};

// How a song's stream differs from its file, for faults of the server.
struct StreamChange {
    bool ranges = true; // byte ranges answered (and "Accept-Ranges: bytes" said)
    std::string extra;  // bytes after the file's, as if the file had changed
};

// The reply of a file's bytes: a Range of "bytes=N-" or "bytes=N-M" answered
// with 206 (416 when it lies past the end) while `ranges`, else the whole.
HttpResponse ranged_reply(std::string bytes, const std::string& content_type,
                          const HttpRequest& request, bool ranges = true);

class MusicLibrary {
public:
    // `library_dir` is the fixtures' library/ folder (tracks/ and covers/);
    // files missing there make stream and getCoverArt answer 404.
    MusicLibrary(std::filesystem::path library_dir, std::string user);
    // A generated library of `generate_songs` songs in place of the table
    // (see test_library_generator.h); 0 keeps the table.
    MusicLibrary(std::filesystem::path library_dir, std::string user, std::size_t generate_songs,
                 std::uint64_t seed);

    // Answers one authenticated /rest call. `origin` ("http://127.0.0.1:PORT"
    // and the prefix) goes into the URLs the replies carry.
    EndpointReply call(std::string_view endpoint, const HttpRequest& request,
                       const std::string& origin, const StreamChange& change = {});

    // The image of a cover id, for /img/<id>; nullopt when there is none.
    std::optional<HttpResponse> cover(std::string_view cover_id) const;
    // A share's public page, for /share/<id>.
    std::optional<HttpResponse> share_page(std::string_view share_id) const;

    const std::vector<Scrobble>& scrobbles() const { return m_scrobbles; }

    struct AudioFile {
        std::string name; // below tracks/
        std::string suffix;
        std::string content_type;
        std::uint32_t duration = 0; // whole seconds
        std::uint32_t bit_rate = 0; // kbit/s
        std::uint32_t sampling_rate = 0;
        std::uint32_t bit_depth = 0; // 0 for lossy formats
        std::uint64_t size = 0;      // read from disk at start
    };
    struct Artist {
        std::string id, name;
        bool has_image = false;
        std::string starred;
        int rating = 0;
    };
    struct Album {
        std::string id, name, artist_id;
        std::uint32_t folder = 1;
        int year = 0;
        std::string genre, created, starred;
        int rating = 0;
        int cover = 0; // index into the cover files
    };
    struct Song {
        std::string id, title, album_id;
        std::uint32_t track = 0;
        std::size_t file = 0; // index into the audio files
        std::uint32_t bpm = 0;
        std::uint64_t play_count = 0;
        std::string played, starred;
        int rating = 0;
    };
    struct Playlist {
        std::string id, name, owner, comment, created, changed;
        bool is_public = false;
        std::vector<std::string> entries; // song ids, in playlist order
    };
    struct Share {
        std::string id, description, created;
        std::optional<std::string> expires;
        std::vector<std::string> entries; // song ids
    };

private:
    // Id lookups and the album and song lists per parent, so that a library
    // of 100,000 songs answers a page without a scan per record.
    void build_index();
    const Artist* artist(std::string_view id) const;
    const Album* album(std::string_view id) const;
    const Song* song(std::string_view id) const;
    Playlist* playlist(std::string_view id);
    std::uint32_t folder_of(const Song& song) const;
    std::vector<const Album*> albums_of(const Artist& artist,
                                        std::optional<std::uint32_t> folder) const;
    std::vector<const Song*> songs_of(const Album& album) const;

    OrderedJson song_json(const Song& song) const;
    OrderedJson album_json(const Album& album) const;
    OrderedJson artist_json(const Artist& artist, std::optional<std::uint32_t> folder,
                            const std::string& origin) const;
    OrderedJson playlist_json(const Playlist& playlist, bool with_entries) const;
    OrderedJson share_json(const Share& share, const std::string& origin) const;
    OrderedJson songs_json(const std::vector<const Song*>& songs) const;

    EndpointReply get_album_list2(const HttpRequest& request);
    EndpointReply get_artists(const HttpRequest& request, const std::string& origin);
    EndpointReply search3(const HttpRequest& request, const std::string& origin);
    EndpointReply star(const HttpRequest& request, bool starred);
    EndpointReply set_rating(const HttpRequest& request);
    EndpointReply scrobble(const HttpRequest& request);
    EndpointReply create_playlist(const HttpRequest& request);
    EndpointReply update_playlist(const HttpRequest& request);
    EndpointReply create_share(const HttpRequest& request, const std::string& origin);
    EndpointReply stream(const HttpRequest& request, const StreamChange& change) const;
    EndpointReply lyrics(const HttpRequest& request) const;
    EndpointReply similar_songs(const HttpRequest& request) const;

    std::filesystem::path m_dir;
    std::string m_user;
    std::vector<AudioFile> m_files;
    std::vector<std::string> m_covers; // file names below covers/
    std::vector<Artist> m_artists;
    std::vector<Album> m_albums;
    std::vector<Song> m_songs;
    std::vector<Playlist> m_playlists;
    std::vector<Share> m_shares;
    std::vector<Scrobble> m_scrobbles;
    std::unordered_map<std::string, std::size_t> m_artist_index, m_album_index, m_song_index;
    std::unordered_map<std::string, std::vector<std::size_t>> m_albums_by_artist, m_songs_by_album;
    int m_next_playlist = 4;
    int m_next_share = 1;
};

} // namespace lumisong::testing
