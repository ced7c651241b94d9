#include "tracks/track_source.h"

#include "base/blocking_io.h"
#include "base/runtime.h"
#include "tracks/track_cache.h"

#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/this_coro.hpp>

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

// The downloads running now, oldest first, one per song of a signed-in
// account. Every caller of one song gets a share of one handle to its buffer;
// a download whose handle nobody holds any more is unused.
class Downloads {
public:
    struct Started {
        std::shared_ptr<StreamBuffer> handle;
        bool fresh = false; // a new download, for the caller to start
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
                  DownloadCancel cancel) {
        std::lock_guard lock(m_mutex);
        if (auto running = find_locked(key))
            return {std::move(running), false};
        if (m_running.size() >= max_downloads) {
            for (auto it = m_running.begin(); it != m_running.end(); ++it) {
                if (it->handle.expired()) {
                    it->cancel->store(true);
                    m_running.erase(it);
                    break;
                }
            }
        }
        auto handle = share(buffer);
        m_running.push_back({key, std::move(buffer), handle, std::move(cancel)});
        return {std::move(handle), true};
    }

    // A download ended: it is no longer shared.
    void ended(const StreamBuffer* buffer) {
        std::lock_guard lock(m_mutex);
        m_running.remove_if([buffer](const Entry& e) { return e.buffer.get() == buffer; });
    }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<StreamBuffer> buffer;
        std::weak_ptr<StreamBuffer> handle;
        DownloadCancel cancel;
    };

    // A pointer to the buffer whose count is the callers' alone: the
    // download holds the buffer itself.
    static std::shared_ptr<StreamBuffer> share(const std::shared_ptr<StreamBuffer>& buffer) {
        auto holder = std::make_shared<std::shared_ptr<StreamBuffer>>(buffer);
        return std::shared_ptr<StreamBuffer>(holder, holder->get());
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
    std::list<Entry> m_running;
};

Downloads& downloads() {
    static Downloads* all = new Downloads; // never destroyed: detached downloads outlive main
    return *all;
}

std::string download_key(const NavidromeClient& client, const std::string& song_id) {
    return client.server + '\n' + client.username + '\n' + song_id;
}

asio::awaitable<void> run_download(NavidromeClient client, std::string song_id,
                                   std::optional<std::filesystem::path> dir,
                                   std::optional<std::filesystem::path> file,
                                   std::shared_ptr<StreamBuffer> buffer, DownloadOptions options) {
    auto ended = std::move(options.ended);
    options.ended = nullptr;
    co_await download_track(std::move(client), std::move(song_id), std::move(dir), std::move(file),
                            buffer, std::move(options));
    downloads().ended(buffer.get());
    if (ended)
        ended();
}

constexpr bool id_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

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
    // A song being downloaded is read from its download, not fetched again.
    if (auto client = current_client(signed_in)) {
        if (auto running = downloads().find(download_key(*client, song_id)))
            co_return running;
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
    auto started = downloads().start(download_key(*client, song_id), buffer, options.cancel);
    if (!started.fresh)
        co_return started.handle;
    auto runtime = co_await asio::this_coro::executor;
    spawn_detached(runtime,
                   run_download(std::move(*client), std::move(song_id), std::move(found.dir),
                                std::move(found.file), std::move(buffer), std::move(options)));
    co_return started.handle;
}

} // namespace lumisong
