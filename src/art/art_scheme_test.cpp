#include "art/art_scheme.h"
#include "base/runtime.h"
#include "support/art_test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using testing::CacheHome;
using testing::PromiseResponder;
using testing::wait_for;

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "cached png";
const std::string jpeg = "\xff\xd8\xff cached jpeg";

// A loopback port that nothing listens on.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class ArtScheme : public ::testing::Test {
protected:
    ArtResponse serve(const std::string& uri) {
        std::promise<ArtResponse> promise;
        auto future = promise.get_future();
        spawn_art_request(m_runtime.executor(), m_client, uri,
                          std::make_unique<PromiseResponder>(std::move(promise)));
        return wait_for(future);
    }

    void sign_in(std::string server, std::string user = "demo", std::string password = "demo") {
        auto client =
            NavidromeClient::create(std::move(server), std::move(user), std::move(password));
        ASSERT_TRUE(client);
        m_client.replace(std::move(*client));
    }

    // The environment is set before any worker runs and restored after.
    CacheHome m_home;
    SignedInClient m_client;
    Runtime m_runtime{2};
};

TEST_F(ArtScheme, BadIdsAreRefusedBeforeAnyDiskOrNetworkAccess) {
    sign_in("http://127.0.0.1:" + std::to_string(closed_port()));
    ::testing::internal::CaptureStderr();
    for (const char* uri :
         {"art://localhost/", "art://localhost", "art://localhost//", "art://localhost/al.1",
          "art://localhost/al/1", "art://localhost/al%2D1", "art://localhost/%61l-1",
          "art://localhost/al%201", "art://localhost/..", "art://localhost/al-1/?size=64",
          "art://localhost/caf%C3%A9", "art://localhost/al-1.png"}) {
        SCOPED_TRACE(uri);
        auto answer = serve(uri);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.headers, testing::art_headers("image/jpeg"));
        EXPECT_TRUE(answer.body.empty());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(m_home.root() / "cache"))
        << "no cache folder was looked for";
    EXPECT_TRUE(CacheHome::names(m_home.tmp()).empty());
}

TEST_F(ArtScheme, TheSizePicksTheCachedFile) {
    testing::write_file(m_home.art() / "al-1_300", png);
    testing::write_file(m_home.art() / "al-1_64", jpeg);
    testing::write_file(m_home.art() / "al-1_4294967295", png + " largest");
    testing::write_file(m_home.art() / "al-1_0", jpeg + " zero");
    struct Case {
        const char* uri;
        std::string body;
    };
    const Case cases[] = {
        {"art://localhost/al-1", png},
        {"art://localhost/al-1?size=64", jpeg},
        {"art://localhost/al-1?size=+64", jpeg},
        {"art://localhost/al-1?size=064", jpeg},
        {"art://localhost//al-1?size=64", jpeg},
        {"art:///al-1?size=64", jpeg},
        {"art://localhost/al-1?size=0", jpeg + " zero"},
        {"art://localhost/al-1?size=4294967295", png + " largest"},
        {"art://localhost/al-1?size=4294967296", png},
        {"art://localhost/al-1?size=-64", png},
        {"art://localhost/al-1?size=", png},
        {"art://localhost/al-1?size=64&x=1", png},
        {"art://localhost/al-1?x=1&size=64", png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto answer = serve(c.uri);
        EXPECT_EQ(answer.status, 200) << "served from the cache while nobody is signed in";
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.headers,
                  testing::art_headers(c.body == jpeg || c.body == jpeg + " zero" ? "image/jpeg"
                                                                                  : "image/png"));
    }
}

TEST_F(ArtScheme, OnlyAFreshImageIsServedWhileNotSignedIn) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::chrono::seconds> modified; // from now; nullopt: no file
        bool link = false;
        int status;
    };
    const Case cases[] = {
        {"an hour old", png, -1h, false, 200},
        {"a minute short of a day", jpeg, -86'400s + 60s, false, 200},
        {"a minute past a day", png, -86'400s - 60s, false, 503},
        {"a week old", png, -24h * 7, false, 503},
        {"modified in the future", png, 1h, false, 503},
        {"not an image", R"({"subsonic-response":{"status":"failed"}})", -1h, false, 503},
        {"empty", "", -1h, false, 503},
        {"a link to an image", png, -1h, true, 503},
        {"no file", "", std::nullopt, false, 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_home.art());
        auto file = m_home.art() / "al-7_300";
        if (c.modified) {
            auto target = c.link ? m_home.root() / "elsewhere" : file;
            testing::write_file(target, c.bytes);
            ASSERT_TRUE(testing::set_modified(target, *c.modified));
            if (c.link) {
                std::filesystem::create_directories(m_home.art());
                std::filesystem::create_symlink(target, file);
            }
        }
        auto answer = serve("art://localhost/al-7");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.status == 200 ? c.bytes : "");
        EXPECT_EQ(
            answer.headers,
            testing::art_headers(c.status == 200 && c.bytes == png ? "image/png" : "image/jpeg"));
        if (c.modified) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)))
                << "nothing is removed";
        }
    }
}

TEST_F(ArtScheme, AFailedFetchAnswers404WithOneLineNamingNoCredentials) {
    const auto port = std::to_string(closed_port());
    struct Case {
        const char* name;
        std::string server;
        std::string line;
    };
    const Case cases[] = {
        {"nothing listens", "http://127.0.0.1:" + port,
         "art: fetch failed for al-1: network error: error sending request for url "
         "(http://127.0.0.1:" +
             port + "/rest/getCoverArt)\n"},
        {"address with user information", "http://secret-user:hunter2@127.0.0.1:" + port + "/nd/",
         "art: fetch failed for al-1: network error: error sending request for url "
         "(http://127.0.0.1:" +
             port + "/nd/rest/getCoverArt)\n"},
        {"address without a scheme", "music.example",
         "art: fetch failed for al-1: unexpected response: invalid server url: relative URL "
         "without a base\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in(c.server, "secret-user", "hunter2");
        auto stale = m_home.art() / "al-1_300";
        testing::write_file(stale, png);
        ASSERT_TRUE(testing::set_modified(stale, -86'400s * 2));

        ::testing::internal::CaptureStderr();
        auto answer = serve("art://localhost/al-1");
        std::string diagnostics = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.headers, testing::art_headers("image/jpeg"));
        EXPECT_TRUE(answer.body.empty()) << "the stale copy is not served";
        EXPECT_EQ(diagnostics, c.line);
        for (const char* secret : {"hunter2", "secret-user", "?", "t=", "s=", "u="})
            EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
        EXPECT_EQ(testing::file_text(stale), png) << "the stale copy stays";
    }
}

TEST_F(ArtScheme, ARequestThatNeverRunsIsStillAnswered) {
    std::promise<ArtResponse> promise;
    auto future = promise.get_future();
    {
        asio::io_context never_run;
        spawn_art_request(never_run.get_executor(), m_client, "art://localhost/al-1",
                          std::make_unique<PromiseResponder>(std::move(promise)));
        EXPECT_EQ(future.wait_for(0s), std::future_status::timeout)
            << "the handler does not serve in place";
    }
    auto answer = wait_for(future);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.headers, testing::art_headers("image/jpeg"));
    EXPECT_TRUE(answer.body.empty());
}

} // namespace
} // namespace lumisong
