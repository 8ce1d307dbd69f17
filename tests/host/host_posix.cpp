// The host tests' view of Linux: dlopen and dlsym, the ELF symbol table,
// descriptors and processes.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "library.h"
#include "processes.h"

// Carries out on Linux what the host tests ask of the system. ExportAddress and ExportedNames work
// on the same library file, one through the loader and the other by reading its bytes. Redirected
// points a descriptor at a temporary file until Restore, Text or its destructor puts the old one
// back. RunProcess starts a child with a chosen environment, gathers both its output streams from
// one pipe and kills it at a deadline. A library or export that cannot be loaded aborts the test
// program, while the process helpers report failure in what they return.
extern "C" char** environ;

namespace testing_support {

void* ExportAddress(const char* name) {
    // The static is set on the first call, so the library is loaded once and stays loaded, and
    // addresses handed out remain valid.
    static void* const library = [] {
        // Another build of the library may be named, to run these tests against it.
        const char* path = std::getenv("QUILLMERE_LIBRARY");
        // An empty variable counts as unset.
        if (!path || !*path) path = QUILLMERE_LIBRARY_PATH;
        // RTLD_NOW makes a missing function fail here and not at a later call; RTLD_LOCAL keeps
        // the library's symbols from resolving those of others.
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
        // sh_link is the index of the string table that this symbol table's st_name offsets point
        // into.
        const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of a symbol table is reserved and names nothing; undefined entries are imports.
        for (size_t s = 1; s < count; ++s)
            if (symbols[s].st_shndx != SHN_UNDEF) names.insert(strings + symbols[s].st_name);
    }
    return names;
}

int DuplicateDescriptor(int descriptor) { return dup(descriptor); }
void CloseDescriptor(int descriptor) { close(descriptor); }
// The duplicate is used up here, so it can serve for one restore only.
void RestoreDescriptor(int duplicate, int descriptor) {
    dup2(duplicate, descriptor);
    close(duplicate);
}

Redirected::Redirected(int descriptor, std::string_view input) : descriptor_(descriptor) {
    // Output still buffered belongs to the old target and would otherwise end up in the file.
    std::fflush(nullptr);
    // mkstemp writes the final name over the X's, so this has to be a writable array.
    char path[] = "/tmp/quillmere-stream-XXXXXX";
    const int file = mkstemp(path);
    path_ = path;
    (void)!write(file, input.data(), input.size());
    // Duplicated descriptors share one offset, so without the rewind a reader would start behind
    // the input.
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
    // Restoring comes first because it flushes what the C streams still hold; the redirection is
    // over after the first call.
    Restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Redirected::Restore() {
    // Text and the destructor both come here, and a second restore must not touch a descriptor
    // number that may be in use again.
    if (saved_ < 0) return;
    // Input the C stream read ahead from the file is dropped with it.
    std::fflush(descriptor_ == 0 ? stdin : nullptr);
    dup2(saved_, descriptor_);
    close(saved_);
    saved_ = -1;
    // An end of file met in the temporary file would otherwise stick to the restored stdin.
    clearerr(stdin);
}

int RunProgram(const std::string& program, std::string& output) {
    FILE* running = popen(("'" + program + "' 2>&1").c_str(), "r");
    if (!running) return -1;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, running)) output.append(buffer, n);
    const int status = pclose(running);
    // A death by signal is reported as shells do it: 128 + 9 = 137 for SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool UnderWine() { return false; }

bool RoomForGigabytes(std::uint64_t bytes) {
    const char* preloaded = std::getenv("LD_PRELOAD");
    // Under Valgrind large allocations cost far more than their size, so there is never room.
    if (preloaded && std::strstr(preloaded, "vgpreload")) return false;
    std::ifstream info("/proc/meminfo");
    std::string field;
    std::uint64_t kilobytes = 0;
    while (info >> field >> kilobytes) {
        // The figure is in kilobytes: 2 GiB needs at least 2097152.
        if (field == "MemAvailable:") return kilobytes * 1024 >= bytes;
        info.ignore(64, '\n');
    }
    return false;
}

bool Outcome::Interrupted() const { return finished && signal == SIGINT; }

Outcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& variables, const std::string& folder, int seconds) {
    std::vector<std::string> environment = variables;
    // A variable the test sets replaces the inherited one: with both present,
    // the loader and getenv would each pick their own.
    const auto setHere = [&](const std::string& entry) {
        // The '=' stays in the name, so that setting PATH= does not displace PATHEXT=.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& own : environment)
            if (own.rfind(name, 0) == 0) return true;
        return false;
    };
    // Inherited QUILLMERE_CHILD_ variables are dropped, so the child sees only those the test
    // passes.
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("QUILLMERE_CHILD_", 0) != 0 && !setHere(*entry)) environment.emplace_back(*entry);
    std::vector<std::string> line = arguments;
    line.insert(line.begin(), program);
    // These pointers lead into the strings of environment and line, which must not change from
    // here until execve.
    std::vector<char*> envp, argv;
    for (auto& entry : environment) envp.push_back(entry.data());
    for (auto& argument : line) argv.push_back(argument.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    Outcome outcome;
    int pipe[2];
    if (::pipe(pipe) != 0) return outcome;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe[1], 1);
        dup2(pipe[1], 2);
        close(pipe[0]);
        close(pipe[1]);
        // The folder changes before execve, so a relative program path is resolved from there.
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held its own write end, read would never report the end of the output.
    close(pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{pipe[0], POLLIN, 0};
        // Each wait gets only the time left, so a child that keeps printing cannot extend the
        // deadline.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            kill(child, SIGKILL);
            // Reaps the killed child, so that no zombie remains; what it printed so far is kept.
            waitpid(child, nullptr, 0);
            close(pipe[0]);
            outcome.output += "\n<killed: still running after " + std::to_string(seconds) + " s>";
            return outcome;
        }
        char buffer[4096];
        const ssize_t got = read(pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        outcome.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return outcome;
    outcome.finished = true;
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

std::string ChildHostPath() { return QUILLMERE_CHILD_HOST_PATH; }

std::string StandalonePython() { return QUILLMERE_STANDALONE_PYTHON; }

const char kPathSeparator = ':', kFolderSeparator = '/';

std::string TemporaryFolder() { return std::filesystem::temp_directory_path().string(); }

void MakeFolders(const std::string& path) { std::filesystem::create_directories(path); }

void RemoveTree(const std::string& path) {
    // The error code keeps a failed removal from throwing into the test.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void WriteProgram(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is written in full
    // before the file becomes executable.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0755);
}
const char* const kHostSetDispositions = "SIGINT host, SIGPIPE host, SIGXFSZ ignored";
const char* const kStandardLibraryPaths = "sys.path[-2:]";
const char* const kSpareSignal = "SIGUSR1";
const char* const kSendSpareSignal = "os.kill(os.getpid(), signal.SIGUSR1)";

}  // namespace testing_support
