#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation.h"
#include "test_doubles.h"

namespace {

using automation::Interface;
using automation::Member;

// The three identifiers differ only in their first field, so a comparison that skipped it would
// take one for another.
constexpr GUID kSheetIid = {0x5EE70001, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
constexpr GUID kRangeIid = {0x5EE70002, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
constexpr GUID kBookLibId = {0x5EE70000, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};

// Rows in the order a host may well write them: the put before the get, a
// variable argument list, an optional trailing parameter.
Interface SheetType() {
    // Positions matter here: the row at index 4 is Range, which a later test fetches by number,
    // and FuncDescsFollowTheTable lists the same six rows again in this order.
    return {.iid = kSheetIid,
            .name = OLESTR("Sheet"),
            .members = {
                {.name = OLESTR("Name"), .id = 1, .kind = INVOKE_PROPERTYPUT, .params = 1},
                {.name = OLESTR("Name"), .id = 1, .kind = INVOKE_PROPERTYGET},
                {.name = OLESTR("Cells"), .id = 2, .kind = INVOKE_PROPERTYGET, .params = 2,
                 .paramNames = {OLESTR("Row"), OLESTR("Column")}},
                {.name = OLESTR("Union"), .id = 7, .kind = INVOKE_FUNC, .params = 1, .optionalParams = -1},
                {.name = OLESTR("Range"), .id = 5, .kind = INVOKE_PROPERTYGET, .params = 2, .optionalParams = 1},
                {.name = OLESTR("Zählen"), .id = 0, .kind = INVOKE_FUNC},
            }};
}

// Id 0 is also the id of Zählen in SheetType. That is no clash, as an id is looked up within one
// type.
Interface RangeType() {
    return {.iid = kRangeIid, .name = OLESTR("Range"), .members = {{.name = OLESTR("Value"), .id = 0, .kind = INVOKE_PROPERTYGET}}};
}

// googletest builds a new fixture for each test, so a test may reset info without disturbing the
// next one.
class SheetTypeInfo : public ::testing::Test {
protected:
    InterfacePtr<ITypeInfo> info = automation::MakeTypeInfo(OLESTR("Book"), SheetType());
};

TEST_F(SheetTypeInfo, TypeAttrDescribesADispatchInterface) {
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kSheetIid));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Rows are counted, not names: the put and the get of Name are two functions, so five names
    // make six.
    EXPECT_EQ(attr->cFuncs, 6);
    EXPECT_EQ(attr->cVars, 0);
    EXPECT_EQ(attr->lcid, 0u);
    // The size covers the seven slots of IDispatch itself, three from IUnknown and four of its
    // own, and not the members of the table: 56 bytes with 8-byte pointers.
    EXPECT_EQ(attr->cbSizeVft, 7 * sizeof(void*));
    EXPECT_EQ(attr->memidConstructor, MEMBERID_NIL);
    info->ReleaseTypeAttr(attr);
}

// GetFuncDesc(i) has to describe row i of SheetType, without sorting by id and without merging a
// put with its get.
TEST_F(SheetTypeInfo, FuncDescsFollowTheTable) {
    // An optional count of -1 marks a variable argument list, as Union has; it has to come through
    // unchanged and not be read as a number of parameters.
    const struct {
        MEMBERID memid;
        INVOKEKIND kind;
        SHORT params;
        SHORT optional;
    } expected[] = {
        {1, INVOKE_PROPERTYPUT, 1, 0}, {1, INVOKE_PROPERTYGET, 0, 0}, {2, INVOKE_PROPERTYGET, 2, 0},
        {7, INVOKE_FUNC, 1, -1},       {5, INVOKE_PROPERTYGET, 2, 1}, {0, INVOKE_FUNC, 0, 0},
    };
    for (UINT i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
        EXPECT_EQ(desc->memid, expected[i].memid);
        EXPECT_EQ(desc->invkind, expected[i].kind);
        EXPECT_EQ(desc->cParams, expected[i].params);
        EXPECT_EQ(desc->cParamsOpt, expected[i].optional);
        EXPECT_EQ(desc->funckind, FUNC_DISPATCH);
        EXPECT_EQ(desc->callconv, CC_STDCALL);
        EXPECT_EQ(desc->elemdescFunc.tdesc.vt, VT_VARIANT);
        // The parameter array is null exactly when there are no parameters. This is an assertion,
        // not an expectation, because the loop below would otherwise read through a null pointer.
        ASSERT_EQ(desc->lprgelemdescParam == nullptr, expected[i].params == 0);
        for (SHORT p = 0; p < desc->cParams; ++p) EXPECT_EQ(desc->lprgelemdescParam[p].tdesc.vt, VT_VARIANT);
        info->ReleaseFuncDesc(desc);
    }

    // The pointer starts out non-null so that the null afterwards shows the failing call wrote it.
    // Index 6 is the first one past the table.
    FUNCDESC* desc = reinterpret_cast<FUNCDESC*>(1);
    EXPECT_EQ(info->GetFuncDesc(std::size(expected), &desc), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(desc, nullptr);
}

TEST_F(SheetTypeInfo, OnlyTrailingOptionalParametersAreMarkedOptional) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(4, &desc), S_OK);
    // Range has two parameters, one of them optional. Optional ones are counted from the end, so
    // parameter 0 has to lack this flag and parameter 1 has to carry it.
    constexpr USHORT kOptional = 0x10;
    EXPECT_EQ(desc->lprgelemdescParam[0].paramdesc.wParamFlags & kOptional, 0);
    EXPECT_EQ(desc->lprgelemdescParam[1].paramdesc.wParamFlags & kOptional, kOptional);
    info->ReleaseFuncDesc(desc);
}

