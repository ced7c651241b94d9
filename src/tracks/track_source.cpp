#include "tracks/track_source.h"

#include "base/blocking_io.h"
#include "base/runtime.h"
#include "tracks/track_cache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumisong {

namespace {

struct CacheLookup {
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> file; // none for the empty id: never cached
    std::shared_ptr<StreamBuffer> cached;
};

// The cached tracks open now, by file: a song that someone still holds (the
// prepared track, the engine) is read again from its open buffer, neither
// opened nor read a second time. A copy whose read failed (the file cut short
// underneath, a disk error) is never handed out again: its file goes, so the
// song's next request fetches it from the server.
class OpenTracks {
public:
    // The buffer held for `file`, or nullptr. Blocks on the disk when it
    // removes a broken copy.
    std::shared_ptr<StreamBuffer> find(const std::filesystem::path& file) {
        std::shared_ptr<StreamBuffer> held;
        std::shared_ptr<StreamBuffer>
            failed; // let go of after the lock: its last holder may be here
        bool broken = false;
        {
            std::lock_guard lock(m_mutex);
            broken = std::erase(m_broken, file) > 0;
            for (auto it = m_open.begin(); it != m_open.end(); ++it) {
                if (it->file != file)
                    continue;
                held = it->handle.lock();
                if (!held)
                    continue;
                if (held->failed()) {
                    failed = std::move(held);
                    m_open.erase(it);
                    broken = true;
                }
                break;
            }
        }
        if (broken) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        return held;
    }

    // The handle to hand out for `buffer` of `file`. Its last holder takes
    // its entry away, and the file for broken when a read of it failed.
    std::shared_ptr<StreamBuffer> add(const std::filesystem::path& file,
                                      std::shared_ptr<StreamBuffer> buffer) {
        std::lock_guard lock(m_mutex);
        const std::uint64_t serial = ++m_serial;
        StreamBuffer* raw = buffer.get();
        std::shared_ptr<StreamBuffer> handle(
            raw, [this, file, serial, buffer = std::move(buffer)](StreamBuffer*) {
                let_go(file, serial, buffer->failed());
            });
        m_open.push_back({file, handle, serial});
        return handle;
    }

private:
    struct Entry {
        std::filesystem::path file;
        std::weak_ptr<StreamBuffer> handle;
        std::uint64_t serial = 0;
    };

    // A copy that find() already took for broken is not taken again: the
    // file there by now may be a newer one.
    void let_go(const std::filesystem::path& file, std::uint64_t serial, bool failed) {
        std::lock_guard lock(m_mutex);
        if (std::erase_if(m_open, [&](const Entry& entry) { return entry.serial == serial; }) > 0 &&
            failed)
            m_broken.push_back(file);
    }

    std::mutex m_mutex;
    std::vector<Entry> m_open;                   // protected by m_mutex
    std::vector<std::filesystem::path> m_broken; // protected by m_mutex
    std::uint64_t m_serial = 0;                  // protected by m_mutex
};

OpenTracks& open_tracks() {
    static OpenTracks* all = new OpenTracks; // never destroyed, as the downloads
    return *all;
}

// Where a download's track goes in the cache.
struct CachePlace {
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> file; // none for the empty id: never cached
};

// The downloads running now, oldest first, one per song of a signed-in
// account, and the few that failed with bytes worth keeping. Every caller of
// one song gets a share of one handle to its buffer; a download whose
// handles nobody holds any more is unused.
//
// A download that failed as a fetch (no answer, a break) after its first
// bytes is kept, its buffer with it, newest last, at most
// kept_failed_downloads of them: the song playing and the next one. A later
// call for that song takes the buffer up again (StreamBuffer::revive) and
// resumes it from its first missing byte, so its received bytes are never
// fetched twice and its readers find the rest in the buffer they hold.
class Downloads {
public:
    struct Started {
        std::shared_ptr<StreamBuffer> handle;
        bool fresh = false; // a new download, for the caller to start
    };

    struct Revived {
        std::shared_ptr<StreamBuffer> handle;
        std::shared_ptr<StreamBuffer> buffer; // for the download to fill
        CachePlace place;
    };

    // The running download of `key` (one that has not failed), or nothing.
    std::shared_ptr<StreamBuffer> find(const std::string& key) {
        std::lock_guard lock(m_mutex);
        return find_locked(key);
    }

    // The running download of `key`, or a new one for `buffer` with
    // `cancel`; making room cancels the oldest unused download. When every
    // running one is in use, none is cancelled and the count goes over.
    Started start(const std::string& key, std::shared_ptr<StreamBuffer> buffer,
                  DownloadCancel cancel, CachePlace place) {
        std::lock_guard lock(m_mutex);
        if (auto running = find_locked(key))
            return {std::move(running), false};
        auto handle = share(buffer);
        run_locked(Entry{key, std::move(buffer), handle, {}, std::move(cancel), std::move(place)});
        return {std::move(handle), true};
    }

