#include "support/minisign_signer.h"
#include "support/update_test_server.h"
#include "update/updater.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

using testing::HttpResponse;

template <class T> T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Updater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signer = new testing::MinisignSigner();
        other = new testing::MinisignSigner();
    }
    static void TearDownTestSuite() {
        delete signer;
        delete other;
    }

    UpdaterSettings settings() const {
        UpdaterSettings s = build_updater_settings();
        s.base_address = updates.base_url();
        s.public_key = signer->public_key_base64();
        s.current_version = "0.3.5";
        s.arch = "x86_64";
        s.allow_loopback_http = true;
        return s;
    }

    Result<std::optional<UpdateRelease>> check(std::string track, UpdaterSettings s) {
        auto endpoint = net::parse_url(s.base_address + "/api/v1/updates/" + track +
                                       "/{{target}}/{{arch}}/{{current_version}}");
        EXPECT_TRUE(endpoint.has_value());
        net::Url url = std::move(*endpoint);
        return run(check_for_update(std::move(s), std::move(url)));
    }
    Result<std::optional<UpdateRelease>> check(std::string track) {
        return check(std::move(track), settings());
    }

    Result<std::string> download(UpdateRelease release,
                                 std::optional<UpdaterSettings> with = std::nullopt) {
        UpdaterSettings s = with.value_or(settings());
        return run(download_update(std::move(s), std::move(release)));
    }

    // A release of `version` whose package `bytes` is signed with `comment`.
    UpdateRelease release(const std::string& version, const std::string& bytes,
                          const std::string& comment, const testing::MinisignSigner& by) {
        std::string url = updates.add_package("lumisong-" + version, bytes);
        return UpdateRelease{version, "", std::nullopt, url, by.sign(bytes, comment)};
    }

    static testing::MinisignSigner* signer;
    static testing::MinisignSigner* other;
    testing::TestUpdateServer updates;
};
testing::MinisignSigner* Updater::signer = nullptr;
testing::MinisignSigner* Updater::other = nullptr;

TEST_F(Updater, ChecksTheTrackEndpointWithItsPlaceholdersFilled) {
    updates.set_manifest("stable", testing::manifest_json("0.3.6", "Fixes", "https://x/p", "c2ln"));
    auto found = check("stable");
    ASSERT_TRUE(found.has_value()) << found.error().text;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.3.6");
    EXPECT_EQ((*found)->notes, "Fixes");
    auto sent = updates.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/v1/updates/stable/linux/x86_64/0.3.5");
    EXPECT_EQ(sent[0].header("User-Agent"), "lumisong-updater/0.3.5");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

TEST_F(Updater, AnswersNoUpdateAndServiceFailures) {
    auto none = check("dev"); // no manifest: 204
    ASSERT_TRUE(none.has_value()) << none.error().text;
    EXPECT_FALSE(none->has_value());

    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        updates.set_manifest_reply("beta", HttpResponse::json(R"({"version":"9.9.9"})", status));
        auto failed = check("beta");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().text, "Could not fetch a valid release JSON from the remote");
    }
    updates.set_manifest("beta", "{\"version\":\"latest\"}");
    EXPECT_EQ(check("beta").error().text, "invalid semantic version \"latest\"");

    auto gone = settings();
    gone.base_address = "http://127.0.0.1:9";
    auto unreachable = check("dev", gone);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(
        unreachable.error().text,
        "error sending request for url (http://127.0.0.1:9/api/v1/updates/dev/linux/x86_64/0.3.5)");
}

TEST_F(Updater, RefusesAnEndpointWithoutTlsOrAKeyBeforeAsking) {
    auto plain = settings();
    plain.allow_loopback_http = false;
    EXPECT_EQ(check("dev", plain).error().text,
              "The configured updater endpoint must use a secure protocol like `https`.");
    auto remote = settings();
    remote.base_address = "http://updates.example.invalid";
    EXPECT_EQ(check("dev", remote).error().text,
              "The configured updater endpoint must use a secure protocol like `https`.");
    auto keyless = settings();
    keyless.public_key = "";
    EXPECT_EQ(check("dev", keyless).error().text,
              "the configured update public key is not a minisign public key");
    EXPECT_TRUE(updates.requests().empty());
}

TEST_F(Updater, DownloadsAVerifiedPackage) {
    std::string bytes = "#!/bin/sh\necho new\n";
    auto got = download(release("0.3.6", bytes, "version:0.3.6", *signer));
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, bytes);
    auto sent = updates.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Accept"), "application/octet-stream");
    // minisign's own fields around the version are fine.
    EXPECT_TRUE(download(release("0.3.6", bytes, "timestamp:1\tversion:0.3.6\tfile:x", *signer))
                    .has_value());
}

