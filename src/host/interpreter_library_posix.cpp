#include "host/interpreter_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace quillmere {

namespace {

// The interpreter library's own file, with every link resolved; empty when
// it cannot be found.
std::string InterpreterLibraryFile() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
    return resolved;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Extension modules are not linked against libpython: they expect its symbols
// to be global. A host may have loaded this library with local binding, so make
// them global ourselves.
void PrepareInterpreterLibrary() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &info) || !info.dli_fname) return;
    // The handle is kept for the life of the process, like the interpreter.
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL);
}

PyStatus UseLoadedInstallation(PyConfig& config, bool& executableExists) {
    const std::string version = "python" + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    const std::string library = InterpreterLibraryFile();
    // The installation's prefix is the nearest folder above the library that
    // holds its standard library, as the interpreter's own landmark says
    // (/usr for /usr/lib/x86_64-linux-gnu/libpython3.X.so.1.0).
    std::string prefix;
    for (std::string folder = Parent(library); !folder.empty(); folder = Parent(folder)) {
        if (access((folder + "/lib/" + version + "/os.py").c_str(), F_OK) == 0) {
            prefix = folder;
            break;
        }
        if (folder == "/") break;
    }
    // Without a standard library beside it, the interpreter falls back on the
    // prefix it was built with; an executable is named all the same, so that
    // it never searches PATH for one.
    const std::string executable =
        (prefix.empty() ? Parent(library) : (prefix == "/" ? std::string() : prefix)) + "/bin/" + version;
    executableExists = access(executable.c_str(), X_OK) == 0;
    if (!prefix.empty()) {
        const PyStatus status = PyConfig_SetBytesString(&config, &config.home, prefix.c_str());
        if (PyStatus_Exception(status)) return status;
    }
    return PyConfig_SetBytesString(&config, &config.executable, executable.c_str());
}

bool InterpreterLibraryReady() noexcept { return true; }

}  // namespace quillmere
