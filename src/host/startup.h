// Start-up of the one embedded interpreter that serves the host process.
#pragma once

#include <atomic>
#include <string>

#include "errors/pyref.h"

namespace quillmere {

// Starts the interpreter and installs the standard streams over the C
// standard streams, on the calling thread, which keeps the lock. Raises
// Exception when the interpreter cannot start.
void StartInterpreter();

// Starts the interpreter at the first entry into the library, once for the
// process: whichever thread comes first starts it, others wait for it. Never
// at the library's load, where the system's loader lock is held and Python's
// start-up, which loads libraries, must not run. Ends with the lock given up;
// a failure is recorded, and not tried again.
void StartInterpreterOnce() noexcept;

// The builtins module the interpreter started with, borrowed; null before
// start-up.
PyObject* InterpreterBuiltins();

// Why the interpreter could not start; empty while it runs. Every export fails
// with this reason when it is set.
const std::string& StartupFailure();
void RecordStartupFailure(std::string reason);
// Whether the interpreter has started, and whether a reason is recorded, in
// one load each: every export asks.
namespace detail {
inline std::atomic<bool> interpreterStarted{false};
inline std::atomic<bool> startupFailed{false};
}  // namespace detail
inline bool InterpreterStarted() noexcept { return detail::interpreterStarted.load(std::memory_order_acquire); }
inline bool StartupFailed() noexcept { return detail::startupFailed.load(std::memory_order_acquire); }

// At the process's end: runs what Python left for exit, without finalising
// the interpreter, without waiting on its threads, and without releasing a
// host object; from then on no export runs.
void FinishAtExit() noexcept;

}  // namespace quillmere
