// Debugging macro code leaves the host's SIGINT as the host had it. pdb puts
// back the handler it replaced only if that handler is true, and the host's
// default (SIG_DFL, 0) is not: its own handler would stay installed, and a
// Ctrl-C while the host is idle would break the host's next, unrelated call.
// So when a call into the library ends with pdb's handler still installed,
// the library does what pdb would do at its next prompt: the handler it
// replaced is put back, and where Python cannot name that one (the host's
// default, or a handler of the host's own), the host's SIGINT as start-up
// found it.
#pragma once

#include <cstdint>

#include "errors/interpreter_version.h"
#include "errors/pyref.h"

namespace quillmere {

namespace detail {
// sys.modules as last looked at, and pdb in it; read and written with the lock held.
struct ModulesSeen {
    PyObject* modules = nullptr;
    uint64_t version = 0;
    PyObject* pdb = nullptr;
};
inline ModulesSeen modulesSeen;
void LookForDebugger(PyObject* modules) noexcept;
void PutBackInterruptAfterDebugging(PyObject* pdb) noexcept;
}  // namespace detail

// At the end of an entry, the lock held: while sys.modules is unchanged, one
// compare.
inline void KeepHostInterruptAfterDebugging() noexcept {
    PyObject* modules = PyImport_GetModuleDict();
    const detail::ModulesSeen& seen = detail::modulesSeen;
    if (modules != seen.modules || DictVersion(modules) != seen.version)
        [[unlikely]] detail::LookForDebugger(modules);
    if (seen.pdb) [[unlikely]] detail::PutBackInterruptAfterDebugging(seen.pdb);
}

}  // namespace quillmere
