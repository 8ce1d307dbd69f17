#include "errors/exception.h"

#include <atomic>
#include <mutex>

#include "errors/interpreter_lock.h"
#include "errors/pyref.h"
#include "errors/text.h"
#include "errors/traceback_loader.h"

namespace quillmere {

namespace {

// A Python str as UTF-8. Text that UTF-8 cannot carry (lone surrogates) is
// written as escapes rather than lost.
std::string StrToUtf8(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, size);
    PyErr_Clear();
    PyObjectRef escaped(Check(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace")));
    return std::string(PyBytes_AS_STRING(escaped.get()), PyBytes_GET_SIZE(escaped.get()));
}

std::string ValueText(PyObject* value) {
    PyObjectRef text(PyObject_Str(value));
    if (!text) {
        PyErr_Clear();
        return "<exception str() failed>";
    }
    return StrToUtf8(text.get());
}

// The class as Python's own last traceback line names it: qualified by its
// module unless that is builtins or __main__.
std::string ClassName(PyObject* kind) {
    PyObjectRef qualifiedName(PyObject_GetAttrString(kind, "__qualname__"));
    PyObjectRef module(PyObject_GetAttrString(kind, "__module__"));
    if (!qualifiedName || !PyUnicode_Check(qualifiedName.get())) {
        PyErr_Clear();
        return PyExceptionClass_Name(kind);
    }
    std::string name = StrToUtf8(qualifiedName.get());
    if (!module || !PyUnicode_Check(module.get())) {
        PyErr_Clear();
        return name;
    }
    const std::string moduleName = StrToUtf8(module.get());
    return moduleName == "builtins" || moduleName == "__main__" ? name : moduleName + "." + name;
}

// traceback.format_tb as found for the first traceback, kept: macro code may
// then replace the module in sys.modules, the function in the module,
// sys.path or __import__, and error texts must still be made the same way.
PyObject* TracebackFormatter() {
    static std::atomic<PyObject*> formatter{nullptr};
    static std::mutex loading;
    thread_local bool loadingHere = false;
    if (PyObject* found = formatter.load()) return found;
    // An error of the import itself has no traceback text to be had.
    if (loadingHere) throw Exception("Could not get 'traceback' module");
    // The import gives up the interpreter lock at times, and another thread
    // meeting its first traceback then waits for it without holding that lock.
    std::unique_lock<std::mutex> hold(loading, std::try_to_lock);
    if (!hold.owns_lock()) {
        LockGivenUp waiting;
        hold.lock();
    }
    if (!formatter.load()) {
        loadingHere = true;
        formatter = LoadFormatTb().release();
        loadingHere = false;
    }
    if (PyObject* found = formatter.load()) return found;
    throw Exception("Could not get 'traceback' module");
}

// The traceback's lines as traceback.format_tb gives them, each ending in its
// own line feed, preceded by one line feed; empty when there are none.
std::string TracebackText(PyObject* traceback) {
    PyObjectRef lines = FormatTb(TracebackFormatter(), traceback);
    if (!lines || !PyList_Check(lines.get())) {
        PyErr_Clear();
        throw Exception("Call to 'traceback.format_tb' failed");
    }
    std::string text;
    const Py_ssize_t count = PyList_GET_SIZE(lines.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* line = PyList_GET_ITEM(lines.get(), i);
        if (!line || !PyUnicode_Check(line))
            throw Exception() << "Line " << i << " of formatted traceback is missing or is not a string";
        if (i == 0) text += '\n';
        text += StrToUtf8(line);
    }
    return text;
}

}  // namespace

void ThrowPythonException() { throw PythonException(); }

PythonException::PythonException() {
    PyObject *rawType = nullptr, *rawValue = nullptr, *rawTraceback = nullptr;
    PyErr_Fetch(&rawType, &rawValue, &rawTraceback);
    // Normalised, a value set from C as a plain string and one raised by Python
    // code read the same, and a syntax error reads as Python itself shows it.
    if (rawType) PyErr_NormalizeException(&rawType, &rawValue, &rawTraceback);
    PyObjectRef kind(rawType), value(rawValue), traceback(rawTraceback);
    if (!kind) {
        message = "Unidentified Python error";
        return;
    }
    // "KeyError: 'k'", as the last line of Python's own traceback reads; an
    // exception without text ("raise ValueError", a failed assert) is its
    // class alone.
    const std::string text = value ? ValueText(value.get()) : std::string();
    if (PyExceptionClass_Check(kind.get()))
        message = text.empty() ? ClassName(kind.get()) : ClassName(kind.get()) + ": " + text;
    else
        message = text;
    if (!traceback) return;
    try {
        message += TracebackText(traceback.get());
    } catch (Exception& failure) {
        // The exception's own text still leads; what went wrong follows.
        failure.Context("while formatting python error");
        throw Exception(message + "\n" + failure.message);
    }
}

ComException::ComException(HRESULT hr) : error(hr) {
    message = ToUtf8(error.Description());
    if (message.empty()) message = ComErrorText(error);
}

std::string ComErrorText(const _com_error& error) {
    const WCHAR* text = error.ErrorMessage();
    return text ? ToUtf8(OleStringView(text)) : std::string("Unknown error");
}

}  // namespace quillmere
