#include "host/console_stream.h"

#include <cstdio>
#include <cstring>

#include "errors/static_type.h"

namespace quillmere {

namespace {

PyTypeObject consoleStreamType;
bool consoleStreamTypeReady = false;

// One line buffer for the life of the process: a line longer than it comes
// back in pieces over several calls.
char lineBuffer[4096];

PyObject* ConsoleWrite(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    // Errors of the stream (no console attached) are deliberately ignored.
    std::fwrite(text, 1, std::strlen(text), stdout);
    Py_RETURN_NONE;
}

PyObject* ConsoleFlush(PyObject*, PyObject*) {
    std::fflush(stdout);
    Py_RETURN_NONE;
}

PyObject* ConsoleReadline(PyObject*, PyObject*) {
    // Read byte by byte rather than with fgets, so that a NUL byte in the input
    // does not end the line early.
    size_t length = 0;
    while (length < sizeof lineBuffer - 1) {
        const int c = std::getc(stdin);
        if (c == EOF) break;
        lineBuffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    lineBuffer[length] = '\0';
    // surrogateescape keeps every byte, also those of a character that a piece
    // boundary splits.
    return PyUnicode_DecodeUTF8(lineBuffer, static_cast<Py_ssize_t>(length), "surrogateescape");
}

PyObject* ConsoleIsatty(PyObject*, PyObject*) { Py_RETURN_FALSE; }

PyObject* ConsoleEncoding(PyObject*, void*) { return PyUnicode_FromString("utf-8"); }

PyMethodDef consoleMethods[] = {
    {"write", ConsoleWrite, METH_VARARGS, "Writes to the console."},
    {"flush", ConsoleFlush, METH_NOARGS, "Flushes the console."},
    {"readline", ConsoleReadline, METH_NOARGS, "Reads a line from the console."},
    {"isatty", ConsoleIsatty, METH_NOARGS, "The console is not an interactive terminal stream."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef consoleGetSet[] = {
    {"encoding", ConsoleEncoding, nullptr, "The encoding of the console's text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* GetConsoleStreamType() {
    if (consoleStreamTypeReady) return &consoleStreamType;
    InitStaticType(consoleStreamType, "Windows Console", sizeof(PyObject));
    consoleStreamType.tp_methods = consoleMethods;
    consoleStreamType.tp_getset = consoleGetSet;
    return ReadyStaticType(consoleStreamType, consoleStreamTypeReady);
}

}  // namespace quillmere
