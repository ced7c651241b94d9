/*
 * Serves HTTP/1.x on a loopback port from inside a test process and can spoil replies on purpose:
 * late, held, cut short, stalled, throttled or endless. One thread accepts connections and starts
 * a thread for each; that thread loops over read_request(), the test's handler and send_response
 * until the connection must end. The threads share one State, whose mutex guards the flags and
 * counters and whose condition variable ends each timed or held wait early when the server stops.
 * hang_connects() makes the port stop answering connects until answer_connects() or a timer
 * restores it. stop() joins the threads before it closes the descriptors they use.
 */
#include "support/http_test_server.h"

#include "base/thread_name.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace lumisong::testing {

namespace {

// Big enough for any request a client of ours sends; a longer head is refused.
constexpr std::size_t max_head_bytes = 64 * 1024;
// A request that declares more than this is refused from its Content-Length alone, before the rest
// of the body is read.
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;
// Used at start-up and again by answer_connects(), which must undo the zero backlog set by
// hang_connects().
constexpr int listen_backlog = 128;

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

// Looks for a token in a comma-separated header value, ignoring case and the blanks around each
// item: "gzip, Chunked" contains "chunked", while "chunkedx" does not. An empty list contains
// nothing.
bool contains_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        auto comma = list.find(',');
        auto item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (equals_ignoring_case(item, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which decode_component()
// uses to tell a real escape from a stray percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes percent escapes in a single pass, so decoded output is not decoded again: "%2541" becomes
// "%41". An escape that is cut short or has a bad digit is kept literally, so "100%" and "%2G"
// come out unchanged.
std::string decode_component(std::string_view text, bool plus_is_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_is_blank) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Sends the whole buffer, since send() may take just a part of it. MSG_NOSIGNAL turns a write to a
// closed connection into an error return; the default SIGPIPE would end the test process. False
// means the connection is no longer usable.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the size line of a chunk, lower case and without a prefix: 300 becomes "12c". A 64-bit
// value needs at most 16 digits, so the conversion cannot run out of room.
std::string to_hex(std::size_t value) {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    (void)ec;
    return std::string(digits, end);
}

// Turns a scripted byte position into one within the body. The marker HttpResponse::half means the
// middle, rounded down (50 for 101 bytes); other values are capped at the body size.
std::size_t resolve_count(std::size_t count, std::size_t body_size) {
    return count == HttpResponse::half ? body_size / 2 : std::min(count, body_size);
}

// What read_request() found. Request goes on to the handler, Closed ends the connection without a
// reply, Malformed is answered with 400 and LengthRequired with 411.
enum class ReadOutcome { Request, Closed, Malformed, LengthRequired };

// The connection whose request this thread's handler answers, if any.
thread_local int serving_fd = -1;

} // namespace

// Splits on "&" and "=" before decoding, so an escaped "%26" or "%3D" stays inside its name or
// value. Empty pieces are skipped and a missing "=" gives an empty value: "a=1&&b" yields (a, 1)
// and (b, ""). Order and duplicates are kept.
QueryPairs decode_query(std::string_view raw_query) {
    QueryPairs pairs;
    while (true) {
        auto amp = raw_query.find('&');
        auto piece = raw_query.substr(0, amp);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            // Just the first "=" separates, so "a=b=c" has the value "b=c".
            std::string_view value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode_component(name, true), decode_component(value, true));
        }
        if (amp == std::string_view::npos)
            break;
        raw_query.remove_prefix(amp + 1);
    }
    return pairs;
}

// Unlike decode_query(), leaves "+" as it is, because plus stands for a blank in form encoding and
// not in paths.
std::string percent_decode(std::string_view text) {
    return decode_component(text, false);
}

// Encodes as application/x-www-form-urlencoded: letters, digits and "*-._" pass, a blank becomes
// "+", and other bytes become upper-case escapes, so "a b/c" gives "a+b%2Fc". It works byte by
// byte, so a UTF-8 character becomes several escapes.
std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and c >>
    // 4 would index outside the digit table.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Returns the first header of that name, ignoring case; later duplicates are reachable through
// `headers` alone.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equals_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

