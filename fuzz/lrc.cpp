// The LRC and plain-text rules on any text: no result past its budget.

#include "fuzz_support.h"
#include "lyrics/lrc_parser.h"
#include "lyrics/lyrics_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisong;
    using namespace lumisong::lyrics;
    std::string_view text = fuzz::text_of(data, size);
    const std::size_t budget = lyric_lines_budget(text.size());
    if (auto lines = parse_lrc(text)) {
        fuzz::require(lyric_lines_bytes(*lines) <= budget, "LRC lines within their budget");
        for (std::size_t i = 1; i < lines->size(); ++i)
            fuzz::require(*(*lines)[i - 1].start <= *(*lines)[i].start,
                          "LRC lines sorted by start");
        (void)lyrics_to_json({StructuredLyrics{true, std::move(*lines)}});
    }
    if (auto lines = plain_lines(text))
        fuzz::require(lyric_lines_bytes(*lines) <= budget, "plain lines within their budget");
    (void)plain_to_structured(text);
    (void)parse_time_tag(text);
    fuzz::require(trim_white_space(text).size() <= text.size(), "trimming only shortens");
    (void)is_blank(text);
    return 0;
}
