#include "exports/frame.h"

#include <algorithm>
#include <string>

#include "convert/python_to_variant.h"
#include "errors/text.h"
#include "host/startup.h"

namespace quillmere {

void RefuseNullPointer(std::string_view what) { throw Exception() << what << " is a null pointer."; }

void StoreResult(PyObject* value, VARIANT* result, bool listsToArrays) {
    RequirePointer(result, "Result");
    // A number into a variable that needs no clearing is written in place:
    // nothing can fail once it is known to fit.
    if (value && HoldsOnlyAValue(result->vt) && SmallNumberToVariant(value, result)) {
        result->wReserved1 = result->wReserved2 = result->wReserved3 = 0;
        return;
    }
    VARIANT converted;
    converted.vt = VT_EMPTY;
    converted.wReserved1 = converted.wReserved2 = converted.wReserved3 = 0;
    PythonToVariant(value, &converted, listsToArrays);
    // A variable that cannot be cleared (a locked array, a type this layer
    // does not know) is overwritten all the same: what it held stays the host's.
    if (!HoldsOnlyAValue(result->vt)) VariantClear(result);
    *result = converted;
}

void SetModulePath(BSTR path) {
    const std::string text = ToUtf8Text(path, "Module path");
    PyObjectRef entries(Check(PyList_New(0)));
    // The host's separator on every platform.
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(';', start);
        const std::string_view entry = std::string_view(text).substr(start, end - start);
        PyObjectRef item(Check(PyUnicode_FromStringAndSize(entry.data(), static_cast<Py_ssize_t>(entry.size()))));
        Check(PyList_Append(entries.get(), item.get()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    Check(PySys_SetObject("path", entries.get()));
}

PyObject* FindModuleNamespace(PyObject* name, KnownEntry& known) {
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_CheckExact(modules)) {
        const auto moduleDict = [](PyObject* found) { return PyModule_Check(found) ? PyModule_GetDict(found) : nullptr; };
        if (PyObject* dict = known.Find(modules, name, moduleDict)) return dict;
        // Missing, replaced or failing: the interpreter's own function makes a
        // new module, or raises the lookup's error anew.
        PyErr_Clear();
    }
    return Check(PyModule_GetDict(Check(PyImport_AddModuleObject(name))));
}

const std::string* UnavailableReason() noexcept {
    // Never destroyed: exports may be called while the process's end runs destructors.
    static const std::string* const exiting = new std::string("The process is exiting: Python can no longer be used.");
    if (!InterpreterStarted() && !ProcessExiting()) StartInterpreterOnce();
    if (!StartupFailure().empty()) return &StartupFailure();
    if (ProcessExiting()) return exiting;
    return nullptr;
}

namespace {

// A description the host can hold: at most 64 KiB of UTF-8 (a __str__ may
// return any amount of text), cut between characters, with a note of how
// much was left out. The error record keeps its description as NUL-terminated
// text, so a NUL, which would cut off all that follows, is written as Python
// writes it.
constexpr size_t kLongestDescription = 64 * 1024;

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::string Description(std::string_view message) {
    // Room for the note, and for the widest character or escape.
    constexpr size_t kRoom = kLongestDescription - 64 - 4;
    std::string text;
    text.reserve(std::min(message.size(), kLongestDescription));
    size_t i = 0;
    for (; i < message.size(); ++i) {
        const char c = message[i];
        if (StartsCharacter(c) && text.size() > kRoom) break;
        if (c == '\0')
            text += "\\x00";
        else
            text += c;
    }
    if (i == message.size()) return text;
    size_t left = 0;
    for (; i < message.size(); ++i) left += StartsCharacter(message[i]);
    text += "\n[" + std::to_string(left) + " more characters left out]";
    return text;
}

}  // namespace

HRESULT ReportErrorToHost(std::string_view message) noexcept {
    try {
        InterfacePtr<ICreateErrorInfo> record;
        if (const HRESULT hr = CreateErrorInfo(record.put()); FAILED(hr)) return hr;
        if (!record) return E_UNEXPECTED;
        // Every field set, not only the description: a new record's fields
        // are not known to start empty everywhere (under Wine the identifier
        // holds whatever the memory held before).
        BstrHolder description(ToBstr(Description(message)));
        foreign::SetGUID(record.get(), GUID{});
        foreign::SetSource(record.get(), nullptr);
        foreign::SetDescription(record.get(), description.get());
        foreign::SetHelpFile(record.get(), nullptr);
        foreign::SetHelpContext(record.get(), 0);
        InterfacePtr<IErrorInfo> info;
        const HRESULT hr = foreign::QueryInterface(record.get(), IID_IErrorInfo, info.put_void());
        if (FAILED(hr) && hr != E_NOINTERFACE) return hr;
        SetErrorInfo(0, info.get());
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace quillmere
