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

// Puts SIGINT back as start-up found the host's, Python's record of it with
// it (as the default's, where the host had a handler of its own). The lock
// held, on the interpreter's main thread.
void RestoreHostInterrupt() noexcept;

// Runs `work` at the process's end with the interpreter lock, and keeps the
// lock held afterwards so that Python threads stay where they are. Whatever
// `work` does, and whoever holds the lock, the exit waits no longer than
// `bound` for it: false when it had not ended by then (it may still run
// while the process ends).
bool RunLockedAtExit(void (*work)(), std::chrono::milliseconds bound) noexcept;

// Whether Python's other threads still run when the library hears of the
// process's end. Where they do not (the system has ended them), waiting for
// one never ends.
bool OtherThreadsRunAtExit() noexcept;

}  // namespace quillmere
