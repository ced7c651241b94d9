/*
 * Answers the endpoints of a Subsonic-style music server from a library held in memory. The
 * constructors fill the artists, albums, songs and playlists and the tables of audio and cover
 * files, and build_index() then maps ids to positions in those vectors. call() picks a branch by
 * endpoint name; the branch reads its parameters, collects pointers to records, and the JSON
 * writers turn them into the payload of an EndpointReply. Calls that change stars, ratings, play
 * counts, playlists or shares edit that same state, so the next read shows the change. Audio and
 * cover bytes are read from disk at request time and leave as raw HTTP replies.
 */
#include "support/test_music_server_library.h"

#include "support/test_library_generator.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

namespace lumisong::testing {

namespace {

// Error numbers of the Subsonic protocol, which clients tell apart. 0 is used here for malformed
// values, 10 for an absent parameter, 50 for changing a playlist of another user and 70 for an
// unknown id.
constexpr int error_generic = 0;
constexpr int error_missing_parameter = 10;
constexpr int error_not_authorized = 50;
constexpr int error_not_found = 70;

// UTC in the same fixed-width form as the timestamps of the fixed library, such as
// "2024-06-01T08:00:00Z". That form must stay: "played" and "created" values are compared as plain
// strings, and text order equals time order only while the width and the zone are the same.
std::string now_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Folds ASCII letters only and leaves the bytes of a UTF-8 character alone, so "NIGHTJAR" becomes
// "nightjar" but the É of "Élan" stays as it is. The result has the same length and does not
// depend on the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names sort as a server's index does: leading article dropped, case folded.
std::string sort_key(std::string_view name) {
    std::string lower = lower_ascii(name);
    // Each article carries its trailing space, so "Las Vegas" does not lose "La". At most one
    // article is dropped: "The Quiet Hours" gives "quiet hours", and a bare "The" is kept whole.
    for (std::string_view article : {"the ", "a ", "an ", "el ", "la ", "le ", "les "})
        if (lower.rfind(article, 0) == 0)
            return lower.substr(article.size());
    return lower;
}

// Accepts decimal digits and nothing else. from_chars takes no sign or leading space for an
// unsigned type, a value beyond 64 bits sets ec, and the check of `end` refuses trailing text, so
// "12x", "-1" and "" all give no value.
std::optional<std::uint64_t> parse_number(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// A numeric parameter: its value, the default when absent, or an error reply.
struct Number {
    // Meaningful only while `error` is empty; callers must test `error` first, since a refused
    // parameter carries 0 here.
    std::uint64_t value = 0;
    std::optional<EndpointReply> error;
};

// An absent parameter is fine and gives the fallback, but one that is present and malformed is an
// error, so a test notices a client that sends "size=abc" instead of getting the default page.
Number number_param(const HttpRequest& request, std::string_view name, std::uint64_t fallback) {
    auto text = request.param(name);
    if (!text)
        return {fallback, std::nullopt};
    auto value = parse_number(*text);
    if (!value)
        return {0, EndpointReply::error(error_generic,
                                        "invalid value for '" + std::string(name) + "': " + *text)};
    return {*value, std::nullopt};
}

EndpointReply missing(std::string_view name) {
    return EndpointReply::error(error_missing_parameter,
                                "required '" + std::string(name) + "' parameter is missing");
}

// No value means "do not filter by folder", which differs from a folder that does not exist. A
// malformed or too large id becomes 0xffffffff, which none of the folders 1 and 2 equals, so the
// caller's filter leaves an empty result and no error.
std::optional<std::uint32_t> folder_param(const HttpRequest& request) {
    auto text = request.param("musicFolderId");
    if (!text)
        return std::nullopt;
    auto value = parse_number(*text);
    // An id that is not a number matches no folder, like an unknown one.
    return value && *value <= 0xffffffffu ? static_cast<std::uint32_t>(*value) : 0xffffffffu;
}

// Cuts one page out of a list; an offset at or past the end gives an empty page.
template <class T>
std::vector<T> page(const std::vector<T>& items, std::uint64_t offset, std::uint64_t count) {
    if (offset >= items.size())
        return {};
    auto first = items.begin() + static_cast<std::ptrdiff_t>(offset);
    // Compares what is left with `count` instead of adding offset and count, because the sum could
    // overflow for a huge count from a request. With 8 items, offset 6 and count 10, 2 are left,
    // so the page runs to the end.
    auto last =
        items.size() - offset <= count ? items.end() : first + static_cast<std::ptrdiff_t>(count);
    return std::vector<T>(first, last);
}

// Read straight into a string of the file's size: a large track starts to
// go out without copies first.
std::string read_file(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::error_code failed;
    auto size = std::filesystem::file_size(path, failed);
    ok = in && !failed;
    if (!ok)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Keeps just the bytes that were read, so a file that shrank after its size was taken does not
    // leave a tail of zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A value other than the exact text "true" counts as false, "1" and "TRUE" included; the fallback
// applies to an absent parameter alone.
bool is_true(const std::optional<std::string>& value, bool fallback) {
    if (!value)
        return fallback;
    return *value == "true";
}

// The list under `key`, left out when empty as real servers do.
void put_list(OrderedJson& object, const char* key, OrderedJson list) {
    if (!list.empty())
        object[key] = std::move(list);
}

} // namespace

// A successful reply with one payload object. Only the key and the value are set here; whoever
// sends the reply wraps them.
EndpointReply EndpointReply::with(std::string key, OrderedJson payload) {
    EndpointReply reply;
    reply.payload_key = std::move(key);
    reply.payload = std::move(payload);
    return reply;
}

// A failure at the protocol level: it carries a code and a message, not an HTTP status. Compare
// raw(), which is used where the failure is a plain HTTP answer, as for a missing cover.
EndpointReply EndpointReply::error(int code, std::string message) {
    EndpointReply reply;
    reply.kind = Kind::Error;
    reply.error_code = code;
    reply.error_message = std::move(message);
    return reply;
}

// A finished HTTP response, for audio, images and their 404 texts, which do not travel inside a
// JSON payload.
EndpointReply EndpointReply::raw(HttpResponse response) {
    EndpointReply reply;
    reply.kind = Kind::Http;
    reply.http = std::move(response);
    return reply;
}

// Builds the fixed library. The records refer to each other by id and to files by position: a song
// names its album and an index into m_files, an album names its artist and an index into m_covers.
// Reordering either file table changes what the songs stream or the albums show.
MusicLibrary::MusicLibrary(std::filesystem::path library_dir, std::string user)
    : m_dir(std::move(library_dir)), m_user(std::move(user)) {
    // Mirrors tests/fixtures/library.sh.
    m_files = {
        {"gapless-1.mp3", "mp3", "audio/mpeg", 3, 128, 44100, 0, 0},
        {"gapless-2.mp3", "mp3", "audio/mpeg", 3, 128, 44100, 0, 0},
        {"tone.flac", "flac", "audio/flac", 4, 239, 44100, 16, 0},
        {"hires.flac", "flac", "audio/flac", 2, 356, 48000, 24, 0},
        {"tone.m4a", "m4a", "audio/mp4", 4, 132, 44100, 0, 0},
        {"tone.wav", "wav", "audio/wav", 3, 1411, 44100, 16, 0},
    };
    // Sizes come from the files on disk, so the "size" of a song matches the bytes that stream()
    // sends. A file that is missing gives 0 here and does not stop construction; the failure shows
    // later as a 404 from stream().
    for (auto& file : m_files) {
        std::error_code error;
        auto size = std::filesystem::file_size(m_dir / "tracks" / file.name, error);
        file.size = error ? 0 : size;
    }
    // cover() relies on this order: artists use positions 0 and 2, which must stay PNG, playlists
    // use position 3, and albums name theirs.
    m_covers = {"cover-1.png", "cover-2.jpg", "cover-3.png", "cover-4.jpg"};

    // Names that test the artist index: a non-ASCII first letter, two names
    // that differ only by case, a leading article and a leading digit.
    m_artists = {
        {"ar-1", "Aurora Lane", true, "", 0},
        {"ar-2", "Élan", true, "", 0},
        {"ar-3", "Nightjar", false, "", 0},
        {"ar-4", "NIGHTJAR", false, "", 0},
        {"ar-5", "The Quiet Hours", false, "2024-05-02T18:30:00Z", 4},
        {"ar-6", "10 Rivers", false, "", 0},
        {"ar-7", "Zephyr Street", false, "", 0},
    };
    // Folder 1 "Music", folder 2 "Archive"; Aurora Lane has albums in both.
    m_albums = {
        {"al-1", "Northern Lights", "ar-1", 1, 2019, "Electronic", "2024-03-01T09:00:00Z", "", 4,
         0},
        {"al-2", "Harbour Songs", "ar-1", 2, 2021, "Folk", "2024-03-05T09:00:00Z", "", 0, 1},
        {"al-3", "Café Nights", "ar-2", 1, 2015, "Jazz", "2024-02-10T09:00:00Z",
         "2024-05-01T12:00:00Z", 0, 2},
        {"al-4", "Low Tide", "ar-3", 1, 2010, "Rock", "2024-01-20T09:00:00Z", "", 0, 3},
        {"al-5", "LOUD", "ar-4", 2, 2012, "Rock", "2024-01-25T09:00:00Z", "", 0, 0},
        {"al-6", "Small Rooms", "ar-5", 1, 2008, "Folk", "2023-12-01T09:00:00Z", "", 0, 1},
        {"al-7", "Delta", "ar-6", 2, 1999, "Electronic", "2023-11-15T09:00:00Z", "", 0, 2},
        {"al-8", "Overpass", "ar-7", 2, 2023, "Hip-Hop", "2024-04-01T09:00:00Z", "", 0, 3},
    };
    // Every song streams one of the audio files; tr-1-1 and tr-1-2 are the two
    // halves of one continuous tone (the gapless pair).
    m_songs = {
        {"tr-1-1", "First Light", "al-1", 1, 0, 120, 12, "2024-06-01T08:00:00Z", "", 5},
        {"tr-1-2", "Second Light", "al-1", 2, 1, 120, 9, "2024-06-01T08:00:03Z", "", 0},
        {"tr-1-3", "Polar Drift", "al-1", 3, 2, 96, 4, "2024-05-20T20:00:00Z",
         "2024-05-03T10:00:00Z", 0},
        {"tr-2-1", "Tide & Time", "al-2", 1, 4, 0, 2, "2024-05-28T07:30:00Z", "", 0},
        {"tr-2-2", "Salt Road", "al-2", 2, 5, 0, 0, "", "", 0},
        {"tr-3-1", "Été Indien", "al-3", 1, 0, 88, 7, "2024-06-02T21:00:00Z",
         "2024-05-04T11:00:00Z", 0},
        {"tr-3-2", "Blue Hour", "al-3", 2, 3, 72, 0, "", "", 0},
        {"tr-4-1", "Undertow", "al-4", 1, 1, 140, 3, "2024-04-11T17:00:00Z", "", 3},
        {"tr-4-2", "Breakwater", "al-4", 2, 4, 140, 0, "", "", 0},
        {"tr-5-1", "Static", "al-5", 1, 2, 160, 0, "", "", 0},
        {"tr-5-2", "Feedback", "al-5", 2, 5, 160, 0, "", "", 0},
        {"tr-6-1", "Kitchen Light", "al-6", 1, 0, 0, 1, "2024-03-09T10:00:00Z", "", 0},
        {"tr-6-2", "Stairwell", "al-6", 2, 4, 0, 0, "", "", 0},
        {"tr-6-3", "Attic", "al-6", 3, 2, 0, 0, "", "", 0},
        {"tr-7-1", "Confluence", "al-7", 1, 5, 128, 0, "", "", 0},
        {"tr-7-2", "Estuary", "al-7", 2, 1, 128, 0, "", "", 0},
        {"tr-8-1", "Rock & Roll Over", "al-8", 1, 4, 95, 5, "2024-05-30T22:00:00Z", "", 0},
        {"tr-8-2", "Ünderpass", "al-8", 2, 3, 95, 0, "", "", 0},
    };
    // Each playlist serves a case: pl-1 holds tr-1-1 twice, so entries are positions and not a
    // set; pl-2 is empty and so is written without "entry"; pl-3 belongs to another user but is
    // public, so it can be read while a change is refused.
    m_playlists = {
        {"pl-1",
         "Morning Mix",
         m_user,
         "Coffee first",
         "2024-04-02T07:00:00Z",
         "2024-04-02T07:00:00Z",
         true,
         {"tr-1-1", "tr-2-1", "tr-3-1", "tr-1-1"}},
        {"pl-2",
         "Empty Shelf",
         m_user,
         "",
         "2024-04-03T07:00:00Z",
         "2024-04-03T07:00:00Z",
         false,
         {}},
        {"pl-3",
         "Road Trip",
         "other",
         "",
         "2024-04-04T07:00:00Z",
         "2024-04-04T07:00:00Z",
         true,
         {"tr-8-1", "tr-7-2"}},
    };
    // Must come after the vectors are filled, as the index holds positions in them.
    build_index();
}

// Builds the fixed library first, because the generator needs the user and the number of audio and
// cover files, then swaps its records for generated ones. The file tables stay as they are. A
// count of 0 keeps the fixed library.
MusicLibrary::MusicLibrary(std::filesystem::path library_dir, std::string user,
                           std::size_t generate_songs, std::uint64_t seed)
    : MusicLibrary(std::move(library_dir), std::move(user)) {
    if (generate_songs == 0)
        return;
    GeneratedLibrary lib =
        generate_library(generate_songs, seed, m_user, m_files.size(), m_covers.size());
    m_artists = std::move(lib.artists);
    m_albums = std::move(lib.albums);
    m_songs = std::move(lib.songs);
    m_playlists = std::move(lib.playlists);
    // Numbers for new playlists go on after the generated ones: with 5 playlists the next created
    // one is "pl-6".
    m_next_playlist = static_cast<int>(m_playlists.size()) + 1;
    // The first index was built by the delegated constructor for the fixed records, so its
    // positions no longer fit the vectors that have just replaced them.
    build_index();
}

// Stores positions, not pointers. They stay right while the vectors keep their order and length;
// stars, ratings and play counts are written in place and need no rebuild. Playlists are left out
// because creating and deleting them moves positions. The maps are cleared first, since a
// generated library runs this twice.
void MusicLibrary::build_index() {
    m_artist_index.clear();
    m_album_index.clear();
    m_song_index.clear();
    m_albums_by_artist.clear();
    m_songs_by_album.clear();
    for (std::size_t i = 0; i < m_artists.size(); ++i)
        m_artist_index.emplace(m_artists[i].id, i);
    for (std::size_t i = 0; i < m_albums.size(); ++i) {
        m_album_index.emplace(m_albums[i].id, i);
        // Positions are added in library order, so albums_of() and songs_of() return records in
        // that order without sorting.
        m_albums_by_artist[m_albums[i].artist_id].push_back(i);
    }
    for (std::size_t i = 0; i < m_songs.size(); ++i) {
        m_song_index.emplace(m_songs[i].id, i);
        m_songs_by_album[m_songs[i].album_id].push_back(i);
    }
}

// ---- lookups ------------------------------------------------------------

const MusicLibrary::Artist* MusicLibrary::artist(std::string_view id) const {
    auto found = m_artist_index.find(std::string(id));
    return found == m_artist_index.end() ? nullptr : &m_artists[found->second];
}

const MusicLibrary::Album* MusicLibrary::album(std::string_view id) const {
    auto found = m_album_index.find(std::string(id));
    return found == m_album_index.end() ? nullptr : &m_albums[found->second];
}

const MusicLibrary::Song* MusicLibrary::song(std::string_view id) const {
    auto found = m_song_index.find(std::string(id));
    return found == m_song_index.end() ? nullptr : &m_songs[found->second];
}

// A linear search, as playlists have no index. The pointer is good only until m_playlists grows or
// loses an element, so callers must finish with it before that.
MusicLibrary::Playlist* MusicLibrary::playlist(std::string_view id) {
    for (auto& p : m_playlists)
        if (p.id == id)
            return &p;
    return nullptr;
}

// A song has no folder of its own and takes that of its album. 0 stands for a song whose album is
// unknown; the folders offered by getMusicFolders start at 1.
std::uint32_t MusicLibrary::folder_of(const Song& s) const {
    const Album* a = album(s.album_id);
    return a ? a->folder : 0;
}

// Without a folder all albums of the artist are returned. Callers also use an empty result as the
// test for "this artist has nothing in that folder". For Aurora Lane, no folder gives al-1 and
// al-2, and folder 2 gives al-2 alone.
std::vector<const MusicLibrary::Album*>
MusicLibrary::albums_of(const Artist& a, std::optional<std::uint32_t> folder) const {
    std::vector<const Album*> out;
    auto found = m_albums_by_artist.find(a.id);
    if (found != m_albums_by_artist.end())
        for (std::size_t i : found->second)
            if (!folder || m_albums[i].folder == *folder)
                out.push_back(&m_albums[i]);
    return out;
}

// Returns the songs in library order, which in the fixed library is track order. An album without
// songs gives an empty list.
std::vector<const MusicLibrary::Song*> MusicLibrary::songs_of(const Album& a) const {
    std::vector<const Song*> out;
    auto found = m_songs_by_album.find(a.id);
    if (found != m_songs_by_album.end())
        for (std::size_t i : found->second)
            out.push_back(&m_songs[i]);
    return out;
}

// ---- records as real servers write them ------------------------------------

OrderedJson MusicLibrary::song_json(const Song& s) const {
    const Album& al = *album(s.album_id);
    const Artist& ar = *artist(al.artist_id);
    const AudioFile& file = m_files[s.file];
    OrderedJson j;
    j["id"] = s.id;
    j["parent"] = al.id;
    j["isDir"] = false;
    j["title"] = s.title;
    j["album"] = al.name;
    j["artist"] = ar.name;
    j["track"] = s.track;
    j["year"] = al.year;
    j["genre"] = al.genre;
    // The prefix is what cover() strips to get back to the id. Songs, albums, artists and
    // playlists all use it, so one endpoint serves the four kinds.
    j["coverArt"] = "cov-" + s.id;
    j["size"] = file.size;
    j["contentType"] = file.content_type;
    j["suffix"] = file.suffix;
    // An empty timestamp means "not starred", and the key is then left out. unstar relies on this
    // by writing an empty string.
    if (!s.starred.empty())
        j["starred"] = s.starred;
    j["duration"] = file.duration;
    j["bitRate"] = file.bit_rate;
    j["bitDepth"] = file.bit_depth;
    j["samplingRate"] = file.sampling_rate;
    j["channelCount"] = 2;
    // Made up from the tags, not the real location on disk. Track 3 of al-1 streams file 2, a
    // FLAC, and so gives "Aurora Lane/Northern Lights/03 - Polar Drift.flac".
    j["path"] = ar.name + "/" + al.name + "/" + (s.track < 10 ? "0" : "") +
                std::to_string(s.track) + " - " + s.title + "." + file.suffix;
    j["playCount"] = s.play_count;
    if (!s.played.empty())
        j["played"] = s.played;
    j["discNumber"] = 1;
    j["created"] = al.created;
    j["albumId"] = al.id;
    j["artistId"] = ar.id;
    j["type"] = "music";
    j["mediaType"] = "song";
    j["isVideo"] = false;
    j["bpm"] = s.bpm;
    j["comment"] = "";
    // Titles are only lower-cased; unlike album and artist names they keep a leading article.
    j["sortName"] = lower_ascii(s.title);
    j["musicBrainzId"] = "";
    j["genres"] = OrderedJson::array({{{"name", al.genre}}});
    j["artists"] = OrderedJson::array({{{"id", ar.id}, {"name", ar.name}}});
    j["displayArtist"] = ar.name;
    j["albumArtists"] = OrderedJson::array({{{"id", ar.id}, {"name", ar.name}}});
    j["displayAlbumArtist"] = ar.name;
    j["contributors"] = OrderedJson::array();
    j["displayComposer"] = "";
    j["moods"] = OrderedJson::array();
    j["replayGain"] = {
        {"trackGain", -6.5}, {"albumGain", -6.2}, {"trackPeak", 0.5}, {"albumPeak", 0.52}};
    // 0 means "not rated" and is left out, as it is for albums and artists, so setting a rating of
    // 0 removes it from the reply.
    if (s.rating > 0)
        j["userRating"] = s.rating;
    j["explicitStatus"] = "";
    return j;
}

OrderedJson MusicLibrary::songs_json(const std::vector<const Song*>& songs) const {
    OrderedJson list = OrderedJson::array();
    for (const Song* s : songs)
        list.push_back(song_json(*s));
    return list;
}

// An album stores no totals; duration, play count and last play are added up from its songs on
// each call, so a scrobble shows at once. For al-1 the files last 3, 3 and 4 seconds, which gives
// 10, and the plays are 12 + 9 + 4 = 25.
OrderedJson MusicLibrary::album_json(const Album& al) const {
    const Artist& ar = *artist(al.artist_id);
    std::uint32_t duration = 0;
    std::uint64_t plays = 0;
    std::string played;
    auto songs = songs_of(al);
    for (const Song* s : songs) {
        duration += m_files[s->file].duration;
        plays += s->play_count;
        // The latest timestamp is the greatest string, and an empty one, for a song not played,
        // sorts below the rest. al-1 gets "2024-06-01T08:00:03Z" from its second song.
        played = std::max(played, s->played);
    }
    OrderedJson j;
    j["id"] = al.id;
    j["name"] = al.name;
    j["title"] = al.name;
    j["album"] = al.name;
    j["artist"] = ar.name;
    j["artistId"] = ar.id;
    j["coverArt"] = "cov-" + al.id;
    j["songCount"] = songs.size();
    j["duration"] = duration;
    j["playCount"] = plays;
    if (!played.empty())
        j["played"] = played;
    j["created"] = al.created;
    j["year"] = al.year;
    j["genre"] = al.genre;
    if (!al.starred.empty())
        j["starred"] = al.starred;
    if (al.rating > 0)
        j["userRating"] = al.rating;
    j["genres"] = OrderedJson::array({{{"name", al.genre}}});
    j["musicBrainzId"] = "";
    j["isCompilation"] = false;
    j["sortName"] = sort_key(al.name);
    j["discTitles"] = OrderedJson::array();
    j["originalReleaseDate"] = OrderedJson::object();
    j["releaseDate"] = {{"year", al.year}};
    j["releaseTypes"] = OrderedJson::array({"album"});
    j["recordLabels"] = OrderedJson::array();
    j["moods"] = OrderedJson::array();
    j["artists"] = OrderedJson::array({{{"id", ar.id}, {"name", ar.name}}});
    j["displayArtist"] = ar.name;
    j["explicitStatus"] = "";
    j["version"] = "";
    return j;
}

// `folder` narrows the album count to that folder: Aurora Lane has 2 albums without it and 1 with
// folder 1. `origin` is put in front of the image path, since the client needs a complete address.
OrderedJson MusicLibrary::artist_json(const Artist& ar, std::optional<std::uint32_t> folder,
                                      const std::string& origin) const {
    OrderedJson j;
    j["id"] = ar.id;
    j["name"] = ar.name;
    j["coverArt"] = "cov-" + ar.id;
    j["albumCount"] = albums_of(ar, folder).size();
    if (ar.has_image)
        j["artistImageUrl"] = origin + "/img/cov-" + ar.id;
    if (!ar.starred.empty())
        j["starred"] = ar.starred;
    if (ar.rating > 0)
        j["userRating"] = ar.rating;
    j["musicBrainzId"] = "";
    j["sortName"] = sort_key(ar.name);
    j["roles"] = OrderedJson::array({"albumartist", "artist"});
    return j;
}

OrderedJson MusicLibrary::playlist_json(const Playlist& p, bool with_entries) const {
    std::uint32_t duration = 0;
    std::vector<const Song*> entries;
    // Ids of unknown songs are skipped before counting, so songCount and duration agree with the
    // entries written. Repeated ids count each time: pl-1 has 4 songs and 3 + 4 + 3 + 3 = 13
    // seconds.
    for (const auto& id : p.entries)
        if (const Song* s = song(id)) {
            entries.push_back(s);
            duration += m_files[s->file].duration;
        }
    OrderedJson j;
    j["id"] = p.id;
    j["name"] = p.name;
    j["comment"] = p.comment;
    j["owner"] = p.owner;
    j["public"] = p.is_public;
    j["songCount"] = entries.size();
    j["duration"] = duration;
    j["created"] = p.created;
    j["changed"] = p.changed;
    j["coverArt"] = "cov-" + p.id;
    // getPlaylists asks for the summary without songs; the calls that answer a single playlist ask
    // for them.
    if (with_entries)
        put_list(j, "entry", songs_json(entries));
    return j;
}

// Resolves the stored song ids on each call. "entry" is written even when it is empty, unlike the
// lists that go through put_list(), and "expires" is given back as the text the client sent.
OrderedJson MusicLibrary::share_json(const Share& sh, const std::string& origin) const {
    std::vector<const Song*> entries;
    for (const auto& id : sh.entries)
        if (const Song* s = song(id))
            entries.push_back(s);
    OrderedJson j;
    j["id"] = sh.id;
    j["url"] = origin + "/share/" + sh.id;
    j["description"] = sh.description;
    j["username"] = m_user;
    j["created"] = sh.created;
    if (sh.expires)
        j["expires"] = *sh.expires;
    j["visitCount"] = 0;
    j["entry"] = songs_json(entries);
    return j;
}

// ---- endpoints ---------------------------------------------------------------

EndpointReply MusicLibrary::call(std::string_view endpoint, const HttpRequest& request,
                                 const std::string& origin, const StreamChange& change) {
    // Only reads the parameter and refuses nothing itself: each branch has to test the result and
    // return missing() before it uses the value.
    auto required = [&](std::string_view name) { return request.param(name); };

    // Names are compared exactly, case included, and the first match returns. The branches that
    // only need a few lines are written out here; the others go to a method of their own.
    if (endpoint == "ping")
        return EndpointReply::ok();
    if (endpoint == "getLicense")
        return EndpointReply::with("license", {{"valid", true}});
    if (endpoint == "getOpenSubsonicExtensions")
        return EndpointReply::with("openSubsonicExtensions",
                                   OrderedJson::array({{{"name", "songLyrics"}, {"versions", {1}}},
                                                       {{"name", "formPost"}, {"versions", {1}}}}));
    if (endpoint == "getMusicFolders")
        return EndpointReply::with(
            "musicFolders",
            {{"musicFolder", OrderedJson::array({{{"id", 1}, {"name", "Music"}},
                                                 {{"id", 2}, {"name", "Archive"}}})}});
    if (endpoint == "getGenres") {
        // Deliberately not in alphabetical order.
        OrderedJson list = OrderedJson::array();
        // The list of genres is fixed and the counts are taken from the albums, over both folders.
        // In the fixed library Rock has al-4 and al-5, so 2 albums and 4 songs. A genre from this
        // list without albums is still reported, with zeros.
        for (std::string_view genre : {"Rock", "Electronic", "Jazz", "Hip-Hop", "Folk"}) {
            std::size_t songs = 0, albums = 0;
            for (const auto& al : m_albums)
                if (al.genre == genre) {
                    ++albums;
                    songs += songs_of(al).size();
                }
            list.push_back({{"songCount", songs}, {"albumCount", albums}, {"value", genre}});
        }
        return EndpointReply::with("genres", {{"genre", list}});
    }
    if (endpoint == "getAlbumList2")
        return get_album_list2(request);
    if (endpoint == "getAlbum") {
        auto id = required("id");
        if (!id)
            return missing("id");
        const Album* al = album(*id);
        if (!al)
            return EndpointReply::error(error_not_found, "Album not found");
        // The same record as in the album lists, with the songs added, so the two cannot disagree
        // on counts or duration.
        OrderedJson j = album_json(*al);
        put_list(j, "song", songs_json(songs_of(*al)));
        return EndpointReply::with("album", std::move(j));
    }
    if (endpoint == "getSong") {
        auto id = required("id");
        if (!id)
            return missing("id");
        const Song* s = song(*id);
        if (!s)
            return EndpointReply::error(error_not_found, "Song not found");
        return EndpointReply::with("song", song_json(*s));
    }
    if (endpoint == "getArtists")
        return get_artists(request, origin);
    if (endpoint == "getArtist") {
        auto id = required("id");
        if (!id)
            return missing("id");
        const Artist* ar = artist(*id);
        if (!ar)
            return EndpointReply::error(error_not_found, "Artist not found");
        // No folder is passed, so the count and the album list below both cover the artist's whole
        // work.
        OrderedJson j = artist_json(*ar, std::nullopt, origin);
        OrderedJson albums = OrderedJson::array();
        for (const Album* al : albums_of(*ar, std::nullopt))
            albums.push_back(album_json(*al));
        put_list(j, "album", std::move(albums));
        return EndpointReply::with("artist", std::move(j));
    }
    if (endpoint == "getTopSongs") {
        auto name = required("artist");
        if (!name)
            return missing("artist");
        auto count = number_param(request, "count", 50);
        if (count.error)
            return *count.error;
        // Matches the artist by exact name, not by id: "Nightjar" does not bring in the songs of
        // "NIGHTJAR". An unknown name is no error and gives a payload without "song".
        std::vector<const Song*> songs;
        for (const auto& s : m_songs)
            if (artist(album(s.album_id)->artist_id)->name == *name)
                songs.push_back(&s);
        // Stable, so songs with equal counts keep library order and replies can be compared. Songs
        // that were not played are included at the end: Aurora Lane gives counts of 12, 9, 4, 2
        // and 0.
        std::stable_sort(songs.begin(), songs.end(), [](const Song* a, const Song* b) {
            return a->play_count > b->play_count;
        });
        OrderedJson payload = OrderedJson::object();
        put_list(payload, "song", songs_json(page(songs, 0, count.value)));
        return EndpointReply::with("topSongs", std::move(payload));
    }
    if (endpoint == "getSimilarSongs2" || endpoint == "getSimilarSongs")
        return similar_songs(request);
    if (endpoint == "search3")
        return search3(request, origin);
    if (endpoint == "getSongsByGenre") {
        auto genre = required("genre");
        if (!genre)
            return missing("genre");
        auto count = number_param(request, "count", 10);
        if (count.error)
            return *count.error;
        auto offset = number_param(request, "offset", 0);
        if (offset.error)
            return *offset.error;
        auto folder = folder_param(request);
        std::vector<const Song*> songs;
        for (const auto& s : m_songs)
            if (album(s.album_id)->genre == *genre && (!folder || folder_of(s) == *folder))
                songs.push_back(&s);
        OrderedJson payload = OrderedJson::object();
        // The count is capped at 500 whatever the client asks for, so a client that wants more has
        // to page with "offset".
        put_list(payload, "song",
                 songs_json(page(songs, offset.value, std::min<std::uint64_t>(count.value, 500))));
        return EndpointReply::with("songsByGenre", std::move(payload));
    }
    if (endpoint == "getRandomSongs") {
        auto size = number_param(request, "size", 10);
        if (size.error)
            return *size.error;
        auto folder = folder_param(request);
        std::vector<const Song*> songs;
        // A fixed shuffle: "random" yet the same for every run.
        for (std::size_t i = 0; i < m_songs.size(); ++i) {
            // The 18 songs of the fixed library come out from positions 0, 7, 14, 3, 10 and so on,
            // each one once, because 7 and 18 share no factor. The folder filter comes after the
            // shuffle, so it does not alter the relative order.
            const Song& s = m_songs[(i * 7) % m_songs.size()];
            if (!folder || folder_of(s) == *folder)
                songs.push_back(&s);
        }
        OrderedJson payload = OrderedJson::object();
        put_list(payload, "song",
                 songs_json(page(songs, 0, std::min<std::uint64_t>(size.value, 500))));
        return EndpointReply::with("randomSongs", std::move(payload));
    }
    if (endpoint == "getStarred2" || endpoint == "getStarred") {
        auto folder = folder_param(request);
        OrderedJson artists = OrderedJson::array(), albums = OrderedJson::array(),
                    songs = OrderedJson::array();
        // An artist has no folder, so a starred one belongs to a folder when at least one of its
        // albums does. Its album count is then narrowed to that folder too.
        for (const auto& ar : m_artists)
            if (!ar.starred.empty() && (!folder || !albums_of(ar, folder).empty()))
                artists.push_back(artist_json(ar, folder, origin));
        for (const auto& al : m_albums)
            if (!al.starred.empty() && (!folder || al.folder == *folder))
                albums.push_back(album_json(al));
        for (const auto& s : m_songs)
            if (!s.starred.empty() && (!folder || folder_of(s) == *folder))
                songs.push_back(song_json(s));
        OrderedJson payload = OrderedJson::object();
        put_list(payload, "artist", std::move(artists));
        put_list(payload, "album", std::move(albums));
        put_list(payload, "song", std::move(songs));
        // Both endpoints share the records; the key of the payload has to follow the name that was
        // called.
        return EndpointReply::with(endpoint == "getStarred2" ? "starred2" : "starred",
                                   std::move(payload));
    }
    if (endpoint == "star")
        return star(request, true);
    if (endpoint == "unstar")
        return star(request, false);
    if (endpoint == "setRating")
        return set_rating(request);
    if (endpoint == "scrobble")
        return scrobble(request);
    if (endpoint == "getPlaylists") {
        OrderedJson list = OrderedJson::array();
        // The user's own playlists and the public ones of others; a private playlist of another
        // user is left out, and getPlaylist below treats it as unknown.
        for (const auto& p : m_playlists)
            if (p.owner == m_user || p.is_public)
                list.push_back(playlist_json(p, false));
        OrderedJson payload = OrderedJson::object();
        put_list(payload, "playlist", std::move(list));
        return EndpointReply::with("playlists", std::move(payload));
    }
    if (endpoint == "getPlaylist") {
        auto id = required("id");
        if (!id)
            return missing("id");
        Playlist* p = playlist(*id);
        // A private playlist of another user gets the same reply as an id that does not exist.
        if (!p || (p->owner != m_user && !p->is_public))
            return EndpointReply::error(error_not_found, "Playlist not found");
        return EndpointReply::with("playlist", playlist_json(*p, true));
    }
    if (endpoint == "createPlaylist")
        return create_playlist(request);
    if (endpoint == "updatePlaylist")
        return update_playlist(request);
    if (endpoint == "deletePlaylist") {
        auto id = required("id");
        if (!id)
            return missing("id");
        Playlist* p = playlist(*id);
        if (!p)
            return EndpointReply::error(error_not_found, "Playlist not found");
        if (p->owner != m_user)
            return EndpointReply::error(error_not_authorized, "User not authorized");
        // `p` points into m_playlists, so its distance from the start is its position. After the
        // erase it no longer points to the deleted playlist and must not be used.
        m_playlists.erase(m_playlists.begin() + (p - m_playlists.data()));
        return EndpointReply::ok();
    }
    if (endpoint == "createShare")
        return create_share(request, origin);
    if (endpoint == "getShares") {
        OrderedJson list = OrderedJson::array();
        for (const auto& sh : m_shares)
            list.push_back(share_json(sh, origin));
        OrderedJson payload = OrderedJson::object();
        put_list(payload, "share", std::move(list));
        return EndpointReply::with("shares", std::move(payload));
    }
    if (endpoint == "getCoverArt") {
        auto id = required("id");
        if (!id)
            return missing("id");
        auto image = cover(*id);
        // A missing cover is a plain HTTP 404, while an absent "id" is still an error of the
        // protocol.
        if (!image)
            return EndpointReply::raw(HttpResponse::text(404, "Artwork not found"));
        return EndpointReply::raw(std::move(*image));
    }
    if (endpoint == "stream" || endpoint == "download")
        return stream(request, change);
    if (endpoint == "getLyricsBySongId")
        return lyrics(request);
    // A kind of its own, apart from an error: the caller learns that the name is not known here
    // and chooses the answer itself.
    EndpointReply none;
    none.kind = EndpointReply::Kind::NoEndpoint;
    return none;
}

// Works in a fixed order: check the numbers, filter by folder, filter and sort by type, then cut
// the page. Paging has to come last, so that "offset" counts within the list the client sees and
// consecutive pages neither overlap nor skip.
EndpointReply MusicLibrary::get_album_list2(const HttpRequest& request) {
    auto type = request.param("type");
    if (!type)
        return missing("type");
    auto size = number_param(request, "size", 10);
    if (size.error)
        return *size.error;
    auto offset = number_param(request, "offset", 0);
    if (offset.error)
        return *offset.error;
    auto folder = folder_param(request);

    std::vector<const Album*> albums;
    for (const auto& al : m_albums)
        if (!folder || al.folder == *folder)
            albums.push_back(&al);
    auto plays = [&](const Album* al) {
        std::uint64_t total = 0;
        for (const Song* s : songs_of(*al))
            total += s->play_count;
        return total;
    };
    // Gives an empty string for an album of which no song was played; "recent" uses that to drop
    // it.
    auto played = [&](const Album* al) {
        std::string last;
        for (const Song* s : songs_of(*al))
            last = std::max(last, s->played);
        return last;
    };
    // Sorts in place. Being stable, it leaves albums that compare equal in library order, which
    // keeps pages consistent between calls.
    auto by = [&](auto key) {
        std::stable_sort(albums.begin(), albums.end(),
                         [&](const Album* a, const Album* b) { return key(a, b); });
    };
    // The predicate says what stays, so it is negated for remove_if.
    auto keep = [&](auto predicate) {
        albums.erase(std::remove_if(albums.begin(), albums.end(),
                                    [&](const Album* a) { return !predicate(a); }),
                     albums.end());
    };
    if (*type == "alphabeticalByName") {
        by([](const Album* a, const Album* b) { return sort_key(a->name) < sort_key(b->name); });
    } else if (*type == "alphabeticalByArtist") {
        by([&](const Album* a, const Album* b) {
            // Compares the artists' sort keys first and the album names on a tie. Nightjar and
            // NIGHTJAR have the same key, so their albums mix: "LOUD" comes before "Low Tide"
            // although its artist is later in the library.
            auto ka = sort_key(artist(a->artist_id)->name),
                 kb = sort_key(artist(b->artist_id)->name);
            return ka != kb ? ka < kb : sort_key(a->name) < sort_key(b->name);
        });
    } else if (*type == "newest") {
        by([](const Album* a, const Album* b) { return a->created > b->created; });
    } else if (*type == "recent") {
        keep([&](const Album* a) { return !played(a).empty(); });
        by([&](const Album* a, const Album* b) { return played(a) > played(b); });
    } else if (*type == "frequent") {
        // Albums with no plays are dropped, not listed last, so this list can be shorter than the
        // library. "recent", "highest" and "starred" leave out albums in the same way.
        keep([&](const Album* a) { return plays(a) > 0; });
        by([&](const Album* a, const Album* b) { return plays(a) > plays(b); });
    } else if (*type == "highest") {
        keep([](const Album* a) { return a->rating > 0; });
        by([](const Album* a, const Album* b) { return a->rating > b->rating; });
    } else if (*type == "starred") {
        keep([](const Album* a) { return !a->starred.empty(); });
    } else if (*type == "random") {
        // A fixed shuffle, so that tests can rely on it.
        std::vector<const Album*> shuffled;
        // With the 8 albums of the fixed library the order is 3, 0, 5, 2, 7, 4, 1, 6, so each
        // appears once. An empty list skips the loop and with it the division by its size.
        for (std::size_t i = 0; i < albums.size(); ++i)
            shuffled.push_back(albums[(i * 5 + 3) % albums.size()]);
        albums = shuffled;
    } else if (*type == "byYear") {
        auto from = number_param(request, "fromYear", 0),
             to = number_param(request, "toYear", 9999);
        if (from.error || to.error)
            return from.error ? *from.error : *to.error;
        // The years may come in either order, and the order sets the direction of the sort.
        // fromYear 2020 with toYear 2010 keeps 2010 to 2020, both ends included, newest first:
        // al-1 (2019), al-3 (2015), al-5 (2012), al-4 (2010).
        auto lo = std::min(from.value, to.value), hi = std::max(from.value, to.value);
        keep([&](const Album* a) {
            return static_cast<std::uint64_t>(a->year) >= lo &&
                   static_cast<std::uint64_t>(a->year) <= hi;
        });
        bool descending = from.value > to.value;
        by([&](const Album* a, const Album* b) {
            return descending ? a->year > b->year : a->year < b->year;
        });
    } else if (*type == "byGenre") {
        auto genre = request.param("genre");
        if (!genre)
            return missing("genre");
        // An exact match, case included. A genre nobody has gives an empty list and no error; only
        // an absent parameter is refused.
        keep([&](const Album* a) { return a->genre == *genre; });
    } else {
        // An unknown type is refused, so that a misspelt one does not look like an empty library.
        return EndpointReply::error(error_generic, "Type '" + *type + "' not implemented");
    }
    OrderedJson list = OrderedJson::array();
    for (const Album* al : page(albums, offset.value, std::min<std::uint64_t>(size.value, 500)))
        list.push_back(album_json(*al));
    OrderedJson payload = OrderedJson::object();
    put_list(payload, "album", std::move(list));
    return EndpointReply::with("albumList2", std::move(payload));
}

EndpointReply MusicLibrary::get_artists(const HttpRequest& request, const std::string& origin) {
    auto folder = folder_param(request);
    std::vector<const Artist*> artists;
    // With no folder this drops artists without albums; with one it also drops those whose albums
    // are all in the other folder.
    for (const auto& ar : m_artists)
        if (!albums_of(ar, folder).empty())
            artists.push_back(&ar);
    // Sorting comes before grouping, so each group receives its artists in order. The two
    // Nightjars have equal keys and stay in library order.
    std::stable_sort(artists.begin(), artists.end(), [](const Artist* a, const Artist* b) {
        return sort_key(a->name) < sort_key(b->name);
    });
    // Groups by the first letter of the sort name: ASCII letters upper-cased,
    // digits under "#", any other first character (É) as it is.
    std::map<std::string, OrderedJson> groups;
    for (const Artist* ar : artists) {
        std::string key = sort_key(ar->name);
        std::string group;
        // Unsigned, because the bytes of a non-ASCII letter are 0x80 and up and would be negative
        // in a signed char, which would send them to the "#" branch. An empty key is treated as
        // "#".
        unsigned char first = key.empty() ? '#' : static_cast<unsigned char>(key[0]);
        if (first >= 'a' && first <= 'z') {
            group = std::string(1, static_cast<char>(first - 'a' + 'A'));
        } else if (first < 0x80) {
            group = "#";
        } else {
            // Length of the UTF-8 character, told by its lead byte. É is the two bytes C3 89, and
            // C3 is below E0, so the length is 2; cutting after one byte would leave invalid text,
            // which the JSON library refuses to write.
            std::size_t length = (first >= 0xf0) ? 4 : (first >= 0xe0) ? 3 : 2;
            group = ar->name.substr(0, length);
        }
        // A new group starts as a null value, which push_back turns into an array. The map orders
        // groups by bytes, so the fixed library gives "#", "A", "N", "Q", "Z" and then "É".
        groups[group].push_back(artist_json(*ar, folder, origin));
    }
    OrderedJson index = OrderedJson::array();
    for (auto& [name, list] : groups)
        index.push_back({{"name", name}, {"artist", std::move(list)}});
    OrderedJson payload;
    payload["ignoredArticles"] = "The El La Los Las Le Les";
    put_list(payload, "index", std::move(index));
    return EndpointReply::with("artists", std::move(payload));
}

// Looks through artists, albums and songs with one search text, each with its own count and
// offset. Nothing found is no error: the payload simply lacks those lists.
EndpointReply MusicLibrary::search3(const HttpRequest& request, const std::string& origin) {
    auto query = request.param("query");
    if (!query)
        return missing("query");
    std::string needle = *query;
    // Some clients send "" for "everything".
    if (needle.size() >= 2 && needle.front() == '"' && needle.back() == '"')
        needle = needle.substr(1, needle.size() - 2);
    // Has to be done once before matches() runs, as that compares against lower-cased fields. Only
    // ASCII is folded, so "é" does not find "É", though "lan" finds "Élan".
    needle = lower_ascii(needle);
    // True when the text occurs anywhere in one of the fields, and true for an empty text, so an
    // empty search lists the library page by page.
    auto matches = [&](std::initializer_list<std::string_view> fields) {
        if (needle.empty())
            return true;
        for (auto field : fields)
            if (lower_ascii(field).find(needle) != std::string::npos)
                return true;
        return false;
    };
    auto artist_count = number_param(request, "artistCount", 20),
         artist_offset = number_param(request, "artistOffset", 0);
    auto album_count = number_param(request, "albumCount", 20),
         album_offset = number_param(request, "albumOffset", 0);
    auto song_count = number_param(request, "songCount", 20),
         song_offset = number_param(request, "songOffset", 0);
    // Checks the six numbers together before searching, so a single malformed one refuses the
    // call. The first in this order decides the message.
    for (auto* n :
         {&artist_count, &artist_offset, &album_count, &album_offset, &song_count, &song_offset})
        if (n->error)
            return *n->error;
    auto folder = folder_param(request);

    std::vector<const Artist*> artists;
    for (const auto& ar : m_artists)
        if (!albums_of(ar, folder).empty() && matches({ar.name}))
            artists.push_back(&ar);
    std::vector<const Album*> albums;
    for (const auto& al : m_albums)
        if ((!folder || al.folder == *folder) && matches({al.name, artist(al.artist_id)->name}))
            albums.push_back(&al);
    std::vector<const Song*> songs;
    for (const auto& s : m_songs) {
        // A song also matches through its album or artist name, so "aurora" returns the five songs
        // of Aurora Lane although none has the word in its title. Albums likewise match through
        // their artist.
        const Album* al = album(s.album_id);
        if ((!folder || al->folder == *folder) &&
            matches({s.title, al->name, artist(al->artist_id)->name}))
            songs.push_back(&s);
    }
    OrderedJson artist_list = OrderedJson::array(), album_list = OrderedJson::array();
    for (const Artist* ar : page(artists, artist_offset.value, artist_count.value))
        artist_list.push_back(artist_json(*ar, folder, origin));
    for (const Album* al : page(albums, album_offset.value, album_count.value))
        album_list.push_back(album_json(*al));
    OrderedJson payload = OrderedJson::object();
    put_list(payload, "artist", std::move(artist_list));
    put_list(payload, "album", std::move(album_list));
    put_list(payload, "song", songs_json(page(songs, song_offset.value, song_count.value)));
    return EndpointReply::with("searchResult3", std::move(payload));
}

// Takes the id of a song, an album or an artist and tries them in that order. An artist can bring
// several genres: Aurora Lane stands for Electronic and Folk.
EndpointReply MusicLibrary::similar_songs(const HttpRequest& request) const {
    auto id = request.param("id");
    if (!id)
        return missing("id");
    auto count = number_param(request, "count", 50);
    if (count.error)
        return *count.error;
    // "Similar" here means: the same genre as the song, album or artist.
    std::set<std::string> genres;
    // Stays null when the id names an album or an artist, and the test against it below then
    // excludes nothing. For a song it keeps that song out of its own list: tr-1-1 gives tr-1-2,
    // tr-1-3, tr-7-1 and tr-7-2.
    const Song* self = song(*id);
    if (self) {
        genres.insert(album(self->album_id)->genre);
    } else if (const Album* al = album(*id)) {
        genres.insert(al->genre);
    } else if (const Artist* ar = artist(*id)) {
        for (const Album* a : albums_of(*ar, std::nullopt))
            genres.insert(a->genre);
    } else {
        return EndpointReply::error(error_not_found, "Item not found");
    }
    std::vector<const Song*> songs;
    for (const auto& s : m_songs)
        if (&s != self && genres.count(album(s.album_id)->genre))
            songs.push_back(&s);
    OrderedJson payload = OrderedJson::object();
    put_list(payload, "song", songs_json(page(songs, 0, count.value)));
    return EndpointReply::with("similarSongs2", std::move(payload));
}

// Serves both star and unstar. The three parameter names are put in one list and each id is looked
// up among songs, albums and artists alike, so an album id sent as "id" works as well as one sent
// as "albumId".
EndpointReply MusicLibrary::star(const HttpRequest& request, bool starred) {
    std::vector<std::string> ids = request.params("id");
    for (auto name : {"albumId", "artistId"})
        for (auto& id : request.params(name))
            ids.push_back(id);
    if (ids.empty())
        return missing("id");
    // Check them all first: a refused call changes nothing.
    for (const auto& id : ids)
        if (!song(id) && !album(id) && !artist(id))
            return EndpointReply::error(error_not_found, "Item not found");
    // An empty stamp is how the records say "not starred". It is taken once, so everything starred
    // in one call carries the same time.
    const std::string stamp = starred ? now_timestamp() : std::string();
    for (const auto& id : ids) {
        for (auto& s : m_songs)
            if (s.id == id)
                s.starred = stamp;
        for (auto& al : m_albums)
            if (al.id == id)
                al.starred = stamp;
        for (auto& ar : m_artists)
            if (ar.id == id)
                ar.starred = stamp;
    }
    return EndpointReply::ok();
}

// Sets the rating of the first record with this id, looking at songs, then albums, then artists. 0
// is accepted and clears the rating, as the writers leave out a rating that is not above 0.
EndpointReply MusicLibrary::set_rating(const HttpRequest& request) {
    auto id = request.param("id");
    if (!id)
        return missing("id");
    auto text = request.param("rating");
    if (!text)
        return missing("rating");
    auto rating = parse_number(*text);
    // The range is checked before the cast to int, so a huge number cannot wrap into a valid
    // rating. A negative one has already failed to parse.
    if (!rating || *rating > 5)
        return EndpointReply::error(error_generic, "Invalid rating: " + *text);
    int value = static_cast<int>(*rating);
    for (auto& s : m_songs)
        if (s.id == *id)
            return s.rating = value, EndpointReply::ok();
    for (auto& al : m_albums)
        if (al.id == *id)
            return al.rating = value, EndpointReply::ok();
    for (auto& ar : m_artists)
        if (ar.id == *id)
            return ar.rating = value, EndpointReply::ok();
    return EndpointReply::error(error_not_found, "Item not found");
}

// Keeps every accepted report in m_scrobbles, in the order it came, for tests to read back. The
// ids are checked first, so one unknown song means that nothing is recorded or counted.
EndpointReply MusicLibrary::scrobble(const HttpRequest& request) {
    auto ids = request.params("id");
    if (ids.empty())
        return missing("id");
    for (const auto& id : ids)
        if (!song(id))
            return EndpointReply::error(error_not_found, "Song not found");
    const bool submission = is_true(request.param("submission"), true);
    // Times belong to the ids by position: with two ids and one time, the second entry has no
    // time. They are kept as the text that was sent and are not parsed.
    auto times = request.params("time");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Scrobble entry{ids[i], submission, std::nullopt};
        if (i < times.size())
            entry.time = times[i];
        m_scrobbles.push_back(std::move(entry));
        // submission=false only tells what is playing now: it is recorded but must not raise the
        // play count.
        if (!submission)
            continue;
        for (auto& s : m_songs)
            if (s.id == ids[i]) {
                ++s.play_count;
                // The time of this call, not the "time" parameter, becomes the last play, so a
                // scrobble sent late still moves the song to the front of "recent".
                s.played = now_timestamp();
            }
    }
    return EndpointReply::ok();
}

// Creates a playlist, or replaces the songs of an existing one when "playlistId" is given. The
// song ids are checked before either, so a refused call leaves the playlists as they were.
EndpointReply MusicLibrary::create_playlist(const HttpRequest& request) {
    auto playlist_id = request.param("playlistId");
    auto name = request.param("name");
    if (!playlist_id && !name)
        return missing("name");
    auto songs = request.params("songId");
    for (const auto& id : songs)
        if (!song(id))
            return EndpointReply::error(error_not_found, "Song not found");
    Playlist* target = nullptr;
    if (playlist_id) {
        // The old form: replaces the songs of an existing playlist.
        target = playlist(*playlist_id);
        if (!target)
            return EndpointReply::error(error_not_found, "Playlist not found");
        if (target->owner != m_user)
            return EndpointReply::error(error_not_authorized, "User not authorized");
        if (name)
            target->name = *name;
        // Replaces the whole list, so a call without "songId" empties the playlist. To add or
        // remove single songs there is update_playlist().
        target->entries = songs;
        target->changed = now_timestamp();
    } else {
        const std::string stamp = now_timestamp();
        // `name` is set on this path, because a call with neither a name nor a playlistId was
        // refused at the top.
        m_playlists.push_back({"pl-" + std::to_string(m_next_playlist++), *name, m_user, "", stamp,
                               stamp, false, songs});
        // Taken after push_back, which may move the vector and would leave an earlier pointer
        // dangling.
        target = &m_playlists.back();
    }
    return EndpointReply::with("playlist", playlist_json(*target, true));
}

// Does all its checks first and changes the playlist only after the last of them, so an unknown
// song or a malformed index leaves the name, comment and entries untouched.
EndpointReply MusicLibrary::update_playlist(const HttpRequest& request) {
    auto id = request.param("playlistId");
    if (!id)
        return missing("playlistId");
    Playlist* p = playlist(*id);
    if (!p)
        return EndpointReply::error(error_not_found, "Playlist not found");
    if (p->owner != m_user)
        return EndpointReply::error(error_not_authorized, "User not authorized");
    auto adds = request.params("songIdToAdd");
    for (const auto& add : adds)
        if (!song(add))
            return EndpointReply::error(error_not_found, "Song not found");
    // A set, so an index sent twice removes one entry, and the order in which indexes arrive makes
    // no difference.
    std::set<std::uint64_t> removals;
    for (const auto& text : request.params("songIndexToRemove")) {
        auto index = parse_number(text);
        if (!index)
            return EndpointReply::error(error_generic,
                                        "invalid value for 'songIndexToRemove': " + text);
        removals.insert(*index); // an index past the end removes nothing
    }
    if (auto name = request.param("name"))
        p->name = *name;
    if (auto comment = request.param("comment"))
        p->comment = *comment;
    if (auto is_public = request.param("public"))
        p->is_public = *is_public == "true";
    // Removals count positions in the playlist as it was before this call.
    std::vector<std::string> kept;
    // Copies what stays instead of erasing one by one, which would shift the later positions.
    // Removing 0 and 2 from tr-1-1, tr-2-1, tr-3-1, tr-1-1 leaves tr-2-1, tr-1-1; the added songs
    // then follow at the end and cannot be hit by a removal.
    for (std::size_t i = 0; i < p->entries.size(); ++i)
        if (!removals.count(i))
            kept.push_back(p->entries[i]);
    kept.insert(kept.end(), adds.begin(), adds.end());
    p->entries = std::move(kept);
    p->changed = now_timestamp();
    return EndpointReply::ok();
}

// Flattens songs, albums and playlists into one list of song ids at the time of the call, so a
// later change to a shared playlist does not alter the share.
EndpointReply MusicLibrary::create_share(const HttpRequest& request, const std::string& origin) {
    auto ids = request.params("id");
    if (ids.empty())
        return missing("id");
    Share share{"sh-" + std::to_string(m_next_share),
                request.param("description").value_or(""),
                now_timestamp(),
                std::nullopt,
                {}};
    if (auto expires = request.param("expires"))
        share.expires = *expires;
    // Each id is tried as a song, then an album, then a playlist. The share is still a local value
    // here, so an unknown id can return without undoing anything.
    for (const auto& id : ids) {
        if (const Song* s = song(id)) {
            share.entries.push_back(s->id);
        } else if (const Album* al = album(id)) {
            for (const Song* s : songs_of(*al))
                share.entries.push_back(s->id);
        } else if (Playlist* p = playlist(id)) {
            share.entries.insert(share.entries.end(), p->entries.begin(), p->entries.end());
        } else {
            return EndpointReply::error(error_not_found, "Item not found");
        }
    }
    // Raised only once all ids are resolved, so a refused call uses up no number and the next
    // share still gets "sh-N" without a gap.
    ++m_next_share;
    m_shares.push_back(std::move(share));
    return EndpointReply::with(
        "shares", {{"share", OrderedJson::array({share_json(m_shares.back(), origin)})}});
}

// Turns the bytes of a file into a whole or partial reply, depending on the Range header. `ranges`
// set to false plays a server without range support: the header is ignored and Accept-Ranges is
// not sent.
HttpResponse ranged_reply(std::string bytes, const std::string& content_type,
                          const HttpRequest& request, bool ranges) {
    HttpResponse response;
    response.headers = {{"Content-Type", content_type}};
    if (!ranges) {
        response.body = std::move(bytes);
        return response;
    }
    response.headers.emplace_back("Accept-Ranges", "bytes");
    // "bytes=N-" and "bytes=N-M": enough for a client that resumes a download.
    if (auto range = request.header("Range"); range && range->rfind("bytes=", 0) == 0) {
        std::string spec = range->substr(6);
        auto dash = spec.find('-');
        auto first = parse_number(spec.substr(0, dash));
        // An open end means the last byte. Positions are inclusive, so for 1000 bytes "bytes=200-"
        // gives 200 to 999. An empty body cannot get past the next check, because even position 0
        // is not below its size.
        std::optional<std::uint64_t> last = dash == std::string::npos || dash + 1 == spec.size()
                                                ? std::optional<std::uint64_t>(bytes.size() - 1)
                                                : parse_number(spec.substr(dash + 1));
        // Refuses malformed numbers, a start at or past the end, and an end before the start. A
        // client resuming a file it already has in full asks for the byte just past the end and
        // lands here.
        if (!first || !last || *first >= bytes.size() || *last < *first) {
            HttpResponse refused = HttpResponse::text(416, "");
            refused.headers.emplace_back("Content-Range",
                                         "bytes */" + std::to_string(bytes.size()));
            return refused;
        }
        *last = std::min<std::uint64_t>(*last, bytes.size() - 1);
        response.status = 206;
        // Written after the end was clamped to the last byte: "bytes=900-5000" of 1000 bytes
        // reports "bytes 900-999/1000", which matches the body.
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(*first) + "-" +
                                                           std::to_string(*last) + "/" +
                                                           std::to_string(bytes.size()));
        // Plus one, because both ends are included: 200 to 999 is 800 bytes.
        bytes = bytes.substr(*first, *last - *first + 1);
    }
    response.body = std::move(bytes);
    return response;
}

// Sends the audio file behind a song; many songs share one file. An absent or unknown id is an
// error of the protocol, while a file that cannot be read is a plain HTTP 404.
EndpointReply MusicLibrary::stream(const HttpRequest& request, const StreamChange& change) const {
    auto id = request.param("id");
    if (!id)
        return missing("id");
    const Song* s = song(*id);
    if (!s)
        return EndpointReply::error(error_not_found, "Song not found");
    const AudioFile& file = m_files[s->file];
    bool ok = false;
    std::string bytes = read_file(m_dir / "tracks" / file.name, ok);
    if (!ok)
        return EndpointReply::raw(HttpResponse::text(404, "track file missing: " + file.name));
    // Added before the range is cut, so the extra bytes count towards the total in Content-Range.
    // The "size" in the song's record still comes from the file on disk, and the two then differ.
    bytes += change.extra;
    return EndpointReply::raw(
        ranged_reply(std::move(bytes), file.content_type, request, change.ranges));
}

std::optional<HttpResponse> MusicLibrary::cover(std::string_view cover_id) const {
    if (cover_id.rfind("cov-", 0) != 0)
        return std::nullopt;
    // What follows the prefix is an ordinary id: "cov-tr-1-1" becomes tr-1-1, whose album al-1 has
    // cover 0, so the reply is cover-1.png.
    std::string_view id = cover_id.substr(4);
    // Stays -1 when the id matches nothing. Artists alternate by position between 0 and 2, so ar-1
    // gets cover-1.png and ar-2 gets cover-3.png; playlists share cover-4.jpg.
    int index = -1;
    if (const Song* s = song(id))
        index = album(s->album_id)->cover;
    else if (const Album* al = album(id))
        index = al->cover;
    else if (artist(id))
        index = static_cast<int>((artist(id) - m_artists.data()) % 2) * 2; // PNG covers for artists
    else if (std::any_of(m_playlists.begin(), m_playlists.end(),
                         [&](const Playlist& p) { return p.id == id; }))
        index = 3;
    if (index < 0)
        return std::nullopt;
    bool ok = false;
    std::string bytes = read_file(m_dir / "covers" / m_covers[static_cast<std::size_t>(index)], ok);
    if (!ok)
        return std::nullopt;
    // The type is told by the file name alone, so a file in m_covers that does not end in .png is
    // sent as JPEG.
    const bool png = m_covers[static_cast<std::size_t>(index)].ends_with(".png");
    HttpResponse response =
        HttpResponse::text(200, std::move(bytes), png ? "image/png" : "image/jpeg");
    // Lets clients keep a cover for ten years (3650 days of 86400 seconds), so a second view of
    // the same address may cause no request at all; tests that count requests have to allow for
    // it.
    response.headers.emplace_back("Cache-Control", "public, max-age=315360000");
    return response;
}

// The page behind the "url" of a share. No value means an unknown id and leaves the reply to the
// caller. The count is that of the stored entries, so sharing al-1 shows 3 songs.
std::optional<HttpResponse> MusicLibrary::share_page(std::string_view share_id) const {
    for (const auto& sh : m_shares)
        if (sh.id == share_id)
            return HttpResponse::text(
                200,
                "<!doctype html><title>" + sh.description +
                    "</title><p>Shared: " + std::to_string(sh.entries.size()) + " songs</p>",
                "text/html; charset=utf-8");
    return std::nullopt;
}

// A known song without lyrics is not an error: it gets a "lyricsList" without "structuredLyrics".
// An unknown id is one, with code 70.
EndpointReply MusicLibrary::lyrics(const HttpRequest& request) const {
    auto id = request.param("id");
    if (!id)
        return missing("id");
    const Song* s = song(*id);
    if (!s)
        return EndpointReply::error(error_not_found, "Song not found");
    // "start" is written for synced lyrics only, so the start values given for unsynced lines are
    // placeholders that do not reach the client.
    auto lines = [](std::initializer_list<std::pair<int, const char*>> items, bool synced) {
        OrderedJson list = OrderedJson::array();
        for (auto [start, value] : items) {
            OrderedJson line;
            if (synced)
                line["start"] = start;
            line["value"] = value;
            list.push_back(std::move(line));
        }
        return list;
    };
    // `synced` must be the same as the value given to lines(), because it tells the client whether
    // to expect "start" in the lines.
    auto entry = [&](const char* lang, int offset, bool synced, OrderedJson line_list) {
        const Album& al = *album(s->album_id);
        return OrderedJson{{"displayArtist", artist(al.artist_id)->name},
                           {"displayTitle", s->title},
                           {"lang", lang},
                           {"offset", offset},
                           {"synced", synced},
                           {"line", std::move(line_list)}};
    };
    OrderedJson structured = OrderedJson::array();
    // Three songs of the fixed library cover the cases: tr-1-1 has the same text synced and
    // unsynced, so a client has to choose; tr-3-1 has only unsynced text, with non-ASCII letters;
    // tr-8-1 has synced text with an offset other than 0.
    if (s->id == "tr-1-1") {
        auto text = {std::pair{0, "First light on the water"},
                     std::pair{1000, "Second light on the hill"},
                     std::pair{2000, "Northern lights until I'm still"}};
        structured.push_back(entry("eng", 0, true, lines(text, true)));
        structured.push_back(entry("eng", 0, false, lines(text, false)));
    } else if (s->id == "tr-3-1") {
        structured.push_back(
            entry("fra", 0, false,
                  lines({{0, "Été indien"}, {0, "sous le ciel"}, {0, "de septembre"}}, false)));
    } else if (s->id == "tr-8-1") {
        structured.push_back(entry(
            "eng", -100, true, lines({{500, "Rock and roll over"}, {1500, "the overpass"}}, true)));
    }
    OrderedJson payload = OrderedJson::object();
    put_list(payload, "structuredLyrics", std::move(structured));
    return EndpointReply::with("lyricsList", std::move(payload));
}

} // namespace lumisong::testing
