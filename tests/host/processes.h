// Programs started by the host tests: the child host (child_host.cpp), for
// what a test cannot see inside its own process (the host's signals, the
// interpreter's home as start-up finds it, the end of the process), and the
// interpreter standalone, to compare with.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// How a program ended, and its standard output and error together, line feeds
// as line ends.
struct Outcome {
    bool finished = false;  // false: killed for still running at its deadline
    int exitCode = -1;      // as main returned it or exit was given it
    int signal = 0;         // the signal that ended it (POSIX)
    std::string output;
    bool ExitedWith(int code) const { return finished && signal == 0 && exitCode == code; }
    // Ended as SIGINT at its default ends a process.
    bool Interrupted() const;
};

// What differs by platform (host_posix.cpp, host_windows.cpp).
// Runs `program` with `arguments` in `folder` (empty: this process's own), its
// environment this process's with `variables` ("NAME=value") set in place of
// the inherited ones and every inherited QUILLMERE_CHILD_ variable left out.
// A program still running after `seconds` is killed.
Outcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& variables, const std::string& folder = {}, int seconds = 30);
// The child host program.
std::string ChildHostPath();
// The executable of the interpreter the library loads.
std::string StandalonePython();
// The separators of PATH's folders and of a path's parts.
extern const char kPathSeparator, kFolderSeparator;
// The temporary folder; a folder made with the ones it lies in; a folder
// removed with all it holds; a file written that may be run as a program.
std::string TemporaryFolder();
void MakeFolders(const std::string& path);
void RemoveTree(const std::string& path);
void WriteProgram(const std::string& path, const std::string& text);
// A signal that the host leaves to macro code, as Python names it, and a
// Python statement that sends it to the process (SIGUSR1 on POSIX; SIGBREAK,
// raised, on Windows, whose os.kill ends the process).
extern const char* const kSpareSignal;
extern const char* const kSendSpareSignal;

// What the child host reports with --host-sigint --host-sigpipe once the
// library has started and macro code has imported signal.
extern const char* const kHostSetDispositions;
// An expression for the entries of sys.path that hold the standard library,
// as a host and the interpreter standalone both have them. On Windows the
// interpreter's own rule appends the folder of the process's executable
// last: the host's folder in a host, the installation for python.exe.
extern const char* const kStandardLibraryPaths;

// Runs the child host with `options`, the code in QUILLMERE_CHILD_CODE, and
// `variables` added to the environment.
Outcome RunChild(const std::vector<std::string>& options, const std::string& code,
                 std::vector<std::string> variables = {}, const std::string& folder = {}, int seconds = 30);

// The Python of the interpreter the library loads, run standalone (isolated,
// without site): what it prints for `expression`.
std::string Standalone(const std::string& expression);

bool Contains(const std::string& text, const std::string& part);
// The file's text, or "<missing>".
std::string ReadFile(const std::string& path);

// A folder of its own under the temporary folder, removed with the object.
class Scratch {
public:
    explicit Scratch(const std::string& name);
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();
    const std::string& Path() const { return path_; }
    // The path of something in it.
    std::string operator/(const std::string& name) const { return path_ + kFolderSeparator + name; }
    // The path with forward slashes, as Python code takes it on both platforms.
    std::string Text() const;

private:
    std::string path_;
};

}  // namespace testing_support
