#include "host/startup.h"

#include <chrono>
#include <mutex>
#include <new>

#include "convert/host_error.h"
#include "convert/standard_modules.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/thread_end.h"
#include "errors/traceback_loader.h"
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

// Flushed unless closed; a stream that fails either is left as it is.
void FlushIfOpen(PyObject* stream) {
    if (!stream || stream == Py_None) return;
    PyObjectRef closed(PyObject_GetAttrString(stream, "closed"));
    if (closed && PyObject_IsTrue(closed.get()) == 0) PyObjectRef done(PyObject_CallMethod(stream, "flush", nullptr));
    PyErr_Clear();
}

// The module as the import system has it, found without __import__, which
// macro code may have replaced.
PyObjectRef ModuleAtExit(const char* name) {
    PyObjectRef module(PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0));
    PyErr_Clear();
    return module;
}

// The module as imported so far, or null: what was never imported has nothing
// to finish.
PyObjectRef ImportedModule(const char* moduleName) {
    PyObjectRef name(PyUnicode_FromString(moduleName));
    PyObjectRef module(name ? PyImport_GetModule(name.get()) : nullptr);
    PyErr_Clear();
    return module;
}

// Where the system ended Python's other threads before the library heard of
// the exit, the threading module still takes them for running, and a join of
// one (a pool's manager thread, a queue's feeder thread) would never end.
// Each is marked ended as its own end marks it, and a join then finds it done:
// up to 3.12 the lock a thread holds while it runs is given back; from 3.13
// its handle is set done.
void MarkEndedThreadsDone() {
    PyObjectRef threading = ImportedModule("threading");
    PyObjectRef active(threading ? PyObject_GetAttrString(threading.get(), "_active") : nullptr);
    PyObjectRef threads(active && PyDict_Check(active.get()) ? PyDict_Values(active.get()) : nullptr);
    PyErr_Clear();
    if (!threads) return;
    PyObjectRef self(PyLong_FromUnsignedLong(PyThread_get_thread_ident()));
    for (Py_ssize_t i = 0; self && i < PyList_GET_SIZE(threads.get()); ++i) {
        PyObject* thread = PyList_GET_ITEM(threads.get(), i);
        PyObjectRef ident(PyObject_GetAttrString(thread, "ident"));
        if (!ident || PyObject_RichCompareBool(ident.get(), self.get(), Py_EQ) != 0) {
            PyErr_Clear();
            continue;
        }
        PyObjectRef lock(PyObject_GetAttrString(thread, "_tstate_lock"));
        PyErr_Clear();
        PyObjectRef handle(lock ? nullptr : PyObject_GetAttrString(thread, "_handle"));
        if (lock && lock.get() != Py_None) {
            PyObjectRef locked(PyObject_CallMethod(lock.get(), "locked", nullptr));
            if (locked && PyObject_IsTrue(locked.get()) == 1) PyObjectRef done(PyObject_CallMethod(lock.get(), "release", nullptr));
        } else if (handle) {
            PyObjectRef finished(PyObject_CallMethod(handle.get(), "is_done", nullptr));
            if (finished && PyObject_IsTrue(finished.get()) == 0) PyObjectRef done(PyObject_CallMethod(handle.get(), "_set_done", nullptr));
        }
        PyErr_Clear();
    }
}

// A process pool's workers take work from its manager thread, and hand back
// results to it; where the system ended that thread, what a worker still does
// reaches no one, and it would wait for work for ever (it holds both ends of
// its queue, so the host's end breaks nothing). They are ended.
void EndWorkersOfPoolsWithoutManager() {
    PyObjectRef pools = ImportedModule("concurrent.futures.process");
    PyObjectRef wakeups(pools ? PyObject_GetAttrString(pools.get(), "_threads_wakeups") : nullptr);
    PyObjectRef managers(wakeups ? PySequence_List(wakeups.get()) : nullptr);
    PyErr_Clear();
    if (!managers) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(managers.get()); ++i) {
        PyObjectRef processes(PyObject_GetAttrString(PyList_GET_ITEM(managers.get(), i), "processes"));
        PyObjectRef workers(processes && PyDict_Check(processes.get()) ? PyDict_Values(processes.get()) : nullptr);
        for (Py_ssize_t j = 0; workers && j < PyList_GET_SIZE(workers.get()); ++j)
            PyObjectRef done(PyObject_CallMethod(PyList_GET_ITEM(workers.get(), j), "terminate", nullptr));
        PyErr_Clear();
    }
}

