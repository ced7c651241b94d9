/*
 * Tests the tray's description, its menu events and the whole setup hook without a window system.
 * Fakes stand in for the tray and the target, while the state, runtime and media worker behind the
 * hook are real. The fake context keeps the handler it is given, so a test can choose menu items
 * after setup has returned.
 */
#include "app/headless_host.h"
#include "app/setup_hook.h"
#include "app/tray.h"
#include "media/media_handle.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// Logs calls as text, so one comparison checks which calls came, in what order and with which exit
// code.
struct Recorder final : TrayTarget {
    std::vector<std::string> calls;
    void show_main_window() override { calls.push_back("show"); }
    void quit(int code) override { calls.push_back("quit " + std::to_string(code)); }
};

TEST(Tray, MenuItemsInOrder) {
    auto spec = tray_spec("png", std::nullopt);
    EXPECT_EQ(spec.id, "main");
    EXPECT_EQ(spec.title, "Lumisong");
    ASSERT_EQ(spec.items.size(), 2u);
    EXPECT_EQ(spec.items[0].id, "show");
    EXPECT_EQ(spec.items[0].label, "Show Lumisong");
    EXPECT_EQ(spec.items[1].id, "quit");
    EXPECT_EQ(spec.items[1].label, "Quit");
    EXPECT_EQ(spec.secondary_item, "show");
}

// "Quit" must do nothing: ids are case-sensitive and the label is not an id.
TEST(Tray, MenuEvents) {
    struct Case {
        const char* id;
        std::vector<std::string> calls;
    } cases[] = {
        {"show", {"show"}}, {"quit", {"quit 0"}}, {"Quit", {}}, {"", {}}, {"other", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh recorder for each case keeps earlier calls out of the comparison.
        Recorder recorder;
        on_tray_menu_event(recorder, c.id);
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

// A running application without a window system: the tray may fail.
struct FakeSetup final : SetupContext {
    HeadlessHost host{2};
    Recorder target;
    // Dropped before the host, whose emit the worker calls.
    std::unique_ptr<MediaHandle> media;
    // Set before setup_app() to make install_tray() fail; the spec and handler are then not
    // recorded.
    std::optional<Error> tray_failure;
    std::vector<platform::TraySpec> trays;
    std::function<void(const std::string&)> on_item;

    AppHandle& app() override { return host; }
    AppState& state() override { return host.state(); }
    std::optional<std::string> main_window_token() override { return "0x1"; }
    void manage_media(std::unique_ptr<MediaHandle> handle) override { media = std::move(handle); }
    Result<void> install_tray(const platform::TraySpec& spec,
                              std::function<void(const std::string&)> handler) override {
        if (tray_failure)
            return tl::unexpected(*tray_failure);
        trays.push_back(spec);
        on_item = std::move(handler);
        return {};
    }
    std::string_view default_icon_png() override { return "icon"; }
    TrayTarget& tray_target() override { return target; }
};

TEST(SetupHook, StartsTheMediaWorkerBuildsTheTrayAndWiresItsItems) {
    FakeSetup setup;
    ASSERT_TRUE(setup_app(setup));
    EXPECT_NE(setup.media, nullptr);
    // Must hold before trays[0] is read, and shows that the hook builds the tray exactly once.
    ASSERT_EQ(setup.trays.size(), 1u);
    EXPECT_EQ(setup.trays[0].icon_png, "icon");
    // The handler holds a reference to `target`, which is valid here because both live in the same
    // fixture.
    setup.on_item("show");
    setup.on_item("quit");
    EXPECT_EQ(setup.target.calls, (std::vector<std::string>{"show", "quit 0"}));
}

// The media worker has already started when the tray fails, since the hook starts it first; the
// fixture's `media` member then holds the handle until the test ends.
TEST(SetupHook, ATrayThatCannotBeBuiltIsTheHooksError) {
    FakeSetup setup;
    setup.tray_failure = Error{"failed to build the tray icon"};
    auto result = setup_app(setup);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "failed to build the tray icon");
}

} // namespace
} // namespace lumisong
