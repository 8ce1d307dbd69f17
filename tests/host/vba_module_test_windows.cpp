// Quillmere.bas's calls, made from C++ as the module makes them: its wrappers'
// raw calls (strings as StrPtr of VBA strings, an omitted Variant as VBA's
// missing mark, an omitted String as a null pointer), and on a failure the
// reading of the thread's error object through oleaut32 alone: GetErrorInfo,
// DispCallFunc on IErrorInfo::GetDescription, SysReAllocString into a VBA
// string, SysFreeString, DispCallFunc on Release. Windows only: the module's
// calls are to the system's oleaut32.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "library.h"

using namespace testing_support;
using testing::StartsWith;

namespace {

constexpr LONG kPtrSize = sizeof(void*);
constexpr ULONG_PTR kRelease = 2, kGetDescription = 5;

// What the module's ErrorDescription does after a failed call; the status
// only names the failure when there is no error object.
std::string ErrorDescription(HRESULT status) {
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "Quillmere call failed (HRESULT &H%lX)", static_cast<unsigned long>(status));
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return fallback;
    BSTR text = nullptr;
    // argument = VarPtr(text): a pointer-sized integer, VT_I8 or VT_I4.
    VARIANT argument;
    VariantInit(&argument);
    if constexpr (kPtrSize == 8) {
        argument.vt = VT_I8;
        argument.llVal = reinterpret_cast<LONGLONG>(&text);
    } else {
        argument.vt = VT_I4;
        argument.lVal = static_cast<LONG>(reinterpret_cast<INT_PTR>(&text));
    }
    VARTYPE argumentType = argument.vt;
    VARIANTARG* argumentAddress = &argument;
    VARIANT result;
    VariantInit(&result);
    std::string description = fallback;
    if (DispCallFunc(info, kGetDescription * kPtrSize, CC_STDCALL, VT_I4, 1, &argumentType, &argumentAddress,
                     &result) == S_OK) {
        if (result.lVal == 0 && text) {
            BSTR vbaString = nullptr;  // a VBA String starts as a null BSTR
            EXPECT_TRUE(SysReAllocString(&vbaString, text));
            description = Utf8(OleStringView(vbaString, SysStringLen(vbaString)));
            SysFreeString(vbaString);
        }
    }
    if (text) SysFreeString(text);
    VariantInit(&result);
    EXPECT_EQ(DispCallFunc(info, kRelease * kPtrSize, CC_STDCALL, VT_I4, 0, &argumentType, &argumentAddress, &result),
              S_OK);
    EXPECT_EQ(result.lVal, 0) << "the module's reference was the last one";
    return description;
}

TEST(VbaModule, AFailureRaisesPythonsDescriptionAndTakesTheErrorObject) {
    Var missing = Var::Missing(), result = Var::I4(7);
    Bstr expression(OLESTR("{}['k']"));
    const HRESULT status = Quillmere().PyEval(expression, &missing, &missing, nullptr, &result);
    ASSERT_EQ(status, DISP_E_EXCEPTION);
    EXPECT_THAT(ErrorDescription(status), StartsWith("KeyError: 'k'\n  File \"<string>\", line 1, in <module>\n"));
    // Taken: the next failure without an error object reads the fallback.
    EXPECT_EQ(ErrorDescription(E_FAIL), "Quillmere call failed (HRESULT &H80004005)");
}

TEST(VbaModule, WrappersPassWhatVbaPasses) {
    Var missing = Var::Missing(), result;
    // PyEval("6 * 7"): the Path left out is vbNullString, StrPtr 0.
    ASSERT_EQ(Quillmere().PyEval(Bstr(OLESTR("6 * 7")), &missing, &missing, nullptr, &result), S_OK);
    EXPECT_EQ(result.lVal, 42);
    // PyModule("math"): Reload False by reference.
    VARIANT_BOOL reload = VARIANT_FALSE;
    Var math;
    ASSERT_EQ(Quillmere().PyModule(Bstr(OLESTR("math")), &reload, nullptr, &math), S_OK);
    EXPECT_EQ(math.vt, VT_UNKNOWN);  // IsObject: the wrapper Sets it
    // PyTuple(Array(1, "two")): VBA's Array is 0-based.
    SAFEARRAYBOUND bound{2, 0};
    Array values(VT_VARIANT, {bound});
    Var one = Var::I4(1), two = Var::Text(OLESTR("two"));
    values.Put({0}, one);
    values.Put({1}, two);
    Var tuple, length;
    ASSERT_EQ(Quillmere().PyTuple(values.address(), &tuple), S_OK);
    Array wrapped = VariantArray({&tuple});
    Var args;
    ASSERT_EQ(Quillmere().PyTuple(wrapped.address(), &args), S_OK);
    ASSERT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("len")), &args, &missing, &length), S_OK);
    EXPECT_EQ(length.lVal, 2);
    // PyShowConsole False: a Long 0 by reference.
    LONG show = 0;
    EXPECT_EQ(Quillmere().PyShowConsole(&show), S_OK);
}

}  // namespace
