// The frame every export shares: failures inside the body are the library's
// exceptions; at the boundary they become DISP_E_EXCEPTION with the thread's
// error object describing them. No C++ exception ever leaves an export.
#pragma once

#include <new>
#include <utility>
#include <string_view>

#include "automation/host_thread.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/pyref.h"
#include "exports/known_entry.h"
#include "host/debugger_interrupt.h"
#include "host/startup.h"
#include "quillmere/quillmere.h"

namespace quillmere {

// The host's mark of an omitted optional argument: VT_ERROR holding
// DISP_E_PARAMNOTFOUND. A null pointer is no such mark.
inline bool IsMissingArgument(const VARIANT* argument) {
    return argument && argument->vt == VT_ERROR && argument->scode == DISP_E_PARAMNOTFOUND;
}

// Raises "<what> is a null pointer." for a pointer argument the host left null.
[[noreturn, gnu::cold]] void RefuseNullPointer(std::string_view what);
inline void RequirePointer(const void* argument, std::string_view what) {
    if (!argument) [[unlikely]] RefuseNullPointer(what);
}

// Writes the host form of `value` into the caller's variable: converted aside
// first, so that a failure leaves the variable as it was, then the value the
// variable held is cleared (it was the host's, and would be lost otherwise).
void StoreResult(PyObject* value, VARIANT* result, bool listsToArrays = false);

// Replaces sys.path with the entries of `path`, split at ";"; "" gives [''].
void SetModulePath(BSTR path);
// The same, but an empty (or null) path leaves sys.path alone.
inline void ApplyOptionalPath(BSTR path) {
    if (SysStringLen(path) != 0) SetModulePath(path);
}

// The dictionary of the module of this name (interned) as
// PyImport_AddModuleObject finds or makes it, borrowed; one already in
// sys.modules is found without the weak reference that function makes on every
// call, and while sys.modules is unchanged, as `known` found it the last time
// (a module keeps its dictionary for life).
PyObject* FindModuleNamespace(PyObject* name, KnownEntry& known);
inline PyObject* ModuleNamespace(PyObject* name, KnownEntry& known) {
    if (PyObject* dict = known.Remembered(PyImport_GetModuleDict())) [[likely]] return dict;
    return FindModuleNamespace(name, known);
}

// Puts `message` into the thread's error object and returns DISP_E_EXCEPTION,
// or the HRESULT of the platform call that failed on the way.
HRESULT ReportErrorToHost(std::string_view message) noexcept;
inline HRESULT ReportErrorToHost(const Exception& failure) noexcept { return ReportErrorToHost(failure.message); }

// Why no export can run: the interpreter could not start, or the process is
// exiting; null while exports run. The first entry starts the interpreter.
const std::string* UnavailableReason() noexcept;
inline const std::string* InterpreterUnavailable() noexcept {
    if (InterpreterStarted() && !StartupFailed() && !ProcessExiting()) [[likely]] return nullptr;
    return UnavailableReason();
}

// The Python error pending when an export was entered (a host that calls back
// from an error path, in a Release), kept aside for the export's own work and
// put back on its way out for the code it interrupted.
class PendingErrorKept {
public:
    PendingErrorKept() noexcept {
        if (PyErr_Occurred()) PyErr_Fetch(&type_, &value_, &traceback_);
    }
    ~PendingErrorKept() {
        if (type_) PyErr_Restore(type_, value_, traceback_);
    }
    PendingErrorKept(const PendingErrorKept&) = delete;
    PendingErrorKept& operator=(const PendingErrorKept&) = delete;

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// One entry into the library: the interpreter lock for the calling thread
// and the pending error kept; on the way out, after the lock is given back,
// the host objects that other threads let go of for this one are released.
class EntryScope {
private:
    struct Deferred {
        ~Deferred() { ReleaseDeferredHostObjects(); }
    };
    struct Interrupt {
        ~Interrupt() { KeepHostInterruptAfterDebugging(); }
    };
    // Destroyed in reverse: the host's SIGINT kept, the error put back, the
    // lock given back, then the deferred releases.
    Deferred deferred_;
    InterpreterLock lock_;
    PendingErrorKept error_;
    Interrupt interrupt_;
};

// Runs `body`, which must not throw, as an entry into the library while the
// interpreter runs, and as it stands when it does not: the console's calls,
// which rebind the C streams under Python's own.
template <class Body>
void RunLocked(Body&& body) noexcept {
    if (InterpreterUnavailable()) return body();
    const EntryScope entry;
    body();
}

// Runs one export's body; whatever it raises becomes a message for `report`,
// which must not throw, and whose result the export returns.
template <class Report, class Body>
HRESULT RunExportReporting(Report report, Body&& body) noexcept {
    if (const std::string* reason = InterpreterUnavailable()) return report(*reason);
    const EntryScope entry;
    try {
        body();
        return S_OK;
    } catch (const Exception& failure) {
        return report(failure.message);
    } catch (const _com_error& failure) {
        return report(ComErrorText(failure));
    } catch (const std::bad_alloc&) {
        return report("Out of memory.");
    } catch (...) {
        return report("Unexpected failure inside Quillmere.");
    }
}

// Runs one export's body and turns whatever it raises into the host's error.
template <class Body>
HRESULT RunExport(Body&& body) noexcept {
    return RunExportReporting([](std::string_view message) { return ReportErrorToHost(message); },
                              std::forward<Body>(body));
}

}  // namespace quillmere
