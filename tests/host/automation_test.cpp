// Host automation objects used from Python code, through the exports: every
// access one Invoke with exactly the arguments, order and flags of the access.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "c_host.h"
#include "library.h"
#include "platform/automation.h"
#include "recorded_call.h"

using namespace testing_support;
using automation::CallLog;
using automation::DispatchObject;
using automation::Interface;
using automation::InvokeCall;

namespace {

// These numbers come back as the first figure of the strings OneCall returns; the default member
// shows there as 0, the value of DISPID_VALUE. kAny is declared to the type information but SetUp
// gives it no handler, so a test that reads sheet.Any must install one with On first.
constexpr DISPID kName = 1, kCells = 2, kClear = 3, kAdd = 4, kBroken = 5, kChild = 6, kAny = 7;

GUID UniqueIid() {
    // Incremented before use, so the first identifier starts with 0x52000001 and every later call
    // in this process gives another. Each test's interface thus has its own identity, although all
    // of them have the same name and members.
    static std::uint32_t next = 0x52000000;
    return GUID{++next, 0x4321, 0x8765, {8, 7, 6, 5, 4, 3, 2, 1}};
}

// The host object is the automation kit's own, or (the parameter) one written
// as a C host writes it, handing every call on to the kit's.
class Automation : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const Interface sheet{UniqueIid(),
                              OLESTR("Sheet"),
                              {
                                  {OLESTR("Name"), kName, INVOKE_PROPERTYGET},
                                  {OLESTR("Name"), kName, INVOKE_PROPERTYPUT, 1},
                                  {OLESTR("Cells"), kCells, INVOKE_PROPERTYGET, 2, 1},
                                  {OLESTR("Cells"), kCells, INVOKE_PROPERTYPUT, 3, 1},
                                  {OLESTR("Value"), DISPID_VALUE, INVOKE_PROPERTYGET, 1},
                                  {OLESTR("Value"), DISPID_VALUE, INVOKE_PROPERTYPUT, 2},
                                  {OLESTR("Clear"), kClear, INVOKE_FUNC},
                                  {OLESTR("Add"), kAdd, INVOKE_FUNC, 2},
                                  {OLESTR("Broken"), kBroken, INVOKE_PROPERTYGET},
                                  {OLESTR("Child"), kChild, INVOKE_PROPERTYGET},
                                  {OLESTR("Any"), kAny, INVOKE_PROPERTYGET},
                              }};
        // Answers with the number of arguments received, so a result of 2 in these tests means
        // that two arguments arrived, not that a cell holds 2.
        auto answer = [](const InvokeCall& call) { return call.ReturnLong(static_cast<LONG>(call.ArgCount())); };
        sheet_ = DispatchObject::Create(
            automation::MakeTypeInfo(OLESTR("Demo"), sheet),
            {
                {kName, DISPATCH_PROPERTYGET, [](const InvokeCall& call) { return call.ReturnText(OLESTR("Sheet1")); }},
                {kName | 0, DISPATCH_PROPERTYPUT, [](const InvokeCall&) { return S_OK; }},
                {kCells, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, answer},
                {DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, answer},
                {kClear, DISPATCH_METHOD, [](const InvokeCall&) { return S_OK; }},
                {kAdd, DISPATCH_METHOD, answer},
                {kBroken, DISPATCH_PROPERTYGET,
                 [](const InvokeCall& call) { return call.Raise(OLESTR("The sheet's own words.")); }},
                {kChild, DISPATCH_PROPERTYGET,
                 [this](const InvokeCall& call) { return call.ReturnObject(sheet_.get()); }},
            });
        // The log hangs on the kit's object, which a C-style object hands its calls on to, so both
        // variants record the same calls and share one set of expected strings.
        log_ = std::make_shared<CallLog>();
        sheet_->AttachLog(log_);
        Var value;
        value.vt = VT_DISPATCH;
        if (GetParam()) {
            cStyle_ = c_host::NewDispatch(sheet_.get());
            value.pdispVal = c_host::AsDispatch(cStyle_);
        } else {
            value.pdispVal = sheet_.get();
        }
        // The pointer was copied into the VARIANT without being counted. This takes the reference
        // that the Var gives up when it goes out of scope; without it the counts checked in
        // TearDown would not balance.
        foreign::AddRef(value.pdispVal);
        SetGlobal(OLESTR("sheet"), value);
    }
    // Order matters here: the globals go first, because Python's wrappers hold references to the
    // host object. Then the C-style object is checked and released, and only then is the kit's
    // object counted, with the test's own reference in sheet_ as the one that remains. A test that
    // stores the object under a global other than these two names has to delete it itself.
    void TearDown() override {
        // A statement that displays nothing: the display hook would keep the value.
        ASSERT_EQ(Exec(OLESTR("for name in ('sheet', 'kept'):\n    if name in globals(): del globals()[name]\n\n")), S_OK);
        // Null in the Kit runs. The one reference left is the one NewDispatch gave the fixture, so
        // calls to AddRef and Release must already be equal before it is given up.
        if (cStyle_) {
            EXPECT_EQ(cStyle_->references, 1u);
            EXPECT_EQ(cStyle_->addRefs, cStyle_->releases);
            foreign::Release(c_host::AsDispatch(cStyle_));
        }
        EXPECT_EQ(sheet_->References(), 1u);
        EXPECT_EQ(sheet_->AddRefCalls(), sheet_->ReleaseCalls());
    }

    // Runs `statement` and gives the one Invoke it made.
    std::string OneCall(OleStringView statement) {
        // Forgets the calls of earlier statements, so that the size check below counts this
        // statement alone. The checks do not stop the test, which is why an empty log is handled
        // before back() is used.
        log_->clear();
        EXPECT_EQ(Exec(statement), S_OK) << TakeErrorDescription();
        EXPECT_EQ(log_->size(), 1u);
        return log_->empty() ? "" : Describe(log_->back());
    }

    // Holds the single reference that TearDown expects to find at the end.
    InterfacePtr<DispatchObject> sheet_;
    c_host::Dispatch* cStyle_ = nullptr;
    std::shared_ptr<CallLog> log_;
};

