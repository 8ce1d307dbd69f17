// What the child host does differently by platform (child_host_posix.cpp,
// child_host_windows.cpp): loading the library, the host's signals, writing
// from a release that may come at the process's end.
#pragma once

#include <string>

namespace child_host {

using Handler = void (*)(int);

// The library loaded as a host loads it, or null with `error` set.
void* Load(const char* path, std::string& error);
void* Export(void* library, const char* name);
// Gives back the host's own hold on the library.
void Unload(void* library);
// Whether the library's interpreter runs (on Windows: whether python311.dll
// is loaded at all).
bool InterpreterRunning(void* library);

// The option's signal given a handler of the host's; false for an option that
// is not a signal's on this platform.
bool InstallHostHandler(const std::string& option, Handler handler);
// Each signal the host may own and what it is set to: "SIGINT default, ...".
std::string Dispositions(Handler host);
// Sends the signal the host leaves to macro code (see processes.h) to this process.
void SendSpareSignal();
// Writes to the standard error with no C stream, which may be gone by then.
void WriteError(const char* text);

}  // namespace child_host
