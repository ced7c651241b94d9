// The art scheme against the test music server: what is fetched, answered,
// stored and reported for each way the server answers.

#include "art/art_scheme.h"
#include "base/blocking_io.h"
#include "base/runtime.h"
#include "support/art_test_support.h"
#include "support/curl_fetch.h"
#include "support/lane_hold.h"
#include "support/test_music_server.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using namespace std::chrono_literals;
using testing::CacheHome;
using testing::Fault;
using testing::PromiseResponder;
using testing::TestMusicServer;

// Compared after a cast to unsigned char, since a plain char holding this byte is negative where
// char is signed.
constexpr unsigned char png_first_byte = 0x89;

// Gives each test its own cache home, test server, signed-in client and runtime. start launches a
// request and returns two futures, finish waits for the end of its task, and serve does both, so a
// test that calls serve can look at the folder and the server's request list straight away.
class ArtSchemeServer : public ::testing::Test {
protected:
    void SetUp() override { sign_in("demo"); }

    // Replaces the client that later requests copy. Creating one with a wrong password has to
    // succeed here, because the wrong password row expects the failure to come from the fetch.
    void sign_in(std::string password) {
        auto client = NavidromeClient::create(m_server.base_url(), "demo", std::move(password));
        ASSERT_TRUE(client);
        m_client.replace(std::move(*client));
    }

    // A request's answer, and the end of its task (its store included).
    struct Started {
        std::future<ArtResponse> answer;
        std::future<void> done;
    };

    Started start(const std::string& uri, std::uint64_t budget = art_cache_budget) {
        std::promise<ArtResponse> promise;
        // The future is taken while the promise is still here; the promise moves into the
        // responder below.
        Started started{promise.get_future(), {}};
        // Shared because std::function needs a copyable callable, and a promise can only be moved.
        auto done = std::make_shared<std::promise<void>>();
        started.done = done->get_future();
        spawn_art_request(m_runtime.executor(), m_client, uri,
                          std::make_unique<PromiseResponder>(std::move(promise)), budget,
                          [done] { done->set_value(); });
        return started;
    }

    static void finish(Started& started) {
        // The minute is a limit, not a delay. The task signals done as its last step, after the
        // store and any prune, so files can be checked or given another time once this returns.
        EXPECT_EQ(started.done.wait_for(1min), std::future_status::ready) << "the task never ended";
    }

    // Answered, and done with the disk.
    ArtResponse serve(const std::string& uri, std::uint64_t budget = art_cache_budget) {
        auto started = start(uri, budget);
        auto answer = testing::wait_for(started.answer);
        finish(started);
        return answer;
    }

    std::uint64_t folder_bytes() const { return testing::cover_bytes(m_home.art()); }

    // The image the server holds for a cover, fetched without the product.
    std::string server_image(const std::string& cover_id) {
        // Uses /img/ and not the getCoverArt endpoint, so this fetch does not show up in the
        // request counts that the tests check.
        auto fetched = testing::fetch(m_server.origin() + "/img/" + cover_id);
        EXPECT_EQ(fetched.status, 200) << cover_id;
        return fetched.body;
    }

    // The address as a failure line shows it: it stops before the query, where the credentials
    // are.
    std::string url_part() const { return " for url (" + m_server.origin() + "/rest/getCoverArt)"; }

    CacheHome m_home;
    TestMusicServer m_server;
    SignedInClient m_client;
    // Declared last and so destroyed first: tasks still pending at the end of a test find the
    // client, the server and the cache home in place. serve_art holds the client by reference and
    // relies on this.
    Runtime m_runtime{2};
};

// The state a row starts from: what lies in the cache, how the server misbehaves and which
// password is used. The makers below let a row name just what differs from a plain fetch with an
// empty cache.
struct Given {
    // None means no file. The test loop turns the others into file times: Stale is a day and a
    // minute old, Future an hour ahead of now and Fresh an hour old.
    enum class Copy { None, Stale, Future, Fresh };
    Copy copy = Copy::None;
    std::optional<Fault> fault;
    std::string password = "demo";

