/*
 * Signs data by running the `minisign` program and passing everything through files in a temporary
 * folder. The constructor makes the folder and the key pair. Signing then writes the package
 * there, runs the program and reads the signature back, and the base64 forms encode whole files.
 * Every signing reuses the same two file names, so calls on one signer must not overlap.
 */
#include "support/minisign_signer.h"

#include "base/base64.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is passed on so that the child gets this
// process's environment.
extern char** environ;

namespace lumisong::testing {

namespace {

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_whole(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int run_quietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which outlive the spawn. `argv` needs at least
    // the program name, since args[0] is what gets looked up.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input, a program that asks a question reads end of file instead of
    // waiting for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    // A signal may interrupt the wait, which is then repeated, so the child's status is still
    // collected.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child ended by a signal has no exit status and gives -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MinisignSigner::MinisignSigner() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumisong-minisign-XXXXXX").string();
    // mkdtemp() writes the name it chose over the X's, so `pattern` must be a writable string and
    // holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a key folder");
    m_folder = pattern;
    if (run_quietly({"minisign", "-G", "-W", "-f", "-p", (m_folder / "key.pub").string(), "-s",
                     (m_folder / "key.sec").string()}) != 0)
        throw std::runtime_error("minisign -G failed");
}

MinisignSigner::~MinisignSigner() {
    // The overload with an error code does not throw for a failed removal, which would end the
    // program in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string MinisignSigner::public_key_base64() const {
    return encode_base64(read_whole(m_folder / "key.pub"));
}

std::string MinisignSigner::sign_file_text(std::string_view package,
                                           std::string_view trusted_comment, bool legacy) const {
    auto file = m_folder / "package";
    auto signature = m_folder / "package.minisig";
    write_whole(file, package);
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       (m_folder / "key.sec").string(),
                                  "-m",       file.string(),
                                  "-x",       signature.string(),
                                  "-t",       std::string(trusted_comment)};
    // The legacy format signs the file's bytes directly, where the default signs a hash of them.
    if (legacy)
        argv.push_back("-l");
    if (run_quietly(argv) != 0)
        throw std::runtime_error("minisign -S failed");
    return read_whole(signature);
}

std::string MinisignSigner::sign(std::string_view package, std::string_view trusted_comment,
                                 bool legacy) const {
    return encode_base64(sign_file_text(package, trusted_comment, legacy));
}

} // namespace lumisong::testing
