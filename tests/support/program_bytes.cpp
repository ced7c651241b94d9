/*
 * Looks up entries in the dynamic section or the dynamic symbol table of a 64-bit ELF image held
 * in a string, then either changes one byte of the name an entry points at or reports whether a
 * binding flag is set. Sections serves all three functions: it checks the header and pairs a table
 * with the string table that holds its names. Structures are copied out through read_at, and a
 * table that cannot be found gives an empty string or false.
 */
#include "support/program_bytes.h"

#include <cstring>
#include <elf.h>
#include <optional>

namespace lumisong::testing {

namespace {

// Compares by subtraction because `at + sizeof value` could wrap round for a huge offset taken
// from the file. memcpy is used since the offset need not be aligned for T.
template <class T> bool read_at(const std::string& bytes, std::size_t at, T& value) {
    if (at > bytes.size() || bytes.size() - at < sizeof value)
        return false;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return true;
}

// The sections of a 64-bit ELF file, read from its section headers.
struct Sections {
    // Keeps a reference, not a copy, so the string must outlive this object.
    explicit Sections(const std::string& bytes) : bytes(bytes) {
        ok = read_at(bytes, 0, head) && head.e_ident[EI_CLASS] == ELFCLASS64;
    }
    const std::string& bytes;
    Elf64_Ehdr head{};
    bool ok = false;

    std::optional<Elf64_Shdr> at(std::size_t index) const {
        Elf64_Shdr section{};
        // With e_shoff 1000 and e_shentsize 64, the header of section 3 is read at 1000 + 3 * 64 =
        // 1192.
        if (index >= head.e_shnum ||
            !read_at(bytes, head.e_shoff + index * head.e_shentsize, section))
            return std::nullopt;
        return section;
    }
    // The first section of `type`, with the string table it links to.
    std::optional<std::pair<Elf64_Shdr, Elf64_Shdr>> with_strings(std::uint32_t type) const {
        for (std::size_t index = 0; index < head.e_shnum; ++index) {
            auto section = at(index);
            if (!section || section->sh_type != type)
                continue;
            auto strings = at(section->sh_link);
            if (strings)
                return std::pair{*section, *strings};
        }
        return std::nullopt;
    }
};

} // namespace

std::string with_missing_library(std::string program) {
    Sections sections(program);
    if (!sections.ok)
        return {};
    auto dynamic = sections.with_strings(SHT_DYNAMIC);
    if (!dynamic)
        return {};
    const auto& [table, strings] = *dynamic;
    for (std::size_t at = table.sh_offset; at < table.sh_offset + table.sh_size;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry{};
        if (!read_at(program, at, entry) || entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag != DT_NEEDED)
            continue;
        // d_val counts from the start of the string table, not of the file: with the table at 5000
        // and d_val 20, the name begins at byte 5020. There "libfoo.so" would become "Xibfoo.so".
        std::size_t name = strings.sh_offset + entry.d_un.d_val;
        if (name >= program.size() || program[name] == '\0')
            return {};
        // Same length, so nothing else in the file moves.
        program[name] = program[name] == 'X' ? 'Y' : 'X';
        return program;
    }
    return {};
}

std::string with_missing_function(std::string program, std::string_view function) {
    Sections sections(program);
    if (!sections.ok || function.empty())
        return {};
    auto symbols = sections.with_strings(SHT_DYNSYM);
    if (!symbols)
        return {};
    const auto& [table, strings] = *symbols;
    for (std::size_t at = table.sh_offset;
         at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym symbol{};
        if (!read_at(program, at, symbol))
            break;
        // An undefined section index marks an import; functions the program defines itself are
        // passed over.
        if (symbol.st_shndx != SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC)
            continue;
        std::size_t name = strings.sh_offset + symbol.st_name;
        // The closing zero byte is compared too, so "g_free" does not match the start of
        // "g_free_sized".
        if (name >= program.size() || program.size() - name <= function.size() ||
            std::string_view(program).substr(name, function.size() + 1) !=
                std::string(function) + '\0')
            continue;
        // Same length, so nothing else in the file moves.
        program[name] = program[name] == 'X' ? 'Y' : 'X';
        return program;
    }
    return {};
}

bool binds_at_start(const std::string& program) {
    Sections sections(program);
    if (!sections.ok)
        return false;
    auto dynamic = sections.with_strings(SHT_DYNAMIC);
    if (!dynamic)
        return false;
    const Elf64_Shdr& table = dynamic->first;
    for (std::size_t at = table.sh_offset; at < table.sh_offset + table.sh_size;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry{};
        if (!read_at(program, at, entry) || entry.d_tag == DT_NULL)
            break;
        // The request to bind at start can stand as a tag of its own or as a bit in either flags
        // entry, so one of the three is enough.
        if (entry.d_tag == DT_BIND_NOW ||
            (entry.d_tag == DT_FLAGS && entry.d_un.d_val & DF_BIND_NOW) ||
            (entry.d_tag == DT_FLAGS_1 && entry.d_un.d_val & DF_1_NOW))
            return true;
    }
    return false;
}

} // namespace lumisong::testing
