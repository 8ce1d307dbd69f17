// The slots of the library's Python types are called by the interpreter, and no
// C++ exception may pass through its frames: a slot runs its body through
// GuardSlot, which turns whatever the body raised into a Python error.
#pragma once

#include <new>

#include "errors/exception.h"
#include "errors/pyref.h"

namespace quillmere {

// Sets RuntimeError with the text (UTF-8, whole).
void SetRuntimeError(const std::string& text);

// Sets the Python error for a failure caught in a slot: RuntimeError carrying
// the library exception's message (a PythonException's message already holds
// the Python error it consumed), MemoryError for exhausted memory.
void SetSlotError(const Exception& failure);
void SetSlotError(const _com_error& failure);
void SetSlotOutOfMemory();
void SetSlotUnexpected();

// Runs `body`; on a failure sets the Python error and returns `failed`.
template <class Result, class Body>
Result GuardSlot(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const Exception& failure) {
        SetSlotError(failure);
    } catch (const _com_error& failure) {
        SetSlotError(failure);
    } catch (const std::bad_alloc&) {
        SetSlotOutOfMemory();
    } catch (...) {
        SetSlotUnexpected();
    }
    return failed;
}

}  // namespace quillmere
