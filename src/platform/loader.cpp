// Gives the library this object is linked into the loader notifications of
// the system: DllMain is called with DLL_PROCESS_ATTACH once the library is
// loaded and with DLL_PROCESS_DETACH when it is unloaded or the process ends.
#include <dlfcn.h>

#include "platform/loader.h"

namespace {

// Set when DllMain accepted the attach; only then is a detach owed.
bool attached = false;

// The module handle is the library's load address, found through a function
// of this object, which is part of that library.
HINSTANCE ThisModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ThisModule), &info) == 0) return nullptr;
    return info.dli_fbase;
}

__attribute__((constructor)) void Attach() {
    HINSTANCE module = ThisModule();
    if (DllMain(module, DLL_PROCESS_ATTACH, nullptr)) {
        attached = true;
        return;
    }
    // A library cannot refuse to load here; like the system, tell DllMain the
    // attach is over at once, and say nothing at unload.
    DllMain(module, DLL_PROCESS_DETACH, nullptr);
}

__attribute__((destructor)) void Detach() {
    if (attached) DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr);
    attached = false;
}

}  // namespace
