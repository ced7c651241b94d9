/*
 * Checks how an art answer is built and how often it reaches its responder. The first test
 * compares make_art_response with a table. The others give an ArtReply a responder that appends to
 * a vector owned by the test, so the answers can be counted even after the reply and its responder
 * are gone.
 */
#include "art/art_reply.h"

#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class RecordingResponder final : public ArtResponder {
public:
    explicit RecordingResponder(std::vector<ArtResponse>& answers) : m_answers(answers) {}
    void respond(ArtResponse response) override { m_answers.push_back(std::move(response)); }

private:
    // The vector must be declared before the reply that owns this responder, since the reply's
    // destructor may still push a 500 into it.
    std::vector<ArtResponse>& m_answers;
};

Headers headers_with(const char* type) {
    return {{"content-type", type}, {"cache-control", "public, max-age=86400"}};
}

TEST(ArtReply, EveryStatusCarriesBothHeaders) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        // The same as body for status 200 and empty for the other statuses.
        std::string sent_body;
        const char* type;
    };
    const Case cases[] = {
        {"png", 200, "\x89PNG\r\n\x1a\n", "\x89PNG\r\n\x1a\n", "image/png"},
        {"jpeg", 200, "\xff\xd8\xff", "\xff\xd8\xff", "image/jpeg"},
        {"other first byte", 200, "GIF89a", "GIF89a", "image/jpeg"},
        {"empty", 200, "", "", "image/jpeg"},
        {"bad id", 400, "", "", "image/jpeg"},
        {"fetch failed", 404, "", "", "image/jpeg"},
        {"not signed in", 503, "", "", "image/jpeg"},
        {"error bodies are dropped", 404, "\x89PNG", "", "image/jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = make_art_response(c.status, c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers, headers_with(c.type));
        EXPECT_EQ(response.body, c.sent_body);
    }
}

TEST(ArtReply, AnswersExactlyOnce) {
    std::vector<ArtResponse> answers;
    {
        ArtReply reply(std::make_unique<RecordingResponder>(answers));
        art_response(reply, 503, {});
        EXPECT_TRUE(reply.answered());
        // The first call took the responder, so this 200 finds none and is dropped.
        art_response(reply, 200, "\xff\xd8\xff");
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 503);
}

TEST(ArtReply, DroppedUnansweredAnswers500) {
    std::vector<ArtResponse> answers;
    {
        ArtReply reply(std::make_unique<RecordingResponder>(answers));
        ArtReply moved = std::move(reply);
        ArtReply assigned;
        assigned = std::move(moved);
        // The responder has gone through two moves by now. Only assigned still holds it, so the
        // end of this block sends one 500 although three replies are destroyed.
        EXPECT_TRUE(answers.empty()) << "a move is not an answer";
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 500);
    EXPECT_EQ(answers[0].headers, headers_with("image/jpeg"));
    EXPECT_TRUE(answers[0].body.empty());

    // Assigning over a pending reply answers the one it replaces.
    answers.clear();
    ArtReply first(std::make_unique<RecordingResponder>(answers));
    first = ArtReply(std::make_unique<RecordingResponder>(answers));
    // This is the 500 of the replaced reply. The new responder is still pending and gives the
    // second answer below.
    ASSERT_EQ(answers.size(), 1u);
    art_response(first, 200, "\x89PNG");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, 200);
}

} // namespace
} // namespace lumisong
