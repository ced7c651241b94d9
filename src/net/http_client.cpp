/*
 * Runs HTTP GET requests on one background thread that drives a libcurl multi handle, and reports
 * progress and results through callbacks. A request becomes a Transfer, waits in a mutex-guarded
 * queue, and is then owned by the transport thread until it ends. Curl's header and write
 * callbacks fill the Transfer, and its final code is turned into either a response head or an
 * error. Callbacks run on the transport thread, except that a request refused before queueing gets
 * its completion on the caller's thread. Destroying the client sets a stop flag and wakes the
 * thread, which cancels whatever is left.
 */
#include "net/http_client.h"

#include "base/thread_name.h"
#include "net/url.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

namespace lumisong::net {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// curl_multi_poll takes its timeout as an int of milliseconds. This one applies while no transfer
// is active.
constexpr int idle_wait_ms = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(idle_wait_limit).count());

// A final head is one that no redirect or interim response follows.
bool is_interim(int status) {
    return status >= 100 && status < 200;
}

// One request with all it has gathered so far. Curl holds raw pointers to this object as callback
// data, so it must keep its address from start() until its handle leaves the multi; that is why it
// is passed around by unique_ptr.
struct Transfer {
    std::unique_ptr<CURL, EasyDeleter> easy;
    // Curl doesn't copy this list when it is set on the handle, so it has to live as long as the
    // transfer does.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    HttpRequest request;
    HttpStreamHandlers handlers;

    // The latest status line seen; each redirect or interim response starts anew.
    int status = 0;
    std::string reason;
    bool accepts_ranges = false;
    std::optional<std::uint64_t> range_first;
    std::optional<std::uint64_t> range_total;
    std::optional<std::uint64_t> range_last;
    std::string etag;
    std::string last_modified;
    std::optional<std::chrono::seconds> retry_after;
    // Set by the blank line that ends a head and cleared by the next status line, so a half-read
    // head is never taken for an answer.
    bool head_block_complete = false;
    bool saw_redirect_head = false;

    // Set before on_head is called, which keeps that callback to one call per transfer.
    bool head_delivered = false;
    HttpHead head;
    // Body bytes accepted so far. A chunk refused for size is not counted.
    std::size_t received = 0;
    // This flag and too_large record why on_write refused a chunk. Curl reports the same write
    // error for both, so outcome_of() needs them to tell the cases apart.
    bool stopped_by_callback = false;
    bool too_large = false;
    // When the last byte (of a head or a body) arrived, or the transfer started.
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    // The minimum rate's current window: its start and the body bytes before it.
    std::chrono::steady_clock::time_point window_start = last_byte;
    std::size_t window_from = 0;
    bool too_slow = false;

    // At the end of each window, whether it brought fewer bytes than asked.
    bool slower_than_asked(std::chrono::steady_clock::time_point now) {
        // A window closes at the first check made after its length has passed, so it may run
        // somewhat longer than asked; the byte minimum is not scaled up for that.
        if (!request.min_rate || now - window_start < request.min_rate->window)
            return false;
        // With a minimum of 1000 bytes, window_from at 3200 and received at 4000, the window
        // brought 800 and the transfer counts as slow.
        if (received - window_from < request.min_rate->bytes)
            return true;
        // The next window starts at this check, not at the nominal end of the last one, so time
        // lost to a late check isn't charged to it.
        window_start = now;
        window_from = received;
        return false;
    }
};

