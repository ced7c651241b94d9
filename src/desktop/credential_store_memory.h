#pragma once

// Logins the program keeps in its own memory, for its life, when the
// credential store cannot keep them (no Secret Service on the bus, a keyring
// whose prompt was dismissed): so the page's own reloads sign in again. They
// are never written anywhere, and each text is wiped when it is replaced,
// forgotten or ends; a new start of the program finds none.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumisong::platform {

// A text whose bytes are wiped when it ends or is overwritten.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : m_text(text) {}
    SecretText(const SecretText& other) : m_text(other.m_text) {}
    // A moved string may leave its bytes behind in the source: copy, then wipe.
    SecretText(SecretText&& other) noexcept : m_text(other.m_text) { other.wipe(); }
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { wipe(); }

    const std::string& text() const { return m_text; }

private:
    void wipe() noexcept;

    std::string m_text;
};

struct KeptLogin {
    SecretText password;
    SecretText user_info; // empty: the address had none
};

class MemoryCredentials {
public:
    // Replaces (and wipes) what was kept for that server and user.
    void keep(std::string_view server, std::string_view username, std::string_view password,
              std::string_view user_info);
    std::optional<KeptLogin> find(std::string_view server, std::string_view username) const;
    void forget(std::string_view server, std::string_view username);

private:
    using Key = std::pair<std::string, std::string>;
    static Key key(std::string_view server, std::string_view username) {
        return {std::string(server), std::string(username)};
    }

    mutable std::mutex m_mutex;
    std::map<Key, KeptLogin> m_logins; // protected by m_mutex
};

} // namespace lumisong::platform
