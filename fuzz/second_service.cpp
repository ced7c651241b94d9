// The second lyrics service's reply, then its lyrics written as JSON.

#include "fuzz_support.h"
#include "lyrics/lrc_parser.h"
#include "lyrics/lrclib_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    using namespace lumisong::lyrics;
    auto answer = decode_second_response(fuzz::text_of(data, size));
    if (!answer || !answer->lyrics)
        return 0;
    if (auto lyrics = plain_to_structured(*answer->lyrics))
        fuzz::require(fuzz::is_json(lyrics_to_json(*lyrics)), "lyrics are written as JSON");
    return 0;
}
