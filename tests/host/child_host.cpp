// A host process of its own, for what a test cannot do inside its own
// process: the host's signals and the end of the process. It prepares what
// its arguments say, loads the library as a host does, runs the Python code
// that QUILLMERE_CHILD_CODE holds in __main__, reports on its standard output,
// and ends by returning from main, as a host ends.
//
//   --host-sigint, --host-sigpipe  install a handler of the host's first
//   --host-object                  put a host object in __main__ as `host`
//   --report-signals               print each signal's disposition after the code
//   --signal-then-code             send SIGUSR1 to itself while idle, then run
//                                  QUILLMERE_CHILD_AFTER
//   --unload-then-code             dlclose the library, then run QUILLMERE_CHILD_AFTER
//   --raise-sigint                 raise SIGINT after the code
//   --idle-before-exit             sleep a second before returning
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "automation.h"
#include "platform/automation.h"
#include "quillmere/quillmere.h"

using namespace testing_support;

namespace {

volatile sig_atomic_t hostSignals = 0;
void HostHandler(int) { hostSignals = hostSignals + 1; }

bool returning = false;

// Says so, on the standard error, if it is released once main has returned.
class HostObject : public automation::DispatchObject {
public:
    HostObject() : DispatchObject(automation::MakeTypeInfo(OLESTR("Child"), {{0x5AFE0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}},
                                                                        OLESTR("Thing"),
                                                                        {}})) {}
    ULONG STDMETHODCALLTYPE Release() override {
        if (returning) {
            static const char text[] = "host object released at exit\n";
            (void)!write(2, text, sizeof text - 1);
        }
        return DispatchObject::Release();
    }
};

// The host's own reference, kept for ever: only Python's may be given back.
HostObject* volatile hostObject = nullptr;

const char* Disposition(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_DFL) return "default";
    if (action.sa_handler == SIG_IGN) return "ignored";
    if (action.sa_handler == HostHandler) return "host";
    return "other";
}

void InstallHostHandler(int signal) {
    struct sigaction action {};
    action.sa_handler = HostHandler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

struct Library {
    decltype(&::PyExec) exec;
    decltype(&::PySetItem) setItem;
    decltype(&::PyEval) eval;
};

bool Run(const Library& library, const char* variable) {
    Var missing = Var::Missing();
    const std::string code = std::string("exec(__import__('os').environ['") + variable + "'])";
    const HRESULT hr = library.exec(Bstr(Utf16(code)), &missing, &missing, Bstr(OLESTR("")));
    if (hr == S_OK) return true;
    std::printf("failed: %s\n", TakeErrorDescription().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    auto has = [&](const char* option) {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], option) == 0) return true;
        return false;
    };
    if (has("--host-sigint")) InstallHostHandler(SIGINT);
    if (has("--host-sigpipe")) InstallHostHandler(SIGPIPE);

    // As the host tests do, another build of the library may be named.
    const char* path = std::getenv("QUILLMERE_LIBRARY");
    void* handle = dlopen(path && *path ? path : QUILLMERE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::printf("cannot load: %s\n", dlerror());
        return 2;
    }
    const Library library{reinterpret_cast<decltype(&::PyExec)>(dlsym(handle, "PyExec")),
                          reinterpret_cast<decltype(&::PySetItem)>(dlsym(handle, "PySetItem")),
                          reinterpret_cast<decltype(&::PyEval)>(dlsym(handle, "PyEval"))};
    if (has("--host-object")) {
        HostObject* object = new HostObject;
        hostObject = object;
        Var main, key = Var::Text(OLESTR("host")), value;
        Var missing = Var::Missing();
        library.eval(Bstr(OLESTR("globals()")), &missing, &missing, Bstr(OLESTR("")), &main);
        value.vt = VT_DISPATCH;
        value.pdispVal = object;
        object->AddRef();
        if (library.setItem(&main, &key, &value) != S_OK) std::printf("failed: %s\n", TakeErrorDescription().c_str());
    }
    if (!Run(library, "QUILLMERE_CHILD_CODE")) return 3;
    if (has("--signal-then-code")) {
        kill(getpid(), SIGUSR1);
        if (!Run(library, "QUILLMERE_CHILD_AFTER")) return 3;
    }
    if (has("--unload-then-code")) {
        dlclose(handle);
        if (!Run(library, "QUILLMERE_CHILD_AFTER")) return 3;
    }
    if (has("--report-signals"))
        std::printf("SIGINT %s, SIGPIPE %s, SIGXFSZ %s\n", Disposition(SIGINT), Disposition(SIGPIPE),
                    Disposition(SIGXFSZ));
    if (has("--raise-sigint")) {
        std::fflush(stdout);
        raise(SIGINT);
        std::printf("still running after SIGINT (host handler ran %d times)\n", static_cast<int>(hostSignals));
    }
    std::fflush(stdout);
    if (has("--idle-before-exit")) sleep(1);
    returning = true;
    return 0;
}