// Each expectation reads: member, flags, arguments, then any named argument. Invoke takes its
// arguments last first, so Cells[1, 2] arrives as [2, 1], and in Cells[1, 2] = 'x' the new value
// is the last argument and arrives first: ['x', 2, 1]. Reads and calls both carry 3, method and
// get together. A del is a put of Empty. A bare [:] on a property means no arguments, while [1:2]
// on the object is passed on as a slice object.
TEST_P(Automation, EachAccessIsOneInvokeWithItsArgumentsInOrder) {
    // flags: 1 method, 2 get, 3 either, 4 put; named -3 is DISPID_PROPERTYPUT.
    const std::pair<const OLECHAR*, const char*> cases[] = {
        {OLESTR("_ = sheet.Name"), "1 3 []"},
        {OLESTR("sheet.Name = 'x'"), "1 4 ['x'] -3"},
        {OLESTR("del sheet.Name"), "1 4 [Empty] -3"},
        {OLESTR("_ = sheet.Cells[3]"), "2 3 [3]"},
        {OLESTR("_ = sheet.Cells[1, 2]"), "2 3 [2, 1]"},
        {OLESTR("_ = sheet.Cells[(5,)]"), "2 3 [5]"},
        {OLESTR("_ = sheet.Cells[:]"), "2 3 []"},
        {OLESTR("_ = sheet.Cells(1, 2)"), "2 3 [2, 1]"},
        {OLESTR("_ = sheet.Cells()"), "2 3 []"},
        {OLESTR("sheet.Cells[1] = 'x'"), "2 4 ['x', 1] -3"},
        {OLESTR("sheet.Cells[1, 2] = 'x'"), "2 4 ['x', 2, 1] -3"},
        {OLESTR("del sheet.Cells[7]"), "2 4 [Empty, 7] -3"},
        {OLESTR("_ = sheet['s']"), "0 3 ['s']"},
        {OLESTR("_ = sheet('s')"), "0 3 ['s']"},
        {OLESTR("_ = sheet[1, 2]"), "0 3 [2, 1]"},
        {OLESTR("_ = sheet[1:2]"), "0 3 [Object]"},
        {OLESTR("sheet[1] = 'x'"), "0 4 ['x', 1] -3"},
        {OLESTR("sheet[1, 2] = 'x'"), "0 4 ['x', 2, 1] -3"},
        {OLESTR("del sheet[1]"), "0 4 [Empty, 1] -3"},
        {OLESTR("sheet.Clear()"), "3 3 []"},
        {OLESTR("_ = sheet.Add(1, 's')"), "4 3 ['s', 1]"},
        {OLESTR("_ = sheet.Add([1, 2], 2.5)"), "4 3 [2.500000, Array]"},
    };
    // The single call expected also shows that fetching sheet.Cells makes no Invoke by itself;
    // only the index or call that follows does.
    for (const auto& [statement, expected] : cases) {
        SCOPED_TRACE(Utf8(statement));
        EXPECT_EQ(OneCall(statement), expected);
    }
}