    // The failed download of `key` worth resuming, not failed any more and
    // running again with `cancel`; nothing when there is none. One that
    // failed a moment ago and has not yet ended counts too: it writes
    // nothing after its failure.
    std::optional<Revived> revive(const std::string& key, DownloadCancel cancel) {
        std::lock_guard lock(m_mutex);
        auto of_key = [&](const Entry& e) { return e.key == key && worth_resuming(e); };
        Entry entry;
        if (auto running = std::find_if(m_running.begin(), m_running.end(), of_key);
            running != m_running.end()) {
            entry = std::move(*running);
            m_running.erase(running);
        } else if (auto kept = std::find_if(m_kept.begin(), m_kept.end(), of_key);
                   kept != m_kept.end()) {
            entry = std::move(*kept);
            m_kept.erase(kept);
        } else {
            return std::nullopt;
        }
        if (!entry.buffer->revive())
            return std::nullopt;
        // Those who held it before count as its users again.
        auto handle = entry.handle.lock();
        if (!handle) {
            handle = share(entry.buffer);
            entry.handle = handle;
        }
        Revived revived{handle, entry.buffer, entry.place};
        entry.cancel = std::move(cancel);
        run_locked(std::move(entry));
        return revived;
    }

    // The download of `cancel` starts its song again in `fresh`; the
    // holders of the old buffer still count as its users.
    void restarted(const DownloadCancel& cancel, std::shared_ptr<StreamBuffer> fresh) {
        std::lock_guard lock(m_mutex);
        for (auto& e : m_running) {
            if (e.cancel != cancel)
                continue;
            e.buffer = std::move(fresh);
            e.earlier = e.handle;
            e.handle.reset();
            return;
        }
    }

    // The download of `cancel` ended: it is no longer shared, and kept when
    // its bytes are worth resuming from, within `budget` bytes of all kept
    // ones (the oldest go first). True when it is kept.
    bool ended(const DownloadCancel& cancel, std::uint64_t budget) {
        std::list<Entry> dropped; // let go of after the lock
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_running.begin(), m_running.end(),
                               [&](const Entry& e) { return e.cancel == cancel; });
        if (it == m_running.end())
            return false;
        Entry entry = std::move(*it);
        m_running.erase(it);
        if (!worth_resuming(entry))
            return false;
        for (auto same = m_kept.begin(); same != m_kept.end(); ++same) {
            if (same->key == entry.key) {
                dropped.splice(dropped.end(), m_kept, same);
                break;
            }
        }
        m_kept.push_back(std::move(entry));
        while (!m_kept.empty() && (m_kept.size() > kept_failed_downloads || kept_len() > budget))
            dropped.splice(dropped.end(), m_kept, m_kept.begin());
        return !m_kept.empty() && m_kept.back().cancel == cancel;
    }

    std::uint64_t kept_bytes() {
        std::lock_guard lock(m_mutex);
        return kept_len();
    }

    // The download of `cancel` is let go of if it is still kept as it was
    // (not taken up again since).
    void forget(const DownloadCancel& cancel) {
        forget_if([&](const Entry& e) { return e.cancel == cancel; });
    }

    // Every kept download but those whose key starts with `kept_prefix`.
    void forget_all_but(const std::optional<std::string>& kept_prefix) {
        forget_if([&](const Entry& e) { return !kept_prefix || !e.key.starts_with(*kept_prefix); });
    }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<StreamBuffer> buffer;
        std::weak_ptr<StreamBuffer> handle;
        std::weak_ptr<StreamBuffer> earlier; // the handle of a buffer it started again from
        DownloadCancel cancel;
        CachePlace place;

        bool unused() const { return handle.expired() && earlier.expired(); }
    };

    // Failed as a fetch after bytes of the song, and not by our cancel: the
    // server may well send the rest.
    static bool worth_resuming(const Entry& e) {
        const StreamBuffer& buffer = *e.buffer;
        return !e.cancel->load() && buffer.failed() &&
               buffer.failure_kind() == FetchFailure::fetch && buffer.received() > 0 &&
               !buffer.complete_len();
    }

    // A pointer to the buffer whose count is the callers' alone: the
    // download holds the buffer itself.
    static std::shared_ptr<StreamBuffer> share(const std::shared_ptr<StreamBuffer>& buffer) {
        auto holder = std::make_shared<std::shared_ptr<StreamBuffer>>(buffer);
        return std::shared_ptr<StreamBuffer>(holder, holder->get());
    }

    void run_locked(Entry entry) {
        if (m_running.size() >= max_downloads) {
            for (auto it = m_running.begin(); it != m_running.end(); ++it) {
                if (it->unused()) {
                    it->cancel->store(true);
                    m_running.erase(it);
                    break;
                }
            }
        }
        m_running.push_back(std::move(entry));
    }

    template <class Predicate> void forget_if(Predicate gone) {
        std::list<Entry> dropped; // let go of after the lock
        std::lock_guard lock(m_mutex);
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            auto next = std::next(it);
            if (gone(*it))
                dropped.splice(dropped.end(), m_kept, it);
            it = next;
        }
    }

    std::uint64_t kept_len() const {
        std::uint64_t total = 0;
        for (const auto& e : m_kept)
            total += e.buffer->received();
        return total;
    }

    std::shared_ptr<StreamBuffer> find_locked(const std::string& key) {
        for (auto& e : m_running) {
            if (e.key != key || e.buffer->failed())
                continue;
            auto handle = e.handle.lock();
            if (!handle) {
                handle = share(e.buffer);
                e.handle = handle;
            }
            return handle;
        }
        return nullptr;
    }

    std::mutex m_mutex;
    std::list<Entry> m_running; // protected by m_mutex
    std::list<Entry> m_kept;    // protected by m_mutex
};

