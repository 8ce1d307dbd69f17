#include "host/startup.h"

#include <new>

#include "errors/exception.h"
#include "host/interpreter_library.h"
#include "host/standard_streams.h"
#include "platform/loader.h"

namespace quillmere {

namespace {

std::string& FailureReason() {
    static std::string reason;
    return reason;
}

void ThrowIfFailed(const PyStatus& status) {
    if (!PyStatus_Exception(status)) return;
    Exception failure;
    if (status.func) failure << status.func << ": ";
    failure << (status.err_msg ? status.err_msg : "it exited during initialisation");
    throw failure;
}

void InitializeInterpreter() {
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    // Text files and the file system speak UTF-8 whatever the host's locale.
    preconfig.utf8_mode = 1;
    ThrowIfFailed(Py_PreInitialize(&preconfig));

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.install_signal_handlers = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    ThrowIfFailed(status);
}

}  // namespace

void StartInterpreter() {
    MakeInterpreterSymbolsGlobal();
    if (!Py_IsInitialized()) InitializeInterpreter();
    InstallStandardStreams();
    // Error texts need traceback even after macro code has replaced sys.path
    // with folders that hold no standard library.
    static PyObject* const traceback = Check(PyImport_ImportModule("traceback"));
    (void)traceback;
}

const std::string& StartupFailure() { return FailureReason(); }

void RecordStartupFailure(std::string reason) { FailureReason() = std::move(reason); }

}  // namespace quillmere

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Only the process attach does anything: the interpreter is never finalised,
    // and no Python code runs when the library is unloaded or a thread comes or goes.
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    try {
        quillmere::StartInterpreter();
    } catch (const quillmere::Exception& failure) {
        quillmere::RecordStartupFailure("The Python interpreter could not start: " + failure.message);
    } catch (const std::bad_alloc&) {
        quillmere::RecordStartupFailure("The Python interpreter could not start: out of memory.");
    } catch (...) {
        quillmere::RecordStartupFailure("The Python interpreter could not start.");
    }
    return TRUE;
}
