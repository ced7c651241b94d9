/*
 * Holds logins in a map behind one mutex, which each public call takes for its whole length. The
 * texts sit in SecretText, whose assignments and destructor go through wipe(), so replacing or
 * erasing an entry zeroes its bytes first.
 */
#include "desktop/credential_store_memory.h"

#include <cstring>

namespace lumisong::platform {

SecretText& SecretText::operator=(const SecretText& other) {
    // Assigning a text to itself must not wipe it: the source would be gone before the copy.
    if (this != &other) {
        wipe();
        m_text = other.m_text;
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        m_text = other.m_text;
        other.wipe();
    }
    return *this;
}

void SecretText::wipe() noexcept {
    // Not a plain store, which the compiler may drop before the free.
    explicit_bzero(m_text.data(), m_text.size());
    m_text.clear();
}

void MemoryCredentials::keep(std::string_view server, std::string_view username,
                             std::string_view password, std::string_view user_info) {
    std::lock_guard lock(m_mutex);
    // Adds an empty entry for a new login, so first use and replacement share one path.
    KeptLogin& kept = m_logins[key(server, username)];
    kept.password = SecretText(password);
    kept.user_info = SecretText(user_info);
}

std::optional<KeptLogin> MemoryCredentials::find(std::string_view server,
                                                 std::string_view username) const {
    std::lock_guard lock(m_mutex);
    auto found = m_logins.find(key(server, username));
    if (found == m_logins.end())
        return std::nullopt;
    // Copied while the lock is still held, so the caller's login outlives a later forget().
    return found->second;
}

void MemoryCredentials::forget(std::string_view server, std::string_view username) {
    std::lock_guard lock(m_mutex);
    m_logins.erase(key(server, username));
}

} // namespace lumisong::platform
