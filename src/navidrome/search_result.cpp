/*
 * Converts a SearchResult to and from JSON, with one field table driving both directions so that
 * reading and writing agree on the keys.
 */
#include "navidrome/search_result.h"

#include "base/json_record.h"

namespace lumisong::json {

namespace {

// No field is marked required, so an empty object reads as three empty lists.
constexpr Schema search_result_schema{"struct SearchResult", "",
                                      std::array{
                                          field<&SearchResult::artist>("artist"),
                                          field<&SearchResult::album>("album"),
                                          field<&SearchResult::song>("song"),
                                      }};

} // namespace

Result<SearchResult> JsonReader<SearchResult>::read(const Value& value) {
    return read_record(value, search_result_schema);
}

void JsonWriter<SearchResult>::write(std::string& out, const SearchResult& result) {
    write_record(out, result, search_result_schema);
}

} // namespace lumisong::json