    static Given nothing() { return {}; }
    static Given a_copy(Copy copy) { return {copy, std::nullopt, "demo"}; }
    static Given a_fault(Fault fault, Copy copy = Copy::None) {
        return {copy, std::move(fault), "demo"};
    }
    static Given a_password(std::string password) {
        return {Copy::None, std::nullopt, std::move(password)};
    }
};

// What a row should lead to in the answer, on stderr and at the server. The defaults suit a plain
// fetch: no failure line and one request.
struct Expected {
    int status;
    // For 200: the server's image (empty) or these bytes.
    std::string body;
    // The diagnostic line after "art: fetch failed for cov-al-1: "; empty: none.
    std::string failure;
    // Requests that reach the server first hand (redirect hops not counted).
    int requests = 1;
    // The line only begins with `failure` (the address after redirects varies).
    bool whole_line = true;
};

// The rows share one server and one folder, so each starts by clearing what the row before left
// behind. It then prepares its cached copy, serves one request and checks the answer, the stderr
// line, the file and the requests sent.
TEST_F(ArtSchemeServer, EveryWayTheServerAnswers) {
    const std::string png = server_image("cov-al-1");
    ASSERT_EQ(static_cast<unsigned char>(png.at(0)), png_first_byte);
    // Starts like a JPEG while the server's image is a PNG, so both the body and the content type
    // tell whether the cache or the server answered.
    const std::string old_copy = "\xff\xd8\xff an older copy";

    struct Case {
        const char* name;
        Given given;
        Expected expected;
    };
    // The inner braces fill Expected in order: status, body, failure, requests, whole_line.
    // Failure rows with a Stale copy check two things at once: the old image is not served in
    // place of the missing one, and the failed fetch leaves its file untouched.
    const std::vector<Case> cases = {
        {"fetched and stored", Given::nothing(), {200, "", ""}},
        {"a stale copy is fetched again", Given::a_copy(Given::Copy::Stale), {200, "", ""}},
        {"a copy from the future is fetched again",
         Given::a_copy(Given::Copy::Future),
         {200, "", ""}},
        {"a fresh copy needs no request",
         Given::a_copy(Given::Copy::Fresh),
         {200, old_copy, "", 0}},
        {"redirects are followed", Given::a_fault(Fault::redirect(2)), {200, "", ""}},
        {"chunked framing", Given::a_fault(Fault::chunked_body()), {200, "", ""}},
        {"server error status",
         Given::a_fault(Fault::http_status(500), Given::Copy::Stale),
         {404, "",
          "network error: HTTP status server error (500 Internal Server Error)" + url_part()}},
        {"own reason phrase",
         Given::a_fault(Fault::http_status(502, "Upstream Asleep")),
         {404, "", "network error: HTTP status server error (502 Upstream Asleep)" + url_part()}},
        {"client error status",
         Given::a_fault(Fault::http_status(403)),
         {404, "", "network error: HTTP status client error (403 Forbidden)" + url_part()}},
        {"error envelope with status 200",
         Given::a_fault(Fault::server_error(70, "Artwork not found"), Given::Copy::Stale),
         {404, "", "server error: Artwork not found"}},
        {"wrong password",
         Given::a_password("wrong"),
         {404, "", "server error: Wrong username or password"}},
        {"ok envelope instead of an image",
         Given::a_fault(
             Fault::raw_body(R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})")),
         {404, "", "unexpected response: not an image"}},
        {"html page",
         Given::a_fault(Fault::raw_body("<!doctype html><title>Sign in</title>")),
         {404, "", "unexpected response: not an image"}},
        {"text labelled as an image",
         Given::a_fault(Fault::raw_body("no cover here", "image/jpeg")),
         {404, "", "unexpected response: not an image"}},
        {"empty body",
         Given::a_fault(Fault::raw_body("", "image/png"), Given::Copy::Stale),
         {404, "", "unexpected response: empty cover image"}},
        {"connection dropped",
         Given::a_fault(Fault::dropped()),
         {404, "", "network error: error sending request" + url_part()}},
        {"body cut off",
         Given::a_fault(Fault::cut_off_body()),
         {404, "", "network error: request or response body error"}},
        {"endless redirects",
         Given::a_fault(Fault::redirect_forever()),
         {404, "", "network error: error following redirect for url (" + m_server.origin() + "/", 1,
          false}},
    };

    // The address requested below has no query, so the file name ends in the default size, 300.
    const auto file = m_home.art() / "cov-al-1_300";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_home.art());
        m_server.clear_requests();
        m_server.clear_faults();
        // Also brings back the usual password after the row that signed in with a wrong one.
        sign_in(c.given.password);
        if (c.given.fault)
            m_server.set_fault("getCoverArt", *c.given.fault);
        if (c.given.copy != Given::Copy::None) {
            testing::write_file(file, old_copy);
            // A copy counts as fresh for one day. Stale is 86,460 seconds old, a minute past that,
            // so a slow run cannot change the outcome. Future checks that a file time ahead of the
            // clock does not pass as fresh.
            auto offset = c.given.copy == Given::Copy::Stale    ? -86'400s - 60s
                          : c.given.copy == Given::Copy::Future ? 3600s
                                                                : -3600s;
            ASSERT_TRUE(testing::set_modified(file, offset));
        }

        ::testing::internal::CaptureStderr();
        // Waits for the end of the task and not just for the answer, so anything the store might
        // print falls inside the capture too.
        auto answer = serve("art://localhost/cov-al-1");
        std::string diagnostics = ::testing::internal::GetCapturedStderr();

        // Resolves the shorthand in Expected: a failure answers nothing, a 200 with no body given
        // means the server's image, and the fresh copy row names old_copy itself.
        const std::string body = c.expected.status != 200  ? ""
                                 : c.expected.body.empty() ? png
                                                           : c.expected.body;
        EXPECT_EQ(answer.status, c.expected.status);
        EXPECT_EQ(answer.body, body);
        EXPECT_EQ(
            answer.headers,
            testing::art_headers(!body.empty() && body[0] == '\x89' ? "image/png" : "image/jpeg"));

        const std::string line = "art: fetch failed for cov-al-1: " + c.expected.failure;
        if (c.expected.failure.empty()) {
            EXPECT_EQ(diagnostics, "");
        } else if (c.expected.whole_line) {
            EXPECT_EQ(diagnostics, line + "\n");
        } else {
            // The address at the end depends on the hop where following stopped, so the fixed
            // start and the closing bracket are compared. The newline count then shows that it is
            // still a single line.
            EXPECT_TRUE(diagnostics.starts_with(line) && diagnostics.ends_with(")\n"))
                << diagnostics;
            EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
        }
        // The question mark would give away a query of any kind, the next three are its login
        // parameters, and demo is the user name as well as the usual password.
        for (const char* secret : {"?", "t=", "s=", "u=", "demo"})
            EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;

        // What is on disk: the fetched image once answered, else what was there.
        if (c.expected.status == 200)
            EXPECT_EQ(testing::file_text(file), body);
        else if (c.given.copy == Given::Copy::None)
            EXPECT_FALSE(std::filesystem::exists(file));
        else
            EXPECT_EQ(testing::file_text(file), old_copy);
        auto names = testing::cover_names(m_home.art());
        // The cover itself is the one name allowed; a temporary file that was not renamed would be
        // a second.
        EXPECT_LE(names.size(), 1u) << "no temporary file is left";

        auto sent = m_server.requests_for("getCoverArt");
        // Requests that follow a redirect have a hop above 0, so the redirect rows still expect
        // one.
        auto first_hand =
            std::count_if(sent.begin(), sent.end(), [](const auto& r) { return r.hop == 0; });
        EXPECT_EQ(first_hand, c.expected.requests);
        // The fresh copy row sends nothing, and calling front on an empty list is undefined.
        if (!sent.empty()) {
            EXPECT_EQ(sent.front().endpoint_pairs(),
                      (testing::QueryPairs{{"id", "cov-al-1"}, {"size", "300"}}));
        }
    }
}