// Compares against decoded names and respects case. The first match wins; params() returns the
// repeated ones too, in query order.
std::optional<std::string> HttpRequest::param(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name)
            return value;
    return std::nullopt;
}

std::vector<std::string> HttpRequest::params(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : query)
        if (key == name)
            values.push_back(value);
    return values;
}

// Without a reason, send_response fills in the standard phrase for the status.
HttpResponse HttpResponse::text(int status, std::string body, std::string content_type,
                                std::optional<std::string> reason) {
    HttpResponse response;
    response.status = status;
    response.reason = std::move(reason);
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", std::move(content_type));
    return response;
}

HttpResponse HttpResponse::json(std::string body, int status) {
    return text(status, std::move(body), "application/json");
}

// Leaves the body empty; with the ContentLength framing the reply then carries "Content-Length:
// 0", so a client need not wait for the close.
HttpResponse HttpResponse::redirect(int status, std::string location) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// An unlisted status gives an empty phrase, and the status line then ends in a blank after the
// number, which HTTP/1.1 permits.
std::string_view standard_reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 418:
        return "I'm a teapot";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

// Finds a port where connects are refused: binding to port 0 makes the kernel pick a free one, and
// the socket is closed again without ever listening. Nothing reserves the number after the return.
std::uint16_t closed_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "closed port socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because close() may overwrite errno.
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "closed port bind");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// One accepted connection. The object is held by pointer, so the reference given to its thread
// stays valid while the list changes. Its fd is closed after the thread has been joined and not by
// the thread itself, so a shutdown() from stop() or hang_connects() cannot hit a descriptor number
// that was reused.
struct HttpTestServer::Connection {
    int fd = -1;
    std::thread thread;
    // Set as the thread's last step; accept_loop() then joins the thread and closes the fd.
    bool done = false; // protected by State::mutex
};

// Everything the threads share. Where locks nest, control_mutex is taken first, then either mutex
// or timer_mutex; those two are not held together. Code that changes a field some wait depends on
// must call changed.notify_all() afterwards.
struct HttpTestServer::State {
    Handler handler; // immutable once the accept thread runs
    int listen_fd = -1;
    // An eventfd that interrupts the accept thread's poll(), which cannot wait on the condition
    // variable.
    int wake_fd = -1;
    std::thread accept_thread; // touched by the constructor and stop() only

    mutable std::mutex mutex;
    mutable std::condition_variable changed;            // any change below, and stop
    bool stopping = false;                              // protected by mutex
    // Counts release_held() calls. A counter needs no reset, unlike a flag: a reply that began to
    // wait at 3 goes on at 4, and one that arrives afterwards waits for 5.
    std::uint64_t release_epoch = 0;                    // protected by mutex
    // Replies now blocked in wait_for_release(), whether held before the head or stalled within
    // the body.
    std::size_t held = 0;                               // protected by mutex
    std::size_t accepted = 0;                           // protected by mutex
    std::size_t requests = 0;                           // protected by mutex
    std::list<std::unique_ptr<Connection>> connections; // protected by mutex
    // Connects hang: the accept thread leaves the listen queue alone, and
    // `fillers` (our own connects) keep it full.
    bool hanging = false;       // protected by mutex
    bool accept_paused = false; // protected by mutex: the accept thread saw `hanging`
    std::vector<int> fillers;   // hang_connects() and answer_connects() only, under control_mutex
    std::mutex control_mutex;   // one hang or answer at a time
    std::thread answer_timer;   // protected by timer_mutex: ends a hang that lasts a while
    std::mutex timer_mutex;     // never held while the timer may want control_mutex

    // Sleeps unless the server stops first; false when it stopped.
    bool sleep_for(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // wait_for() returns the predicate's value, so a full sleep gives false there and true
        // here.
        return !changed.wait_for(lock, duration, [&] { return stopping; });
    }

    // Waits for the next release_held(); false when the server stopped.
    bool wait_for_release() {
        std::unique_lock lock(mutex);
        // The epoch is read under the same lock that raises `held`. A test that has seen the reply
        // counted as held can therefore call release_held() and be sure to free it.
        const std::uint64_t epoch = release_epoch;
        ++held;
        changed.notify_all();
        changed.wait(lock, [&] { return stopping || release_epoch != epoch; });
        --held;
        changed.notify_all();
        return !stopping;
    }
};

