// LRCLIB's replies: the exact lookup's record and the search's list, then
// the lyrics made of them, written as JSON for the page.

#include "fuzz_support.h"
#include "lyrics/lrclib_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    using namespace lumisong::lyrics;
    std::string_view body = fuzz::text_of(data, size);
    auto write = [](std::optional<std::vector<StructuredLyrics>> lyrics) {
        if (lyrics)
            fuzz::require(fuzz::is_json(lyrics_to_json(*lyrics)), "lyrics are written as JSON");
    };
    if (auto record = decode_lrclib_record(body))
        write(lrclib_to_structured(std::move(*record)));
    if (auto records = decode_lrclib_records(body))
        if (auto chosen = choose_search_record(std::move(*records)))
            write(lrclib_to_structured(std::move(*chosen)));
    return 0;
}
