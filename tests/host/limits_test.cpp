// Values too large or too deep for the host: refused with a clear error before
// anything is allocated or cut, whatever the interpreter's limits are set to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "c_host.h"
#include "library.h"
#include "small_stack.h"

using namespace testing_support;

namespace {

// The objects of modules/oversized.py claim lengths of 2^31 and more while
// holding a few bytes, so that no test needs gigabytes.
class Limits : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Exec(OLESTR("import sys; sys.path.insert(0, r'") + Utf16(PYTHON_TEST_MODULES) + OLESTR("')")), S_OK);
        ASSERT_EQ(Exec(OLESTR("import oversized")), S_OK) << TakeErrorDescription();
        ASSERT_EQ(Exec(OLESTR("del sys.path[0]")), S_OK);
    }
};

TEST_F(Limits, AValueLongerThanAHostStringOrArrayCanHoldIsRefusedWhole) {
    // A 32-bit Python's lengths end below 2**31: none of these can be made there.
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit interpreter holds no object this long";
    const std::pair<const OLECHAR*, const char*> cases[] = {
        {OLESTR("oversized.text(2**32)"), "String is too long for a host string."},
        {OLESTR("oversized.text(2**31)"), "String is too long for a host string."},
        {OLESTR("oversized.text(2**32 + 5, '\u0100')"), "String is too long for a host string."},
        {OLESTR("oversized.text(2**31, '\U00010000')"), "String is too long for a host string."},
        {OLESTR("oversized.data(2**32 + 1)"), "String is too long for a host string."},
    };
    for (const auto& [expression, message] : cases) {
        SCOPED_TRACE(Utf8(expression));
        Var result = Var::I4(7);
        EXPECT_EQ(Eval(expression, result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), message);
        EXPECT_EQ(result.vt, VT_I4);
    }
    // Lists become arrays through PyConvert; 2**32 items is one more than a
    // dimension counts.
    for (const OLECHAR* expression : {OLESTR("oversized.items(2**32)"), OLESTR("[0, oversized.items(2**32 + 3)]")}) {
        SCOPED_TRACE(Utf8(expression));
        Var list, result = Var::I4(7);
        ASSERT_EQ(Eval(expression, list), S_OK) << TakeErrorDescription();
        EXPECT_EQ(Quillmere().PyConvert(&list, &result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "List is too long for a host array.");
        EXPECT_EQ(result.vt, VT_I4);
    }
    // Text for the host's progress object is checked the same way.
    c_host::Progress* sink = c_host::NewProgress();
    Var progress;
    progress.vt = VT_UNKNOWN;
    progress.punkVal = c_host::AsUnknown(sink);
    SetGlobal(OLESTR("progress"), progress);
    EXPECT_EQ(Exec(OLESTR("progress(oversized.text(2**32))")), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "RuntimeError: String is too long for a host string.\n  File \"<string>\", line 1, in <module>\n");
    EXPECT_TRUE(sink->reports.empty());
    ASSERT_EQ(Exec(OLESTR("del progress")), S_OK);
}

// A host array's whole size, its descriptor included, is counted in 32 bits: a
// list of more VARIANTs than that holds is refused before the system is asked
// for the array (which would make a block of the wrapped size and overrun it).
TEST_F(Limits, AListLargerThanAHostArrayHoldsIsRefusedBeforeItIsMade) {
    const OleString variant = Utf16(std::to_string(sizeof(VARIANT)));
    // The first count whose VARIANTs alone pass 2**32 bytes, and the last whose
    // VARIANTs alone stay below it but not with the descriptor.
    for (const OleString& count : {OLESTR("(2**32 + ") + variant + OLESTR(" - 1) // ") + variant,
                                  OLESTR("2**32 // ") + variant}) {
        SCOPED_TRACE(Utf8(count));
        Var list, result = Var::I4(7);
        ASSERT_EQ(Eval(OLESTR("oversized.items(") + count + OLESTR(")"), list), S_OK) << TakeErrorDescription();
        EXPECT_EQ(Quillmere().PyConvert(&list, &result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "List is too long for a host array.");
        EXPECT_EQ(result.vt, VT_I4);
    }
}

// Each level of nesting costs stack, so the bound is the library's own and
// stays put when macro code raises the recursion limit.
TEST_F(Limits, NestingIsBoundedWhateverTheRecursionLimit) {
    ASSERT_EQ(Exec(OLESTR("saved_limit = sys.getrecursionlimit(); sys.setrecursionlimit(10**6)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("deep = __import__('functools').reduce(lambda inner, _: [inner], range(100_000), 0)")), S_OK);
    Var deep, result;
    ASSERT_EQ(Eval(OLESTR("deep"), deep), S_OK);
    EXPECT_EQ(Quillmere().PyConvert(&deep, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "List is nested too deeply while converting to safe array.");

    // A host array that holds a reference to itself is as deep as one likes.
    Array array(VT_VARIANT, {{1, 1}});
    SAFEARRAY* self = array.get();
    void* data = nullptr;
    SafeArrayAccessData(self, &data);
    static_cast<VARIANT*>(data)->vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
    static_cast<VARIANT*>(data)->pparray = &self;
    SafeArrayUnaccessData(self);
    VARIANT view = array.View();
    EXPECT_EQ(Quillmere().PyConvert(&view, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Array is nested too deeply while converting to Python list.");
    SafeArrayAccessData(self, &data);
    static_cast<VARIANT*>(data)->vt = VT_EMPTY;
    SafeArrayUnaccessData(self);

    // What fits the bound still converts, both ways.
    ASSERT_EQ(Exec(OLESTR("fits = __import__('functools').reduce(lambda inner, _: [inner], range(128), 0)")), S_OK);
    Var fits, back;
    ASSERT_EQ(Eval(OLESTR("fits"), fits), S_OK);
    ASSERT_EQ(Quillmere().PyConvert(&fits, &result), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Quillmere().PyConvert(&result, &back), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("sys.setrecursionlimit(saved_limit); del deep, fits")), S_OK);
}

// The bound is chosen to fit a host's worker thread: at the deepest nesting
// allowed, both ways, and past it, a call on a 256 KiB stack completes.
TEST_F(Limits, TheDeepestNestingFitsA256KiBThreadStack) {
    ASSERT_EQ(Exec(OLESTR("fits = __import__('functools').reduce(lambda inner, _: [inner], range(128), 0)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("deeper = [fits]")), S_OK);
    Var fits, deeper, array, back, refused;
    ASSERT_EQ(Eval(OLESTR("fits"), fits), S_OK);
    ASSERT_EQ(Eval(OLESTR("deeper"), deeper), S_OK);
    HRESULT there = E_FAIL, andBack = E_FAIL, past = S_OK;
    ASSERT_TRUE(RunWithStack(256 * 1024, [&] {
        there = Quillmere().PyConvert(&fits, &array);
        andBack = Quillmere().PyConvert(&array, &back);
        past = Quillmere().PyConvert(&deeper, &refused);
        TakeErrorDescription();
    }));
    EXPECT_EQ(there, S_OK);
    EXPECT_EQ(andBack, S_OK);
    EXPECT_EQ(past, DISP_E_EXCEPTION);
    ASSERT_EQ(Exec(OLESTR("del fits, deeper")), S_OK);
}

// Real texts of gigabytes, each way in a test of its own so that the two run
// side by side. In: more units than 2^31 / 3, where counting their UTF-8 bytes
// in 32 bits would wrap, arrive whole, as code and as a name.
TEST_F(Limits, HostTextLongerThanAThirdOf2To31UnitsArrivesWhole) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process has no room for these texts";
    // The host string, its UTF-8 text and the str made from that.
    if (!RoomForGigabytes(std::uint64_t{4} << 30)) GTEST_SKIP() << "too little free memory for gigabyte texts";
    constexpr UINT kLength = 715827883 + 64;
    const OleStringView head = OLESTR("long_statement = 1 #");
    BSTR text = SysAllocStringLen(nullptr, kLength);
    ASSERT_NE(text, nullptr);
    struct Free {
        BSTR text;
        ~Free() { SysFreeString(text); }
    } freeing{text};  // on every path
    std::fill(text, text + kLength, OLECHAR('a'));
    std::copy(head.begin(), head.end(), text);
    Var locals = Var::Missing(), globals = Var::Missing();
    EXPECT_EQ(Quillmere().PyExec(text, &locals, &globals, Bstr(OLESTR(""))), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("globals().pop('long_statement', None)")), "1");

    ASSERT_EQ(Exec(OLESTR("holder = type('Holder', (), {})()")), S_OK) << TakeErrorDescription();
    Var holder, value = Var::I4(5);
    ASSERT_EQ(Eval(OLESTR("holder"), holder), S_OK);
    EXPECT_EQ(Quillmere().PySet(&holder, text, &value), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("[(len(name), name[:20], getattr(holder, name)) for name in vars(holder)]")),
              "[(715827947, 'long_statement = 1 #', 5)]");
    ASSERT_EQ(Exec(OLESTR("del holder")), S_OK);
}

// Out: a str of 2^31 - 1 characters, the longest a host string holds, leaves
// whole.
TEST_F(Limits, TheLongestStrAHostStringHoldsLeavesWhole) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process has no room for these texts";
    if (UnderWine()) GTEST_SKIP() << "Wine: its oleaut32 allocates no string of 3 GiB or more";
    // 2 GiB for the str and 4 GiB for the host string.
    if (!RoomForGigabytes(std::uint64_t{7} << 30)) GTEST_SKIP() << "too little free memory for gigabyte texts";
    Var result;
    ASSERT_EQ(Eval(OLESTR("'x' * (2**31 - 1)"), result), S_OK) << TakeErrorDescription();
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(result.bstrVal), 0x7FFFFFFFu);
    EXPECT_EQ(result.bstrVal[0], OLECHAR('x'));
    EXPECT_EQ(result.bstrVal[0x7FFFFFFE], OLECHAR('x'));
    EXPECT_EQ(result.bstrVal[0x7FFFFFFF], OLECHAR('\0'));
}

}  // namespace
