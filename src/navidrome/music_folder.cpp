/*
 * Reads and writes a music folder through one constant table, so a key changed there changes in
 * both directions.
 */
#include "navidrome/music_folder.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// A folder without a name is accepted, one without an id is not; the text's count covers both
// fields.
constexpr Schema music_folder_schema{"struct MusicFolder", "struct MusicFolder with 2 elements",
                                     std::array{
                                         field<&MusicFolder::id>("id", Presence::required),
                                         field<&MusicFolder::name>("name"),
                                     }};

} // namespace

Result<MusicFolder> JsonReader<MusicFolder>::read(const Value& value) {
    return read_record(value, music_folder_schema);
}

void JsonWriter<MusicFolder>::write(std::string& out, const MusicFolder& folder) {
    write_record(out, folder, music_folder_schema);
}

} // namespace lumisong::json
