// The host tests' view of Linux: dlopen and dlsym, the ELF symbol table,
// descriptors and processes.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "library.h"

namespace testing_support {

void* ExportAddress(const char* name) {
    static void* const library = [] {
        // Another build of the library may be named, to run these tests against it.
        const char* path = std::getenv("QUILLMERE_LIBRARY");
        if (!path || !*path) path = QUILLMERE_LIBRARY_PATH;
        void* opened = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!opened) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            std::abort();
        }
        return opened;
    }();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        ADD_FAILURE() << "export " << name << " not found";
        std::abort();
    }
    return symbol;
}

// The names of the symbols that the shared object defines in .dynsym.
std::set<std::string> ExportedNames() {
    const char* path = std::getenv("QUILLMERE_LIBRARY");
    std::ifstream file(path && *path ? path : QUILLMERE_LIBRARY_PATH, std::ios::binary);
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

int DuplicateDescriptor(int descriptor) { return dup(descriptor); }
void CloseDescriptor(int descriptor) { close(descriptor); }
void RestoreDescriptor(int duplicate, int descriptor) {
    dup2(duplicate, descriptor);
    close(duplicate);
}

Redirected::Redirected(int descriptor, std::string_view input) : descriptor_(descriptor) {
    std::fflush(nullptr);
    char path[] = "/tmp/quillmere-stream-XXXXXX";
    const int file = mkstemp(path);
    path_ = path;
    (void)!write(file, input.data(), input.size());
    lseek(file, 0, SEEK_SET);
    saved_ = dup(descriptor);
    dup2(file, descriptor);
    close(file);
}

Redirected::~Redirected() {
    Restore();
    unlink(path_.c_str());
}

std::string Redirected::Text() {
    Restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Redirected::Restore() {
    if (saved_ < 0) return;
    // Input the C stream read ahead from the file is dropped with it.
    std::fflush(descriptor_ == 0 ? stdin : nullptr);
    dup2(saved_, descriptor_);
    close(saved_);
    saved_ = -1;
    clearerr(stdin);
}

int RunProgram(const std::string& program, std::string& output) {
    FILE* running = popen(("'" + program + "' 2>&1").c_str(), "r");
    if (!running) return -1;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, running)) output.append(buffer, n);
    const int status = pclose(running);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool UnderWine() { return false; }

}  // namespace testing_support
