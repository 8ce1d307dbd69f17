// What the library does to, and in, the host's process beyond the interpreter
// itself: its signals, its staying loaded, and the end of the process. How it
// is done differs by platform: one source file per platform implements this.
#pragma once

#include <chrono>

namespace quillmere {

// Keeps this library loaded until the process ends: the interpreter is never
// finalised, and its types and threads run code of the library. The detach
// notification then only ever comes at the process's end.
void KeepLibraryLoaded() noexcept;

// Signals that kill a process by default where Python raises an error
// (SIGPIPE: BrokenPipeError; SIGXFSZ: OSError), set to ignored when the host
// left them at their default, as Python's own start-up does.
void IgnoreDefaultKillingSignals() noexcept;

// Imports the interpreter's signal module with the lock held, leaving the
// host's SIGINT exactly as it was: imported while SIGINT is at its default,
// the module would take it over. Raises PythonException when the import fails.
void ImportSignalModuleKeepingInterrupt();

// Runs `work` at the process's end on a thread that holds the interpreter
// lock, and keeps the lock held afterwards so that Python threads stay where
// they are. Gives up, without running it, when the lock cannot be had within
// `wait` (a thread that holds it may be stuck, or gone).
void RunLockedAtExit(void (*work)(), std::chrono::milliseconds wait) noexcept;

}  // namespace quillmere
