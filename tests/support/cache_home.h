#pragma once

// A private temporary home for the disk caches (XDG_CACHE_HOME and TMPDIR
// pointed into it), file contents and file times. Tests only.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumisong::testing {

// Sets an environment variable for the life of the object. Only while no
// other thread reads the environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A fresh folder holding the cache home "cache" and the temporary folder
// "tmp"; removed with everything in it.
class CacheHome {
public:
    CacheHome()
        : m_root(make_root()), m_cache(m_root / "cache"), m_tmp(m_root / "tmp"),
          m_cache_env("XDG_CACHE_HOME", m_cache.string()), m_tmp_env("TMPDIR", m_tmp.string()) {
        std::filesystem::create_directories(m_tmp);
    }
    ~CacheHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& tmp() const { return m_tmp; }
    // Where covers go while XDG_CACHE_HOME is usable.
    std::filesystem::path art() const { return m_cache / LUMISONG_APP_ID / "art"; }

    // Breaks the cache home (and, with `also_temporary`, the temporary
    // fallback) by putting a plain file where the folder should be.
    void block(bool also_temporary) {
        std::filesystem::remove_all(m_cache / LUMISONG_APP_ID);
        std::filesystem::create_directories(m_cache);
        std::ofstream(m_cache / LUMISONG_APP_ID) << "not a folder";
        if (also_temporary) {
            std::filesystem::remove_all(m_tmp / "lumisong-art");
            std::ofstream(m_tmp / "lumisong-art") << "not a folder";
        }
    }

    // Every file name in `folder`, sorted; empty when it does not exist.
    static std::vector<std::string> names(const std::filesystem::path& folder) {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    static std::filesystem::path make_root() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumisong-art-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    std::filesystem::path m_root;
    std::filesystem::path m_cache;
    std::filesystem::path m_tmp;
    ScopedEnv m_cache_env;
    ScopedEnv m_tmp_env;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::optional<std::string> file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a file's modification time to `now + offset` (negative: in the past).
inline bool set_modified(const std::filesystem::path& path, std::chrono::seconds offset) {
    auto when = std::chrono::system_clock::now() + offset;
    auto since = when.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds.count());
    times[1].tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// An exclusive lock of a file, as a cache write holds its temporary file:
// taken by an opening of its own, so it stands against any other opening,
// also of this process. held() is false when it could not be taken.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HeldLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace lumisong::testing
