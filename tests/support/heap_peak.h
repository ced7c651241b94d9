#pragma once

// Test support: the most heap bytes held at once while some work runs,
// counted by the address sanitizer's allocation hooks. Without the sanitizer
// nothing is counted and heap_peak_counted() is false.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define LUMISONG_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMISONG_HEAP_HOOKS 1
#endif
#endif

#ifdef LUMISONG_HEAP_HOOKS
// From the sanitizer's allocator interface; GCC ships the library, not the header.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace lumisong::testing {

namespace heap_peak_internal {

// Signed: blocks allocated before the hooks were installed are freed too.
inline std::atomic<std::int64_t> in_use{0};
inline std::atomic<std::int64_t> peak{0};

inline void on_malloc(const volatile void*, std::size_t size) {
    std::int64_t now =
        in_use.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t old = peak.load();
    while (now > old && !peak.compare_exchange_weak(old, now)) {
    }
}

#ifdef LUMISONG_HEAP_HOOKS
inline void on_free(const volatile void* pointer) {
    if (pointer)
        in_use.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
}
#endif

inline bool install() {
#ifdef LUMISONG_HEAP_HOOKS
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return installed;
#else
    return false;
#endif
}

} // namespace heap_peak_internal

inline bool heap_peak_counted() {
    return heap_peak_internal::install();
}

// The most heap bytes in use at once while `work` ran, above those in use
// when it began; 0 when nothing is counted. Other threads' blocks count too.
inline std::size_t peak_heap_growth(const std::function<void()>& work) {
    using namespace heap_peak_internal;
    if (!install()) {
        work();
        return 0;
    }
    std::int64_t start = in_use.load();
    peak.store(start);
    work();
    std::int64_t grown = peak.load() - start;
    return grown > 0 ? static_cast<std::size_t>(grown) : 0;
}

} // namespace lumisong::testing