// Binds to loopback; with port 0 the kernel picks a free port, which getsockname() then reports.
// If a step fails, the constructor closes the listening socket itself, since the destructor does
// not run for an object whose constructor threw.
HttpTestServer::HttpTestServer(Handler handler, std::uint16_t port)
    : m_state(std::make_shared<State>()) {
    m_state->handler = std::move(handler);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "test server socket");
    // Lets a test take a fixed port again while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, listen_backlog) != 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "test server bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_state->listen_fd = fd;
    m_state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_state->wake_fd < 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "test server eventfd");
    }
    // Started last: the thread reads the handler and both descriptors without a lock, so they must
    // be in place before it runs.
    m_state->accept_thread = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    stop();
}

std::string HttpTestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Ends the server in a fixed order: the accept thread, the connections, the hang timer, the
// fillers and then the descriptors. A later call, such as the destructor's after an explicit
// stop(), returns at once. Call it from outside a handler, because it joins the thread the handler
// runs on. `stopping` stays set, so a later hang_connects() or answer_connects() does not touch
// the closed descriptors.
void HttpTestServer::stop() {
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping)
            return;
        state.stopping = true;
    }
    state.changed.notify_all();
    // The notify does not reach a thread inside poll(); this write does, so the accept thread need
    // not sit out its timeout. An eventfd takes exactly eight bytes.
    std::uint64_t one = 1;
    (void)!::write(state.wake_fd, &one, sizeof one);
    if (state.accept_thread.joinable())
        state.accept_thread.join();

    // No new connection can appear now. Shut every socket down so that a
    // thread blocked in recv() or send() returns, then join them all.
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(state.mutex);
        connections.swap(state.connections);
        for (auto& connection : connections)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    // Joined without the mutex, since each connection thread takes it once more to set `done`;
    // holding it here would deadlock.
    for (auto& connection : connections) {
        connection->thread.join();
        ::close(connection->fd);
    }
    // The timer may be inside answer_connects(), which uses the fillers and the listening socket,
    // so it must end before those are closed.
    join_answer_timer();
    {
        std::lock_guard control(state.control_mutex);
        for (int fd : state.fillers)
            ::close(fd);
        state.fillers.clear();
    }
    ::close(state.listen_fd);
    ::close(state.wake_fd);
}

namespace {

// The length and the bound of a listening socket's accept queue.
std::pair<std::uint32_t, std::uint32_t> accept_queue(int listen_fd) {
    // For a socket in the listening state, Linux reports the queue length in tcpi_unacked and the
    // backlog in tcpi_sacked. If the call fails, {0, 0} reads as "not yet full" and the caller
    // goes on to try a connect.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(listen_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return {0, 0};
    return {info.tcpi_unacked, info.tcpi_sacked};
}

// A connect of our own to the listening socket; -1 when it did not complete
// within a second (the queue is full).
int connect_filler(std::uint16_t port, std::vector<int>& fillers) {
    // Non-blocking, so that a connect dropped by a full queue costs one second in poll() and not
    // the kernel's much longer retry time.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Recorded before the connect is tried, so a socket that never completes is also closed later,
    // by answer_connects() or stop().
    fillers.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (errno != EINPROGRESS)
        return -1;
    pollfd wait{fd, POLLOUT, 0};
    return ::poll(&wait, 1, 1000) == 1 ? fd : -1;
}

} // namespace

