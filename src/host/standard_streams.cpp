#include "host/standard_streams.h"

#include "host/c_stream_buffer.h"

namespace quillmere {

namespace {

struct StandardStream {
    const char* name;
    const char* twin;
    const char* mode;
    // Input keeps every byte it cannot decode; output writes every str,
    // lone surrogates included, as Python writes them in a traceback.
    const char* errors;
};

constexpr StandardStream kStreams[3] = {
    {"stdin", "__stdin__", "r", "surrogateescape"},
    {"stdout", "__stdout__", "w", "backslashreplace"},
    {"stderr", "__stderr__", "w", "backslashreplace"},
};

// io's own text layer over the C stream: universal text handling (decoding
// that never cuts a character, readline(size), iteration, newlines) as
// Python's files have it. Written straight through to the C stream, whose own
// buffering (and the console's choice of none) then holds for Python's
// output and the host's alike. Line feeds are written as they are: on Windows
// the C stream's text mode turns them into the system's line ends.
PyObjectRef NewTextStream(PyObject* textType, int which) {
    const StandardStream& standard = kStreams[which];
    PyObjectRef buffer = NewCStreamBuffer(which);
    PyObjectRef arguments(Check(Py_BuildValue("(O)", buffer.get())));
    PyObjectRef keywords(Check(Py_BuildValue("{s:s,s:s,s:s,s:O,s:O}", "encoding", "utf-8", "errors", standard.errors,
                                             "newline", "\n", "line_buffering", Py_False, "write_through", Py_True)));
    PyObjectRef stream(Check(PyObject_Call(textType, arguments.get(), keywords.get())));
    PyObjectRef mode(Check(PyUnicode_FromString(standard.mode)));
    Check(PyObject_SetAttrString(stream.get(), "mode", mode.get()));
    return stream;
}

}  // namespace

void InstallStandardStreams() {
    PyObjectRef io(Check(PyImport_ImportModule("_io")));
    PyObjectRef textType(Check(PyObject_GetAttrString(io.get(), "TextIOWrapper")));
    // The streams live as long as the process: macro code may replace the sys
    // entries and put them back from the __std*__ twins. The interpreter's own
    // streams, over descriptors 0 to 2 with buffers of their own, go: output
    // left in their buffers would reach the descriptors out of order, or never.
    static PyObject* streams[3] = {};
    for (int which = 0; which < 3; ++which) {
        if (!streams[which]) streams[which] = NewTextStream(textType.get(), which).release();
        Check(PySys_SetObject(kStreams[which].name, streams[which]));
        Check(PySys_SetObject(kStreams[which].twin, streams[which]));
    }
}

}  // namespace quillmere
