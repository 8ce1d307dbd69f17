#include "host/c_stream_buffer.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "errors/exception.h"
#include "host/c_streams.h"

namespace quillmere {

namespace {

// Made once and kept for the interpreter's life.
PyTypeObject* bufferType = nullptr;
PyObject* unsupportedOperation = nullptr;

// The fields of io's base come first; the stream's number follows them, at an
// offset known only once io is imported.
Py_ssize_t whichOffset = 0;

int Which(PyObject* self) { return *reinterpret_cast<int*>(reinterpret_cast<char*>(self) + whichOffset); }
FILE* StreamOf(PyObject* self) { return StandardCStream(Which(self)); }
bool IsInput(PyObject* self) { return Which(self) == 0; }

// A descriptor that is not there (a host that closed it, a program without
// a console) stands for a stream with nothing behind it: output is dropped and
// input ends, as writing to and reading from the null device do. Any other
// failure is the caller's OSError.
bool NothingBehind(int error) { return error == EBADF; }

// -1 for None or a negative size: as much as there is.
int ToSize(PyObject* argument, void* size) {
    Py_ssize_t& out = *static_cast<Py_ssize_t*>(size);
    if (argument == Py_None) {
        out = -1;
        return 1;
    }
    out = PyNumber_AsSsize_t(argument, PyExc_OverflowError);
    return out == -1 && PyErr_Occurred() ? 0 : 1;
}

Py_ssize_t SizeArgument(PyObject* args, const char* format, bool& ok) {
    Py_ssize_t size = -1;
    ok = PyArg_ParseTuple(args, format, ToSize, &size) != 0;
    return size < 0 ? -1 : size;
}

enum class Until { Size, LineEnd, Available };

struct ReadOutcome {
    std::string bytes;
    int error = 0;
};

// Runs with the lock given up: nothing here may throw.
void ReadInto(FILE* stream, Py_ssize_t limit, Until until, ReadOutcome& outcome) noexcept {
    errno = 0;
    try {
        if (until == Until::Size) {
            char chunk[8192];
            while (limit < 0 || static_cast<Py_ssize_t>(outcome.bytes.size()) < limit) {
                size_t want = sizeof chunk;
                if (limit >= 0) want = std::min(want, static_cast<size_t>(limit) - outcome.bytes.size());
                const size_t got = std::fread(chunk, 1, want, stream);
                outcome.bytes.append(chunk, got);
                if (got < want) break;
            }
        } else {
            // Byte by byte rather than fgets, so that a NUL in the input
            // counts as a byte like any other.
            while (limit < 0 || static_cast<Py_ssize_t>(outcome.bytes.size()) < limit) {
                if (until == Until::Available && !outcome.bytes.empty()) {
                    // What one read of the descriptor brought in, without
                    // waiting for more; where the runtime does not say, up to
                    // the line's end.
                    const long held = BufferedInput(stream);
                    if (held == 0 || (held < 0 && outcome.bytes.back() == '\n')) break;
                }
                const int c = std::getc(stream);
                if (c == EOF) break;
                outcome.bytes.push_back(static_cast<char>(c));
                if (until == Until::LineEnd && c == '\n') break;
            }
        }
        if (std::ferror(stream)) outcome.error = errno ? errno : EIO;
    } catch (...) {
        outcome.error = ENOMEM;
    }
    // An end of input is not kept either: a terminal's user may type on after
    // Ctrl-D, and a console bound later brings new input.
    std::clearerr(stream);
}

// Reads with the interpreter lock given up, as Python's own files do, so
// that other threads run while the stream waits for input.
PyObject* Read(PyObject* self, Py_ssize_t limit, Until until) {
    if (!IsInput(self)) {
        PyErr_SetString(unsupportedOperation, "not readable");
        return nullptr;
    }
    FILE* stream = StreamOf(self);
    for (;;) {
        ReadOutcome outcome;
        Py_BEGIN_ALLOW_THREADS;
        ReadInto(stream, limit, until, outcome);
        Py_END_ALLOW_THREADS;
        // What was read before a failure is given; the failure shows at the
        // next read, if it lasts.
        if (!outcome.error || !outcome.bytes.empty() || NothingBehind(outcome.error))
            return PyBytes_FromStringAndSize(outcome.bytes.data(), static_cast<Py_ssize_t>(outcome.bytes.size()));
        if (outcome.error == ENOMEM) return PyErr_NoMemory();
        if (outcome.error != EINTR) {
            errno = outcome.error;
            return PyErr_SetFromErrno(PyExc_OSError);
        }
        // Interrupted by a signal: its Python handler runs, and may end the read.
        if (PyErr_CheckSignals() < 0) return nullptr;
    }
}

PyObject* BufferRead(PyObject* self, PyObject* args) {
    bool ok = false;
    const Py_ssize_t size = SizeArgument(args, "|O&:read", ok);
    return ok ? Read(self, size, Until::Size) : nullptr;
}

PyObject* BufferRead1(PyObject* self, PyObject* args) {
    bool ok = false;
    const Py_ssize_t size = SizeArgument(args, "|O&:read1", ok);
    return ok ? Read(self, size, Until::Available) : nullptr;
}

PyObject* BufferReadline(PyObject* self, PyObject* args) {
    bool ok = false;
    const Py_ssize_t size = SizeArgument(args, "|O&:readline", ok);
    return ok ? Read(self, size, Until::LineEnd) : nullptr;
}

// Both give up the interpreter lock while the C library writes.
PyObject* BufferWrite(PyObject* self, PyObject* args) {
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:write", &data)) return nullptr;
    if (IsInput(self)) {
        PyBuffer_Release(&data);
        PyErr_SetString(unsupportedOperation, "not writable");
        return nullptr;
    }
    FILE* stream = StreamOf(self);
    int error = 0;
    Py_BEGIN_ALLOW_THREADS;
    errno = 0;
    const size_t written = std::fwrite(data.buf, 1, static_cast<size_t>(data.len), stream);
    if (written < static_cast<size_t>(data.len)) {
        error = errno ? errno : EIO;
        std::clearerr(stream);
    }
    Py_END_ALLOW_THREADS;
    const Py_ssize_t length = data.len;
    PyBuffer_Release(&data);
    if (error && !NothingBehind(error)) {
        errno = error;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    return PyLong_FromSsize_t(length);
}

PyObject* BufferFlush(PyObject* self, PyObject*) {
    // Flushing an input stream would throw away what it read ahead.
    if (IsInput(self)) Py_RETURN_NONE;
    FILE* stream = StreamOf(self);
    int error = 0;
    Py_BEGIN_ALLOW_THREADS;
    errno = 0;
    if (std::fflush(stream) != 0) {
        error = errno ? errno : EIO;
        std::clearerr(stream);
    }
    Py_END_ALLOW_THREADS;
    if (error && !NothingBehind(error)) {
        errno = error;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    Py_RETURN_NONE;
}

// The process's streams belong to the host, and library code closes standard
// streams as a matter of course (a multiprocessing child closes stdin):
// closing flushes, and the stream stays open and usable.
PyObject* BufferClose(PyObject* self, PyObject* args) { return BufferFlush(self, args); }

PyObject* BufferFileno(PyObject* self, PyObject*) {
    const int descriptor = StreamDescriptor(StreamOf(self));
    if (descriptor < 0) {
        PyErr_SetString(unsupportedOperation, "the stream has no file descriptor");
        return nullptr;
    }
    return PyLong_FromLong(descriptor);
}

PyObject* BufferIsatty(PyObject* self, PyObject*) {
    return PyBool_FromLong(IsTerminal(StreamDescriptor(StreamOf(self))));
}

PyObject* BufferReadable(PyObject* self, PyObject*) { return PyBool_FromLong(IsInput(self)); }
PyObject* BufferWritable(PyObject* self, PyObject*) { return PyBool_FromLong(!IsInput(self)); }
PyObject* BufferSeekable(PyObject*, PyObject*) { Py_RETURN_FALSE; }

PyObject* BufferClosed(PyObject*, void*) { Py_RETURN_FALSE; }

PyObject* BufferName(PyObject* self, void*) {
    static const char* const names[] = {"<stdin>", "<stdout>", "<stderr>"};
    return PyUnicode_FromString(names[Which(self)]);
}

PyObject* BufferMode(PyObject* self, void*) { return PyUnicode_FromString(IsInput(self) ? "rb" : "wb"); }

PyMethodDef bufferMethods[] = {
    {"read", BufferRead, METH_VARARGS, "Reads up to size bytes, or to the end of input."},
    {"read1", BufferRead1, METH_VARARGS, "Reads up to size bytes, waiting only for the first."},
    {"readline", BufferReadline, METH_VARARGS, "Reads up to and including a line feed, at most size bytes."},
    {"write", BufferWrite, METH_VARARGS, "Writes the bytes and returns their number."},
    {"flush", BufferFlush, METH_NOARGS, "Flushes the C stream."},
    {"close", BufferClose, METH_NOARGS, "Flushes; the process's stream stays open."},
    {"fileno", BufferFileno, METH_NOARGS, "The C stream's file descriptor."},
    {"isatty", BufferIsatty, METH_NOARGS, "Whether the C stream is a terminal."},
    {"readable", BufferReadable, METH_NOARGS, nullptr},
    {"writable", BufferWritable, METH_NOARGS, nullptr},
    {"seekable", BufferSeekable, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef bufferGetSet[] = {
    {"closed", BufferClosed, nullptr, nullptr, nullptr},
    {"name", BufferName, nullptr, nullptr, nullptr},
    {"mode", BufferMode, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot bufferSlots[] = {
    {Py_tp_doc, const_cast<char*>("The bytes of one of the process's C standard streams.")},
    {Py_tp_methods, bufferMethods},
    {Py_tp_getset, bufferGetSet},
    {0, nullptr},
};

// A heap type, as a type deriving from io's must be where io's own are heap
// types. The base's deallocation is inherited; where the base is a static
// type it does not give back the reference each instance holds to its heap
// type, which then stays: the type is kept for the interpreter's life anyway.
PyTypeObject* MakeBufferType(PyObject* base, Py_ssize_t basicSize) {
    PyType_Spec layout{};
    layout.name = "quillmere.CStreamBuffer";
    layout.basicsize = static_cast<int>(basicSize);
    layout.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;
    layout.slots = bufferSlots;
    return reinterpret_cast<PyTypeObject*>(Check(PyType_FromSpecWithBases(&layout, base)));
}

PyTypeObject* GetBufferType() {
    if (bufferType) return bufferType;
    PyObjectRef io(Check(PyImport_ImportModule("_io")));
    PyObjectRef base(Check(PyObject_GetAttrString(io.get(), "_BufferedIOBase")));
    if (!PyType_Check(base.get())) throw Exception("io has no buffered stream type.");
    if (!unsupportedOperation) unsupportedOperation = Check(PyObject_GetAttrString(io.get(), "UnsupportedOperation"));
    const Py_ssize_t offset = reinterpret_cast<PyTypeObject*>(base.get())->tp_basicsize;
    PyObjectRef type(reinterpret_cast<PyObject*>(
        MakeBufferType(base.get(), offset + static_cast<Py_ssize_t>(sizeof(int)))));
    // isinstance(sys.stdout.buffer, io.BufferedIOBase) holds, as for Python's own.
    PyObjectRef abstractIo(Check(PyImport_ImportModule("io")));
    PyObjectRef abstractBase(Check(PyObject_GetAttrString(abstractIo.get(), "BufferedIOBase")));
    PyObjectRef registered(Check(PyObject_CallMethod(abstractBase.get(), "register", "O", type.get())));
    whichOffset = offset;
    bufferType = reinterpret_cast<PyTypeObject*>(type.release());
    return bufferType;
}

}  // namespace

PyObjectRef NewCStreamBuffer(int which) {
    PyTypeObject* type = GetBufferType();
    PyObjectRef buffer(Check(type->tp_alloc(type, 0)));
    *reinterpret_cast<int*>(reinterpret_cast<char*>(buffer.get()) + whichOffset) = which;
    return buffer;
}

}  // namespace quillmere