// Makes new connects go unanswered, for `lasting` or, when that is zero, until answer_connects().
// It pauses the accept thread, fills the accept queue, cuts the open connections and then starts
// the timer. Does nothing if a hang is already on or the server has stopped. The earlier timer is
// joined before control_mutex is taken, because that timer takes the same mutex in
// answer_connects().
void HttpTestServer::hang_connects(std::chrono::milliseconds lasting) {
    State& state = *m_state;
    // A timer of an earlier hang answers first, if it is due.
    join_answer_timer();
    std::lock_guard control(state.control_mutex);
    {
        std::unique_lock lock(state.mutex);
        if (state.hanging || state.stopping)
            return;
        state.hanging = true;
        state.accept_paused = false;
        std::uint64_t one = 1;
        (void)!::write(state.wake_fd, &one, sizeof one);
        // Without this wait the accept thread might still take a connection out of the queue that
        // is being filled below.
        state.changed.wait(lock, [&] { return state.accept_paused || state.stopping; });
        if (state.stopping)
            return;
    }
    // The smallest queue there is, filled with connects of our own: the
    // kernel drops every further SYN, as a network that lost the server.
    ::listen(state.listen_fd, 0);
    // Linux calls the queue full when its length exceeds the bound, so a backlog of 0 still admits
    // one connection. The loop ends there or at the first connect that fails to complete; 256 caps
    // the attempts.
    for (int i = 0; i < 256; ++i) {
        auto [queued, bound] = accept_queue(state.listen_fd);
        if (queued > bound || connect_filler(m_port, state.fillers) < 0)
            break;
    }
    // Connections kept alive would still carry requests: they go too, but
    // for the one whose handler asks, which still has a reply to send.
    {
        // serving_fd is -1 on a thread that serves no connection, so a call from the test itself
        // shuts all of them down. The threads see the end of the stream and clean up as usual.
        std::lock_guard lock(state.mutex);
        for (auto& connection : state.connections)
            if (connection->fd != serving_fd)
                ::shutdown(connection->fd, SHUT_RDWR);
    }
    if (lasting.count() > 0) {
        std::lock_guard timer(state.timer_mutex);
        state.answer_timer = std::thread([this, lasting] {
            set_current_thread_name("http-test-hang");
            State& state = *m_state;
            {
                std::unique_lock lock(state.mutex);
                // True means the server stopped or someone ended the hang early, and nothing is
                // left to do. False means the time ran out with the hang still on.
                if (state.changed.wait_for(lock, lasting,
                                           [&] { return state.stopping || !state.hanging; }))
                    return;
            }
            answer_connects();
        });
    }
}

// Moves the thread out under timer_mutex and joins it with no lock held. A timer whose time has
// not run out makes this wait until its hang ends or the server stops.
void HttpTestServer::join_answer_timer() {
    std::thread timer;
    {
        std::lock_guard lock(m_state->timer_mutex);
        timer.swap(m_state->answer_timer);
    }
    if (timer.joinable())
        timer.join();
}

// Ends a hang; without one it does nothing, so the timer and a test may both call it. The fillers
// go and the full backlog returns before `hanging` is cleared, so the accept thread resumes on a
// restored queue.
void HttpTestServer::answer_connects() {
    State& state = *m_state;
    std::lock_guard control(state.control_mutex);
    {
        std::lock_guard lock(state.mutex);
        if (!state.hanging || state.stopping)
            return;
    }
    for (int fd : state.fillers)
        ::close(fd);
    state.fillers.clear();
    ::listen(state.listen_fd, listen_backlog);
    {
        std::lock_guard lock(state.mutex);
        state.hanging = false;
    }
    state.changed.notify_all();
    // The accept thread polls just the eventfd during a hang, so it has to be woken to look at the
    // listening socket again.
    std::uint64_t one = 1;
    (void)!::write(state.wake_fd, &one, sizeof one);
}

bool HttpTestServer::connects_hang() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->hanging;
}

// Frees the replies waiting at this moment. One that begins to wait later needs another call, so
// wait_for_held() should come first.
void HttpTestServer::release_held() {
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->release_epoch;
    }
    m_state->changed.notify_all();
}

std::size_t HttpTestServer::held() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->held;
}

// False on timeout and also once the server stops, even if the count had been reached.
bool HttpTestServer::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait_for(lock, timeout,
                              [&] { return m_state->stopping || m_state->held >= count; });
    return !m_state->stopping && m_state->held >= count;
}

std::size_t HttpTestServer::connections_accepted() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->accepted;
}

std::size_t HttpTestServer::requests_received() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

