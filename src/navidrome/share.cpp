/*
 * Reads a Share from JSON through a field table whose one entry, url, has to be present for the
 * read to succeed.
 */
#include "navidrome/share.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

constexpr Schema share_schema{"struct Share", "struct Share with 1 element",
                              std::array{
                                  read_only_field<&Share::url>("url", Presence::required),
                              }};

} // namespace

Result<Share> JsonReader<Share>::read(const Value& value) {
    return read_record(value, share_schema);
}

} // namespace lumisong::json