TEST_P(Automation, ResultsComeBackAsPythonValues) {
    EXPECT_EQ(EvalText(OLESTR("sheet.Name")), "Sheet1");
    EXPECT_EQ(EvalText(OLESTR("sheet.Cells[1, 2]")), "2");
    EXPECT_EQ(EvalText(OLESTR("sheet.Add(1, 2)")), "2");
    EXPECT_EQ(EvalText(OLESTR("sheet.Clear()")), "None");
    // Cells is declared with parameters, so reading it gives an object that waits for an index or
    // a call, whereas Name is fetched at once.
    EXPECT_EQ(EvalText(OLESTR("type(sheet.Cells).__name__")), "Bound IDispatch property");
    // Truth is not taken from the property's value: sheet.Cells() would answer 0, the count of its
    // arguments, yet sheet.Cells is true.
    EXPECT_EQ(EvalText(OLESTR("(bool(sheet), bool(sheet.Cells))")), "(True, True)");
    // A returned automation object is one too.
    EXPECT_EQ(EvalText(OLESTR("(type(sheet.Child) is type(sheet), sheet.Child is sheet, sheet.Child.Name)")),
              "(True, False, 'Sheet1')");
}

// What a property gives is what the same value gives handed in by the host:
// the same type, the same value, the same failure. Doubles, longs and text
// take a shorter way into Python than the rest.
TEST_P(Automation, APropertyReadGivesWhatTheSameValueGivesFromTheHost) {
    Var returned;
    // The handler refers to the local variable, so each case can change what the host answers
    // without a new handler. sheet.Any must not be read once this test's body has ended.
    sheet_->On(kAny, DISPATCH_PROPERTYGET, [&returned](const InvokeCall& call) { return call.Return(returned); });
    // Gives a function that fills a VARIANT, setting the union member that belongs to the type.
    // VT_EMPTY and VT_NULL have no member to set, and their value is ignored.
    const auto number = [](VARTYPE vt, double value) {
        return [vt, value](VARIANT& v) {
            v.vt = vt;
            switch (vt) {
                case VT_R8: v.dblVal = value; break;
                case VT_R4: v.fltVal = static_cast<float>(value); break;
                // The case 45000.5 is noon on 2023-03-15: the whole part counts days and the
                // fraction is the part of the day.
                case VT_DATE: v.date = value; break;
                case VT_I4: v.lVal = static_cast<LONG>(value); break;
                case VT_I2: v.iVal = static_cast<SHORT>(value); break;
                case VT_UI4: v.ulVal = static_cast<ULONG>(value); break;
                case VT_I8: v.llVal = static_cast<LONGLONG>(value); break;
                case VT_BOOL: v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; break;
                // The integer is stored unscaled, and a currency counts ten-thousandths, so the
                // case 12345 stands for 1.2345.
                case VT_CY: v.cyVal.int64 = static_cast<LONGLONG>(value); break;
                default: break;
            }
        };
    };
    // The length is passed explicitly, so a zero unit inside the text survives: {'x', 0, 'y'}
    // becomes a string of three units. The units are captured by value because the argument is
    // gone by the time the function runs.
    const auto text = [](std::basic_string<OLECHAR> units) {
        return [units](VARIANT& v) {
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
        };
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The texts include a null BSTR beside an empty one, characters of differing widths, and
    // halves of surrogate pairs standing alone, which are not valid UTF-16 but can still come from
    // a host.
    const std::function<void(VARIANT&)> cases[] = {
        number(VT_R8, 2.5), number(VT_R8, -0.0), number(VT_R8, nan), number(VT_R8, -inf),
        number(VT_R8, std::numeric_limits<double>::denorm_min()), number(VT_R8, std::numeric_limits<double>::max()),
        number(VT_I4, 0), number(VT_I4, -1), number(VT_I4, std::numeric_limits<LONG>::min()),
        number(VT_I4, std::numeric_limits<LONG>::max()),
        [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = nullptr; },
        text(OLESTR("")), text(OLESTR("a")), text(OLESTR("Sheet1")), text(OLESTR("Gr\u00FC\u00DFe")),
        text(OLESTR("\u0416\u20AC")), text({OLESTR('x'), 0, OLESTR('y')}), text(OLESTR("\U0001F600")),
        text({OLESTR('a'), 0xD800}), text({0xDC00, OLESTR('b'), OLESTR('c'), OLESTR('d'), OLESTR('e')}),
        number(VT_EMPTY, 0), number(VT_NULL, 0), number(VT_BOOL, 1), number(VT_I2, -5), number(VT_R4, 0.1),
        number(VT_UI4, 4294967295.0), number(VT_I8, -9007199254740993.0), number(VT_CY, 12345), number(VT_DATE, 45000.5),
    };
    for (const auto& fill : cases) {
        // The fill functions overwrite the type and the union without freeing anything, so the
        // previous case's string has to be released first.
        VariantClear(&returned);
        fill(returned);
        SCOPED_TRACE("vt " + std::to_string(returned.vt));
        SetGlobal(OLESTR("given"), returned);
        // Compares type names and reprs, not values: a NaN is unequal even to itself, and == would
        // not tell -0.0 from 0.0 or an int from an equal float.
        EXPECT_EQ(EvalText(OLESTR("(type(sheet.Any).__name__, repr(sheet.Any))")),
                  EvalText(OLESTR("(type(given).__name__, repr(given))")));
    }
    // One the conversion refuses: the same words as before the shorter ways.
    VariantClear(&returned);
    // The Invoke itself succeeds with this null pointer and the conversion of its result fails,
    // hence a RuntimeError below and not a quillmere.ComError.
    returned.vt = VT_UNKNOWN;
    returned.punkVal = nullptr;
    Var result;
    EXPECT_EQ(Eval(OLESTR("sheet.Any"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(),
              "RuntimeError: Cannot convert variant to Python object.\n  File \"<string>\", line 1, in <module>\n");
    ASSERT_EQ(Exec(OLESTR("del given")), S_OK);
}

TEST_P(Automation, MethodsBindToTheirObject) {
    // Both operands are alive during the comparison, so this shows that every access makes a new
    // bound method.
    EXPECT_EQ(EvalText(OLESTR("sheet.Clear is sheet.Clear")), "False");
    EXPECT_EQ(EvalText(OLESTR("type(sheet.Clear).__name__")), "Bound IDispatch method");
    // A bound method keeps its object alive.
    ASSERT_EQ(Exec(OLESTR("kept = sheet.Add; del sheet")), S_OK);
    // The global sheet is gone by now, so the call can reach the host object only through the
    // reference that the bound method holds.
    EXPECT_EQ(EvalText(OLESTR("kept(1, 2)")), "2");
}

TEST_P(Automation, AccessThroughTheTypeGivesTheDescriptors) {
    // Read through the type there is no object to invoke, so the descriptor itself comes back.
    EXPECT_EQ(EvalText(OLESTR("type(type(sheet).Name).__name__")), "IDispatch property");
    Var result;
    EXPECT_EQ(Eval(OLESTR("type(sheet).Clear()"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "RuntimeError: Cannot call unbound IDispatch method.\n  File \"<string>\", line 1, in <module>\n");
    // Calls the descriptor by hand with an object that wraps no host object; it must be refused
    // with a Python error before anything is invoked.
    EXPECT_EQ(Eval(OLESTR("type(sheet).Name.__set__(object(), 1)"), result), DISP_E_EXCEPTION);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(TakeErrorDescription().rfind("TypeError: An IDispatch property can only be assigned", 0), 0u);
    EXPECT_EQ(Exec(OLESTR("sheet.NoSuchMember = 1")), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription().rfind("AttributeError: 'Demo.Sheet' object has no attribute 'NoSuchMember'", 0), 0u);
    EXPECT_EQ(Eval(OLESTR("type(sheet)()"), result), DISP_E_EXCEPTION);
    EXPECT_NE(TakeErrorDescription().find("cannot create 'Demo.Sheet' instances"), std::string::npos);
}

// The system's text for a status, then the traceback. Windows' own words are
// the expectation; Wine words these statuses otherwise, or not at all ("Unknown
// error 0x80020009", "Not implemented."), and there the library is held to
// handing on what the platform's COM error class says.
std::string SystemsText(HRESULT hr, const char* windows) {
    // The traceback appended below fits only a failure in the first line of code run by Eval or
    // Exec, outside any function.
    const std::string text = UnderWine() ? Utf8(OleStringView(_com_error(hr).ErrorMessage())) : windows;
    return "quillmere.ComError: " + text + "\n  File \"<string>\", line 1, in <module>\n";
}

TEST_P(Automation, FailuresCarryTheObjectsWordsElseTheSystemsText) {
    Var result;
    EXPECT_EQ(Eval(OLESTR("sheet.Broken"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "quillmere.ComError: The sheet's own words.\n  File \"<string>\", line 1, in <module>\n");
    // Replaces the handler from SetUp. The type information declares two parameters for Add, yet
    // the call without arguments still reaches the object, and the object's own status is what
    // gets reported.
    sheet_->On(kAdd, DISPATCH_METHOD, [](const InvokeCall&) { return DISP_E_BADPARAMCOUNT; });
    EXPECT_EQ(Eval(OLESTR("sheet.Add()"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), SystemsText(DISP_E_BADPARAMCOUNT, "Invalid number of parameters."));
    // A put that the object does not route reports the member as not found.
    EXPECT_EQ(Exec(OLESTR("sheet.Child = 1")), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), SystemsText(DISP_E_MEMBERNOTFOUND, "Member not found."));
}

// A result the host filled in before failing is given back all the same: the
// object's references balance (TearDown), and the text leaks nowhere.
TEST_P(Automation, AFailedReadGivesBackWhatTheHostLeftInTheResult) {
    Var result;
    // Fills the result with a counted reference and then fails. If the result were dropped without
    // being cleared, the object would keep one reference too many.
    sheet_->On(kAny, DISPATCH_PROPERTYGET, [this](const InvokeCall& call) {
        call.ReturnObject(sheet_.get());
        return E_FAIL;
    });
    EXPECT_EQ(Eval(OLESTR("sheet.Any"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), SystemsText(E_FAIL, "Unspecified error"));
    sheet_->On(kAny, DISPATCH_PROPERTYGET, [](const InvokeCall& call) {
        call.ReturnText(OLESTR("left behind"));
        return DISP_E_OVERFLOW;
    });
    EXPECT_EQ(Eval(OLESTR("sheet.Any"), result), DISP_E_EXCEPTION);
    // The text left in the result must not be taken for the object's description of the error.
    EXPECT_EQ(TakeErrorDescription(), SystemsText(DISP_E_OVERFLOW, "Out of present range."));
}

TEST_P(Automation, FailuresOfTheDefaultMemberCarryTheObjectsOwnText) {
    Var result;
    // The object's own description; the exception's class when it gave none.
    sheet_->On(DISPID_VALUE, DISPATCH_PROPERTYGET, [](const InvokeCall& call) { return call.Raise(OLESTR("No such cell.")); });
    EXPECT_EQ(Eval(OLESTR("sheet[1]"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "quillmere.ComError: No such cell.\n  File \"<string>\", line 1, in <module>\n");
    // Only the put is replaced; the get keeps the handler installed above. A bare status brings no
    // description, so the system's text is used.
    sheet_->On(DISPID_VALUE, DISPATCH_PROPERTYPUT, [](const InvokeCall&) { return E_FAIL; });
    EXPECT_EQ(Exec(OLESTR("sheet[1] = 2")), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), SystemsText(E_FAIL, "Unspecified error"));
}

// Straight from the host, with no Python frame for a traceback, a default
// member that fails without words still gives the host a description.
TEST_P(Automation, TheHostNeverGetsAnEmptyDescription) {
    sheet_->On(DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, [](const InvokeCall&) { return E_FAIL; });
    // The 3 is a marker: a failing PyGetItem must leave the caller's result as it was, which the
    // last check confirms. The Var named sheet holds a reference of its own and gives it up at the
    // end of the body, before TearDown counts.
    Var sheet, key = Var::I4(1), result = Var::I4(3);
    ASSERT_EQ(Eval(OLESTR("sheet"), sheet), S_OK);
    const std::string unspecified = SystemsText(E_FAIL, "Unspecified error");
    // Keeps what precedes the first line feed, such as "quillmere.ComError: Unspecified error",
    // since these direct calls have no traceback to add.
    const std::string alone = unspecified.substr(0, unspecified.find('\n'));
    EXPECT_EQ(Quillmere().PyGetItem(&sheet, &key, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), alone);
    EXPECT_EQ(Quillmere().PySetItem(&sheet, &key, &key), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), alone);
    EXPECT_EQ(result.lVal, 3);
}

TEST_P(Automation, AnObjectWithoutTypeInformationIsLateBound) {
    // The global sheet was handed in while type information was still available. Each read of
    // sheet.Child wraps the object anew and asks again, so the change shows there.
    sheet_->FailGetTypeInfo(E_NOTIMPL);
    EXPECT_EQ(EvalText(OLESTR("(type(sheet.Child).__name__, sheet.Child.Name)")),
              "('Late-bound IDispatch object', 'Sheet1')");
    // S_OK ends the failing. The next read is typed again, so an earlier refusal is not remembered
    // for the object.
    sheet_->FailGetTypeInfo(S_OK);
    EXPECT_EQ(EvalText(OLESTR("type(sheet.Child).__name__")), "Sheet");
}



// Runs every test twice, with false for the kit's object and true for the C-style one; the names
// given here end the test names, so that a failure tells which host it came from.
INSTANTIATE_TEST_SUITE_P(Hosts, Automation, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("CStyle") : std::string("Kit");
});

}  // namespace
