// Calls through an interface's table reach the slot its published layout puts
// there: each call gives what the same call made as a member gives, on the
// layer's objects and, on Windows, on the system's.
#include <gtest/gtest.h>

#include <vector>

#include "platform/automation.h"
#include "platform/foreign_calls.h"

namespace {

constexpr GUID kGuid = {0x5EE7F001, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};

struct Text {
    BSTR value = nullptr;
    ~Text() { SysFreeString(value); }
    std::basic_string<OLECHAR> str() const { return value ? value : OLESTR(""); }
};

TEST(ForeignCalls, ReachEveryFieldOfAnErrorRecord) {
    InterfacePtr<ICreateErrorInfo> record;
    ASSERT_EQ(CreateErrorInfo(record.put()), S_OK);
    OLECHAR source[] = OLESTR("Source"), description[] = OLESTR("Description"), file[] = OLESTR("File");
    EXPECT_EQ(foreign::SetGUID(record.get(), kGuid), S_OK);
    EXPECT_EQ(foreign::SetSource(record.get(), source), S_OK);
    EXPECT_EQ(foreign::SetDescription(record.get(), description), S_OK);
    EXPECT_EQ(foreign::SetHelpFile(record.get(), file), S_OK);
    EXPECT_EQ(foreign::SetHelpContext(record.get(), 42), S_OK);
    InterfacePtr<IErrorInfo> info;
    ASSERT_EQ(foreign::QueryInterface(record.get(), IID_IErrorInfo, info.put_void()), S_OK);
    GUID guid{};
    Text readSource, readDescription, readFile;
    DWORD context = 0;
    EXPECT_EQ(foreign::GetGUID(info.get(), &guid), S_OK);
    EXPECT_EQ(foreign::GetSource(info.get(), &readSource.value), S_OK);
    EXPECT_EQ(foreign::GetDescription(info.get(), &readDescription.value), S_OK);
    EXPECT_EQ(foreign::GetHelpFile(info.get(), &readFile.value), S_OK);
    EXPECT_EQ(foreign::GetHelpContext(info.get(), &context), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, kGuid));
    EXPECT_EQ(readSource.str(), source);
    EXPECT_EQ(readDescription.str(), description);
    EXPECT_EQ(readFile.str(), file);
    EXPECT_EQ(context, 42u);
    const ULONG viaTable = foreign::AddRef(info.get());
    EXPECT_EQ(info->AddRef(), viaTable + 1);
    EXPECT_EQ(foreign::Release(info.get()), viaTable);
    info->Release();
}

TEST(ForeignCalls, ReachTheSlotsOfTypeInformationAndItsLibrary) {
    InterfacePtr<ITypeInfo> info = automation::MakeTypeInfo(
        OLESTR("Book"), {kGuid, OLESTR("Sheet"),
                         {{OLESTR("Name"), 1, INVOKE_PROPERTYGET}, {OLESTR("Cells"), 2, INVOKE_FUNC, 2, 0,
                                                                    {OLESTR("Row"), OLESTR("Column")}}}});
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(foreign::GetTypeAttr(info.get(), &attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, kGuid));
    EXPECT_EQ(attributes->cFuncs, 2);
    foreign::ReleaseTypeAttr(info.get(), attributes);
    FUNCDESC* function = nullptr;
    ASSERT_EQ(foreign::GetFuncDesc(info.get(), 1, &function), S_OK);
    EXPECT_EQ(function->memid, 2);
    foreign::ReleaseFuncDesc(info.get(), function);
    Text names[3];
    UINT count = 0;
    BSTR raw[3] = {};
    ASSERT_EQ(foreign::GetNames(info.get(), 2, raw, 3, &count), S_OK);
    for (UINT k = 0; k < 3; ++k) names[k].value = raw[k];
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(names[2].str(), OLESTR("Column"));
    OLECHAR cells[] = OLESTR("Cells");
    LPOLESTR wanted[] = {cells};
    MEMBERID id = 0;
    EXPECT_EQ(foreign::GetIDsOfNames(info.get(), wanted, 1, &id), S_OK);
    EXPECT_EQ(id, 2);
    Text typeName;
    EXPECT_EQ(foreign::GetDocumentation(info.get(), MEMBERID_NIL, &typeName.value, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(typeName.str(), OLESTR("Sheet"));
    InterfacePtr<ITypeLib> library;
    ASSERT_EQ(foreign::GetContainingTypeLib(info.get(), library.put(), nullptr), S_OK);
    Text libraryName;
    EXPECT_EQ(foreign::GetDocumentation(library.get(), -1, &libraryName.value, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(libraryName.str(), OLESTR("Book"));
    // Slots the kit answers only with failures: the same failures both ways.
    VARDESC* variable = nullptr;
    HREFTYPE reference = 0, memberReference = 0;
    INT flags = 0, memberFlags = 0;
    EXPECT_EQ(foreign::GetVarDesc(info.get(), 0, &variable), info->GetVarDesc(0, &variable));
    EXPECT_EQ(foreign::GetRefTypeOfImplType(info.get(), 5, &reference),
              info->GetRefTypeOfImplType(5, &memberReference));
    EXPECT_EQ(foreign::GetImplTypeFlags(info.get(), 5, &flags), info->GetImplTypeFlags(5, &memberFlags));
    ITypeInfo* referenced = nullptr;
    EXPECT_EQ(foreign::GetRefTypeInfo(info.get(), 12345, &referenced), info->GetRefTypeInfo(12345, &referenced));
}

TEST(ForeignCalls, ReachEveryStepOfAnEnumerator) {
    std::vector<automation::Variant> elements;
    for (LONG k = 0; k < 5; ++k) {
        VARIANT value;
        value.vt = VT_I4;
        value.lVal = k;
        elements.emplace_back(value);
    }
    InterfacePtr<automation::Enumerator> enumerator = automation::Enumerator::Create(std::move(elements));
    IEnumVARIANT* raw = enumerator.get();
    VARIANT batch[4];
    ULONG fetched = 0;
    EXPECT_EQ(foreign::Skip(raw, 1), S_OK);
    EXPECT_EQ(foreign::Next(raw, 2, batch, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(batch[0].lVal, 1);
    InterfacePtr<IEnumVARIANT> copy;
    ASSERT_EQ(foreign::Clone(raw, copy.put()), S_OK);
    EXPECT_EQ(foreign::Next(copy.get(), 4, batch, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(batch[0].lVal, 3);
    EXPECT_EQ(foreign::Reset(raw), S_OK);
    EXPECT_EQ(foreign::Next(raw, 1, batch, &fetched), S_OK);
    EXPECT_EQ(batch[0].lVal, 0);
}

}  // namespace
