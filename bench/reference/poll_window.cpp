// The reference for the quiet-state benchmarks: a bare GTK window holding one
// WebKit web view, painting as the app paints (without GL where this machine
// has no GPU), whose page asks its host for a small status record every
// 250 ms through a script message with a reply.
//   bench_poll_window still   the answer never changes and nothing is drawn
//   bench_poll_window bar     the position runs on; the page moves a 600-px
//                             progress bar and two time texts as a plain
//                             player bar does

#include "desktop/gl_probe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Reference</title>
<style>
body { margin: 0; background: #121218; color: #eee; font: 12px sans-serif; }
footer { position: fixed; left: 0; right: 0; bottom: 0; height: 80px; display: flex;
         align-items: center; justify-content: center; gap: 10px; background: #1b1b24; }
.track { position: relative; width: 600px; height: 5px; border-radius: 3px; background: #2a2a36;
         overflow: hidden; }
.fill { position: absolute; left: 0; top: 0; bottom: 0; border-radius: 3px; background: #dc143c; }
.time { font-variant-numeric: tabular-nums; min-width: 38px; }
</style></head><body>
<footer><span class="time" id="at">0:00</span><div class="track"><div class="fill" id="fill"></div></div>
<span class="time" id="length">0:00</span></footer>
<script>
const draw = MODE === "bar";
const at = document.getElementById("at"), fill = document.getElementById("fill");
const length = document.getElementById("length");
const time = (s) => Math.floor(s / 60) + ":" + String(Math.floor(s % 60)).padStart(2, "0");
setInterval(async () => {
  const answer = await window.webkit.messageHandlers.bench.postMessage(JSON.stringify({cmd: "player_status", args: {}}));
  const status = JSON.parse(answer.slice(1));
  if (!draw) return;
  const duration = 240;
  fill.style.width = Math.min(1, status.positionSecs / duration) * 100 + "%";
  at.textContent = time(status.positionSecs);
  length.textContent = time(duration);
}, 250);
</script></body></html>)";

bool g_moving = false;
gint64 g_started = 0;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    // Read as the app reads a command: the text, then its name.
    char* text = jsc_value_to_string(value);
    bool known = text && std::strstr(text, "\"player_status\"");
    g_free(text);
    double position =
        g_moving ? static_cast<double>(g_get_monotonic_time() - g_started) / 1e6 : 12.5;
    char answer[160];
    std::snprintf(answer, sizeof answer,
                  "1{\"positionSecs\":%.6f,\"paused\":%s,\"ended\":0,\"active\":%s,\"advanced\":0,"
                  "\"plays\":%d}",
                  position, g_moving ? "false" : "true", g_moving ? "true" : "false",
                  g_moving ? 1 : 0);
    JSCValue* out =
        jsc_value_new_string(jsc_value_get_context(value), known ? answer : "0unknown command");
    webkit_script_message_reply_return_value(reply, out);
    g_object_unref(out);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2 || (std::strcmp(argv[1], "still") != 0 && std::strcmp(argv[1], "bar") != 0)) {
        std::fputs("usage: bench_poll_window still|bar\n", stderr);
        return 2;
    }
    g_moving = std::strcmp(argv[1], "bar") == 0;
    g_started = g_get_monotonic_time();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench",
                                                                           nullptr);
    WebKitSettings* settings = webkit_settings_new();
    if (!lumisong::platform::hardware_gl_present())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    std::string page = std::string("<script>const MODE = \"") + argv[1] + "\";</script>" + kPage;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
    gtk_main();
    return 0;
}
