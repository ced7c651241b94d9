#include "desktop/main_thread.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong::platform::gtk {
namespace {

// Which work ran, and where: each is posted from a thread of its own, which
// has ended before the main thread looks.
struct Posts {
    std::vector<std::string> ran;

    void post_from_thread(const std::string& name) {
        std::thread([this, name] {
            on_main([this, name] { ran.push_back(name + (on_main_thread() ? "" : " off main")); });
        }).join();
    }
};

TEST(OnMain, WorkFromAnotherThreadRunsOnTheMainThreadOrNotAtAll) {
    ASSERT_TRUE(on_main_thread());
    Posts posts;
    posts.post_from_thread("before the loop");
    EXPECT_TRUE(posts.ran.empty()) << posts.ran.front();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct During {
        Posts* posts;
        GMainLoop* loop;
    } during{&posts, loop};
    // At idle priority, after the work posted at default priority.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* during = static_cast<During*>(data);
            during->posts->post_from_thread("while the loop runs");
            g_idle_add(
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                during->loop);
            return G_SOURCE_REMOVE;
        },
        &during);
    run_main_loop(loop);
    EXPECT_TRUE(main_loop_ended());

    posts.post_from_thread("after the loop");
    // Whoever iterates the context later, the work stays unrun.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(posts.ran, (std::vector<std::string>{"before the loop", "while the loop runs"}));
    g_main_loop_unref(loop);

    std::vector<std::string> here;
    on_main([&] { here.push_back("on the main thread"); });
    EXPECT_EQ(here, std::vector<std::string>{"on the main thread"});
}

} // namespace
} // namespace lumisong::platform::gtk