TEST_F(Updater, RefusesEveryPackageThatIsNotTheSignedRelease) {
    const std::string bytes = "the real package";
    auto tampered = release("0.3.6", bytes, "version:0.3.6", *signer);
    updates.add_package("lumisong-0.3.6", "the real packagE");
    auto plain_http = settings();
    plain_http.allow_loopback_http = false;
    auto small = settings();
    small.max_package_bytes = 8;
    HttpResponse stalled = HttpResponse::text(200, bytes, "application/octet-stream");
    stalled.stall_after = 4;
    auto impatient = settings();
    // curl measures a stall over several seconds; the total limit ends it sooner.
    impatient.download_timeout = std::chrono::milliseconds(300);

    struct Case {
        const char* name;
        UpdateRelease release;
        std::optional<UpdaterSettings> settings;
        std::string error;
    } cases[] = {
        {"tampered package", tampered, std::nullopt,
         "the update package does not match its signature"},
        {"another key", release("0.3.7", bytes, "version:0.3.7", *other), std::nullopt,
         "the update was signed with another key"},
        // An older signed package announced as newer: the manifest is not signed.
        {"replayed older package", release("0.3.8", bytes, "version:0.3.4", *signer), std::nullopt,
         "the update signature is for version 0.3.4, not 0.3.8"},
        {"no version signed", release("0.3.9", bytes, "timestamp:1\tfile:lumisong", *signer),
         std::nullopt, "the update signature names no version"},
        {"version only as a prefix", release("0.3.10", bytes, "version:0.3.100", *signer),
         std::nullopt, "the update signature is for version 0.3.100, not 0.3.10"},
        {"signature not base64", UpdateRelease{"0.3.6", "", {}, tampered.url, "%%%"}, std::nullopt,
         "the update signature is not valid base64"},
        {"package too large", release("0.4.0", bytes, "version:0.4.0", *signer), small,
         "response body larger than 8 bytes for url (" + updates.base_url() +
             "/packages/lumisong-0.4.0)"},
        {"package not found",
         UpdateRelease{"0.3.6", "", {}, updates.base_url() + "/packages/none", tampered.signature},
         std::nullopt, "Download request failed with status: 404 Not Found"},
        {"package over plain http", release("0.4.1", bytes, "version:0.4.1", *signer), plain_http,
         "The update package address must use a secure protocol like `https`."},
        {"package address not a URL",
         UpdateRelease{"0.3.6", "", {}, "packages/x", tampered.signature}, std::nullopt,
         "the update package address is not valid: relative URL without a base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = download(c.release, c.settings);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text, c.error);
    }

    updates.set_package_reply("stalls", stalled);
    auto stall_release = release("0.4.2", bytes, "version:0.4.2", *signer);
    stall_release.url = updates.base_url() + "/packages/stalls";
    auto got = download(stall_release, impatient);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text,
              "operation timed out for url (" + updates.base_url() + "/packages/stalls)");
    updates.http().release_held();
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumisong-install-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        target = folder / "lumisong";
        write_file(target, "old program");
        ::chmod(target.c_str(), 0700);
    }
    void TearDown() override {
        ::chmod(folder.c_str(), 0700);
        std::filesystem::remove_all(folder);
    }
    UpdaterSettings settings_for(const std::filesystem::path& path) const {
        UpdaterSettings s = build_updater_settings();
        s.install_target = path;
        return s;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    std::filesystem::path folder;
    std::filesystem::path target;
};

TEST_F(Install, ReplacesTheProgramAtomically) {
    // An open handle stands for the running program: it keeps the old file.
    std::ifstream running(target, std::ios::binary);
    auto installed = install_update(settings_for(target), "new program");
    ASSERT_TRUE(installed.has_value()) << installed.error().text;
    EXPECT_EQ(*installed, std::filesystem::canonical(target));
    EXPECT_EQ(read_file(target), "new program");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "old program");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(entries(), 1u); // no temporary file left
}

TEST_F(Install, ReplacesTheFileALinkNames) {
    auto link = folder / "link";
    std::filesystem::create_symlink(target, link);
    auto installed = install_update(settings_for(link), "new program");
    ASSERT_TRUE(installed.has_value()) << installed.error().text;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), "new program");
}

TEST_F(Install, AFailureLeavesTheOldProgramAndNothingElse) {
    auto missing = install_update(settings_for(folder / "absent"), "new");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text.starts_with(
        "cannot install the update: the installed program cannot be found"));

    auto empty = install_update(settings_for(target), "");
    EXPECT_EQ(empty.error().text, "cannot install the update: the package is empty");

    // No file can be made in /proc, not even by root.
    auto unwritable = install_update(settings_for("/proc/version"), "new");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_TRUE(unwritable.error().text.starts_with(
        "cannot install the update: cannot create a file beside the "
        "program: "))
        << unwritable.error().text;
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Install, ARefusedFolderLeavesTheOldProgram) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ::chmod(folder.c_str(), 0500);
    auto read_only = install_update(settings_for(target), "new");
    ASSERT_FALSE(read_only.has_value());
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(entries(), 1u);
}

} // namespace
} // namespace lumisong::platform
