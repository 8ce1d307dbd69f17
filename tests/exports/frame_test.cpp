// The export frame: omitted arguments, error reporting, and what becomes of
// failures that are not the library's own exceptions.
#include "exports/frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "automation.h"
#include "host/startup.h"

using namespace quillmere;
using testing_support::TakeErrorDescription;
using testing_support::Var;

namespace {

TEST(Frame, OnlyParamNotFoundMarksAnOmission) {
    Var missing = Var::Missing();
    EXPECT_TRUE(IsMissingArgument(&missing));
    Var otherError;
    otherError.vt = VT_ERROR;
    otherError.scode = E_FAIL;
    EXPECT_FALSE(IsMissingArgument(&otherError));
    Var codeWithoutError = Var::I4(DISP_E_PARAMNOTFOUND);
    EXPECT_FALSE(IsMissingArgument(&codeWithoutError));
}

TEST(Frame, FailuresBecomeTheHostsErrorObject) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string description;
    };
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

TEST(Frame, InterpreterThatCouldNotStartFailsEveryExport) {
    RecordStartupFailure("The Python interpreter could not start: no encodings module");
    Var missing = Var::Missing(), result;
    const HRESULT hr = PyEval(testing_support::Bstr(u"1"), &missing, &missing, nullptr, &result);
    const std::string description = TakeErrorDescription();
    RecordStartupFailure("");
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(description, "The Python interpreter could not start: no encodings module");
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(PyEval(testing_support::Bstr(u"1"), &missing, &missing, nullptr, &result), S_OK);
}

}  // namespace
