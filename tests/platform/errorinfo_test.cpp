/*
 * Checks the automation error records and the per-thread slot that passes them from a failing call
 * to its caller. The first fixture writes a record through ICreateErrorInfo and reads it back
 * through IErrorInfo, two interfaces of one object. The second puts counting records into the slot
 * and reads their reference counts to see who owns what. The slot outlives a single test, so both
 * fixtures empty it before and after.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/comsupport.h"
#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

constexpr GUID kSomeGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// A fresh record, and the calling thread's slot emptied before and after.
class ErrorRecord : public ::testing::Test {
protected:
    void SetUp() override {
        SetErrorInfo(0, nullptr);
        ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
        // The second interface comes from the same object, so what is set through create can be
        // read through info, and the record starts each test with two references.
        ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.put())), S_OK);
    }
    void TearDown() override { SetErrorInfo(0, nullptr); }

    InterfacePtr<ICreateErrorInfo> create;
    InterfacePtr<IErrorInfo> info;
};

TEST_F(ErrorRecord, StoresWhatWasSet) {
    // The texts are writable arrays because the setters take non-const pointers, and because the
    // test alters one afterwards.
    OLECHAR source[] = OLESTR("Source");
    OLECHAR description[] = OLESTR("Description");
    OLECHAR helpFile[] = OLESTR("help.chm");
    ASSERT_EQ(create->SetGUID(kSomeGuid), S_OK);
    ASSERT_EQ(create->SetSource(source), S_OK);
    ASSERT_EQ(create->SetDescription(description), S_OK);
    ASSERT_EQ(create->SetHelpFile(helpFile), S_OK);
    ASSERT_EQ(create->SetHelpContext(77), S_OK);
    // The record keeps its own copy.
    description[0] = OLESTR('X');

    GUID guid{};
    DWORD context = 0;
    BSTR text = nullptr;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, kSomeGuid));
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 77u);
    ASSERT_EQ(info->GetSource(&text), S_OK);
    // Each getter allocates a string that the caller must free. Wrapping it in Bstr does that at
    // the end of the statement, after which text can be used for the next getter.
    EXPECT_EQ(TextOf(Bstr(text).get()), OLESTR("Source"));
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(TextOf(Bstr(text).get()), OLESTR("Description"));
    ASSERT_EQ(info->GetHelpFile(&text), S_OK);
    EXPECT_EQ(TextOf(Bstr(text).get()), OLESTR("help.chm"));
}

TEST_F(ErrorRecord, EachGetReturnsNewCopy) {
    OLECHAR description[] = OLESTR("text");
    ASSERT_EQ(create->SetDescription(description), S_OK);
    BSTR first = nullptr, second = nullptr;
    ASSERT_EQ(info->GetDescription(&first), S_OK);
    ASSERT_EQ(info->GetDescription(&second), S_OK);
    // Both copies are held at the same time. Had the first been freed before the second was
    // requested, an equal address could have been mere reuse of the memory.
    const Bstr a(first), b(second);
    EXPECT_NE(a.get(), b.get());
}

TEST_F(ErrorRecord, UnsetTextIsNullAndEmptyTextIsEmpty) {
    // Starts from a non-null value so that the check proves the getter wrote null and did not just
    // leave the variable alone.
    BSTR text = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(text, nullptr);

    OLECHAR empty[] = OLESTR("");
    ASSERT_EQ(create->SetSource(empty), S_OK);
    ASSERT_EQ(info->GetSource(&text), S_OK);
    const Bstr source(text);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(SysStringLen(source.get()), 0u);

    // Setting null forgets the text again.
    ASSERT_EQ(create->SetSource(nullptr), S_OK);
    ASSERT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(text, nullptr);
}

TEST_F(ErrorRecord, QueryInterface) {
    IUnknown* fromCreate = nullptr;
    IUnknown* fromInfo = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromCreate)), S_OK);
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromInfo)), S_OK);
    // COM identifies an object by its IUnknown pointer, so the query must give the same address
    // whichever interface it starts from.
    EXPECT_EQ(fromCreate, fromInfo);
    fromCreate->Release();
    fromInfo->Release();

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ErrorRecord, QueryIntoNullIsRefused) {
    SKIP_UNDER_WINE("the error object's QueryInterface writes through a null out-pointer");
    EXPECT_EQ(info->QueryInterface(IID_IErrorInfo, nullptr), E_POINTER);
}

TEST_F(ErrorRecord, CountsReferences) {
    // create and info hold one each.
    EXPECT_EQ(info->AddRef(), 3u);
    // Gives back the reference taken through info, which shows that both interfaces share one
    // count. The two smart pointers still own the remaining two.
    EXPECT_EQ(create->Release(), 2u);
}

// The thread's slot, watched through counting records.
class ThreadErrorSlot : public ::testing::Test {
protected:
    void SetUp() override { SetErrorInfo(0, nullptr); }
    // The records are members of the fixture, so the slot must let go of them here, before they
    // are destroyed.
    void TearDown() override { SetErrorInfo(0, nullptr); }
    // Each begins with one reference of its own, so a count of 2 means that the slot holds the
    // record and 1 means that it does not.
    CountingErrorInfo first, second;
};

TEST_F(ThreadErrorSlot, SetReferencesAndReplaces) {
    ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
    EXPECT_EQ(first.references, 2u);
    ASSERT_EQ(SetErrorInfo(0, &second), S_OK);
    EXPECT_EQ(first.references, 1u);
    EXPECT_EQ(second.references, 2u);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(second.references, 1u);
    IErrorInfo* record = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &record), S_FALSE);
    EXPECT_EQ(record, nullptr);
}

TEST_F(ThreadErrorSlot, GetHandsOverAndClears) {
    ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
    IErrorInfo* record = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &record), S_OK);
    EXPECT_EQ(record, &first);
    // The slot's reference now belongs to the caller.
    EXPECT_EQ(first.references, 2u);
    record->Release();
    EXPECT_EQ(GetErrorInfo(0, &record), S_FALSE);
    EXPECT_EQ(record, nullptr);
}

TEST_F(ThreadErrorSlot, SettingTheSameRecordAgainKeepsIt) {
    ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
    // The slot gains one reference and gives up one, which leaves 2. The order matters for a
    // record held by nothing but the slot: releasing it first would destroy it before it is stored
    // again.
    ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
    EXPECT_EQ(first.references, 2u);
}

TEST_F(ThreadErrorSlot, EachThreadHasItsOwn) {
    ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
    HRESULT seenOnOther = E_FAIL;
    IErrorInfo* recordOnOther = reinterpret_cast<IErrorInfo*>(1);
    std::thread other([&] {
        seenOnOther = GetErrorInfo(0, &recordOnOther);
        // Left in the slot on purpose, so that only the end of the thread can release it. The join
        // below has to come before the checks, as it also makes the other thread's writes visible
        // here.
        SetErrorInfo(0, &second);
    });
    other.join();
    EXPECT_EQ(seenOnOther, S_FALSE);
    EXPECT_EQ(recordOnOther, nullptr);
    // The other thread's record was released when that thread ended.
    EXPECT_EQ(second.references, 1u);

    IErrorInfo* record = nullptr;
    // The other thread read and replaced only its own slot, so the record set before it started is
    // still waiting here.
    ASSERT_EQ(GetErrorInfo(0, &record), S_OK);
    EXPECT_EQ(record, &first);
    record->Release();
}

TEST(ErrorInfoArguments, NullOutAndReservedAreRefused) {
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    // The first parameter is reserved and must be 0; a null record by itself is valid and clears
    // the slot.
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

}  // namespace
