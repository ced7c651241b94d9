/*
 * Checks the binary visualiser answer from query text to float blocks. Table cases cover the query
 * reader and the sample picking on their own. A playing song then runs them together with the
 * spectrum and compares the answer with what the viz_samples and viz_spectrum commands give. That
 * comparison holds only while the ring stands still, so the test pauses playback and waits for the
 * samples to settle before it takes either side. blocks_of splits a body back into its blocks for
 * the tests that look inside one.
 */
#include "app/viz_frame.h"
#include "support/playback_test_support.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

TEST(VizFrame, QueriesAndTheirErrors) {
    struct Case {
        const char* query;
        std::vector<std::uint32_t> columns;
        std::vector<std::uint32_t> bands;
        // Null when the query must parse, and then both lists are compared. Otherwise the exact
        // error text is compared and the lists are left unread.
        const char* error;
    } cases[] = {
        {"", {}, {}, nullptr},
        {"columns=600", {600}, {}, nullptr},
        {"columns=600,240&bands=72,96", {600, 240}, {72, 96}, nullptr},
        {"bands=72&columns=", {}, {72}, nullptr},
        {"columns=1,2,3,4", {1, 2, 3, 4}, {}, nullptr},
        {"columns=1,2,3,4,5", {}, {}, "columns takes at most 4 numbers"},
        {"columns=0", {}, {}, "columns must be numbers from 1 to 16384"},
        {"bands=16385", {}, {}, "bands must be numbers from 1 to 16384"},
        {"columns=6x", {}, {}, "columns must be numbers from 1 to 16384"},
        {"columns=-1", {}, {}, "columns must be numbers from 1 to 16384"},
        {"columns=1,,2", {}, {}, "columns must be numbers from 1 to 16384"},
        {"format=json", {}, {}, "unknown visualiser frame key format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto query = parse_viz_frame_query(c.query);
        if (c.error) {
            ASSERT_FALSE(query);
            EXPECT_EQ(query.error().text, c.error);
        } else {
            ASSERT_TRUE(query) << query.error().text;
            EXPECT_EQ(query->columns, c.columns);
            EXPECT_EQ(query->bands, c.bands);
        }
    }
}

TEST(VizFrame, PickedSamplesAreTheFullListAtTheColumnsIndices) {
    // Column c takes sample floor(c * samples / columns), as the page's picture does.
    struct Case {
        std::size_t samples;
        std::uint32_t columns;
        // For 3000 samples over 7 columns the step is 428.57, so column 2 reads floor(857.14) =
        // 857; a step cut to 428 first would give 856.
        std::vector<std::size_t> indices;
    } cases[] = {
        {10, 4, {0, 2, 5, 7}},
        {4096, 2, {0, 2048}},
        {3000, 7, {0, 428, 857, 1285, 1714, 2142, 2571}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " over " + std::to_string(c.columns));
        std::vector<float> full(c.samples);
        // Each sample holds its own index, so a failed comparison shows which index was read.
        // Floats hold whole numbers this small exactly.
        for (std::size_t i = 0; i < full.size(); ++i)
            full[i] = static_cast<float>(i);
        std::vector<float> expected;
        for (auto i : c.indices)
            expected.push_back(full[i]);
        EXPECT_EQ(pick_columns(full, c.columns), expected);
    }
    // One column fewer than samples drops only the last sample.
    std::vector<float> ramp(4096);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    // The step is 4096 / 4095, just over 1: the last column, 4094, reads floor(4094.9998) = 4094,
    // so index 4095 is not reached.
    EXPECT_EQ(pick_columns(ramp, 4095), std::vector<float>(ramp.begin(), ramp.end() - 1));
    // No more samples than columns, or a picture under two columns: the
    // list as it is, which the page draws the same way.
    std::vector<float> few{0.5f, -0.5f, 0.25f};
    EXPECT_EQ(pick_columns(few, 3), few);
    EXPECT_EQ(pick_columns(few, 600), few);
    EXPECT_EQ(pick_columns(few, 1), few);
    EXPECT_EQ(pick_columns({}, 600), std::vector<float>{});
}

// The blocks of an answer body: a count, then that many floats.
std::vector<std::vector<float>> blocks_of(const std::string& body) {
    std::vector<std::vector<float>> out;
    std::size_t at = 0;
    while (at + 4 <= body.size()) {
        std::uint32_t count = 0;
        // Copied out rather than read through a cast pointer, since the bytes carry no promise of
        // alignment for a 32-bit value.
        std::memcpy(&count, body.data() + at, 4);
        at += 4;
        EXPECT_LE(at + count * 4, body.size());
        std::vector<float> values(count);
        // An empty vector may give a null data pointer, which memcpy must not be handed even for
        // zero bytes.
        if (count > 0)
            std::memcpy(values.data(), body.data() + at, count * 4);
        at += count * 4;
        out.push_back(std::move(values));
    }
    // One to three stray bytes after the last block end the loop without being read; this is where
    // they show up.
    EXPECT_EQ(at, body.size());
    return out;
}

class VizFrameOfAPlayingSong : public testing::PlaybackTest {};

TEST_F(VizFrameOfAPlayingSong, AnswersWhatTheFullListsGiveAtTheIndicesThePictureUses) {
    sign_in();
    ASSERT_TRUE(call("player_play", {{"songId", "tr-1-1"}, {"fade", false}}).ok);
    // Each try pulls more output, which moves playback on until the full 4096 samples are there.
    ASSERT_TRUE(eventually([&] {
        m_output->pull(4410);
        return state().player.samples().size() == 4096;
    }));
    // Paused, the ring holds still once the decoder's lead is full.
    ASSERT_TRUE(call("player_pause").ok);
    ASSERT_TRUE(eventually([&] {
        // Two equal reads 100 ms apart count as settled. Without this wait the lists read below
        // and the served frame could come from different moments.
        auto before = state().player.samples();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return state().player.samples() == before;
    }));
    auto full = call("viz_samples").json().get<std::vector<float>>();
    auto levels = call("viz_spectrum", {{"bands", 72}}).json().get<std::vector<float>>();
    ASSERT_EQ(full.size(), 4096u);

    platform::SchemeRequest request;
    request.path = std::string(viz_frame_path);
    // Neither width divides 4096, so rounding matters: the last of 600 columns reads
    // floor(4089.17) = 4089, the last of 1277 reads floor(4092.79) = 4092.
    request.query = "columns=600,1277&bands=72";
    auto answer = serve_viz_frame(state().player, request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "application/octet-stream");
    EXPECT_EQ(answer.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
    auto blocks = blocks_of(answer.body);
    ASSERT_EQ(blocks.size(), 3u);
    for (auto [block, columns] : {std::pair{0, 600}, std::pair{1, 1277}}) {
        SCOPED_TRACE(columns);
        ASSERT_EQ(blocks[block].size(), static_cast<std::size_t>(columns));
        // Divides first and multiplies per column, in the same order as the page, so that
        // floating-point rounding falls the same way on both sides.
        double step = 4096.0 / columns;
        for (int column = 0; column < columns; ++column)
            ASSERT_EQ(blocks[block][column],
                      full[static_cast<std::size_t>(std::floor(column * step))]);
    }
    // The levels come after both sample blocks, hence index 2.
    EXPECT_EQ(blocks[2], levels);

    // One unknown key refuses the whole query, although the columns entry is valid, and the
    // parser's message becomes the body.
    request.query = "columns=600&format=f32le";
    auto refused = serve_viz_frame(state().player, request);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "unknown visualiser frame key format");
}

TEST(VizFrame, ASilentEngineAnswersEmptySamplesAndZeroLevels) {
    testing::CommandCaller caller;
    platform::SchemeRequest request;
    // An empty sample list still writes its count of 0, so the body is 4 bytes for the first block
    // and 4 + 8 × 4 for the second, 40 in all.
    request.query = "columns=600&bands=8";
    auto blocks = blocks_of(serve_viz_frame(caller.state().player, request).body);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].empty());
    EXPECT_EQ(blocks[1], std::vector<float>(8, 0.0f));
}

} // namespace
} // namespace lumisong