TEST(TypeInfoCounters, CountEveryGetFuncDescPerTypeInfo) {
    const InterfacePtr<ITypeLib> lib = automation::MakeTypeLib(OLESTR("Book"), {SheetType(), RangeType()});
    InterfacePtr<ITypeInfo> sheet, range;
    ASSERT_EQ(lib->GetTypeInfo(0, sheet.put()), S_OK);
    ASSERT_EQ(lib->GetTypeInfo(1, range.put()), S_OK);
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(sheet->GetFuncDesc(0, &desc), S_OK);
    sheet->ReleaseFuncDesc(desc);
    // A refused index counts as a call too: one success and this failure make the 2 expected
    // below, while the range type in the same library stays at 0.
    EXPECT_EQ(sheet->GetFuncDesc(99, &desc), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(automation::FuncDescCalls(sheet.get()), 2u);
    EXPECT_EQ(automation::FuncDescCalls(range.get()), 0u);
    EXPECT_EQ(automation::FuncDescCalls(nullptr), 0u);
}

TEST_F(SheetTypeInfo, GetNamesGivesTheMemberThenItsParameters) {
    BSTR names[3] = {};
    UINT count = 0;
    // Three slots are just enough for Cells: the member's name and its two parameter names, in
    // declaration order.
    ASSERT_EQ(info->GetNames(2, names, 3, &count), S_OK);
    ASSERT_EQ(count, 3u);
    // The caller owns the strings GetNames returns; the temporary Bstr frees each one after the
    // comparison.
    EXPECT_EQ(TextOf(Bstr(names[0]).get()), OLESTR("Cells"));
    EXPECT_EQ(TextOf(Bstr(names[1]).get()), OLESTR("Row"));
    EXPECT_EQ(TextOf(Bstr(names[2]).get()), OLESTR("Column"));

    // Too little room is no error: the call fills the one slot it was given and reports 1. Only
    // names[0] is new then, so only that one is freed.
    ASSERT_EQ(info->GetNames(2, names, 1, &count), S_OK);
    ASSERT_EQ(count, 1u);
    SysFreeString(names[0]);

    // The property's put comes first in the table; the name is the same.
    ASSERT_EQ(info->GetNames(1, names, 3, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(TextOf(Bstr(names[0]).get()), OLESTR("Name"));

    // The count still holds 1 from the call before, so the 0 shows that it is reset on failure.
    EXPECT_EQ(info->GetNames(42, names, 3, &count), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(count, 0u);
}

TEST_F(SheetTypeInfo, GetIDsOfNamesIgnoresCase) {
    // The first name is the member and the rest are its parameters, whose ids are zero-based
    // positions: for Cells, "column" gives 1 and "ROW" gives 0, in whatever order they are asked
    // for. An unknown parameter spoils its own slot and the result, yet Row after it is still
    // resolved. With an unknown member no parameter can be resolved. "Nam" shows that a prefix is
    // no match.
    const struct {
        std::vector<OleString> names;
        std::vector<MEMBERID> ids;
        HRESULT hr;
    } cases[] = {
        {{OLESTR("name")}, {1}, S_OK},
        {{OLESTR("CELLS"), OLESTR("column"), OLESTR("ROW")}, {2, 1, 0}, S_OK},
        {{OLESTR("zÄhlen")}, {0}, S_OK},
        {{OLESTR("Cells"), OLESTR("Height"), OLESTR("Row")}, {2, DISPID_UNKNOWN, 0}, DISP_E_UNKNOWNNAME},
        {{OLESTR("Nothing"), OLESTR("Row")}, {DISPID_UNKNOWN, DISPID_UNKNOWN}, DISP_E_UNKNOWNNAME},
        {{OLESTR("Nam")}, {DISPID_UNKNOWN}, DISP_E_UNKNOWNNAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ids));
        // The names are copied because the call takes pointers to writable text, while the cases
        // are const. The pointers in names stay valid as long as texts is not changed.
        std::vector<OleString> texts = c.names;
        std::vector<LPOLESTR> names;
        for (auto& text : texts) names.push_back(text.data());
        // The filler 1234 is no expected id, so a slot the call fails to write shows up in the
        // comparison.
        std::vector<MEMBERID> ids(names.size(), 1234);
        EXPECT_EQ(info->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data()), c.hr);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(SheetTypeInfo, DocumentationNamesTheTypeOrAMember) {
    BSTR name = nullptr;
    // A non-null start shows that a type without a doc string sets the pointer to null instead of
    // leaving it alone.
    BSTR doc = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(TextOf(Bstr(name).get()), OLESTR("Sheet"));
    EXPECT_EQ(doc, nullptr);
    ASSERT_EQ(info->GetDocumentation(5, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(TextOf(Bstr(name).get()), OLESTR("Range"));
    // Each output is optional; with none wanted, the call still tells whether the member exists.
    EXPECT_EQ(info->GetDocumentation(5, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(info->GetDocumentation(42, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(SheetTypeInfo, ContainingLibraryIsNamedAndOutlivesItsCaller) {
    InterfacePtr<ITypeLib> lib;
    UINT index = 99;
    // The type info was made without naming a library object, yet it has one: index 99 has to be
    // replaced by 0, the place of its single type.
    ASSERT_EQ(info->GetContainingTypeLib(lib.put(), &index), S_OK);
    EXPECT_EQ(index, 0u);
    info.reset();  // the library now keeps the type info alive, and back

    BSTR name = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(TextOf(Bstr(name).get()), OLESTR("Book"));
    ASSERT_EQ(lib->GetTypeInfo(0, info.put()), S_OK);
    // From here the type info is the only thing the test holds, and it has to keep working after
    // the library's last outside reference is gone.
    lib.reset();
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kSheetIid));
    info->ReleaseTypeAttr(attr);
}

TEST(TypeLibrary, HoldsSeveralTypesThatShareIt) {
    const InterfacePtr<ITypeLib> lib = automation::MakeTypeLib(OLESTR("Book"), {SheetType(), RangeType()}, kBookLibId);
    ASSERT_EQ(lib->GetTypeInfoCount(), 2u);
    InterfacePtr<ITypeInfo> range;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kRangeIid, range.put()), S_OK);
    InterfacePtr<ITypeInfo> second;
    ASSERT_EQ(lib->GetTypeInfo(1, second.put()), S_OK);
    // Lookup by GUID and lookup by index have to give the same object, not two equal ones.
    EXPECT_EQ(range.get(), second.get());

    InterfacePtr<ITypeLib> container;
    UINT index = 0;
    ASSERT_EQ(range->GetContainingTypeLib(container.put(), &index), S_OK);
    EXPECT_EQ(container.get(), lib.get());
    // The index started at 0, so 1 proves it was written and names the second type.
    EXPECT_EQ(index, 1u);

    BSTR name = nullptr;
    ASSERT_EQ(lib->GetDocumentation(1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(TextOf(Bstr(name).get()), OLESTR("Range"));
    TYPEKIND kind = TKIND_MAX;
    ASSERT_EQ(lib->GetTypeInfoType(0, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_DISPATCH);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kBookLibId));
    lib->ReleaseTLibAttr(attr);

    constexpr GUID kOther = {0xDEADBEEF, 0, 0, {}};
    // The variable still referred to the range type before this call, so the null below shows that
    // a failed lookup leaves no old pointer behind.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(kOther, second.put()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(second.get(), nullptr);
    // Index 2 is the first one past the two types; the three calls that take an index each refuse
    // it.
    EXPECT_EQ(lib->GetTypeInfo(2, second.put()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetTypeInfoType(2, &kind), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetDocumentation(2, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibrary, FindsNamesAcrossItsTypes) {
    const InterfacePtr<ITypeLib> lib = automation::MakeTypeLib(OLESTR("Book"), {SheetType(), RangeType()});
    // IsName corrects the spelling in the caller's own buffer, so the text has to be writable. A
    // match differs only in case, and the length stays the same: "CELLS" becomes "Cells".
    OleString spelled = OLESTR("CELLS");
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(spelled.data(), 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(spelled, OLESTR("Cells"));
    OleString unknown = OLESTR("Width");
    // The flag is still TRUE from the first lookup, so FALSE here has to come from this call.
    ASSERT_EQ(lib->IsName(unknown.data(), 0, &found), S_OK);
    EXPECT_FALSE(found);

    // "Range" is a member of Sheet and the name of the second type.
    OleString range = OLESTR("range");
    ITypeInfo* infos[3] = {};
    MEMBERID ids[3] = {};
    // The count goes in as the number of free slots and comes out as the number of matches: 3 in,
    // 2 out. A match on a member gives its id, here 5, and a match on the type's own name gives
    // MEMBERID_NIL.
    USHORT room = 3;
    ASSERT_EQ(lib->FindName(range.data(), 0, infos, ids, &room), S_OK);
    ASSERT_EQ(room, 2u);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], MEMBERID_NIL);
    // The pointers FindName returned carry references; these holders release them when the test
    // ends.
    InterfacePtr<ITypeInfo> first(infos[0]), second(infos[1]);
    InterfacePtr<ITypeInfo> expected;
    ASSERT_EQ(lib->GetTypeInfo(1, expected.put()), S_OK);
    EXPECT_EQ(second.get(), expected.get());
}

// The table holds functions only, so calls that ask for a variable, an implemented type or a
// referenced type find no such element, even at index 0. The others answer with a fixed status,
// and Invoke needs an instance to work on.
TEST_F(SheetTypeInfo, SlotsWithNothingToDescribeFailAsDocumented) {
    VARDESC* var = nullptr;
    HREFTYPE ref = 0;
    INT flags = 0;
    ITypeInfo* other = nullptr;
    BSTR text = nullptr;
    WORD ordinal = 0;
    void* pointer = nullptr;
    ITypeComp* comp = nullptr;
    EXPECT_EQ(info->GetVarDesc(0, &var), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info->GetImplTypeFlags(0, &flags), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info->GetRefTypeInfo(0, &other), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info->GetDllEntry(1, INVOKE_FUNC, &text, &text, &ordinal), MakeStatus(0x800288BD));
    EXPECT_EQ(info->AddressOfMember(1, INVOKE_FUNC, &pointer), MakeStatus(0x800288BD));
    EXPECT_EQ(info->CreateInstance(nullptr, IID_IDispatch, &pointer), MakeStatus(0x8002802A));
    EXPECT_EQ(info->GetTypeComp(&comp), E_NOTIMPL);
    EXPECT_EQ(info->GetMops(1, &text), E_NOTIMPL);
    EXPECT_EQ(info->Invoke(nullptr, 1, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

// A dispatch interface has no vtable to call: Invoke goes through the
// instance's IDispatch.
TEST_F(SheetTypeInfo, InvokeGoesThroughTheInstance) {
    // The instance has a handler for reading id 1 and nothing else, although its type info lists
    // six functions.
    const auto sheet = automation::DispatchObject::Create(
        info, {{1, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnLong(5); }}});
    IDispatch* instance = sheet.get();
    DISPPARAMS none = {};
    VARIANT result{};
    ASSERT_EQ(info->Invoke(instance, 1, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 5);
    // The type info does list a put for id 1, but the instance has no handler for it; id 42 is in
    // neither. Both give the same error.
    EXPECT_EQ(info->Invoke(instance, 1, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(info->Invoke(instance, 42, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(SheetTypeInfo, QueryInterface) {
    InterfacePtr<IUnknown> unknown;
    InterfacePtr<ITypeInfo> again;
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    ASSERT_EQ(info->QueryInterface(IID_ITypeInfo, again.put_void()), S_OK);
    // The pointers are compared as void* because their static types differ; both interfaces have
    // to lead to the same object.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(again.get()));
    void* object = reinterpret_cast<void*>(1);
    // The object describes a dispatch interface but is not one itself, so it refuses IDispatch and
    // nulls the output.
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

// Variables and functions are counted and indexed apart, in the table's
// order; out parameters point to a VARIANT; flags and results as given.
TEST(TypeInfoTable, VariablesOutParametersAndFlags) {
    const Interface type{.iid = kSheetIid,
                         .name = OLESTR("Installer"),
                         .members = {
                             {.name = OLESTR("UILevel"), .id = 1, .kind = INVOKE_PROPERTYGET, .variable = true},
                             {.name = OLESTR("Lookup"), .id = 2, .params = 2, .paramFlags = {PARAMFLAG_FIN, PARAMFLAG_FOUT}},
                             {.name = OLESTR("Version"), .id = 3, .kind = INVOKE_PROPERTYGET, .flags = VARFLAG_FREADONLY,
                              .variable = true},
                             {.name = OLESTR("Hidden"), .id = 4, .flags = FUNCFLAG_FRESTRICTED, .result = VT_VOID},
                         }};
    InterfacePtr<ITypeInfo> info = automation::MakeTypeInfo(OLESTR("Msi"), type);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cFuncs, 2);
    EXPECT_EQ(attr->cVars, 2);
    info->ReleaseTypeAttr(attr);

    VARDESC* var = nullptr;
    ASSERT_EQ(info->GetVarDesc(1, &var), S_OK);
    EXPECT_EQ(var->memid, 3);
    EXPECT_EQ(var->varkind, VAR_DISPATCH);
    EXPECT_EQ(var->wVarFlags, VARFLAG_FREADONLY);
    info->ReleaseVarDesc(var);
    EXPECT_EQ(info->GetVarDesc(2, &var), TYPE_E_ELEMENTNOTFOUND);

    FUNCDESC* func = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &func), S_OK);
    EXPECT_EQ(func->memid, 2);
    EXPECT_EQ(func->lprgelemdescParam[0].tdesc.vt, VT_VARIANT);
    EXPECT_EQ(func->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT);
    ASSERT_EQ(func->lprgelemdescParam[1].tdesc.vt, VT_PTR);
    EXPECT_EQ(func->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_VARIANT);
    info->ReleaseFuncDesc(func);
    ASSERT_EQ(info->GetFuncDesc(1, &func), S_OK);
    EXPECT_EQ(func->memid, 4);
    EXPECT_EQ(func->wFuncFlags, FUNCFLAG_FRESTRICTED);
    EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_VOID);
    info->ReleaseFuncDesc(func);

    // A variable is a property without parameters.
    const Interface wrong{.iid = kSheetIid, .name = OLESTR("Wrong"),
                          .members = {{.name = OLESTR("X"), .id = 1, .kind = INVOKE_PROPERTYGET, .params = 1, .variable = true}}};
    EXPECT_THROW(automation::MakeTypeInfo(OLESTR("Msi"), wrong), _com_error);
}

TEST(TypeInfoTable, InconsistentCountsAreRefused) {
    // Each row breaks one rule: A has 2 optional parameters out of 1, B has a negative count, C
    // has an optional count below -1, and D names 2 parameters but declares 1.
    const Member bad[] = {
        {.name = OLESTR("A"), .id = 1, .params = 1, .optionalParams = 2},
        {.name = OLESTR("B"), .id = 1, .params = -1},
        {.name = OLESTR("C"), .id = 1, .params = 0, .optionalParams = -2},
        {.name = OLESTR("D"), .id = 1, .params = 1, .paramNames = {OLESTR("x"), OLESTR("y")}},
    };
    for (const Member& member : bad) {
        SCOPED_TRACE(static_cast<char>(member.name[0]));
        try {
            automation::MakeTypeInfo(OLESTR("Book"), {.iid = kSheetIid, .name = OLESTR("Sheet"), .members = {member}});
            // Reached only when the table was accepted, since a refusal leaves the block through
            // the exception.
            ADD_FAILURE() << "accepted";
        } catch (const _com_error& error) {
            EXPECT_EQ(error.Error(), E_INVALIDARG);
        }
    }
}

}  // namespace
