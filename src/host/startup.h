// Start-up of the one embedded interpreter that serves the host process.
#pragma once

#include <string>

#include "errors/pyref.h"

namespace quillmere {

// Starts the interpreter and installs the standard streams over the C
// standard streams. Raises Exception when the interpreter cannot start.
void StartInterpreter();

// The builtins module the interpreter started with, borrowed; null before
// start-up.
PyObject* InterpreterBuiltins();

// Why the interpreter could not start; empty while it runs. Every export fails
// with this reason when it is set.
const std::string& StartupFailure();
void RecordStartupFailure(std::string reason);
// Whether a reason is recorded, in one load: every export asks.
namespace detail {
inline bool startupFailed = false;
}  // namespace detail
inline bool StartupFailed() noexcept { return detail::startupFailed; }

// At the process's end: runs what Python left for exit, without finalising
// the interpreter, without waiting on its threads, and without releasing a
// host object; from then on no export runs.
void FinishAtExit() noexcept;

}  // namespace quillmere
