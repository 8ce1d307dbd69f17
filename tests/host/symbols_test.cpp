// The library's dynamic symbol table holds its exports and nothing else of its own.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The names of the symbols that the shared object defines in .dynsym.
std::set<std::string> DefinedDynamicSymbols(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    std::set<std::string> names;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t s = 1; s < count; ++s)
            if (symbols[s].st_shndx != SHN_UNDEF) names.insert(strings + symbols[s].st_name);
    }
    return names;
}

TEST(SymbolTable, HoldsExactlyTheExports) {
    const std::set<std::string> expected = {"PyEval",   "PyExec",    "PySetPath", "PyModule",  "PyTuple",
                                            "PyDict",   "PyConvert", "PyGet",     "PySet",     "PyGetItem",
                                            "PySetItem", "PyBuiltin", "PyCall",   "PyShowConsole"};
    EXPECT_EQ(DefinedDynamicSymbols(QUILLMERE_LIBRARY_PATH), expected);
}

}  // namespace
