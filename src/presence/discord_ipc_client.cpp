/*
 * Finds Discord's local socket, shakes hands over it and sends activity commands one at a time.
 * connect walks the candidate paths, keeps the first socket that opens and waits for a READY
 * event; set_activity and clear_activity then go through command, which sends a request and waits
 * for the reply with its nonce. Both waits run in await_frame, which reads whole frames against a
 * single deadline. A failure during the handshake or after a command has been sent closes the
 * socket, so the caller must connect again.
 */
#include "presence/discord_ipc_client.h"

#include "presence/discord_ipc_frame.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumisong {

namespace {

// Replies carry no secrets, but titles may hold anything; a peer must never
// be able to make dump() throw.
std::string to_text(const json::Value& value) {
    return ipc_payload_text(value);
}

Error os_error(std::string_view what, int error) {
    return Error{std::string(what) + ": " + std::strerror(error)};
}

// A socket that this user created. In a shared temporary folder anyone may
// create a file named discord-ipc-0; such a peer must not receive our data.
bool owned_socket(const std::filesystem::path& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a socket is turned down as well.
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

// Asks the kernel who is at the other end of the connected socket. The check on the path comes
// earlier and separately, and the file there may have been replaced before the connect.
bool peer_is_this_user(int socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

int open_socket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path must fit with its terminating zero, so one exactly as long as sun_path is refused
    // too. The copy below takes size + 1 bytes to include that zero.
    if (text.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0 || !peer_is_this_user(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Time left as a timeout for poll. Rounding up matters: with 0.4 ms left, rounding down would give
// 0 and end the wait early. A deadline already past gives 0, which polls without waiting, and the
// cap keeps the value within an int.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

} // namespace

std::vector<std::filesystem::path> discord_socket_dirs(const EnvironmentLookup& lookup) {
    std::vector<std::filesystem::path> dirs;
    std::set<std::string> seen;
    auto add = [&](const char* text) {
        // An unset variable arrives as null and must be caught before the first character is read;
        // an empty or relative value fails the second test.
        if (!text || text[0] != '/')
            return;
        std::filesystem::path dir(text);
        std::string key = dir.lexically_normal().native();
        // Normalising keeps a trailing slash, so "/tmp/" and "/tmp" would count as two folders
        // without this. The root folder keeps its single slash. Only the key is trimmed: the
        // folder is returned as it was first spelled.
        while (key.size() > 1 && key.back() == '/')
            key.pop_back();
        if (seen.insert(key).second)
            dirs.push_back(std::move(dir));
    };
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        add(lookup(name));
    add("/tmp");
    return dirs;
}

std::vector<std::filesystem::path> discord_socket_dirs() {
    return discord_socket_dirs([](const char* name) -> const char* { return std::getenv(name); });
}

std::vector<std::filesystem::path>
discord_socket_candidates(const std::vector<std::filesystem::path>& dirs) {
    std::vector<std::filesystem::path> candidates;
    for (const auto& dir : dirs) {
        // Each folder gives 3 * 10 = 30 paths. Joining the empty name adds just a separator, so
        // the first ten lie directly in the folder.
        for (const char* sub : {"", "app/com.discordapp.Discord", "snap.discord"}) {
            for (int n = 0; n < 10; ++n)
                candidates.push_back(dir / sub / ("discord-ipc-" + std::to_string(n)));
        }
    }
    return candidates;
}

DiscordIpcClient::DiscordIpcClient(std::string application_id, DiscordIpcOptions options)
    : m_application_id(std::move(application_id)), m_options(std::move(options)) {}

DiscordIpcClient::~DiscordIpcClient() {
    close();
}

// May be called repeatedly. Resetting to -1 makes connected() false and keeps a later call from
// closing a descriptor number that has since been reused.
void DiscordIpcClient::close() {
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

Result<void> DiscordIpcClient::connect() {
    // Drops any earlier connection first, so a reconnect starts clean and does not leak the old
    // descriptor.
    close();
    for (const auto& path : discord_socket_candidates(m_options.socket_dirs)) {
        if (!owned_socket(path))
            continue;
        m_socket = open_socket(path);
        // The search ends at the first socket that opens. If the handshake on it then fails,
        // connect returns that error and does not try the remaining candidates.
        if (m_socket >= 0)
            break;
    }
    if (m_socket < 0)
        return fail("no discord socket");
    // A stalled peer must not hold a send for ever either.
    timeval timeout{};
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. The
    // kernel takes a zero timeval to mean no limit.
    timeout.tv_sec = m_options.reply_timeout.count() / 1000;
    timeout.tv_usec = (m_options.reply_timeout.count() % 1000) * 1000;
    (void)::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    json::Value hello = {{"v", 1}, {"client_id", m_application_id}};
    if (auto sent = send_frame(static_cast<std::uint32_t>(IpcOpcode::Handshake), to_text(hello));
        !sent) {
        close();
        return sent;
    }
    // Other frames that arrive before READY are passed over. The type is tested before the lookup
    // by key, so a payload that is not an object is never searched.
    auto ready = await_frame([](const Frame& frame) {
        return frame.opcode == static_cast<std::uint32_t>(IpcOpcode::Frame) &&
               frame.payload.is_object() && frame.payload.value("evt", json::Value()) == "READY";
    });
    if (!ready) {
        close();
        return tl::unexpected(ready.error());
    }
    return {};
}

Result<void> DiscordIpcClient::set_activity(const json::Value& activity) {
    return command({{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", activity}});
}

// The same command as set_activity, but with no "activity" key; that absence is what asks for the
// removal.
Result<void> DiscordIpcClient::clear_activity() {
    return command({{"pid", static_cast<std::int64_t>(::getpid())}});
}

// Sends one request and waits for its own answer. The nonce is a counter in text form, so events
// and replies to other requests are not mistaken for this one. The counter runs on across
// reconnects.
Result<void> DiscordIpcClient::command(json::Value args) {
    if (m_socket < 0)
        return fail("not connected");
    std::string nonce = std::to_string(m_next_nonce++);
    json::Value request = {{"cmd", "SET_ACTIVITY"}, {"args", std::move(args)}, {"nonce", nonce}};
    if (auto sent = send_frame(static_cast<std::uint32_t>(IpcOpcode::Frame), to_text(request));
        !sent) {
        // The frame may have gone out in part, and anything sent after it would be read as its
        // remainder, so the stream cannot be used further.
        close();
        return sent;
    }
    auto reply = await_frame([&](const Frame& frame) {
        return frame.opcode == static_cast<std::uint32_t>(IpcOpcode::Frame) &&
               frame.payload.is_object() && frame.payload.value("nonce", json::Value()) == nonce;
    });
    if (!reply) {
        close();
        return tl::unexpected(reply.error());
    }
    if (reply->payload.value("evt", json::Value()) == "ERROR") {
        // A refusal also ends the connection, although the reply itself arrived whole.
        close();
        return fail("discord refused the activity");
    }
    return {};
}

// Loops because send may take only part of the frame. It leaves the socket open on failure;
// closing is up to connect and command.
Result<void> DiscordIpcClient::send_frame(std::uint32_t opcode, std::string_view payload) {
    std::string frame = encode_ipc_frame(opcode, payload);
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE instead of
        // killing the process with SIGPIPE.
        ssize_t sent = ::send(m_socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        // When the send timeout set in connect expires, this shows up as EAGAIN and is returned as
        // an error, unlike an interrupted call, which is repeated.
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(os_error("send", errno));
        }
        done += static_cast<std::size_t>(sent);
    }
    return {};
}

Result<void> DiscordIpcClient::read_exact(void* buffer, std::size_t size, Deadline deadline) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        pollfd wait{m_socket, POLLIN, 0};
        // The wait is worked out anew from the fixed deadline on each pass, so a peer that sends a
        // few bytes at a time does not restart the timeout.
        int ready = ::poll(&wait, 1, remaining_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(os_error("poll", errno));
        }
        if (ready == 0)
            return fail("no reply from discord");
        ssize_t got = ::recv(m_socket, bytes + done, size - done, 0);
        if (got < 0) {
            // Nothing was read, so go back to poll with the time that is left.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return tl::unexpected(os_error("recv", errno));
        }
        // The request is at least one byte here, so 0 can only mean that the peer closed its end.
        if (got == 0)
            return fail("discord closed the connection");
        done += static_cast<std::size_t>(got);
    }
    return {};
}

Result<DiscordIpcClient::Frame> DiscordIpcClient::read_frame(Deadline deadline) {
    std::array<unsigned char, ipc_header_size> head{};
    if (auto read = read_exact(head.data(), head.size(), deadline); !read)
        return tl::unexpected(read.error());
    IpcHeader header = decode_ipc_header(head);
    // The length comes from the peer, so it is checked before a string of that size is allocated.
    // A length of 0 passes, and read_exact then returns without waiting.
    if (header.length > ipc_max_payload)
        return fail("oversized frame from discord");
    std::string payload(header.length, '\0');
    if (auto read = read_exact(payload.data(), payload.size(), deadline); !read)
        return tl::unexpected(read.error());
    auto decoded = decode_ipc_payload(payload);
    if (!decoded)
        return tl::unexpected(decoded.error());
    Frame frame;
    frame.opcode = header.opcode;
    frame.payload = std::move(*decoded);
    return frame;
}

Result<DiscordIpcClient::Frame>
DiscordIpcClient::await_frame(const std::function<bool(const Frame&)>& accept) {
    // One deadline serves every frame read below, so pings and unwanted events use up the same
    // time rather than extending it.
    Deadline deadline = std::chrono::steady_clock::now() + m_options.reply_timeout;
    for (;;) {
        auto frame = read_frame(deadline);
        if (!frame)
            return frame;
        // An opcode outside these cases falls through to accept; the two callers take only Frame,
        // so such a frame is dropped and the loop goes on.
        switch (static_cast<IpcOpcode>(frame->opcode)) {
        case IpcOpcode::Close:
            return fail("discord closed the connection");
        case IpcOpcode::Ping:
            if (auto sent = send_frame(static_cast<std::uint32_t>(IpcOpcode::Pong),
                                       to_text(frame->payload));
                !sent)
                return tl::unexpected(sent.error());
            // Continues the outer loop, so a ping is answered with its own payload and never
            // reaches accept.
            continue;
        case IpcOpcode::Handshake:
        case IpcOpcode::Frame:
        case IpcOpcode::Pong:
            break;
        }
        if (accept(*frame))
            return frame;
    }
}

} // namespace lumisong
