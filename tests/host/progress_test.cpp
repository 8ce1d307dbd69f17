// A host progress object in Python: the host's side of IProgressCallback.
#include <gtest/gtest.h>

#include <vector>

#include "c_host.h"
#include "library.h"

using namespace testing_support;

namespace {

// The host's progress object, written as a C host writes one.
class Progress : public testing::TestWithParam<VARTYPE> {
protected:
    // Each test starts with two references to the sink: the fixture's own, which NewProgress hands
    // out, and the one the Python global takes.
    void SetUp() override {
        Var value;
        value.vt = GetParam();
        // For VT_DISPATCH too the pointer goes in through punkVal, as the members of the VARIANT
        // union share their storage.
        value.punkVal = c_host::AsUnknown(&sink_);
        SetGlobal(OLESTR("progress"), value);
        value.vt = VT_EMPTY;  // borrowed: the host keeps its own reference
        EXPECT_EQ(sink_.references, 2u);
    }
    void TearDown() override {
        // Deleting the global must bring the count back to 1, so a test that leaves a second
        // Python name bound to the object fails here. The balance is compared before the fixture's
        // own Release, which has no AddRef to match it.
        ASSERT_EQ(Exec(OLESTR("del progress")), S_OK);
        EXPECT_EQ(sink_.references, 1u);
        EXPECT_EQ(sink_.addRefs, sink_.releases);
        foreign::Release(c_host::AsUnknown(&sink_));
    }
    c_host::Progress& sink_ = *c_host::NewProgress();
};

TEST_P(Progress, EachCallReachesTheHostOnce) {
    ASSERT_EQ(Exec(OLESTR("result = progress('half way')")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("result")), "None");
    ASSERT_EQ(Exec(OLESTR("progress('with keyword', ignored=1)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("progress('a\\x00b é')")), S_OK);
    // The third text holds a NUL, so its length is given: a, NUL, b, space and é make 5. Without
    // it the text would end after "a".
    const std::vector<OleString> expected = {OLESTR("half way"), OLESTR("with keyword"), OleString(OLESTR("a\0b é"), 5)};
    EXPECT_EQ(sink_.reports, expected);
    EXPECT_EQ(EvalText(OLESTR("callable(progress)")), "True");
}

TEST_P(Progress, ArgumentErrorsNeverReachTheHost) {
    const std::pair<const OLECHAR*, const char*> cases[] = {
        {OLESTR("progress()"), "Expected 1 argument."},
        {OLESTR("progress('a', 'b')"), "Expected 1 argument."},
        {OLESTR("progress(5)"), "Expected string argument."},
        {OLESTR("progress(b'bytes')"), "Expected string argument."},
    };
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(Utf8(call));
        Var result;
        EXPECT_EQ(Eval(call, result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "RuntimeError: " + std::string(message) + "\n  File \"<string>\", line 1, in <module>\n");
    }
    EXPECT_TRUE(sink_.reports.empty());
    // Python code cannot make an instance from the type either.
    Var result;
    EXPECT_EQ(Eval(OLESTR("type(progress)()"), result), DISP_E_EXCEPTION);
    EXPECT_NE(TakeErrorDescription().find("cannot create 'Progress Callback' instances"), std::string::npos);
}

TEST_P(Progress, HostFailureAndReplacedText) {
    sink_.answer = E_FAIL;
    Var result;
    EXPECT_EQ(Eval(OLESTR("progress('x')"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "RuntimeError: COM error.\n  File \"<string>\", line 1, in <module>\n");
    // S_FALSE is a success code, so the call raises nothing even though the sink also replaces the
    // text. The count of 2 below includes the call that failed with E_FAIL.
    sink_.answer = S_FALSE;
    sink_.replace = true;
    EXPECT_EQ(Eval(OLESTR("progress('y')"), result), S_OK);
    EXPECT_EQ(sink_.reports.size(), 2u);
}

TEST_P(Progress, GoesBackToTheHostAsAPythonObject) {
    Var back;
    ASSERT_EQ(Eval(OLESTR("progress"), back), S_OK);
    ASSERT_EQ(back.vt, VT_UNKNOWN);
    // What comes back is a wrapper around the Python object, not the sink's own pointer.
    EXPECT_NE(back.punkVal, c_host::AsUnknown(&sink_));
    EXPECT_EQ(EvalText(OLESTR("type(progress).__name__")), "Progress Callback");
}

// Every test runs once for each VARTYPE, with the suffix Unknown or Dispatch in its name.
INSTANTIATE_TEST_SUITE_P(PassedAs, Progress, testing::Values(VT_UNKNOWN, VT_DISPATCH),
                         [](const testing::TestParamInfo<VARTYPE>& info) {
                             return info.param == VT_UNKNOWN ? std::string("Unknown") : std::string("Dispatch");
                         });

}  // namespace
