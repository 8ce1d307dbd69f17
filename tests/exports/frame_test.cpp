// The export frame: omitted arguments, error reporting, and what becomes of
// failures that are not the library's own exceptions.
#include "exports/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "automation.h"
#include "convert/python_to_variant.h"
#include "host/startup.h"

using namespace quillmere;
using testing_support::TakeErrorDescription;
using testing_support::Var;

namespace {

// Covers the layer between exports and host: IsMissingArgument recognises an omitted argument,
// RunExport turns a C++ exception into a status and an error description, and StoreResult puts a
// Python value into the host's variable. The description travels apart from the status, so tests
// fetch it with TakeErrorDescription after the failing call. The last test goes through PyEval
// itself, with a start-up failure recorded and then withdrawn.
TEST(Frame, OnlyParamNotFoundMarksAnOmission) {
    Var missing = Var::Missing();
    EXPECT_TRUE(IsMissingArgument(&missing));
    Var otherError;
    otherError.vt = VT_ERROR;
    otherError.scode = E_FAIL;
    EXPECT_FALSE(IsMissingArgument(&otherError));
    // The right number under the wrong tag: a plain long that happens to equal the code is a real
    // argument.
    Var codeWithoutError = Var::I4(DISP_E_PARAMNOTFOUND);
    EXPECT_FALSE(IsMissingArgument(&codeWithoutError));
}

TEST(Frame, FailuresBecomeTheHostsErrorObject) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string description;
    };
    // The length 6 counts bytes: a, NUL and b take one each and the euro sign three. The NUL comes
    // out as the four visible characters \x00, and the text after it is kept.
    const Case cases[] = {
        {"library exception", [] { throw Exception("Fixed text."); }, "Fixed text."},
        {"nul shown, nothing cut", [] { throw Exception(std::string("a\0b€", 6)); }, "a\\x00b€"},
        {"com error", [] { throw _com_error(E_POINTER); }, "Invalid pointer"},
        {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory."},
        {"anything else", [] { throw std::runtime_error("x"); }, "Unexpected failure inside Quillmere."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunExport(c.body), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), c.description);
    }
    EXPECT_EQ(RunExport([] {}), S_OK);
}

// Numbers are written into the host's variable in place when what it holds
// needs no clearing: every value, whatever the variable held, must come out as
// the conversion makes it into a fresh variable.
TEST(Frame, StoredResultIsTheConversionWhateverTheVariableHeld) {
    PyObjectRef globals(PyDict_New());
    // The fresh namespace needs the builtins, where int, float and the class statements find their
    // names.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyObjectRef defined(PyRun_String("class Int(int): pass\nclass Flt(float): pass\n", Py_file_input, globals.get(),
                                     globals.get()));
    ASSERT_TRUE(defined);
    // The integers sit on both sides of the LONG range: 2**31 - 1 is 2147483647, the largest that
    // fits, and 2**31 is the first that does not. Int and Flt are subclasses, which an exact type
    // check would not match.
    const char* values[] = {"3.5",    "-0.0", "float('inf')", "7",      "0",     "2**31 - 1", "-2**31", "2**31",
                            "-2**31 - 1", "2**70", "True",     "Int(3)", "Flt(2.5)", "None",   "'text'"};
    // Functions rather than values, because every pass needs a fresh variable. The last one owns a
    // BSTR, so it stands for contents that do need clearing.
    const std::function<Var()> held[] = {
        [] { return Var(); },
        [] { return Var::I4(-1); },
        [] {
            Var v;
            v.vt = VT_R8;
            v.dblVal = 9.5;
            return v;
        },
        [] {
            Var v;
            v.vt = VT_NULL;
            return v;
        },
        [] { return Var::Text(OLESTR("held")); },
    };
    for (const char* expression : values) {
        PyObjectRef value(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
        ASSERT_TRUE(value) << expression;
        Var expected;
        PythonToVariant(value.get(), &expected, false);
        // 15 values into 5 variables make 75 combinations, each compared with the conversion into
        // an empty variable.
        for (size_t i = 0; i < std::size(held); ++i) {
            SCOPED_TRACE(std::string(expression) + " into variable " + std::to_string(i));
            Var result = held[i]();
            StoreResult(value.get(), &result);
            ASSERT_EQ(result.vt, expected.vt);
            switch (expected.vt) {
                case VT_R8:  // bit for bit: -0.0 too
                    EXPECT_EQ(std::memcmp(&result.dblVal, &expected.dblVal, sizeof(double)), 0);
                    break;
                case VT_I4:
                    EXPECT_EQ(result.lVal, expected.lVal);
                    break;
                case VT_BOOL:
                    EXPECT_EQ(result.boolVal, expected.boolVal);
                    break;
                case VT_BSTR:
                    EXPECT_EQ(result.AsText(), expected.AsText());
                    break;
                case VT_DECIMAL:
                    EXPECT_EQ(std::memcmp(&result.decVal, &expected.decVal, sizeof(DECIMAL)), 0);
                    break;
                default:
                    EXPECT_TRUE(expected.vt == VT_EMPTY || expected.vt == VT_UNKNOWN) << expected.vt;
            }
            // A DECIMAL overlays the whole variant and keeps its scale, sign and high 32 bits
            // where these words lie. For the other types they must be zero, with nothing left from
            // the earlier contents.
            if (expected.vt != VT_DECIMAL) {
                EXPECT_EQ(result.wReserved1, 0);
                EXPECT_EQ(result.wReserved2, 0);
                EXPECT_EQ(result.wReserved3, 0);
            }
        }
    }
}

TEST(Frame, InterpreterThatCouldNotStartFailsEveryExport) {
    RecordStartupFailure("The Python interpreter could not start: no encodings module");
    Var missing = Var::Missing(), result;
    const HRESULT hr = PyEval(testing_support::Bstr(u"1"), &missing, &missing, nullptr, &result);
    const std::string description = TakeErrorDescription();
    // Withdrawn before the checks, since the record outlasts this call and the last line needs
    // PyEval to work again.
    RecordStartupFailure("");
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(description, "The Python interpreter could not start: no encodings module");
    // The failed call left the caller's result as it was.
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(PyEval(testing_support::Bstr(u"1"), &missing, &missing, nullptr, &result), S_OK);
}

}  // namespace
