/*
 * Answers a request for visualiser data with one binary body. The query is parsed into two lists
 * of sizes, and each size adds one block: first the sample blocks, then the spectrum blocks,
 * whatever order the keys had in the query. A bad query becomes a plain-text 400 before the player
 * is read.
 */
#include "app/viz_frame.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace lumisong {

namespace {

constexpr std::size_t max_entries = 4;
constexpr std::uint32_t max_value = 16384;

// Parses a comma-separated list; empty text gives an empty list, not an error. An empty item
// fails, so "64," and "64,,128" are both rejected.
Result<std::vector<std::uint32_t>> number_list(std::string_view key, std::string_view text) {
    std::vector<std::uint32_t> out;
    if (text.empty())
        return out;
    while (true) {
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // The end check rejects trailing characters as in "64x", and the error check catches
        // values too large for 32 bits.
        if (error != std::errc() || end != item.data() + item.size() || value < 1 ||
            value > max_value)
            return fail(std::string(key) + " must be numbers from 1 to 16384");
        out.push_back(value);
        // Checked after the push, so the fifth number is the one that fails.
        if (out.size() > max_entries)
            return fail(std::string(key) + " takes at most 4 numbers");
        if (comma == std::string_view::npos)
            return out;
        text.remove_prefix(comma + 1);
    }
}

// Writes a 32-bit count and then the floats, both in the machine's own byte order. Three values
// take 4 + 12 = 16 bytes; no values still leave a count of 0, so the reader can step from block to
// block.
void append_block(std::string& body, const std::vector<float>& values) {
    auto count = static_cast<std::uint32_t>(values.size());
    std::size_t at = body.size();
    body.resize(at + sizeof count + values.size() * sizeof(float));
    std::memcpy(body.data() + at, &count, sizeof count);
    if (!values.empty())
        std::memcpy(body.data() + at + sizeof count, values.data(), values.size() * sizeof(float));
}

platform::SchemeResponse text_answer(int status, std::string text) {
    platform::SchemeResponse response;
    response.status = status;
    response.content_type = "text/plain";
    response.body = std::move(text);
    return response;
}

} // namespace

// Keys and values are matched as written, without percent-decoding, so "64%2C128" fails. Stray "&"
// signs are skipped, and a repeated key replaces the earlier list.
Result<VizFrameQuery> parse_viz_frame_query(std::string_view query) {
    VizFrameQuery out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        auto equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        std::vector<std::uint32_t>* target = key == "columns" ? &out.columns
                                             : key == "bands" ? &out.bands
                                                              : nullptr;
        if (!target)
            return fail("unknown visualiser frame key " + std::string(key));
        auto list = number_list(key, value);
        if (!list)
            return tl::unexpected(list.error());
        *target = std::move(*list);
    }
    return out;
}

// Thins the samples by taking evenly spaced ones. Ten samples in 4 columns give a step of 2.5 and
// the indices 0, 2, 5 and 7. With fewer than 2 columns, or too few samples to thin, all samples
// come back, so a block's count can differ from the number requested.
std::vector<float> pick_columns(const std::vector<float>& samples, std::uint32_t columns) {
    if (columns < 2 || samples.size() <= columns)
        return samples;
    // The page's own arithmetic, in doubles as its numbers are, so the
    // indices match it exactly.
    double step = static_cast<double>(samples.size()) / static_cast<double>(columns);
    std::vector<float> out(columns);
    for (std::uint32_t c = 0; c < columns; ++c)
        out[c] = samples[static_cast<std::size_t>(std::floor(c * step))];
    return out;
}

platform::SchemeResponse serve_viz_frame(const Player& player,
                                         const platform::SchemeRequest& request) {
    auto query = parse_viz_frame_query(request.query);
    if (!query)
        return text_answer(400, query.error().text);
    std::string body;
    if (!query->columns.empty()) {
        // Read once, so that all column blocks of a response come from the same samples.
        std::vector<float> samples = player.samples();
        for (auto columns : query->columns)
            append_block(body, pick_columns(samples, columns));
    }
    for (auto bands : query->bands)
        append_block(body, player.spectrum(bands));
    platform::SchemeResponse response;
    response.content_type = "application/octet-stream";
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = std::move(body);
    return response;
}

} // namespace lumisong