// Runs on the accept thread. Each round polls, joins connections that have ended and accepts at
// most one new one. The 200 ms timeout lets ended connections be joined on an idle server too.
// When `stopping` is set it just returns and leaves the remaining connections for stop() to join.
void HttpTestServer::accept_loop() {
    set_current_thread_name("http-test-accpt");
    State& state = *m_state;
    bool hanging = false;
    while (true) {
        pollfd fds[2] = {{state.wake_fd, POLLIN, 0}, {state.listen_fd, POLLIN, 0}};
        // While connects hang, the queue is left as it is.
        int ready = ::poll(fds, hanging ? 1 : 2, 200);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // Reading resets the eventfd to zero; otherwise poll() would return at once from then
            // on.
            std::uint64_t count = 0;
            (void)!::read(state.wake_fd, &count, sizeof count);
        }

        // Join the threads of connections that have ended.
        std::list<std::unique_ptr<Connection>> finished;
        {
            std::lock_guard lock(state.mutex);
            if (state.stopping)
                return;
            // Read again after poll(): a hang may have begun meanwhile, and the accept further
            // down must then be skipped even though a connection is ready. Setting accept_paused
            // promises hang_connects() that no accept follows.
            hanging = state.hanging;
            if (hanging && !state.accept_paused) {
                state.accept_paused = true;
                state.changed.notify_all();
            }
            for (auto it = state.connections.begin(); it != state.connections.end();) {
                // Taken before the splice, after which `it` would lead on into the other list.
                auto next = std::next(it);
                if ((*it)->done)
                    finished.splice(finished.end(), state.connections, it);
                it = next;
            }
        }
        // Out of the list and outside the lock: stop() and hang_connects() can no longer find
        // these descriptors, and other threads are not held up by the join.
        for (auto& connection : finished) {
            connection->thread.join();
            ::close(connection->fd);
        }

        if (ready <= 0 || hanging || !(fds[1].revents & POLLIN))
            continue;
        int fd = ::accept4(state.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Sends small pieces at once; Nagle's algorithm could otherwise merge or delay throttled
        // writes and blur the timing a test scripts.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(state.mutex);
        // stop() may have begun since the check above. The connection is dropped here, before a
        // thread exists for it.
        if (state.stopping) {
            ::close(fd);
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection& ref = *connection;
        state.connections.push_back(std::move(connection));
        ++state.accepted;
        // The thread starts under the lock, so `ref.thread` is assigned before
        // stop() can see the connection and join it.
        ref.thread = std::thread([this, &ref] { serve_connection(ref); });
    }
}

namespace {

// Reads one request from the socket. `buffer` belongs to the connection and may already hold the
// start of the next request, so it is searched before the first recv() and loses just the bytes
// this request used. A peer that leaves halfway gives Closed, so a partial request never reaches
// the handler.
ReadOutcome read_request(int fd, std::string& buffer, HttpRequest& request) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > max_head_bytes)
            return ReadOutcome::Malformed;
        char chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadOutcome::Closed;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string_view head(buffer.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The target lies between the first and the last blank. In "GET /a?x=1 HTTP/1.1" these are at
    // 3 and 10, so the target is "/a?x=1", the path "/a" and the raw query "x=1". Fewer than two
    // blanks is malformed. The path is left undecoded.
    auto first_space = request_line.find(' ');
    auto last_space = request_line.rfind(' ');
    if (first_space == std::string_view::npos || last_space == first_space)
        return ReadOutcome::Malformed;
    request.method = std::string(request_line.substr(0, first_space));
    request.target =
        std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
    request.version = std::string(request_line.substr(last_space + 1));
    // rfind() with position 0 tests for a prefix, so HTTP/1.0 and HTTP/1.1 both pass.
    if (request.version.rfind("HTTP/1.", 0) != 0 || request.target.empty())
        return ReadOutcome::Malformed;
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.raw_query =
        question == std::string::npos ? std::string() : request.target.substr(question + 1);
    request.query = decode_query(request.raw_query);

    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        auto colon = line.find(':');
        // A line without a colon, or with an empty name, spoils the whole request. Blanks around
        // the value are dropped, so "Host:  a " gives "a".
        if (colon == std::string_view::npos || colon == 0)
            return ReadOutcome::Malformed;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 2);
    }

    if (auto encoding = request.header("Transfer-Encoding");
        encoding && contains_token(*encoding, "chunked"))
        return ReadOutcome::LengthRequired;
    std::size_t body_length = 0;
    if (auto length = request.header("Content-Length")) {
        // The whole value must be digits: "12x" stops early, "-1" and an empty value do not parse,
        // and a number too large for size_t reports an error. Each counts as malformed.
        auto [end, ec] =
            std::from_chars(length->data(), length->data() + length->size(), body_length);
        if (ec != std::errc() || end != length->data() + length->size() ||
            body_length > max_body_bytes)
            return ReadOutcome::Malformed;
    }
    // The 4 is the blank line "\r\n\r\n" that ends the head. With a head of 100 bytes and a body
    // of 20, the request takes up 124 bytes of the buffer.
    const std::size_t total = head_end + 4 + body_length;
    // curl asks before it sends a larger body; without an answer it waits a second.
    if (auto expect = request.header("Expect");
        expect && equals_ignoring_case(*expect, "100-continue") && buffer.size() < total)
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (buffer.size() < total) {
        char chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadOutcome::Closed;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    request.body = buffer.substr(head_end + 4, body_length);
    // Bytes past `total` belong to a pipelined request and stay for the next call.
    buffer.erase(0, total);
    return ReadOutcome::Request;
}

