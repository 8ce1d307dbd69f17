#include "host/startup.h"

#include <new>

#include "convert/host_error.h"
#include "convert/standard_modules.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/thread_end.h"
#include "host/host_process.h"
#include "host/interpreter_library.h"
#include "host/quillmere_module.h"
#include "host/standard_streams.h"
#include "platform/loader.h"

namespace quillmere {

namespace {

PyObject*& KeptBuiltins() {
    static PyObject* builtins = nullptr;
    return builtins;
}

// Never destroyed: the process's end reads it after the library's other
// static objects are gone.
std::string& FailureReason() {
    static std::string* const reason = new std::string;
    return *reason;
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

    struct Config : PyConfig {
        Config() { PyConfig_InitIsolatedConfig(this); }
        ~Config() { PyConfig_Clear(this); }
    } config;
    config.site_import = 0;
    config.install_signal_handlers = 0;
    bool executableExists = false;
    ThrowIfFailed(UseLoadedInstallation(config, executableExists));
    ThrowIfFailed(Py_InitializeFromConfig(&config));
    // subprocess and multiprocessing start sys.executable: rather none than
    // another Python.
    if (!executableExists) {
        PyObjectRef none(Check(PyUnicode_FromString("")));
        Check(PySys_SetObject("executable", none.get()));
        Check(PySys_SetObject("_base_executable", none.get()));
    }
}

// What Python left for the end of the process, run as the interpreter's own
// finalisation would run it, but without finalising: atexit functions (and
// with them weakref.finalize callbacks), then every open file and the
// standard streams flushed, text layers before the buffers under them.
constexpr const char* kExitCode = R"(def _quillmere_exit():
    import atexit, gc, io, sys
    atexit._run_exitfuncs()
    def flush(stream):
        try:
            if not stream.closed:
                stream.flush()
        except Exception:
            pass
    for stream in (sys.stdout, sys.stderr, sys.__stdout__, sys.__stderr__):
        if stream is not None:
            flush(stream)
    objects = gc.get_objects()
    for kind in (io.TextIOWrapper, (io.BufferedWriter, io.BufferedRandom)):
        for item in objects:
            if isinstance(item, kind):
                flush(item)
_quillmere_exit()
)";

void RunExitWork() {
    PyObjectRef globals(PyDict_New());
    // The builtins module kept at start-up: macro code may have replaced the one in sys.modules.
    PyObject* builtins = KeptBuiltins() ? KeptBuiltins() : PyEval_GetBuiltins();
    if (globals && PyDict_SetItemString(globals.get(), "__builtins__", builtins) == 0)
        PyObjectRef done(PyRun_String(kExitCode, Py_file_input, globals.get(), globals.get()));
    PyErr_Clear();
}

}  // namespace

void StartInterpreter() {
    PrepareInterpreterLibrary();
    IgnoreDefaultKillingSignals();
    if (!Py_IsInitialized()) {
        RegisterQuillmereModule();
        InitializeInterpreter();
    } else {
        AddQuillmereModuleToRunningInterpreter();
    }
    NoteMainThreadState();
    ImportSignalModuleKeepingInterrupt();
    InstallStandardStreams();
    // Error texts need traceback even after macro code has replaced sys.path
    // with folders that hold no standard library, or the module itself.
    LoadTracebackFormatter();
    // Kept for PyBuiltin, should macro code take it out of sys.modules. The
    // reference lives as long as the interpreter.
    if (!KeptBuiltins()) KeptBuiltins() = Check(PyImport_ImportModule("builtins"));
    // datetime and decimal are imported when a value first needs them, if
    // need be from the path the interpreter started with.
    RememberStartupModulePath();
    GetHostErrorType();
}

PyObject* InterpreterBuiltins() { return KeptBuiltins(); }

const std::string& StartupFailure() { return FailureReason(); }

void RecordStartupFailure(std::string reason) { FailureReason() = std::move(reason); }

void FinishAtExit() noexcept {
    if (!InterpreterLibraryReady() || !Py_IsInitialized() || !StartupFailure().empty()) return;
    // From here on no export runs and no host object is called or released.
    MarkProcessExiting();
    RunLockedAtExit(RunExitWork, std::chrono::milliseconds(2000));
}

}  // namespace quillmere

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // The library stays loaded, so a detach is the process's end. A thread's
    // end is noted, and the state made for it given back by the next call.
    if (reason == DLL_PROCESS_DETACH) quillmere::FinishAtExit();
    if (reason == DLL_THREAD_DETACH) quillmere::ThreadDetaching();
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    quillmere::KeepLibraryLoaded();
    try {
        quillmere::StartInterpreter();
    } catch (const quillmere::Exception& failure) {
        quillmere::RecordStartupFailure("The Python interpreter could not start: " + failure.message);
    } catch (const std::bad_alloc&) {
        quillmere::RecordStartupFailure("The Python interpreter could not start: out of memory.");
    } catch (...) {
        quillmere::RecordStartupFailure("The Python interpreter could not start.");
    }
    // Start-up ends by giving up the lock: between calls no thread holds it.
    if (quillmere::InterpreterLibraryReady() && Py_IsInitialized() && quillmere::ThisThreadHoldsInterpreterLock())
        PyEval_SaveThread();
    return TRUE;
}
