#include "support/fake_discord_ipc.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumisong::testing {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t get_u32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

} // namespace

FakeDiscordIpc::FakeDiscordIpc(std::filesystem::path socket_path, Script script)
    : m_path(std::move(socket_path)), m_script(script) {
    std::filesystem::create_directories(m_path.parent_path());
    std::filesystem::remove(m_path);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.native().size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, m_path.c_str());
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("fake discord socket: ") + std::strerror(errno));
    m_thread = std::thread([this] { serve(); });
}

FakeDiscordIpc::~FakeDiscordIpc() {
    (void)!::write(m_stop[1], "x", 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

void FakeDiscordIpc::set_script(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = script;
}

std::vector<FakeDiscordIpc::Frame> FakeDiscordIpc::frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

int FakeDiscordIpc::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

bool FakeDiscordIpc::wait_for_frames(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return m_frames.size() >= count; });
}

void FakeDiscordIpc::serve() {
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents)
            return;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int number;
        {
            std::lock_guard lock(m_mutex);
            number = ++m_connections;
        }
        serve_connection(fd, number);
        ::close(fd);
    }
}

bool FakeDiscordIpc::send_frame(int fd, std::uint32_t opcode, const std::string& payload) {
    std::string frame;
    put_u32(frame, opcode);
    put_u32(frame, static_cast<std::uint32_t>(payload.size()));
    frame += payload;
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

bool FakeDiscordIpc::read_frame(int fd, int number, Frame& frame) {
    auto read_exact = [&](unsigned char* out, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            pollfd waits[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (waits[1].revents)
                return false;
            ssize_t got = ::recv(fd, out + done, size - done, 0);
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    unsigned char head[8];
    if (!read_exact(head, 8))
        return false;
    frame.connection = number;
    frame.opcode = get_u32(head);
    frame.payload.assign(get_u32(head + 4), '\0');
    if (!read_exact(reinterpret_cast<unsigned char*>(frame.payload.data()), frame.payload.size()))
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(frame);
    }
    m_changed.notify_all();
    return true;
}

void FakeDiscordIpc::serve_connection(int fd, int number) {
    Frame frame;
    while (read_frame(fd, number, frame)) {
        Script script;
        {
            std::lock_guard lock(m_mutex);
            script = m_script;
        }
        if (script == Script::NeverAnswer)
            continue;
        if (frame.opcode == 2)
            return;
        if (frame.opcode == 0) {
            if (script == Script::RefuseHandshake) {
                send_frame(fd, 2, R"({"code":4000,"message":"Invalid Client ID"})");
                return;
            }
            send_frame(
                fd, 1,
                R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1,"user":{"id":"1","username":"fake"}}})");
            continue;
        }
        if (frame.opcode != 1)
            continue;
        json::Value request = frame.json();
        json::Value nonce =
            request.is_object() ? request.value("nonce", json::Value()) : json::Value();
        if (script == Script::PingBeforeReply) {
            send_frame(fd, 3, R"({"ping":7})");
            Frame pong;
            if (!read_frame(fd, number, pong))
                return;
        }
        json::Value reply = {{"cmd", "SET_ACTIVITY"}, {"nonce", nonce}};
        if (script == Script::ErrorReply) {
            reply["evt"] = "ERROR";
            reply["data"] = {{"code", 4002}, {"message", "child \"activity\" fails"}};
        } else {
            reply["evt"] = nullptr;
            const json::Value* args =
                request.is_object() && request.contains("args") && request["args"].is_object()
                    ? &request["args"]
                    : nullptr;
            reply["data"] =
                args && args->contains("activity") ? (*args)["activity"] : json::Value();
        }
        send_frame(fd, 1, reply.dump());
        if (script == Script::CloseAfterReply)
            return;
    }
}

} // namespace lumisong::testing
