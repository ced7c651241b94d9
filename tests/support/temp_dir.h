#pragma once

#include <filesystem>
#include <string_view>

namespace lumisong::testing {

// A fresh private folder under /tmp (short, so Unix socket paths fit),
// removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "lumisong-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace lumisong::testing
