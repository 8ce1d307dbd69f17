#include "automation/progress_callback.h"

#include "automation/host_thread.h"
#include "errors/interpreter_lock.h"
#include "convert/python_to_variant.h"
#include "errors/slot_guard.h"
#include "errors/static_type.h"
#include "errors/text.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

struct ProgressCallback {
    PyObject_HEAD
    IProgressCallback* sink;
    HostThread owner;
};

constexpr const char* kProgressCallback = "progress callback";

// The host's OnProgress, the slot after IUnknown's three.
HRESULT OnProgress(IProgressCallback* sink, BSTR* text) { return foreign::CallSlot<HRESULT, BSTR*>(sink, 3, text); }

PyTypeObject progressCallbackType;
bool progressCallbackTypeReady = false;

PyObject* ProgressCallbackCall(PyObject* self, PyObject* args, PyObject*) {
    // Keyword arguments are accepted and ignored.
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 1 argument.");
        return nullptr;
    }
    PyObject* text = PyTuple_GET_ITEM(args, 0);
    if (!PyUnicode_Check(text)) {
        PyErr_SetString(PyExc_RuntimeError, "Expected string argument.");
        return nullptr;
    }
    if (!OnOwnerThread(reinterpret_cast<ProgressCallback*>(self)->owner, kProgressCallback)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        // The callee may replace the string; whatever the variable holds
        // afterwards is ours to free.
        BstrHolder report(StrToBstr(text));
        HRESULT hr;
        {
            const LockGivenUp unlocked;
            hr = OnProgress(reinterpret_cast<ProgressCallback*>(self)->sink, report.put_in_out());
        }
        if (FAILED(hr)) {
            PyErr_SetString(PyExc_RuntimeError, "COM error.");
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

void ProgressCallbackDealloc(PyObject* self) {
    ReleaseHostObject(reinterpret_cast<ProgressCallback*>(self)->sink,
                      reinterpret_cast<ProgressCallback*>(self)->owner);
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

PyTypeObject* GetProgressCallbackType() {
    if (progressCallbackTypeReady) return &progressCallbackType;
    InitStaticType(progressCallbackType, "Progress Callback", sizeof(ProgressCallback));
    progressCallbackType.tp_call = ProgressCallbackCall;
    progressCallbackType.tp_dealloc = ProgressCallbackDealloc;
    return ReadyStaticType(progressCallbackType, progressCallbackTypeReady);
}

PyObject* NewProgressCallback(IProgressCallback* sink) {
    ProgressCallback* object = PyObject_New(ProgressCallback, GetProgressCallbackType());
    if (!object) return nullptr;
    object->sink = sink;
    object->owner = CallingThread();
    foreign::AddRef(sink);
    return reinterpret_cast<PyObject*>(object);
}

}  // namespace quillmere
