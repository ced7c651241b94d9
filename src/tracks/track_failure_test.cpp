// The words and kinds of the faults that are not a reply of the test music
// server's own making: every Subsonic error code, and the track source's
// errors before any buffer.

#include "tracks/track_failure.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// The code alone picks the kind: the nine codes listed in sign_in_code give auth, and any other
// code, or none, gives refused. The message alone supplies the wording, so code 40 without a
// message is still an auth failure.
TEST(TrackFailure, SubsonicErrorsOfTheAccountStandApartFromThoseOfTheSong) {
    const struct {
        std::optional<int> code;
        // An absent message and an empty one both leave nothing to quote, so both take the fixed
        // reason of their fault. They differ in the detail: absent reads "server error: unknown
        // server error", empty stops after "server error: ".
        std::optional<std::string> message;
        FetchFailure kind;
        // Only this text goes through sentence_case: "Song not found" becomes "song not found",
        // while "LDAP users" stays because its second letter is a capital too.
        const char* reason;
        // Keeps the server's capitals, but has passed through printable: the line break of
        // "Kaputt\n" reads "?" here and in the reason.
        const char* detail;
    } cases[] = {
        {0, "Transcoding failed", FetchFailure::refused, "transcoding failed",
         "server error: Transcoding failed"},
        {10, "Required parameter is missing", FetchFailure::refused,
         "required parameter is missing", "server error: Required parameter is missing"},
        {20, "Incompatible Subsonic REST protocol version. Client must upgrade", FetchFailure::auth,
         "incompatible Subsonic REST protocol version. Client must upgrade",
         "server error: Incompatible Subsonic REST protocol version. Client must upgrade"},
        {30, "Server must upgrade", FetchFailure::auth, "server must upgrade",
         "server error: Server must upgrade"},
        {40, "Wrong username or password", FetchFailure::auth, "wrong username or password",
         "server error: Wrong username or password"},
        {41, "LDAP users cannot use tokens", FetchFailure::auth, "LDAP users cannot use tokens",
         "server error: LDAP users cannot use tokens"},
        {42, "Unsupported authentication", FetchFailure::auth, "unsupported authentication",
         "server error: Unsupported authentication"},
        {43, "Conflicting authentication", FetchFailure::auth, "conflicting authentication",
         "server error: Conflicting authentication"},
        {44, "Invalid API key", FetchFailure::auth, "invalid API key",
         "server error: Invalid API key"},
        {50, "Not authorized", FetchFailure::auth, "not authorized",
         "server error: Not authorized"},
        {60, "Trial is over", FetchFailure::auth, "trial is over", "server error: Trial is over"},
        {70, "Song not found", FetchFailure::refused, "song not found",
         "server error: Song not found"},
        {std::nullopt, "Kaputt\n", FetchFailure::refused, "kaputt?", "server error: Kaputt?"},
        {40, std::nullopt, FetchFailure::auth, "the server refused the sign-in",
         "server error: unknown server error"},
        {70, "", FetchFailure::refused, "the server refused the song", "server error: "},
    };
    for (const auto& c : cases) {
        // The details differ from row to row, so a failed check names its row.
        SCOPED_TRACE(c.detail);
        auto failure = subsonic_failure(c.code, c.message);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(failure.detail, c.detail);
    }
}

// source_failure compares the whole error text, so rewording either message where it is raised
// would turn its failure into a plain fetch.
TEST(TrackFailure, TheTrackSourcesOwnErrorsHaveTheirKinds) {
    EXPECT_EQ(source_failure(Error{"not logged in"}).kind, FetchFailure::auth);
    EXPECT_EQ(source_failure(Error{"not logged in"}).reason, "not logged in");
    EXPECT_EQ(source_failure(Error{"invalid song id"}).kind, FetchFailure::refused);
    EXPECT_EQ(source_failure(Error{"invalid song id"}).reason, "invalid song id");
}

} // namespace
} // namespace lumisong