Downloads& downloads() {
    static Downloads* all = new Downloads; // never destroyed: detached downloads outlive main
    return *all;
}

std::string account_key(const NavidromeClient& client) {
    return client.server + '\n' + client.username + '\n';
}

std::string download_key(const NavidromeClient& client, const std::string& song_id) {
    return account_key(client) + song_id;
}

// A broken download kept for a resume goes once nobody would resume it.
asio::awaitable<void> forget_later(DownloadCancel cancel, std::chrono::milliseconds after) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(after);
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!error)
        downloads().forget(cancel);
}

asio::awaitable<void> run_download(NavidromeClient client, std::string song_id, CachePlace place,
                                   std::shared_ptr<StreamBuffer> buffer, DownloadOptions options) {
    auto ended = std::move(options.ended);
    options.ended = nullptr;
    auto cancel = options.cancel;
    options.restarted = [cancel](std::shared_ptr<StreamBuffer> fresh) {
        downloads().restarted(cancel, std::move(fresh));
    };
    const auto kept_for = options.kept_for;
    const auto kept_budget = options.kept_budget;
    co_await download_track(std::move(client), std::move(song_id), std::move(place.dir),
                            std::move(place.file), std::move(buffer), std::move(options));
    if (downloads().ended(cancel, kept_budget))
        spawn_detached(co_await asio::this_coro::executor, forget_later(cancel, kept_for));
    if (ended)
        ended();
}

constexpr bool id_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

void forget_broken_downloads(const NavidromeClient* kept) {
    downloads().forget_all_but(kept ? std::optional<std::string>(account_key(*kept))
                                    : std::nullopt);
}

std::uint64_t kept_broken_bytes() {
    return downloads().kept_bytes();
}

bool valid_song_id(std::string_view song_id) {
    for (char c : song_id)
        if (!id_character(c))
            return false;
    return true;
}

asio::awaitable<Result<std::shared_ptr<StreamBuffer>>>
track_source(SignedInClient& signed_in, std::string song_id, DownloadOptions options) {
    if (!valid_song_id(song_id))
        co_return fail("invalid song id");
    // A song being downloaded is read from its download, not fetched again;
    // one whose download broke off goes on from where it stopped.
    if (auto client = current_client(signed_in)) {
        const std::string key = download_key(*client, song_id);
        if (auto running = downloads().find(key))
            co_return running;
        options.cancel = std::make_shared<std::atomic<bool>>(false);
        if (auto revived = downloads().revive(key, options.cancel)) {
            auto runtime = co_await asio::this_coro::executor;
            spawn_detached(runtime, run_download(std::move(*client), std::move(song_id),
                                                 std::move(revived->place),
                                                 std::move(revived->buffer), std::move(options)));
            co_return std::move(revived->handle);
        }
    }

    // On the quick lane: a play never waits for a track's write or a prune.
    CacheLookup found = co_await quick_io([&song_id] {
        CacheLookup lookup;
        lookup.dir = tracks_dir();
        if (lookup.dir && !song_id.empty()) {
            lookup.file = *lookup.dir / song_id;
            lookup.cached = open_tracks().find(*lookup.file);
            if (!lookup.cached) {
                lookup.cached = open_fresh_track(*lookup.file, std::chrono::system_clock::now());
                if (lookup.cached)
                    lookup.cached = open_tracks().add(*lookup.file, std::move(lookup.cached));
            }
        }
        return lookup;
    });
    if (found.cached)
        co_return std::move(found.cached);

    auto client = current_client(signed_in);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto buffer = StreamBuffer::create();
    options.cancel = std::make_shared<std::atomic<bool>>(false);
    CachePlace place{found.dir, found.file};
    auto started = downloads().start(download_key(*client, song_id), buffer, options.cancel, place);
    if (!started.fresh)
        co_return started.handle;
    auto runtime = co_await asio::this_coro::executor;
    spawn_detached(runtime, run_download(std::move(*client), std::move(song_id), std::move(place),
                                         std::move(buffer), std::move(options)));
    co_return started.handle;
}

} // namespace lumisong
