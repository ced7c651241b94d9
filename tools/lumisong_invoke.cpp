// lumisong-invoke: runs the command dispatcher without a window.
//
// Reads one invocation per line on standard input,
//   {"id": 1, "cmd": "nd_login", "args": {"server": "...", ...}}
// and writes one line per answer as each completes,
//   {"id": 1, "ok": null}   or   {"id": 1, "error": "not logged in"}
// and one line per event, {"event": "media-control", "payload": "play"}.
// Exits once standard input has ended and every call has been answered.
//
// Unlike the window program it reads the updater's settings from the
// environment (LUMISONG_UPDATE_URL, LUMISONG_UPDATE_PUBLIC_KEY,
// LUMISONG_UPDATE_INSTALL_TARGET, LUMISONG_UPDATE_ALLOW_LOOPBACK_HTTP=1).

#include "app/commands/media_commands.h"
#include "app/feeder.h"
#include "app/headless_host.h"
#include "net/http_client.h"
#include "update/updater.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <asio/post.hpp>

namespace {

std::mutex g_output_mutex;

void write_line(const std::string& line) {
    std::lock_guard lock(g_output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Pending {
    std::mutex mutex;
    std::size_t outstanding = 0;
    bool input_ended = false;
};

class LineResponder final : public lumisong::Responder {
public:
    LineResponder(std::string id_json, Pending& pending, lumisong::HeadlessHost& host)
        : m_id(std::move(id_json)), m_pending(pending), m_host(host) {
        std::lock_guard lock(m_pending.mutex);
        ++m_pending.outstanding;
    }
    void resolve(std::string json_text) override {
        write_line("{\"id\":" + m_id + ",\"ok\":" + json_text + "}");
        done();
    }
    void reject(std::string error_text) override {
        std::string line = "{\"id\":" + m_id + ",\"error\":";
        lumisong::json::append_quoted(line, error_text);
        write_line(line + "}");
        done();
    }

private:
    void done() {
        bool finished;
        {
            std::lock_guard lock(m_pending.mutex);
            finished = --m_pending.outstanding == 0 && m_pending.input_ended;
        }
        if (finished)
            m_host.stop();
    }
    std::string m_id;
    Pending& m_pending;
    lumisong::HeadlessHost& m_host;
};

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    lumisong::net::init_http_globally();
    // Lets tests point the updater at loopback servers and a key of their own.
    lumisong::platform::apply_updater_environment();

    // Never destroyed: detached tasks may still run when main returns.
    auto* host = new lumisong::HeadlessHost();
    auto* pending = new Pending();
    host->set_event_sink([](const std::string& event, const std::string& payload) {
        std::string line = "{\"event\":";
        lumisong::json::append_quoted(line, event);
        write_line(line + ",\"payload\":" + payload + "}");
    });
    // As the setup hook does: the media controls (without a window here) and
    // the upcoming-track feeder start once the host runs.
    auto media = lumisong::start_media_worker(*host, std::nullopt);
    if (!media) {
        std::fprintf(stderr, "%s\n", media.error().text.c_str());
        std::_Exit(101);
    }
    host->set_media(media->release());
    lumisong::spawn_upcoming_feeder(*host, host->state());

    std::thread reader([host, pending] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            auto message = lumisong::json::Value::parse(line, nullptr, false);
            if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
                !message["cmd"].is_string()) {
                write_line("{\"id\":null,\"error\":\"invalid invocation line\"}");
                continue;
            }
            std::string id = message.contains("id") ? message["id"].dump() : "null";
            lumisong::json::Value args =
                message.contains("args") ? message["args"] : lumisong::json::Value::object();
            lumisong::Reply reply(std::make_unique<LineResponder>(id, *pending, *host));
            host->invoke(message["cmd"].get<std::string>(), std::move(args), std::move(reply));
        }
        bool finished;
        {
            std::lock_guard lock(pending->mutex);
            pending->input_ended = true;
            finished = pending->outstanding == 0;
        }
        if (finished)
            host->stop();
    });
    reader.detach();

    host->run();
    std::fflush(stdout);
    std::_Exit(0);
}