// The size is parsed to a number before it names a file, so 64, 064 and +64 share the copy
// cov-al-2_64. The third address also has a doubled slash, which is stripped from the id. Three
// requests therefore cost one fetch, and size 512 costs another.
TEST_F(ArtSchemeServer, EachSizeIsFetchedAndStoredOnce) {
    const std::string jpeg = server_image("cov-al-2");
    ASSERT_NE(static_cast<unsigned char>(jpeg.at(0)), png_first_byte);
    for (const char* uri : {"art://localhost/cov-al-2?size=64", "art://localhost/cov-al-2?size=064",
                            "art://localhost//cov-al-2?size=+64"}) {
        SCOPED_TRACE(uri);
        auto answer = serve(uri);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, jpeg);
        EXPECT_EQ(answer.headers, testing::art_headers("image/jpeg"));
    }
    auto answer = serve("art://localhost/cov-al-2?size=512");
    EXPECT_EQ(answer.status, 200);

    auto sent = m_server.requests_for("getCoverArt");
    ASSERT_EQ(sent.size(), 2u) << "the later 64s came from the cache";
    EXPECT_EQ(sent[0].endpoint_pairs(), (testing::QueryPairs{{"id", "cov-al-2"}, {"size", "64"}}));
    EXPECT_EQ(sent[1].endpoint_pairs(), (testing::QueryPairs{{"id", "cov-al-2"}, {"size", "512"}}));
    // The names are in text order, which puts 512 ahead of 64.
    EXPECT_EQ(testing::cover_names(m_home.art()),
              (std::vector<std::string>{"cov-al-2_512", "cov-al-2_64"}));
}