// The address after any redirects, or the requested one if curl has none to give. Both go through
// redaction because the result ends up in heads and errors. The string curl returns stays curl's
// and must not be freed.
std::string effective_url(Transfer& t) {
    char* url = nullptr;
    if (curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        return redact_url_text(url);
    return redact_url_text(t.request.url);
}

// Joins what curl parsed itself (status, type, length, address) with what on_header() picked out
// of the raw lines.
HttpHead head_from(Transfer& t) {
    HttpHead head;
    long code = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // Curl gives 0 when it has no response code; the status read from the status line then stands
    // in.
    head.status = code != 0 ? static_cast<int>(code) : t.status;
    // The phrase that was read is used only if it belongs to the status reported. HTTP/2 sends
    // none, so a 404 there gets "Not Found" from the table.
    head.reason = (head.status == t.status && !t.reason.empty())
                      ? t.reason
                      : std::string(standard_reason_phrase(head.status));
    char* type = nullptr;
    if (curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        head.content_type = type;
    // Curl reports a negative length when it is unknown, which leaves content_length empty. Zero
    // is a real length and is kept.
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
    head.url = effective_url(t);
    head.accepts_ranges = t.accepts_ranges;
    head.range_first = t.range_first;
    head.range_total = t.range_total;
    head.range_last = t.range_last;
    head.etag = t.etag;
    head.last_modified = t.last_modified;
    head.retry_after = t.retry_after;
    return head;
}

// Compares header names and tokens without regard to ASCII case, so "ETag" equals "etag". The
// locale plays no part, and bytes outside A-Z must match exactly.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The result is a view into the caller's text and is valid only as long as that text. Line ends
// are stripped at the back because curl hands over header lines with their CRLF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number that fills the whole text.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
    // can't overflow. Longer text is refused even if it only has leading zeros.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The range, validator and retry headers of the head being read; others are
// curl's to read.
void read_header(Transfer& t, std::string_view line) {
    // A line without a colon is skipped without failing the transfer.
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view name = trimmed(line.substr(0, colon));
    std::string_view value = trimmed(line.substr(colon + 1));
    if (same_letters(name, "accept-ranges")) {
        t.accepts_ranges = same_letters(value, "bytes");
    } else if (same_letters(name, "etag")) {
        t.etag = value;
    } else if (same_letters(name, "last-modified")) {
        t.last_modified = value;
    } else if (same_letters(name, "content-range") && value.size() > 6 &&
               same_letters(value.substr(0, 6), "bytes ")) {
        value = trimmed(value.substr(6));
        auto dash = value.find('-');
        auto slash = value.find('/');
        if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
            return;
        t.range_first = whole_number(value.substr(0, dash));
        t.range_last = whole_number(value.substr(dash + 1, slash - dash - 1));
        t.range_total = whole_number(value.substr(slash + 1));
    } else if (same_letters(name, "retry-after")) {
        // A date is turned into a wait counted from the moment this header arrived, so the stored
        // value is relative, not a point in time.
        t.retry_after = retry_after_value(value, std::chrono::system_clock::now());
    }
}

// Two digits at `at` of `text`, or -1.
int two_digits(std::string_view text, std::size_t at) {
    if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' ||
        text[at + 1] > '9')
        return -1;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The seconds since the epoch of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37
// GMT"), the one form of HTTP date a sender may make.
std::optional<std::int64_t> http_date(std::string_view text) {
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Sun, " then "06 Nov 1994 08:49:37 GMT".
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT")
        return std::nullopt;
    // The length check above makes the fixed offsets below valid. Without the weekday, the day is
    // at 0, the month at 3, the year at 7 and the time at 12.
    text.remove_prefix(5);
    int month = 0;
    // Ends at 12 when no name matches, which the check below rejects. Month names are matched with
    // exact case.
    while (month < 12 && text.substr(3, 3) != months[month])
        ++month;
    const int day = two_digits(text, 0);
    const int century = two_digits(text, 7);
    const int years = two_digits(text, 9);
    const int hour = two_digits(text, 12);
    const int minute = two_digits(text, 15);
    const int second = two_digits(text, 18);
    // Second 60 is let through for leap seconds.
    if (month == 12 || day < 1 || day > 31 || century < 0 || years < 0 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60 || text[2] != ' ' ||
        text[6] != ' ' || text[11] != ' ' || text[14] != ':' || text[17] != ':')
        return std::nullopt;
    // Days since 1970-01-01 of a civil date (proleptic Gregorian).
    const std::int64_t y = century * 100 + years - (month < 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    // For 6 Nov 1994 month is 10, so day_of_year is (153 * 8 + 2) / 5 + 5 = 250. With era 4 and
    // year_of_era 394, day_of_era is 144155 and days is 9075. Adding 08:49:37 gives 784111777
    // seconds.
    const std::int64_t day_of_year = (153 * (month + (month < 2 ? 10 : -2)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const std::int64_t days = era * 146097 + day_of_era - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Returns false when a callback asked to stop.
bool deliver_head(Transfer& t) {
    if (t.head_delivered)
        return true;
    t.head_delivered = true;
    // The head is kept even when there is no on_head, because outcome_of() returns it as the
    // result.
    t.head = head_from(t);
    if (!t.handlers.on_head)
        return true;
    // An exception must not unwind through curl's C frames, so it is caught here and counts as a
    // request to stop.
    try {
        return t.handlers.on_head(t.head);
    } catch (...) {
        return false;
    }
}

// Curl calls this once per header line, for each response on the way, including redirects and
// interim ones. The data isn't null-terminated. Returning any count but the full one would abort
// the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_byte = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found\r\n"; HTTP/2 sends no phrase.
        auto first = line.find(' ');
        int status = 0;
        std::string reason;
        if (first != std::string_view::npos) {
            std::string_view rest = line.substr(first + 1);
            std::size_t i = 0;
            // At most three digits are taken: "404 Not Found" gives 404 and leaves " Not Found"
            // for the phrase.
            while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
                status = status * 10 + (rest[i++] - '0');
            std::string_view phrase = rest.substr(i);
            while (!phrase.empty() && phrase.front() == ' ')
                phrase.remove_prefix(1);
            while (!phrase.empty() &&
                   (phrase.back() == '\r' || phrase.back() == '\n' || phrase.back() == ' '))
                phrase.remove_suffix(1);
            reason = std::string(phrase);
        }
        // This has to look at the old status before it is overwritten: a complete 3xx head
        // followed by another status line means a redirect was followed.
        if (t.status >= 300 && t.status < 400 && t.head_block_complete)
            t.saw_redirect_head = true;
        t.status = status;
        t.reason = std::move(reason);
        t.head_block_complete = false;
        // The fields of the previous head are dropped so that, say, a redirect's ETag can't show
        // up in the final head.
        t.accepts_ranges = false;
        t.range_first.reset();
        t.range_total.reset();
        t.range_last.reset();
        t.etag.clear();
        t.last_modified.clear();
        t.retry_after.reset();
    } else if (line == "\r\n" || line == "\n") {
        t.head_block_complete = true;
    } else {
        read_header(t, line);
    }
    return size * count;
}

// Receives body bytes. Curl doesn't pass on the body of a redirect it follows, so the first bytes
// here belong to the final response and the head is delivered just ahead of them.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t length = size * count;
    t.last_byte = std::chrono::steady_clock::now();
    if (!deliver_head(t)) {
        t.stopped_by_callback = true;
        return 0; // any count other than `length` stops the transfer
    }
    // Checked before the data is passed on, so on_data never sees a chunk that crosses the limit.
    // With a limit of 1000 and 900 received, a chunk of 200 is refused whole, while one of 100
    // still fits.
    if (t.request.max_body_bytes && t.received + length > *t.request.max_body_bytes) {
        t.too_large = true;
        return 0;
    }
    t.received += length;
    if (t.handlers.on_data) {
        bool go_on;
        try {
            go_on = t.handlers.on_data(std::span<const char>(data, length));
        } catch (...) {
            go_on = false;
        }
        if (!go_on) {
            t.stopped_by_callback = true;
            return 0;
        }
    }
    return length;
}

// Whether the transfer ever had a connection. curl times the connect of a
// new one; a reused one has no connect, but a time until the request went
// out; a status line only comes over one.
bool had_connection(Transfer& t) {
    if (t.status != 0 || t.head_delivered)
        return true;
    for (CURLINFO timer : {CURLINFO_CONNECT_TIME_T, CURLINFO_PRETRANSFER_TIME_T}) {
        curl_off_t us = 0;
        if (curl_easy_getinfo(t.easy.get(), timer, &us) == CURLE_OK && us > 0)
            return true;
    }
    return false;
}

// Builds the error from the transfer's present state, so the easy handle must still be alive; curl
// is asked for the address and the timers.
HttpError make_error(Transfer& t, HttpFailure kind) {
    HttpError error;
    error.kind = kind;
    error.url = effective_url(t);
    // A head that was complete but not yet delivered is attached too, unless it is interim, so the
    // caller can see the status of a reply that failed before its body.
    if (t.head_delivered)
        error.head = t.head;
    else if (t.head_block_complete && t.status != 0 && !is_interim(t.status))
        error.head = head_from(t);
    error.connected = had_connection(t);
    // Tells a minimum-rate failure from the other timeouts, which share the same kind.
    error.too_slow = t.too_slow;
    return error;
}

// Turns curl's final code into what on_done receives. The HTTP status doesn't matter here: a 404
// that arrived whole is a success with that status in its head.
Result<HttpHead, HttpError> outcome_of(Transfer& t, CURLcode code) {
    if (code == CURLE_OK) {
        // A response without a body never reached on_write(), so its head is delivered now, and
        // on_head can still cancel.
        if (!deliver_head(t))
            return tl::unexpected(make_error(t, HttpFailure::Cancelled));
        return t.head;
    }
    // Our own reasons for stopping come before curl's code, which would only say that writing
    // failed.
    if (t.too_large)
        return tl::unexpected(make_error(t, HttpFailure::TooLarge));
    if (t.stopped_by_callback)
        return tl::unexpected(make_error(t, HttpFailure::Cancelled));
    long redirects = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    // Three signs of a redirect: curl followed one, another head came after a 3xx head, or the
    // current head is a 3xx whose target curl refused to go to.
    bool redirecting = redirects > 0 || t.saw_redirect_head ||
                       (t.head_block_complete && t.status >= 300 && t.status < 400);
    switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
        return tl::unexpected(make_error(t, HttpFailure::Redirect));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        // The first address was checked before sending, so without a redirect
        // this is a reply that isn't HTTP at all (curl refuses HTTP/0.9).
        if (redirecting)
            return tl::unexpected(make_error(t, HttpFailure::Redirect));
        break;
    case CURLE_OPERATION_TIMEDOUT:
        return tl::unexpected(make_error(t, HttpFailure::Timeout));
    default:
        break;
    }
    // Any other failure is split by whether a final head had arrived: Body after it, Send before
    // it.
    bool head_arrived =
        t.head_delivered || (t.head_block_complete && t.status != 0 && !is_interim(t.status));
    return tl::unexpected(make_error(t, head_arrived ? HttpFailure::Body : HttpFailure::Send));
}

void call_done(Transfer& t, Result<HttpHead, HttpError> outcome) {
    if (!t.handlers.on_done)
        return;
    try {
        t.handlers.on_done(std::move(outcome));
    } catch (...) {
        // A completion that throws has nobody to tell; the transfer is over.
    }
}

// The HTTP client whose transport thread this is, if any.
thread_local const void* transport_of_this_thread = nullptr;

} // namespace

// Reads a Retry-After value, either a count of seconds or an HTTP date. Text that is neither,
// including a number of more than 19 digits, gives nothing.
std::optional<std::chrono::seconds> retry_after_value(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
    value = trimmed(value);
    // Large counts are cut to 2147483647 so that later arithmetic on the duration has room.
    if (auto seconds = whole_number(value))
        return std::chrono::seconds(
            std::min<std::uint64_t>(*seconds, std::numeric_limits<std::int32_t>::max()));
    auto date = http_date(value);
    if (!date)
        return std::nullopt;
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A date already past gives a wait of zero, not a negative one. A date 77 seconds after now
    // gives 77.
    return std::chrono::seconds(std::max<std::int64_t>(0, *date - since_epoch));
}

// State shared by the client object and its transport thread, each holding a shared_ptr to it.
// Other threads touch only the queue, the stop flag and curl's wake-up; all other curl work on the
// multi belongs to the transport thread.
struct HttpClient::Impl {
    // Declared first so it is destroyed last, after any easy handles still held by the containers
    // below.
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> pending;               // protected by mutex
    bool stopping = false;                                       // protected by mutex
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active; // transport thread only
    std::thread thread;

    // Queues the transfer, or completes it as cancelled right here if the client is stopping.
    void submit(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                pending.push_back(std::move(transfer));
                transfer = nullptr;
            }
        }
        // Still set only if the queue refused it. The callback runs after the lock is released,
        // because it may submit again and the mutex isn't recursive.
        if (transfer) {
            call_done(
                *transfer,
                tl::unexpected(HttpError{
                    HttpFailure::Cancelled, redact_url_text(transfer->request.url), {}, false}));
            return;
        }
        // A request made from a callback here is found before the next poll
        // (libcurl 8.21 and later drain the wake-up in perform, so a wake
        // written during it would be lost anyway).
        if (transport_of_this_thread != this)
            curl_multi_wakeup(multi.get());
    }

    // Configures the easy handle and hands it to the multi. Runs on the transport thread.
    void start(std::unique_ptr<Transfer> t) {
        CURL* easy = t->easy.get();
        curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect to a scheme not listed here makes curl fail with an unsupported protocol,
        // which outcome_of() reports as Redirect.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         t->request.https_redirects_only ? "https" : "http,https");
        // Keeps curl from using signals for its timeouts, which doesn't suit a process with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
        if (t->request.connect_timeout)
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(t->request.connect_timeout->count()));
        if (t->request.total_timeout)
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(t->request.total_timeout->count()));
        // The clocks restart here so that time spent waiting in the queue counts towards neither
        // the stall limit nor the first rate window.
        t->last_byte = std::chrono::steady_clock::now();
        t->window_start = t->last_byte;
        curl_slist* list = nullptr;
        for (const auto& header : t->request.headers)
            list = curl_slist_append(list, header.c_str());
        t->headers.reset(list);
        if (list)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
            call_done(*t, tl::unexpected(make_error(*t, HttpFailure::Send)));
            return;
        }
        // Moving the unique_ptr leaves the Transfer where it is, so the pointers given to curl
        // above remain good.
        active.emplace(easy, std::move(t));
    }

    // Takes the transfer out of active and out of the multi before any completion runs. The easy
    // handle lives until the local pointer goes, so outcome_of() can still query it.
    void finish(CURL* easy, CURLcode code) {
        auto it = active.find(easy);
        if (it == active.end())
            return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi.get(), easy);
        call_done(*t, outcome_of(*t, code));
    }

    // Ends every transfer whose stall limit has passed since its last byte,
    // or whose last window fell short of its minimum rate. (curl's own
    // low-speed check averages over a window of seconds, so it would fire
    // several seconds late.)
    void fail_stalled() {
        auto now = std::chrono::steady_clock::now();
        // Collected first and ended afterwards, because finish() erases from active and would
        // upset the loop over it.
        std::vector<CURL*> stalled;
        for (const auto& [easy, t] : active) {
            if (t->request.stall_timeout && now - t->last_byte >= *t->request.stall_timeout) {
                stalled.push_back(easy);
            } else if (t->slower_than_asked(now)) {
                t->too_slow = true;
                stalled.push_back(easy);
            }
        }
        for (CURL* easy : stalled)
            finish(easy, CURLE_OPERATION_TIMEDOUT);
    }

    // Whether a request came, or the stop, since the last look.
    bool news() {
        std::lock_guard lock(mutex);
        return stopping || !pending.empty();
    }

    // Each round takes the new requests, starts them, lets curl work, completes what ended, checks
    // for stalls and then sleeps in poll. Setting stopping ends the loop at the start of the next
    // round.
    void run() {
        set_current_thread_name("lumisong-http");
        transport_of_this_thread = this;
        while (true) {
            std::deque<std::unique_ptr<Transfer>> fresh;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                // Swapping empties the queue in one short step. Starting happens without the lock,
                // since a failed start calls on_done, which may submit another request.
                fresh.swap(pending);
            }
            for (auto& t : fresh)
                start(std::move(t));
            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int queued = 0;
            // The message is no longer valid once its handle is removed from the multi, so handle
            // and result are passed to finish() by value.
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
                if (message->msg == CURLMSG_DONE)
                    finish(message->easy_handle, message->data.result);
            fail_stalled();
            // A wake that came while perform ran may have been drained by it:
            // what it announced is taken up without a poll.
            if (news())
                continue;
            // Stalls are looked for each second while anything is under way;
            // with nothing, only new work or the stop (each wakes the poll)
            // can bring anything to do.
            curl_multi_poll(multi.get(), nullptr, 0, active.empty() ? idle_wait_ms : 1000, nullptr);
        }
        // Stopping: every transfer still here fails, so each caller hears once.
        std::deque<std::unique_ptr<Transfer>> left;
        {
            // Since stopping is set, submit() refuses newcomers, and nothing can join the queue
            // after this swap.
            std::lock_guard lock(mutex);
            left.swap(pending);
        }
        // Handles leave the multi before their transfers are destroyed, and active is emptied
        // before the first callback runs.
        for (auto& [easy, t] : active) {
            curl_multi_remove_handle(multi.get(), easy);
            left.push_back(std::move(t));
        }
        active.clear();
        for (auto& t : left)
            call_done(*t, tl::unexpected(make_error(*t, HttpFailure::Cancelled)));
    }
};

