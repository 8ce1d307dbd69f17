// A host process of its own, for what a test cannot do inside its own
// process: the host's signals and the end of the process. It prepares what
// its arguments say, loads the library as a host does, runs the Python code
// that QUILLMERE_CHILD_CODE holds in __main__, reports on its standard output,
// and ends by returning from main, as a host ends.
//
//   --host-sigint, --host-sigpipe  install a handler of the host's first
//   --host-object                  put a host object in __main__ as `host`
//   --first-calls-on-threads       say whether the interpreter ran before the
//                                  first call, then make the first calls from
//                                  eight threads at once
//   --report-signals               print each signal's disposition after the code
//   --signal-then-code             send the spare signal (processes.h) to itself
//                                  while idle, then run QUILLMERE_CHILD_AFTER
//   --unload-then-code             unload the library (dlclose, FreeLibrary),
//                                  then run QUILLMERE_CHILD_AFTER
//   --raise-sigint                 raise SIGINT after the code
//   --idle-before-exit             sleep a second before returning
//
// QUILLMERE_CHILD_PRELOAD names a library to load first, as a host that
// embeds the interpreter itself has loaded it.
//
// It returns 2 when the library cannot be loaded and 4 when the code fails
// (3 is how the Windows C runtime ends a process on a signal at its default).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "automation.h"
#include "child_host.h"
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
        if (returning) child_host::WriteError("host object released at exit\n");
        return DispatchObject::Release();
    }
};

// The host's own reference, kept for ever: only Python's may be given back.
HostObject* volatile hostObject = nullptr;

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
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--host-sig", 10) == 0 && !child_host::InstallHostHandler(argv[i], HostHandler)) {
            std::printf("%s: no such signal here\n", argv[i]);
            return 2;
        }

    // As the host tests do, another build of the library may be named.
    const char* path = std::getenv("QUILLMERE_LIBRARY");
    std::string error;
    const char* preload = std::getenv("QUILLMERE_CHILD_PRELOAD");
    if (preload && *preload && !child_host::Load(preload, error)) {
        std::printf("cannot load %s: %s\n", preload, error.c_str());
        return 2;
    }
    void* handle = child_host::Load(path && *path ? path : QUILLMERE_LIBRARY_PATH, error);
    if (!handle) {
        std::printf("cannot load: %s\n", error.c_str());
        return 2;
    }
    const Library library{reinterpret_cast<decltype(&::PyExec)>(child_host::Export(handle, "PyExec")),
                          reinterpret_cast<decltype(&::PySetItem)>(child_host::Export(handle, "PySetItem")),
                          reinterpret_cast<decltype(&::PyEval)>(child_host::Export(handle, "PyEval"))};
    if (has("--first-calls-on-threads")) {
        std::printf("running before the first call: %s\n", child_host::InterpreterRunning(handle) ? "yes" : "no");
        std::atomic<bool> go{false};
        std::atomic<int> right{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                Var missing = Var::Missing(), result;
                const HRESULT hr = library.eval(Bstr(Utf16(std::to_string(t) + " * 2")), &missing, &missing,
                                                Bstr(OLESTR("")), &result);
                if (hr == S_OK && result.vt == VT_I4 && result.lVal == t * 2) ++right;
            });
        go = true;
        for (auto& thread : threads) thread.join();
        std::printf("first calls right: %d of 8\n", right.load());
    }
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
    if (!Run(library, "QUILLMERE_CHILD_CODE")) return 4;
    if (has("--signal-then-code")) {
        child_host::SendSpareSignal();
        if (!Run(library, "QUILLMERE_CHILD_AFTER")) return 4;
    }
    if (has("--unload-then-code")) {
        child_host::Unload(handle);
        if (!Run(library, "QUILLMERE_CHILD_AFTER")) return 4;
    }
    if (has("--report-signals")) std::printf("%s\n", child_host::Dispositions(HostHandler).c_str());
    if (has("--raise-sigint")) {
        std::fflush(stdout);
        std::raise(SIGINT);
        std::printf("still running after SIGINT (host handler ran %d times)\n", static_cast<int>(hostSignals));
    }
    std::fflush(stdout);
    if (has("--idle-before-exit")) std::this_thread::sleep_for(std::chrono::seconds(1));
    returning = true;
    return 0;
}