TEST_F(ArtSchemeServer, WithoutAUsableCacheFolderCoversAreFetchedEveryTime) {
    const std::string png = server_image("cov-ar-1");

    // With false the usual folder is unusable but the fallback under the temporary directory still
    // works, and the copy lands there.
    m_home.block(false);
    auto answer = serve("art://localhost/cov-ar-1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(testing::file_text(m_home.tmp() / "lumisong-art" / "cov-ar-1_300"), png)
        << "the private fallback";

    // With true the fallback is blocked as well, so nothing can be stored or read back. The second
    // pass of the loop would show a cached copy as a missing request.
    m_home.block(true);
    for (int i = 0; i < 2; ++i) {
        answer = serve("art://localhost/cov-ar-1");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, png);
    }
    // One request from the fallback step and two from the loop.
    EXPECT_EQ(m_server.requests_for("getCoverArt").size(), 3u);
}

TEST_F(ArtSchemeServer, OneCoverRequestedManyTimesAtOnceIsNeverTorn) {
    // A large image makes a write take long enough for readers to meet it.
    std::string image = std::string("\x89PNG\r\n\x1a\n", 8);
    // Fills the image up to 2 MiB, 2,097,152 bytes, behind a PNG signature that looks_like_image
    // accepts. The repeating letters make a copy that is cut short or mixed with another text
    // compare unequal.
    for (std::size_t i = 0; image.size() < (2u << 20); ++i)
        image += static_cast<char>('a' + i % 26);
    constexpr int fetching = 16;
    const auto file = m_home.art() / "cov-al-3_300";
    testing::write_file(file, "\xff\xd8\xff stale");
    // Three days is well past the one-day limit, so the first 16 requests all miss the cache and
    // go to the server.
    ASSERT_TRUE(testing::set_modified(file, -86'400s * 3));

    // The server holds these replies until release. All 16 tasks have thus looked up the stale
    // copy before any of them can store a new one, and their stores then overlap.
    Fault held = Fault::raw_body(image, "image/png");
    held.hold = true;
    m_server.set_fault("getCoverArt", held.limited(fetching));
    std::vector<Started> fetches;
    for (int i = 0; i < fetching; ++i)
        fetches.push_back(start("art://localhost/cov-al-3"));
    ASSERT_TRUE(m_server.wait_for_held(fetching, 30s)) << "every request fetches the stale cover";

    // Released at once, they all store the cover while other requests keep
    // reading it (or fetching it themselves, until the first copy lands).
    m_server.set_fault("getCoverArt", Fault::raw_body(image, "image/png"));
    // The reply without a hold is set before this, so a reader that has to fetch for itself does
    // not wait for another release.
    m_server.release();
    std::atomic<bool> stop{false};
    std::atomic<int> read{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // Readers count mismatches in atomics and leave the verdict to the main thread, so torn
        // copies give one summary and not a failure for each request.
        readers.emplace_back([&] {
            while (!stop) {
                auto answer = serve("art://localhost/cov-al-3");
                if (answer.status != 200 || answer.body != image)
                    ++wrong;
                ++read;
            }
        });
    }
    for (auto& fetch : fetches) {
        auto answer = testing::wait_for(fetch.answer);
        EXPECT_EQ(answer.status, 200);
        // Compares inside EXPECT_TRUE because EXPECT_EQ would print both 2 MiB strings on a
        // mismatch.
        EXPECT_TRUE(answer.body == image)
            << "a torn or stale copy of " << answer.body.size() << " bytes";
        finish(fetch);
    }
    // Set after every one of the 16 tasks has ended, so the readers keep going through the whole
    // time in which copies are replaced.
    stop = true;
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ(wrong, 0) << "of " << read << " requests made while the copies were stored";
    EXPECT_TRUE(testing::file_text(file) == image);
    // Sixteen stores wrote the same cover, yet one name remains: each temporary file was renamed
    // over it or removed.
    EXPECT_EQ(testing::cover_names(m_home.art()), std::vector<std::string>{"cov-al-3_300"});
}

// Fetches 30 covers into a cache with room for five, then checks that the newest copies are served
// from disk and that the oldest has to be fetched again.
TEST_F(ArtSchemeServer, TheCacheStaysWithinItsBudgetAndKeepsServingFreshCopies) {
    // A server that names a new cover for every album: each id its own image.
    std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(10'000, 'p');
    m_server.set_fault("getCoverArt", Fault::raw_body(image, "image/png"));
    // An image is 10,008 bytes, so the budget is 50,040.
    const std::uint64_t budget = 5 * image.size();
    // A prune goes below the budget, to leave room for the next covers.
    const int kept = static_cast<int>(art_prune_target(budget) / image.size());
    // The division rounds down, so a result of 4 means the prune target is at least 40,032 bytes
    // and below the budget. The ranges and counts below build on it.
    ASSERT_EQ(kept, 4);

    // Cover 1 is dated 29 minutes back and cover 30 now. The prune gets a clear order of age,
    // while all copies stay well within the day in which they count as fresh.
    constexpr int covers = 30;
    for (int i = 1; i <= covers; ++i) {
        SCOPED_TRACE(i);
        auto answer = serve("art://localhost/new-" + std::to_string(i), budget);
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body == image);
        // Holds after each request because serve returns once the prune is over, not when the
        // answer arrives.
        EXPECT_LE(folder_bytes(), budget);
        // Browsing takes a while: each copy is a minute older than the next.
        ASSERT_TRUE(testing::set_modified(m_home.art() / ("new-" + std::to_string(i) + "_300"),
                                          -60s * (covers - i)));
    }
    EXPECT_EQ(m_server.requests_for("getCoverArt").size(), std::size_t{covers});
    // The sixth cover passes the budget and the prune leaves four. From there each second cover
    // does the same: the seventh makes five, the eighth six, and four are left again. Cover 30
    // thus ends right after a prune; with 31 covers, five copies would remain.
    EXPECT_EQ(folder_bytes(), kept * image.size()) << "the latest copies are kept";

    m_server.clear_requests();
    // Runs from 30 - 4 + 1 = 27 to 30, the four copies that the last prune kept.
    for (int i = covers - kept + 1; i <= covers; ++i) {
        auto answer = serve("art://localhost/new-" + std::to_string(i), budget);
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body == image);
    }
    EXPECT_TRUE(m_server.requests_for("getCoverArt").empty()) << "the latest are served from disk";
    EXPECT_EQ(serve("art://localhost/new-1", budget).status, 200);
    EXPECT_EQ(m_server.requests_for("getCoverArt").size(), 1u) << "the first was pruned";
}

// The cache keeps a running total and does not list its folder at each store. Files put there
// behind its back reveal when a listing happens: they stay while the total is within the budget
// and go once a store passes it.
TEST_F(ArtSchemeServer, TheFolderIsListedOnceAndPrunedOnlyPastItsBudget) {
    std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(10'000, 'p');
    m_server.set_fault("getCoverArt", Fault::raw_body(image, "image/png"));
    const std::uint64_t size = image.size();
    const std::uint64_t budget = 10 * size;
    // Carries on from one browse call to the next, so each id is new and has to be fetched and
    // stored.
    int next = 1;
    // New covers, each a minute younger than the one before.
    auto browse = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            auto name = "new-" + std::to_string(next);
            ASSERT_EQ(serve("art://localhost/" + name, budget).status, 200);
            // new-1 is dated 99 minutes back and new-14 86, so the order of age follows the number
            // and all are still fresh.
            ASSERT_TRUE(testing::set_modified(m_home.art() / (name + "_300"), -60s * (100 - next)));
        }
    };
    // A copy that only a listing can know of: one no count was told of.
    auto unseen = [&](const char* name, std::uint64_t bytes) {
        testing::write_file(m_home.art() / name, std::string(bytes, 'u'));
        // Two days makes it the oldest file in the folder and the first to go when a prune lists
        // it.
        ASSERT_TRUE(testing::set_modified(m_home.art() / name, -86'400s * 2));
    };
    const auto copies = [&] { return testing::cover_names(m_home.art()); };

    browse(1); // the first store lists the folder: one copy
    unseen("other-1_300", 20 * size);
    // Brings the total to ten images, exactly the budget and not past it. The folder really holds
    // 30 images' worth, which the total does not know.
    browse(9);
    EXPECT_TRUE(std::filesystem::exists(m_home.art() / "other-1_300"))
        << "up to the budget no store lists the folder";
    browse(1); // 11 copies known: past the budget
    // The listing finds 20 + 11 = 31 images' worth. Removing other-1 and then new-1 to new-3 gets
    // down to the target and leaves eight.
    EXPECT_FALSE(std::filesystem::exists(m_home.art() / "other-1_300"));
    EXPECT_LE(folder_bytes(), art_prune_target(budget));
    EXPECT_EQ(copies().size(), 8u) << "the latest 8 of 11 are kept";

    // From the 8 the prune left, 2 more are within the budget, and a third
    // passes it.
    unseen("other-2_300", size);
    // The total restarts from the eight copies left, so two more make ten. With other-2 the folder
    // holds eleven, but no store has listed it.
    browse(2);
    EXPECT_TRUE(std::filesystem::exists(m_home.art() / "other-2_300"));
    // The total reaches eleven and the folder is listed again. other-2 goes first, then the three
    // oldest covers, and eight are left once more.
    browse(1);
    EXPECT_FALSE(std::filesystem::exists(m_home.art() / "other-2_300"));
    EXPECT_EQ(copies().size(), 8u);
    // 1 + 9 + 1 + 2 + 1 = 14 covers were requested in all; the last one survives the prune that
    // its own store set off.
    EXPECT_TRUE(std::filesystem::exists(m_home.art() / "new-14_300"));
}

// Blocks the lane that stores run on and requests one cover that must be fetched and one that is
// cached. Both answers have to arrive while no store can run.
TEST_F(ArtSchemeServer, CoversAreAnsweredWhileStoresWaitForTheDisk) {
    const std::string png = server_image("cov-al-1");
    const std::string copy = "\xff\xd8\xff a fresh copy";
    // Just written, so its file time makes it a fresh copy that needs no request.
    testing::write_file(m_home.art() / "cov-al-2_300", copy);

    // Occupies every thread of the long lane. Look-ups run on the quick lane and are not held up
    // by it.
    testing::LaneHold hold(blocking_io_runtime(), blocking_io_threads);
    ASSERT_TRUE(hold.held());
    auto fetched = start("art://localhost/cov-al-1");
    auto cached = start("art://localhost/cov-al-2");
    const bool answered = fetched.answer.wait_for(1min) == std::future_status::ready &&
                          cached.answer.wait_for(1min) == std::future_status::ready;
    // Read before the release, because afterwards the store may land at any moment.
    const bool stored_first = std::filesystem::exists(m_home.art() / "cov-al-1_300");
    // Comes before the assertion on purpose: a failed ASSERT leaves the test, and the waiting
    // store needs its lane back to finish.
    hold.release();
    ASSERT_TRUE(answered) << "an answer waited for the store's lane";
    EXPECT_FALSE(stored_first);
    EXPECT_TRUE(fetched.answer.get().body == png);
    EXPECT_EQ(cached.answer.get().body, copy);

    // The answer came before the store, so the file can be checked only after the task has ended.
    finish(fetched);
    EXPECT_TRUE(testing::file_text(m_home.art() / "cov-al-1_300") == png) << "stored after";
}

} // namespace
} // namespace lumisong
