#include "app/app_main.h"
#include "app/app_state.h"
#include "base/thread_name.h"

#include <cstdio>
#include <pthread.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

const EmbeddedFile kPage[] = {{"/index.html", "<!doctype html>"}};
const EmbeddedFile kIcons[] = {{"32x32.png", "\x89PNG"}};
const AppResources kResources{kPage, kIcons};

// Steps that say on standard error when they run, and otherwise succeed.
StartupSteps traced_steps() {
    StartupSteps steps;
    steps.build_state = []() -> Result<std::unique_ptr<AppState>> {
        std::fputs("state\n", stderr);
        return build_app_state();
    };
    steps.build_context = [](const AppResources& resources) {
        std::fputs("context\n", stderr);
        return app_context(resources);
    };
    steps.run_app = [](AppState&, const AppContext&) {
        std::fputs("run\n", stderr);
        return 0;
    };
    return steps;
}

class StartupDeathTest : public ::testing::Test {
protected:
    // The child re-runs the binary: other tests' threads never leak into it.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeathTest, RunsInOrderAndEndsWithTheLoopsCode) {
    EXPECT_EXIT(run(kResources, traced_steps()), ::testing::ExitedWithCode(0),
                "^state\ncontext\nrun\n$");
    auto steps = traced_steps();
    steps.run_app = [](AppState&, const AppContext&) { return 3; };
    EXPECT_EXIT(run(kResources, steps), ::testing::ExitedWithCode(3), "");
}

TEST_F(StartupDeathTest, FailuresEndWith101AndTheirText) {
    struct Case {
        const char* name;
        StartupSteps steps;
        AppResources resources;
        const char* expected;
    };
    auto failing_state = traced_steps();
    failing_state.build_state = []() -> Result<std::unique_ptr<AppState>> {
        return fail("failed to spawn audio thread: Resource temporarily unavailable");
    };
    auto failing_context = traced_steps();
    failing_context.build_context = [](const AppResources&) -> Result<AppContext> {
        return fail("no icons");
    };
    auto no_thread = traced_steps();
    // No machine maps a stack this large: the thread cannot be created.
    no_thread.context_stack_bytes = std::size_t{1} << 46;
    Case cases[] = {
        {"the state fails first", failing_state, kResources,
         "^failed to spawn audio thread: Resource temporarily unavailable\n$"},
        {"the context fails inside its thread", failing_context, kResources,
         "^state\nfailed to create the generated application context: no icons\n$"},
        {"the real context without a page", traced_steps(), AppResources{{}, kIcons},
         "failed to create the generated application context: the embedded page has no "
         "/index.html\n$"},
        {"the context thread cannot start", no_thread, kResources,
         "^state\nunable to create thread with 8MiB stack: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(run(c.resources, c.steps), ::testing::ExitedWithCode(101), c.expected);
    }
}

TEST_F(StartupDeathTest, TheContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    auto steps = traced_steps();
    steps.build_context = [](const AppResources& resources) {
        pthread_attr_t attributes;
        std::size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::fprintf(stderr, "stack %zu name %s\n", stack, name);
        return app_context(resources);
    };
    EXPECT_EXIT(run(kResources, steps), ::testing::ExitedWithCode(0),
                "stack 8388608 name lumisong-ctx\n");
}

TEST(AppContext, DescribesTheApplication) {
    auto context = app_context(kResources);
    ASSERT_TRUE(context) << context.error().text;
    EXPECT_EQ(context->product_name, "Lumisong");
    EXPECT_EQ(context->version, "0.3.5");
    EXPECT_EQ(context->identifier, "dev.ferncroft.lumisong");
    EXPECT_EQ(context->app_scheme, "lumisong");
    EXPECT_EQ(context->window.title, "Lumisong");
    EXPECT_EQ(context->window.width, 1280);
    EXPECT_EQ(context->window.height, 800);
    EXPECT_EQ(context->window.min_width, 960);
    EXPECT_EQ(context->window.min_height, 600);
    EXPECT_FALSE(context->window.decorated);
    EXPECT_EQ(context->default_icon_png, "\x89PNG");
    // Scripts and frames only from the app; covers from `art`.
    for (const char* directive : {"script-src 'self';", "frame-src 'none';", "object-src 'none';",
                                  "img-src 'self' art: http: https:"})
        EXPECT_NE(context->content_security_policy.find(directive), std::string::npos) << directive;
    EXPECT_EQ(context->content_security_policy.find("unsafe-eval"), std::string::npos);

    EXPECT_FALSE(app_context(AppResources{kPage, {}}));
}

} // namespace
} // namespace lumisong
