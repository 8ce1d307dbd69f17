// The text of the library's exceptions: Python errors with their tracebacks and
// every fallback, and COM errors.
#include "errors/exception.h"

#include <gtest/gtest.h>

#include "errors/pyref.h"

using namespace quillmere;

namespace {

// Runs `source` in a fresh namespace; it must fail, leaving its error pending.
void FailWith(const char* source) {
    PyObjectRef globals(PyDict_New());
    PyObjectRef result(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
    ASSERT_FALSE(result);
    ASSERT_TRUE(PyErr_Occurred());
}

std::string MessageOfPending() {
    std::string message = PythonException().message;
    EXPECT_FALSE(PyErr_Occurred());
    return message;
}

TEST(PythonException, TextOfThePendingError) {
    EXPECT_EQ(MessageOfPending(), "Unidentified Python error");

    // Set from C outside running code: no traceback, so the class and the
    // value's text alone, as Python's last traceback line has them.
    PyErr_SetString(PyExc_AttributeError, "no such attribute");
    EXPECT_EQ(MessageOfPending(), "AttributeError: no such attribute");

    // A type without a value is named by its class.
    PyErr_SetNone(PyExc_ValueError);
    EXPECT_EQ(MessageOfPending(), "ValueError");

    // Raised by running code: the class and value, a line feed, the traceback's lines.
    FailWith("def inner():\n    raise KeyError('k')\ninner()\n");
    EXPECT_EQ(MessageOfPending(),
              "KeyError: 'k'\n  File \"<string>\", line 3, in <module>\n  File \"<string>\", line 2, in inner\n");

    // A syntax error reads as Python shows it, not as the raw tuple.
    FailWith("x = = 1");
    EXPECT_EQ(MessageOfPending(), "SyntaxError: invalid syntax (<string>, line 1)");

    // A class outside builtins and __main__ is named with its module.
    FailWith("import json\njson.loads('')\n");
    const std::string json = MessageOfPending();
    EXPECT_EQ(json.substr(0, json.find('\n')), "json.decoder.JSONDecodeError: Expecting value: line 1 column 1 (char 0)");
}

TEST(PythonException, ValueWhoseStrFails) {
    FailWith("class Odd(Exception):\n    def __str__(self):\n        raise RuntimeError('str failed')\nraise Odd()\n");
    const std::string message = MessageOfPending();
    EXPECT_EQ(message.rfind("Odd: <exception str() failed>\n  File", 0), 0u) << message;
}

TEST(PythonException, TracebackWithoutValueStartsWithTheClassName) {
    FailWith("1/0");
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Py_XDECREF(value);
    PyErr_Restore(type, nullptr, traceback);
    EXPECT_EQ(MessageOfPending(), "ZeroDivisionError\n  File \"<string>\", line 1, in <module>\n");
}

// Makes traceback.format_tb, the function the library keeps, run other code,
// and puts its own back afterwards.
class TracebackFallbacks : public testing::Test {
protected:
    void SetUp() override {
        PyObjectRef module(PyImport_ImportModule("traceback"));
        ASSERT_TRUE(module);
        formatTb_ = PyObjectRef(PyObject_GetAttrString(module.get(), "format_tb"));
        code_ = PyObjectRef(PyObject_GetAttrString(formatTb_.get(), "__code__"));
        ASSERT_TRUE(code_);
    }
    void TearDown() override { PyObject_SetAttrString(formatTb_.get(), "__code__", code_.get()); }

    void Replace(const char* lambda) {
        PyObjectRef globals(PyDict_New());
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
        PyObjectRef replacement(PyRun_String(lambda, Py_eval_input, globals.get(), globals.get()));
        ASSERT_TRUE(replacement);
        PyObjectRef code(PyObject_GetAttrString(replacement.get(), "__code__"));
        ASSERT_EQ(PyObject_SetAttrString(formatTb_.get(), "__code__", code.get()), 0);
    }

    // The exception raised while formatting: of class Exception, not PythonException.
    std::string FormattingFailure() {
        FailWith("1/0");
        try {
            PythonException failure;
            ADD_FAILURE() << "no failure: " << failure.message;
        } catch (const PythonException&) {
            ADD_FAILURE() << "raised as PythonException";
        } catch (const Exception& failure) {
            EXPECT_FALSE(PyErr_Occurred());
            return failure.message;
        }
        return "";
    }

    PyObjectRef formatTb_, code_;
};

TEST_F(TracebackFallbacks, EachFailureIsNamedAfterTheExceptionsOwnText) {
    struct Case {
        const char* replacement;
        const char* message;
    };
    const Case cases[] = {
        {"lambda tb, limit=None: 1 / 0", "Call to 'traceback.format_tb' failed"},
        {"lambda tb, limit=None: ('a',)", "Call to 'traceback.format_tb' failed"},
        {"lambda tb, limit=None: [5]", "Line 0 of formatted traceback is missing or is not a string"},
        {"lambda tb, limit=None: ['ok\\n', b'x']", "Line 1 of formatted traceback is missing or is not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replacement);
        Replace(c.replacement);
        EXPECT_EQ(FormattingFailure(), "ZeroDivisionError: division by zero\n" + std::string(c.message) + "\n  while formatting python error");
    }
}

TEST_F(TracebackFallbacks, EmptyTracebackGivesTheValueAlone) {
    Replace("lambda tb, limit=None: []");
    FailWith("1/0");
    EXPECT_EQ(MessageOfPending(), "ZeroDivisionError: division by zero");
}

TEST(Exception, MessageIsAssembledPieceByPiece) {
    Exception failure;
    failure << "Line " << -12 << " and " << 3u;
    failure.Context("while testing");
    EXPECT_EQ(failure.message, "Line -12 and 3\n  while testing");
}

TEST(ComException, MessageIsTheSystemTextOfTheCode) {
    struct Case {
        HRESULT hr;
        const char* message;
    };
    const Case cases[] = {
        {E_FAIL, "Unspecified error"},
        {DISP_E_MEMBERNOTFOUND, "Member not found."},
        {MakeStatus(0x80040201), "IDispatch error #1"},
        {MakeStatus(0x80040200), "Unknown error 0x80040200"},
    };
    for (const Case& c : cases) {
        const ComException failure(c.hr);
        EXPECT_EQ(failure.message, c.message);
        const ComException copy = failure;
        EXPECT_EQ(copy.error.Error(), c.hr);
        EXPECT_EQ(copy.message, c.message);
    }
}

}  // namespace