// Fallback phrases for replies that bring none. A status not listed gives an empty view; the
// others point to literals and stay valid for the whole run.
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
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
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
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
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
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

// Curl's global setup must come before its other calls. call_once also makes threads that arrive
// together wait until it has finished.
void init_http_globally() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::shared_ptr<HttpClient>> HttpClient::create() {
    init_http_globally();
    auto impl = std::make_shared<Impl>();
    impl->multi.reset(curl_multi_init());
    if (!impl->multi)
        return fail("the HTTP client cannot start");
    try {
        // The thread keeps its own share of Impl, so the state outlives the client if the
        // destructor has to detach. std::thread throws system_error when no thread can be started.
        impl->thread = std::thread([impl] { impl->run(); });
    } catch (const std::system_error&) {
        return fail("the HTTP client cannot start");
    }
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Stops the transport thread. When it joins, the completions of cancelled transfers have run
// before it returns; when it detaches, they run afterwards.
HttpClient::~HttpClient() {
    {
        // The lock must be released before the join, because the thread takes the same mutex to
        // see the flag.
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    // Without this the thread could sleep in poll until its timeout before it noticed the stop.
    curl_multi_wakeup(m_impl->multi.get());
    // A streaming callback may drop the last reference on the transport
    // thread itself; the thread then ends on its own, holding its Impl.
    if (m_impl->thread.get_id() == std::this_thread::get_id())
        m_impl->thread.detach();
    else
        m_impl->thread.join();
}

// Checks the address and queues the request. A bad one, such as an ftp address or one without a
// host, gets on_done with Builder before this returns.
void HttpClient::stream(HttpRequest request, HttpStreamHandlers handlers) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->handlers = std::move(handlers);
    auto url = parse_url(t->request.url);
    bool buildable = url && (url->scheme == "http" || url->scheme == "https") && url->host &&
                     !url->host->empty();
    if (buildable)
        t->easy.reset(curl_easy_init());
    if (!buildable || !t->easy) {
        std::string shown = url ? url->redacted() : redact_url_text(t->request.url);
        call_done(*t, tl::unexpected(HttpError{HttpFailure::Builder, std::move(shown), {}, false}));
        return;
    }
    m_impl->submit(std::move(t));
}

// Collects the whole body in memory and completes once with head and body, or with an error, in
// which case the bytes gathered so far are dropped. Set max_body_bytes on the request to bound the
// memory used.
void HttpClient::get_raw(HttpRequest request, Completion done) {
    struct State {
        HttpHead head;
        std::string body;
        Completion done;
    };
    // Shared by both handlers: one fills the body, the other hands it over.
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    HttpStreamHandlers handlers;
    handlers.on_data = [state](std::span<const char> bytes) {
        // If this runs out of memory, on_write() catches the exception and the request ends as
        // Cancelled.
        state->body.append(bytes.data(), bytes.size());
        return true;
    };
    handlers.on_done = [state](Result<HttpHead, HttpError> outcome) {
        if (!outcome) {
            state->done(tl::unexpected(std::move(outcome.error())));
            return;
        }
        state->done(HttpResponse{std::move(*outcome), std::move(state->body)});
    };
    stream(std::move(request), std::move(handlers));
}

} // namespace lumisong::net
