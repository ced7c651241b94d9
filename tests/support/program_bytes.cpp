#include "support/program_bytes.h"

#include <cstring>
#include <elf.h>

namespace lumisong::testing {

namespace {

template <class T> bool read_at(const std::string& bytes, std::size_t at, T& value) {
    if (at > bytes.size() || bytes.size() - at < sizeof value)
        return false;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return true;
}

} // namespace

std::string with_missing_library(std::string program) {
    Elf64_Ehdr head{};
    if (!read_at(program, 0, head) || head.e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    auto section = [&](std::size_t index, Elf64_Shdr& out) {
        return index < head.e_shnum &&
               read_at(program, head.e_shoff + index * head.e_shentsize, out);
    };
    for (std::size_t index = 0; index < head.e_shnum; ++index) {
        Elf64_Shdr dynamic{}, strings{};
        if (!section(index, dynamic) || dynamic.sh_type != SHT_DYNAMIC ||
            !section(dynamic.sh_link, strings))
            continue;
        for (std::size_t at = dynamic.sh_offset; at < dynamic.sh_offset + dynamic.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            if (!read_at(program, at, entry) || entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_NEEDED)
                continue;
            std::size_t name = strings.sh_offset + entry.d_un.d_val;
            if (name >= program.size() || program[name] == '\0')
                return {};
            // Same length, so nothing else in the file moves.
            program[name] = program[name] == 'X' ? 'Y' : 'X';
            return program;
        }
    }
    return {};
}

} // namespace lumisong::testing