// multiprocessing's atexit function waits for every child that is not a
// daemon, until it ends; with no thread to bound the exit, that could be for
// ever. Each is given what is left of the exit's time to end (a child that
// has just started needs its parent to hand it its work), and those still
// running are not the host's to wait for: they are taken out of the module's
// record, and go on as children whose parent has ended. Daemon children stay
// in it, to be terminated as the module terminates them.
void SetAsideChildrenLeftRunning(std::chrono::steady_clock::time_point deadline) {
    PyObjectRef process = ImportedModule("multiprocessing.process");
    PyObjectRef children(process ? PyObject_GetAttrString(process.get(), "_children") : nullptr);
    PyObjectRef copy(children && PySet_Check(children.get()) ? PySequence_List(children.get()) : nullptr);
    PyErr_Clear();
    if (!copy) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(copy.get()); ++i) {
        PyObject* child = PyList_GET_ITEM(copy.get(), i);
        PyObjectRef daemon(PyObject_GetAttrString(child, "daemon"));
        if (daemon && PyObject_IsTrue(daemon.get()) == 0) {
            const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
            PyObjectRef joined(PyObject_CallMethod(child, "join", "d", left.count() > 0 ? left.count() : 0.0));
            PyErr_Clear();
            PySet_Discard(children.get(), child);
        }
        PyErr_Clear();
    }
}

// What the interpreter's exit runs before its atexit functions, as
// threading._shutdown runs it: the threading module's shutdown hooks, last
// registered first, with none taken from then on (concurrent.futures' pools
// tell their workers to stop there, and multiprocessing's atexit function
// then waits for those workers). The threads themselves are not waited for.
// A hook that fails is reported as the interpreter reports it, and the next
// one runs.
void RunThreadingShutdownHooks() {
    PyObjectRef threading = ImportedModule("threading");
    if (!threading) return;
    PyObjectRef hooks(PyObject_GetAttrString(threading.get(), "_threading_atexits"));
    PyObjectRef copy(hooks ? PySequence_List(hooks.get()) : nullptr);
    if (PyObject_SetAttrString(threading.get(), "_SHUTTING_DOWN", Py_True) != 0 || !copy) {
        PyErr_Clear();
        return;
    }
    for (Py_ssize_t i = PyList_GET_SIZE(copy.get()) - 1; i >= 0; --i) {
        PyObject* hook = PyList_GET_ITEM(copy.get(), i);
        PyObjectRef done(PyObject_CallNoArgs(hook));
        if (!done) PyErr_WriteUnraisable(hook);
    }
}

void FlushStandardStreams() {
    for (const char* name : {"stdout", "stderr", "__stdout__", "__stderr__"}) FlushIfOpen(PySys_GetObject(name));
}

