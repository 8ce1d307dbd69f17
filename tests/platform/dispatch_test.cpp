#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "test_doubles.h"

namespace {

using automation::DispatchObject;
using automation::InvokeCall;

constexpr GUID kSheetIid = {0x5EE70001, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
constexpr DISPID kName = 1, kCells = 2, kActivate = 3;

// Name is listed twice under one id, once for writing and once for reading, so the id alone does
// not pick a handler. The parameter names of Cells are what lets GetIDsOfNames turn "Row" into 0
// and "Column" into 1.
InterfacePtr<ITypeInfo> SheetType() {
    return automation::MakeTypeInfo(
        OLESTR("Book"), {.iid = kSheetIid,
                  .name = OLESTR("Sheet"),
                  .members = {
                      {.name = OLESTR("Name"), .id = kName, .kind = INVOKE_PROPERTYPUT, .params = 1},
                      {.name = OLESTR("Name"), .id = kName, .kind = INVOKE_PROPERTYGET},
                      {.name = OLESTR("Cells"), .id = kCells, .kind = INVOKE_PROPERTYGET, .params = 2,
                       .paramNames = {OLESTR("Row"), OLESTR("Column")}},
                      {.name = OLESTR("Activate"), .id = kActivate, .kind = INVOKE_FUNC},
                  }});
}

VARIANT Long(LONG value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The string is allocated here, so whoever takes the VARIANT must clear it. In these tests that is
// Args, which means a value must be handed to one Args only.
VARIANT Text(const OLECHAR* text) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

// DISPPARAMS laid out as a client lays them out: the named arguments first,
// then the positional ones last to first. Owns and clears the values.
class Args {
public:
    // For Cells(2, 5) = 99 the positional values are {2, 5} and the named one is 99, which gives
    // values_ = {99, 5, 2} and one id, DISPID_PROPERTYPUT. The counts are then 3 arguments, 1 of
    // them named.
    explicit Args(std::vector<VARIANT> positional = {}, std::vector<std::pair<DISPID, VARIANT>> named = {}) {
        for (const auto& [id, value] : named) {
            ids_.push_back(id);
            values_.push_back(value);
        }
        values_.insert(values_.end(), positional.rbegin(), positional.rend());
        // Taken only after both vectors are filled, because a later push_back could reallocate and
        // leave these pointers dangling.
        params_ = {values_.data(), ids_.data(), static_cast<UINT>(values_.size()), static_cast<UINT>(ids_.size())};
    }
    // A copy would hold params_ pointing into the source's vectors, and both destructors would
    // free the same strings.
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args() {
        // VariantClear frees a BSTR held by value but leaves the target of a VT_BYREF value alone,
        // so a test may pass the address of its own variable.
        for (VARIANT& value : values_) VariantClear(&value);
    }
    DISPPARAMS* get() { return &params_; }

private:
    std::vector<VARIANT> values_;
    std::vector<DISPID> ids_;
    DISPPARAMS params_{};
};

// A result that clears itself, and an EXCEPINFO that frees its texts.
struct Result : VARIANT {
    // Starts as VT_EMPTY so that the destructor has a valid VARIANT to clear even when the call
    // wrote no result.
    Result() { VariantInit(this); }
    ~Result() { VariantClear(this); }
};
struct Exception : EXCEPINFO {
    // The zeroed texts matter to the destructor: SysFreeString ignores null, so a record the call
    // never filled is freed without harm.
    Exception() : EXCEPINFO{} {}
    ~Exception() {
        SysFreeString(bstrSource);
        SysFreeString(bstrDescription);
        SysFreeString(bstrHelpFile);
    }
};

// A sheet whose Name can be read and written.
class Sheet : public ::testing::Test {
protected:
    void SetUp() override {
        sheet = DispatchObject::Create(SheetType(), {
            {kName, DISPATCH_PROPERTYGET, [this](const InvokeCall& call) { return call.ReturnText(name); }},
            {kName, DISPATCH_PROPERTYPUT,
             [this](const InvokeCall& call) {
                 // The new value arrives as the named DISPID_PROPERTYPUT argument. When it is
                 // absent or not a string the handler refuses, and name keeps its old text.
                 const VARIANT* value = call.PutValue();
                 if (!value || value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
                 name = TextOf(value->bstrVal);
                 return S_OK;
             }},
        });
    }

    // Fills in the reserved interface id, which must be IID_NULL, and a zero locale. Tests that
    // need another id or a null DISPPARAMS call sheet->Invoke directly.
    HRESULT Invoke(DISPID member, WORD flags, Args& args, VARIANT* result = nullptr, EXCEPINFO* excepInfo = nullptr,
                   UINT* argErr = nullptr) {
        return sheet->Invoke(member, IID_NULL, 0, flags, args.get(), result, excepInfo, argErr);
    }

    // Declared before sheet, so it is destroyed after the fixture lets go of the object whose
    // handlers refer to it.
    OleString name = OLESTR("Sheet1");
    InterfacePtr<DispatchObject> sheet;
};

TEST_F(Sheet, RoutesByMemberAndKind) {
    Args none;
    Args put({}, {{DISPID_PROPERTYPUT, Text(OLESTR("Totals"))}});
    Result result;
    ASSERT_EQ(Invoke(kName, DISPATCH_PROPERTYPUT, put), S_OK);
    EXPECT_EQ(name, OLESTR("Totals"));
    // A client that cannot tell a method from a property asks for both.
    ASSERT_EQ(Invoke(kName, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(TextOf(result.bstrVal), OLESTR("Totals"));

    // The kinds must share a flag with the handler's registration. Putting by reference is a
    // separate flag from the plain put, and a method call alone does not reach the getter,
    // although the combined request above did.
    EXPECT_EQ(Invoke(kName, DISPATCH_PROPERTYPUTREF, put), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(kName, DISPATCH_METHOD, none), DISP_E_MEMBERNOTFOUND);
    // Activate is in the type info but has no handler; 99 is in neither.
    EXPECT_EQ(Invoke(kActivate, DISPATCH_METHOD, none), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(99, DISPATCH_METHOD, none), DISP_E_MEMBERNOTFOUND);
}

TEST_F(Sheet, ArgumentsReachTheHandlerInNaturalOrder) {
    std::vector<LONG> seen;
    LONG putValue = 0;
    // One handler serves both kinds here and tells them apart by call.flags. ArgCount leaves out
    // the value being put, so both calls report two arguments, and asking for the argument just
    // past the end yields null.
    sheet->On(kCells, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, [&](const InvokeCall& call) {
        seen.clear();
        for (UINT k = 0; k < call.ArgCount(); ++k) seen.push_back(call.Arg(k)->lVal);
        if (call.flags & DISPATCH_PROPERTYPUT) putValue = call.PutValue()->lVal;
        EXPECT_EQ(call.Arg(call.ArgCount()), nullptr);
        return call.ReturnLong(seen[0] * 100 + seen[1]);
    });

    // Stored as {7, 3} in rgvarg. The handler must see 3 first, and 3 * 100 + 7 = 307 would come
    // out as 703 if the order were not turned back.
    Args get({Long(3), Long(7)});
    Result result;
    ASSERT_EQ(Invoke(kCells, DISPATCH_PROPERTYGET, get, &result), S_OK);
    EXPECT_EQ(seen, (std::vector<LONG>{3, 7}));
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 307);

    // Cells(2, 5) = 99: the value is the named DISPID_PROPERTYPUT argument.
    Args put({Long(2), Long(5)}, {{DISPID_PROPERTYPUT, Long(99)}});
    ASSERT_EQ(Invoke(kCells, DISPATCH_PROPERTYPUT, put), S_OK);
    EXPECT_EQ(seen, (std::vector<LONG>{2, 5}));
    EXPECT_EQ(putValue, 99);
}

TEST_F(Sheet, NamedArgumentsAreFoundByParameterPosition) {
    const VARIANT* row = nullptr;
    const VARIANT* column = nullptr;
    sheet->On(kCells, DISPATCH_PROPERTYGET, [&](const InvokeCall& call) {
        row = call.Arg(0);
        column = call.Arg(1);
        return call.ReturnLong(row->lVal * 100 + column->lVal);
    });
    // The first id is that of the member and the rest are parameter positions within it. The
    // lower-case names also show that the lookup ignores case, since the type info spells them
    // with capitals.
    DISPID ids[3] = {};
    OleString names[] = {OLESTR("cells"), OLESTR("column"), OLESTR("row")};
    LPOLESTR pointers[] = {names[0].data(), names[1].data(), names[2].data()};
    ASSERT_EQ(sheet->GetIDsOfNames(IID_NULL, pointers, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);

    // Cells(Column:=7, Row:=3), and Cells(3, Column:=7).
    Args byName({}, {{ids[1], Long(7)}, {ids[2], Long(3)}});
    // Both calls lay out the same values, {7, 3}, and differ only in their ids: {1, 0} for byName,
    // {1} for mixed. In the mixed call the 7 goes to position 1 by its id, and the remaining 3
    // fills position 0 from the end of the array.
    Args mixed({Long(3)}, {{ids[1], Long(7)}});
    for (Args* args : {&byName, &mixed}) {
        Result result;
        ASSERT_EQ(Invoke(kCells, DISPATCH_PROPERTYGET, *args, &result), S_OK);
        EXPECT_EQ(result.lVal, 307);
    }
}

TEST_F(Sheet, ByReferenceAndOmittedArguments) {
    bool omitted = false;
    LONG referred = 0;
    // Activate declares no parameters in the type info, yet its handler receives what the client
    // sent. Argument 1 is present but marked as omitted, argument 2 lies past the end, and
    // IsMissing has to answer true for both.
    sheet->On(kActivate, DISPATCH_METHOD, [&](const InvokeCall& call) {
        referred = call.Arg(0)->lVal;
        omitted = InvokeCall::IsMissing(call.Arg(1)) && InvokeCall::IsMissing(call.Arg(2));
        return S_OK;
    });
    // Must outlive args, which stores only its address. The handler reads lVal straight from
    // Arg(0), so the reference has to be followed before the handler sees the value.
    VARIANT target = Long(12);
    VARIANT byRef{};
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = &target;
    VARIANT missing{};
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    Args args({byRef, missing});
    ASSERT_EQ(Invoke(kActivate, DISPATCH_METHOD, args), S_OK);
    EXPECT_EQ(referred, 12);
    EXPECT_TRUE(omitted);
}

TEST_F(Sheet, CallsThatCannotBeRoutedAreRefused) {
    constexpr IID kOther = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    Args none;
    EXPECT_EQ(sheet->Invoke(kName, kOther, 0, DISPATCH_PROPERTYGET, none.get(), nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(sheet->Invoke(kName, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // Claims one named argument out of zero in total. The named arguments are part of the total,
    // so the counts contradict each other and the call must be refused before the null arrays are
    // read.
    DISPPARAMS moreNamedThanArgs = {nullptr, nullptr, 0, 1};
    EXPECT_EQ(sheet->Invoke(kName, IID_NULL, 0, DISPATCH_PROPERTYGET, &moreNamedThanArgs, nullptr, nullptr,
                            nullptr),
              E_INVALIDARG);
}

TEST_F(Sheet, HandlerFailuresReachTheCaller) {
    HRESULT next = S_OK;
    // Captures next by reference, so the loop can change the status without registering again.
    // S_FALSE is in the list because a success code other than S_OK must also pass through
    // unchanged.
    sheet->On(kActivate, DISPATCH_METHOD, [&](const InvokeCall&) { return next; });
    Args none;
    for (const HRESULT hr : {S_FALSE, E_FAIL, DISP_E_TYPEMISMATCH, DISP_E_BADPARAMCOUNT, MakeStatus(0x80040201)}) {
        next = hr;
        EXPECT_EQ(Invoke(kActivate, DISPATCH_METHOD, none), hr);
    }

    // Registering the same member and kind again replaces the earlier handler. The caller gets
    // DISP_E_EXCEPTION as the return value, while the handler's own status travels in the scode of
    // the EXCEPINFO.
    sheet->On(kActivate, DISPATCH_METHOD, [](const InvokeCall& call) {
        return call.Raise(OLESTR("The sheet is protected."), E_ACCESSDENIED, OLESTR("Book"));
    });
    Exception info;
    ASSERT_EQ(Invoke(kActivate, DISPATCH_METHOD, none, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(TextOf(info.bstrDescription), OLESTR("The sheet is protected."));
    EXPECT_EQ(TextOf(info.bstrSource), OLESTR("Book"));
    EXPECT_EQ(info.scode, E_ACCESSDENIED);
    // Without an EXCEPINFO the failure is the same, only undescribed.
    EXPECT_EQ(Invoke(kActivate, DISPATCH_METHOD, none), DISP_E_EXCEPTION);

    // Exceptions must not cross the interface.
    sheet->On(kActivate, DISPATCH_METHOD, [](const InvokeCall&) -> HRESULT { throw std::runtime_error("Größe"); });
    // A _com_error already carries an HRESULT, so that status is returned as it is. The
    // runtime_error has none and becomes DISP_E_EXCEPTION, with its narrow text converted to wide
    // characters for the description.
    sheet->On(kCells, DISPATCH_PROPERTYGET, [](const InvokeCall&) -> HRESULT { throw _com_error(E_ABORT); });
    Exception thrown;
    EXPECT_EQ(Invoke(kActivate, DISPATCH_METHOD, none, nullptr, &thrown), DISP_E_EXCEPTION);
    EXPECT_EQ(TextOf(thrown.bstrDescription), OLESTR("Größe"));
    EXPECT_EQ(Invoke(kCells, DISPATCH_PROPERTYGET, none), E_ABORT);
}

// A failure with every field of the EXCEPINFO; deferred, its texts come only
// from the fill-in the caller runs.
TEST_F(Sheet, FailuresFillEveryFieldNowOrWhenAskedFor) {
    InvokeCall::Failure failure{OLESTR("Key exists."), OLESTR("Dictionary"), OLESTR("dict.chm"), 457,
                                MakeStatus(0x800A01C9)};
    sheet->On(kActivate, DISPATCH_METHOD, [&failure](const InvokeCall& call) { return call.Raise(failure); });
    Args none;
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "at once");
        failure.deferred = deferred;
        Exception info;
        ASSERT_EQ(Invoke(kActivate, DISPATCH_METHOD, none, nullptr, &info), DISP_E_EXCEPTION);
        EXPECT_EQ(info.scode, MakeStatus(0x800A01C9));
        EXPECT_EQ(info.bstrDescription == nullptr, deferred);
        ASSERT_EQ(info.pfnDeferredFillIn != nullptr, deferred);
        if (deferred) {
            ASSERT_EQ(info.pfnDeferredFillIn(&info), S_OK);
            EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
        }
        EXPECT_EQ(TextOf(info.bstrDescription), OLESTR("Key exists."));
        EXPECT_EQ(TextOf(info.bstrSource), OLESTR("Dictionary"));
        EXPECT_EQ(TextOf(info.bstrHelpFile), OLESTR("dict.chm"));
        EXPECT_EQ(info.dwHelpContext, 457u);
    }
    // A 16-bit code instead of a status.
    failure = {OLESTR("Old style."), {}, {}, 0, E_FAIL, 9};
    Exception info;
    ASSERT_EQ(Invoke(kActivate, DISPATCH_METHOD, none, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.wCode, 9);
    EXPECT_EQ(info.scode, 0);
    EXPECT_EQ(info.bstrSource, nullptr);
}

// Names beyond the type info's, and an object without one that still has names.
TEST_F(Sheet, NamesBeyondTheTypeInfoResolveLikeItsOwn) {
    constexpr DISPID kAdded = 40;
    sheet->Names({{.name = OLESTR("Added"), .id = kAdded, .params = 1, .paramNames = {OLESTR("Amount")}}});
    OleString added = OLESTR("added"), amount = OLESTR("AMOUNT"), name = OLESTR("Name");
    LPOLESTR names[] = {added.data(), amount.data()};
    DISPID ids[2] = {};
    ASSERT_EQ(sheet->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], kAdded);
    EXPECT_EQ(ids[1], 0);
    LPOLESTR typed[] = {name.data()};
    ASSERT_EQ(sheet->GetIDsOfNames(IID_NULL, typed, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], kName);

    const auto bare = DispatchObject::Create(InterfacePtr<ITypeInfo>());
    bare->Names({{.name = OLESTR("Added"), .id = kAdded}});
    ASSERT_EQ(bare->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], kAdded);
    EXPECT_EQ(bare->GetIDsOfNames(IID_NULL, typed, 1, 0, ids), DISP_E_UNKNOWNNAME);
}

// The handler names the argument by natural position, but the client expects an index into the
// reversed array. With two positional arguments, position 0 sits at slot 2 - 1 - 0 = 1. The
// initial 99 would reveal an index that was never written.
TEST_F(Sheet, BadArgumentPointsAtItsSlotInRgvarg) {
    sheet->On(kCells, DISPATCH_PROPERTYGET,
              [](const InvokeCall& call) { return call.BadArgument(0, DISP_E_TYPEMISMATCH); });
    Args args({Text(OLESTR("x")), Long(7)});
    UINT argErr = 99;
    EXPECT_EQ(Invoke(kCells, DISPATCH_PROPERTYGET, args, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
}

TEST_F(Sheet, CallLogKeepsCopiesOfEachCall) {
    auto log = std::make_shared<automation::CallLog>();
    sheet->AttachLog(log);
    {
        // The extra positional value is ignored by the Name handler and is there so that the log
        // has both a named and a positional argument to keep. The scope ends the life of the
        // originals before the log is read.
        Args put({Long(4)}, {{DISPID_PROPERTYPUT, Text(OLESTR("Totals"))}});
        Args none;
        ASSERT_EQ(Invoke(kName, DISPATCH_PROPERTYPUT, put), S_OK);
        EXPECT_EQ(Invoke(77, DISPATCH_METHOD, none), DISP_E_MEMBERNOTFOUND);
    }
    // With the log detached the following read is not recorded, which is why the size stays at 2.
    // The call to the unknown member 77 does count, as calls that find no handler are logged too.
    sheet->AttachLog(nullptr);
    Args none;
    Result result;
    ASSERT_EQ(Invoke(kName, DISPATCH_PROPERTYGET, none, &result), S_OK);

    // The arguments are gone; the log still has its own copies.
    ASSERT_EQ(log->size(), 2u);
    const automation::RecordedCall& put = (*log)[0];
    EXPECT_EQ(put.member, kName);
    EXPECT_EQ(put.flags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(put.returned, S_OK);
    EXPECT_EQ(put.namedIds, std::vector<DISPID>{DISPID_PROPERTYPUT});
    ASSERT_EQ(put.args.size(), 2u);
    ASSERT_EQ(put.args[0]->vt, VT_BSTR);
    EXPECT_EQ(TextOf(put.args[0]->bstrVal), OLESTR("Totals"));
    EXPECT_EQ(put.Positional(0).lVal, 4);
    EXPECT_EQ((*log)[1].member, 77);
    EXPECT_EQ((*log)[1].returned, DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE((*log)[1].args.empty());
}

TEST_F(Sheet, GetTypeInfoGivesANewReferenceOrTheChosenFailure) {
    UINT count = 0;
    ASSERT_EQ(sheet->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    InterfacePtr<ITypeInfo> info;
    ASSERT_EQ(sheet->GetTypeInfo(0, 0, info.put()), S_OK);
    // The object's reference and this one.
    EXPECT_EQ(info->AddRef(), 3u);
    info->Release();
    // The type info has the single index 0. A failed call must also leave null in the out pointer,
    // so that a caller cannot go on using the earlier one.
    EXPECT_EQ(sheet->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
    EXPECT_EQ(info.get(), nullptr);

    sheet->FailGetTypeInfo(TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(sheet->GetTypeInfo(0, 0, info.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(info.get(), nullptr);
    // Passing S_OK removes the chosen failure, and the next request succeeds again.
    sheet->FailGetTypeInfo(S_OK);
    EXPECT_EQ(sheet->GetTypeInfo(0, 0, info.put()), S_OK);
}

TEST_F(Sheet, NamesResolveThroughTheTypeInfo) {
    OleString name = OLESTR("NAME");
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(sheet->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, kName);
    constexpr IID kOther = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(sheet->GetIDsOfNames(kOther, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);

    // An object without a type info knows no names.
    const auto bare = DispatchObject::Create(InterfacePtr<ITypeInfo>());
    UINT count = 1;
    ASSERT_EQ(bare->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // An id that held kName from the lookup above must be overwritten with DISPID_UNKNOWN, so that
    // a failed lookup leaves no usable id behind.
    EXPECT_EQ(bare->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(Sheet, ReferencesBalanceAcrossQueriesAndResults) {
    // Sheet.Parent gives another object; the result holds a reference on it.
    const auto book = DispatchObject::Create(SheetType());
    sheet->On(kActivate, DISPATCH_METHOD, [&](const InvokeCall& call) { return call.ReturnObject(book.get()); });
    {
        Args none;
        Result result;
        ASSERT_EQ(Invoke(kActivate, DISPATCH_METHOD, none, &result), S_OK);
        EXPECT_EQ(result.pdispVal, book.get());
        EXPECT_EQ(book->References(), 2u);
    }
    EXPECT_EQ(book->References(), 1u);
    // The calls balance while one reference remains, because the reference the object is created
    // with is not counted as an AddRef call.
    EXPECT_EQ(book->AddRefCalls(), book->ReleaseCalls());

    InterfacePtr<IUnknown> unknown;
    InterfacePtr<IDispatch> dispatch;
    ASSERT_EQ(sheet->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    ASSERT_EQ(sheet->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(dispatch.get()));
    // A non-null start value shows that the refused query really writes null to the out pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(sheet->QueryInterface(kSheetIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    sheet->AnswerAs(kSheetIid);
    ASSERT_EQ(sheet->QueryInterface(kSheetIid, &object), S_OK);
    EXPECT_EQ(object, dispatch.get());
    // The four are sheet, unknown, dispatch and the raw object pointer. The refused query added
    // none, so there are three AddRef calls, matched by the three releases that follow.
    EXPECT_EQ(sheet->References(), 4u);
    static_cast<IUnknown*>(object)->Release();
    unknown.reset();
    dispatch.reset();
    EXPECT_EQ(sheet->References(), 1u);
    EXPECT_EQ(sheet->AddRefCalls(), 3u);
    EXPECT_EQ(sheet->ReleaseCalls(), 3u);
}

// An object that also answers a progress interface, and tells when it is gone.
constexpr IID kProgressIid = {0x5EE70010, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Has no virtual destructor, as is usual for COM interfaces: an implementation is deleted through
// its own Release, not through this type.
struct IProgress : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Report(LONG percent) = 0;
};
#pragma GCC diagnostic pop

// Both bases bring their own IUnknown, so the three IUnknown methods are overridden here and
// forwarded to DispatchObject. Without that the class would stay abstract through IProgress, and
// forwarding keeps one reference count whichever interface a client holds.
class ProgressSheet final : public DispatchObject, public IProgress {
public:
    explicit ProgressSheet(bool& destroyed) : DispatchObject(SheetType()), destroyed_(destroyed) {}
    ~ProgressSheet() override { destroyed_ = true; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return DispatchObject::QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }
    HRESULT STDMETHODCALLTYPE Report(LONG percent) override {
        reported = percent;
        return S_OK;
    }
    LONG reported = -1;

protected:
    // The cast must come before the conversion to void*, because the IProgress part has a
    // different address from the object. It takes no reference itself; the count of 2 after the
    // query in the test below shows that the caller of this hook does.
    void* QueryMore(REFIID riid) override {
        return IsEqualIID(riid, kProgressIid) ? static_cast<IProgress*>(this) : nullptr;
    }

private:
    bool& destroyed_;
};

TEST(DispatchLifetime, DerivedObjectAnswersMoreAndGoesAtTheLastRelease) {
    bool destroyed = false;
    InterfacePtr<ProgressSheet> sheet(new ProgressSheet(destroyed));
    InterfacePtr<IProgress> progress;
    ASSERT_EQ(sheet->QueryInterface(kProgressIid, progress.put_void()), S_OK);
    ASSERT_EQ(progress->Report(40), S_OK);
    EXPECT_EQ(sheet->reported, 40);
    EXPECT_EQ(sheet->References(), 2u);
    // Drops the first of two references. The object has to survive on the one held through
    // IProgress, and go only when that is released as well.
    sheet.reset();
    EXPECT_FALSE(destroyed);
    progress.reset();
    EXPECT_TRUE(destroyed);
}

TEST(DispatchLifetime, ObjectReleasedByItsOwnHandlerFinishesTheCall) {
    bool destroyed = false;
    // A raw pointer, since the handler itself gives up the creation reference. A smart pointer
    // here would release it a second time.
    auto* sheet = new ProgressSheet(destroyed);
    auto log = std::make_shared<automation::CallLog>();
    sheet->AttachLog(log);
    sheet->On(kActivate, DISPATCH_METHOD, [sheet](const InvokeCall& call) {
        sheet->AttachLog(nullptr);
        // This drops the reference the object was created with, yet the handler still uses call
        // afterwards and Invoke still has to record the result. The object and its handler must
        // therefore last until the call is done. The log gets its entry even though the handler
        // detached it.
        sheet->Release();
        return call.ReturnLong(1);
    });
    Args none;
    Result result;
    EXPECT_EQ(sheet->Invoke(kActivate, IID_NULL, 0, DISPATCH_METHOD, none.get(), &result, nullptr, nullptr), S_OK);
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ((*log)[0].returned, S_OK);
}

}  // namespace