// HTTP/1.0 closes unless the client asks for keep-alive; HTTP/1.1 stays open unless it asks for
// close.
bool wants_close(const HttpRequest& request) {
    auto connection = request.header("Connection");
    if (request.version == "HTTP/1.0")
        return !(connection && contains_token(*connection, "keep-alive"));
    return connection && contains_token(*connection, "close");
}

} // namespace

// Runs on the connection's own thread and answers its requests in order. Handlers of different
// connections can run at the same time, so state they share needs its own lock.
void HttpTestServer::serve_connection(Connection& connection) {
    set_current_thread_name("http-test-conn");
    State& state = *m_state;
    const int fd = connection.fd;
    serving_fd = fd;
    std::string buffer;

    // Sends one reply with its faults; false when the connection must end.
    auto send_response = [&](const HttpRequest& request, const HttpResponse& response) -> bool {
        // These faults come before the first byte and in this order, so a reply can be delayed,
        // then held, then dropped. A dropped one looks to the client like a connection that ended
        // without an answer.
        if (response.delay.count() > 0 && !state.sleep_for(response.delay))
            return false;
        if (response.hold && !state.wait_for_release())
            return false;
        if (response.drop)
            return false;
        if (response.raw) {
            send_all(fd, *response.raw);
            return false;
        }

        const std::string_view body = response.body;
        // A false length leaves the client unable to tell where the next reply starts: with 100
        // announced and 60 sent it waits for 40 more bytes. The connection must therefore end
        // after the reply.
        const bool length_lies = response.framing == Framing::ContentLength &&
                                 response.content_length && *response.content_length != body.size();
        // CloseDelimited is in this list because the end of the connection is then the sole mark
        // of where the body ends.
        const bool close = response.close || wants_close(request) ||
                           response.framing == Framing::CloseDelimited ||
                           response.close_after.has_value() || length_lies;
        // A 1xx or 204 reply has no body and so no framing header.
        const bool bodiless_status =
            response.status == 204 || (response.status >= 100 && response.status < 200);
        // HEAD and 304 replies keep their framing header, which describes the body a plain GET
        // would get, but the body itself must not follow or the client would read it as the next
        // reply.
        const bool no_body = request.method == "HEAD" || response.status == 304 || bodiless_status;

        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
        head += response.reason ? *response.reason
                                : std::string(standard_reason_phrase(response.status));
        head += "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (!bodiless_status && response.framing == Framing::ContentLength)
            head +=
                "Content-Length: " + std::to_string(response.content_length.value_or(body.size())) +
                "\r\n";
        else if (!bodiless_status && response.framing == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        if (close)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!send_all(fd, head))
            return false;
        // Throttle, stall, close_after and endless act on the body, so they have no effect here
        // beyond forcing the close.
        if (no_body)
            return !close;

        const bool chunked = response.framing == Framing::Chunked;
        const std::size_t limit =
            response.close_after ? resolve_count(*response.close_after, body.size()) : body.size();
        // The one stall still to come, at this byte; none once it is over.
        constexpr std::size_t no_stall = std::numeric_limits<std::size_t>::max();
        std::size_t stall_at =
            response.stall_after ? resolve_count(*response.stall_after, body.size()) : no_stall;
        // Clears stall_at first so that the stall happens once. Without a duration it lasts until
        // release_held() and counts in held() meanwhile.
        auto stall = [&]() -> bool {
            stall_at = no_stall;
            return response.stall_for.count() > 0 ? state.sleep_for(response.stall_for)
                                                  : state.wait_for_release();
        };

        std::size_t sent = 0;
        // Each piece ends at the nearest of limit, stall and throttle step. With 1000 bytes, a
        // stall at 300 and steps of 200, the pieces end at 200, 300, then after the stall at 500,
        // 700, 900 and 1000. A piece is never empty, which matters because a chunk of size zero
        // would end a chunked body.
        while (sent < limit) {
            if (stall_at != no_stall && sent >= stall_at && !stall())
                return false;
            std::size_t end = std::min(limit, stall_at);
            if (response.throttle_bytes > 0)
                end = std::min(end, sent + response.throttle_bytes);
            std::string_view piece = body.substr(sent, end - sent);
            bool ok =
                chunked ? send_all(fd, to_hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n")
                        : send_all(fd, piece);
            if (!ok)
                return false;
            sent = end;
            if (response.throttle_bytes > 0 && sent < limit &&
                response.throttle_interval.count() > 0 &&
                !state.sleep_for(response.throttle_interval))
                return false;
        }
        // A stall at or past the last byte to send has not come up in the loop. It happens here,
        // before the final chunk or the close, so the client has the data but not yet the end.
        if (stall_at != no_stall && !stall())
            return false;
        // Leaves out the final chunk, so a chunked body looks cut off even when all its bytes were
        // sent.
        if (response.close_after)
            return false;
        // Repeats the body until a send fails, which happens when the client goes away or stop()
        // shuts the socket down. An empty body is excluded because sending nothing would succeed
        // forever.
        while (response.endless && !body.empty()) {
            bool ok = chunked
                          ? send_all(fd, to_hex(body.size()) + "\r\n" + std::string(body) + "\r\n")
                          : send_all(fd, body);
            if (!ok)
                return false;
        }
        if (chunked && !send_all(fd, "0\r\n\r\n"))
            return false;
        return !close;
    };

    while (true) {
        HttpRequest request;
        ReadOutcome outcome = read_request(fd, buffer, request);
        if (outcome == ReadOutcome::Closed)
            break;
        if (outcome == ReadOutcome::Malformed || outcome == ReadOutcome::LengthRequired) {
            int status = outcome == ReadOutcome::Malformed ? 400 : 411;
            HttpResponse refusal = HttpResponse::text(status, "");
            // After a bad head the place where the next request starts is unknown, so the
            // connection cannot be used again.
            refusal.close = true;
            send_response(request, refusal);
            break;
        }
        {
            // Counted before the handler runs, so a handler that reads requests_received() finds
            // its own request included. Refused requests are not counted.
            std::lock_guard lock(state.mutex);
            ++state.requests;
        }
        HttpResponse response;
        // An exception that left the thread function would end the whole test process; this way
        // its message reaches the client as a 500.
        try {
            response = state.handler(request);
        } catch (const std::exception& error) {
            response = HttpResponse::text(500, std::string("handler failed: ") + error.what());
        }
        if (!send_response(request, response))
            break;
    }
    // FIN to the client; the socket itself is closed once this thread is joined.
    ::shutdown(fd, SHUT_WR);
    // Once `done` is set and the lock is free, the accept thread may join this thread and destroy
    // `connection`, so nothing may use it after this.
    std::lock_guard lock(state.mutex);
    connection.done = true;
}

} // namespace lumisong::testing