// What Python left for the end of the process, run as the interpreter's own
// finalisation would run it, but without finalising: the threading module's
// shutdown hooks, atexit functions (and with them weakref.finalize
// callbacks), then the standard streams and every open file flushed, text
// layers before the buffers under them. Where the system has ended the other
// threads, they are first marked ended, the workers of pools ended, and the
// other children given a few seconds before they are set aside. A step that fails leaves the next to run.
void RunExitWork() {
    if (!OtherThreadsRunAtExit()) {
        MarkEndedThreadsDone();
        EndWorkersOfPoolsWithoutManager();
        SetAsideChildrenLeftRunning(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    RunThreadingShutdownHooks();
    PyObjectRef atexit = ModuleAtExit("atexit"), gc = ModuleAtExit("gc"), io = ModuleAtExit("_io");
    if (atexit) PyObjectRef done(PyObject_CallMethod(atexit.get(), "_run_exitfuncs", nullptr));
    PyErr_Clear();
    FlushStandardStreams();
    if (!gc || !io) return;
    PyObjectRef objects(PyObject_CallMethod(gc.get(), "get_objects", nullptr));
    PyObjectRef text(PyObject_GetAttrString(io.get(), "TextIOWrapper"));
    PyObjectRef writer(PyObject_GetAttrString(io.get(), "BufferedWriter"));
    PyObjectRef random(PyObject_GetAttrString(io.get(), "BufferedRandom"));
    PyErr_Clear();
    if (!objects || !PyList_Check(objects.get())) return;
    // Only true instances: an object that merely claims the class (a proxy)
    // stands for one that is in the list itself.
    auto is = [](PyObject* item, const PyObjectRef& kind) {
        return kind && PyType_Check(kind.get()) && PyObject_TypeCheck(item, reinterpret_cast<PyTypeObject*>(kind.get()));
    };
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects.get()); ++i) {
        PyObjectRef item = PyObjectRef::Borrow(PyList_GET_ITEM(objects.get(), i));
        if (is(item.get(), text)) FlushIfOpen(item.get());
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects.get()); ++i) {
        PyObjectRef item = PyObjectRef::Borrow(PyList_GET_ITEM(objects.get(), i));
        if (is(item.get(), writer) || is(item.get(), random)) FlushIfOpen(item.get());
    }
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
    // with folders that hold no standard library, or the module itself; it
    // is imported at the first traceback, with what is noted here.
    RememberTracebackSources();
    // Kept for PyBuiltin, should macro code take it out of sys.modules. The
    // reference lives as long as the interpreter.
    if (!KeptBuiltins()) KeptBuiltins() = Check(PyImport_ImportModule("builtins"));
    // datetime and decimal are imported when a value first needs them, if
    // need be from the path the interpreter started with.
    RememberStartupModulePath();
    GetHostErrorType();
    detail::interpreterStarted.store(true, std::memory_order_release);
}

void StartInterpreterOnce() noexcept {
    // Never destroyed: entries may come while the process's end runs destructors.
    static std::mutex* const starting = new std::mutex;
    const std::lock_guard<std::mutex> hold(*starting);
    if (InterpreterStarted() || StartupFailed()) return;
    // A host that runs an interpreter of its own may hold its lock already.
    const bool held = InterpreterLibraryReady() && Py_IsInitialized() && ThisThreadHoldsInterpreterLock();
    try {
        StartInterpreter();
    } catch (const Exception& failure) {
        RecordStartupFailure("The Python interpreter could not start: " + failure.message);
    } catch (const std::bad_alloc&) {
        RecordStartupFailure("The Python interpreter could not start: out of memory.");
    } catch (...) {
        RecordStartupFailure("The Python interpreter could not start.");
    }
    // Start-up ends by giving up the lock: between calls no thread holds it.
    if (!held && InterpreterLibraryReady() && Py_IsInitialized() && ThisThreadHoldsInterpreterLock())
        PyEval_SaveThread();
}

PyObject* InterpreterBuiltins() { return KeptBuiltins(); }

const std::string& StartupFailure() { return FailureReason(); }

void RecordStartupFailure(std::string reason) {
    FailureReason() = std::move(reason);
    detail::startupFailed.store(!FailureReason().empty(), std::memory_order_release);
}

void FinishAtExit() noexcept {
    // An interpreter that never started here (no call came, or it failed) has
    // nothing of the library's to finish.
    if (!InterpreterStarted() || StartupFailed()) return;
    // From here on no export runs and no host object is called or released.
    MarkProcessExiting();
    // Python code may wait for anything (a child process, a thread, a lock);
    // the host's exit does not wait long. What was written so far is flushed
    // all the same, if the lock can still be had.
    if (!RunLockedAtExit(RunExitWork, std::chrono::milliseconds(5000)))
        RunLockedAtExit(FlushStandardStreams, std::chrono::milliseconds(500));
}

}  // namespace quillmere

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // The library stays loaded, so a detach is the process's end. A thread's
    // end is noted, and the state made for it given back by the next call.
    // The interpreter starts at the first call, not here: the system's loader
    // lock is held, and Python's start-up loads libraries.
    if (reason == DLL_PROCESS_DETACH) quillmere::FinishAtExit();
    if (reason == DLL_THREAD_DETACH) quillmere::ThreadDetaching();
    if (reason == DLL_PROCESS_ATTACH) quillmere::KeepLibraryLoaded();
    return TRUE;
}
