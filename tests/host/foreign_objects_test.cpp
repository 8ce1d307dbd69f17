// Host objects that are none of the library's, written as a C host writes
// them: known only through what their queries answer, whatever they answer,
// and their type information used as the host hands it over, even when its
// code calls back in.
#include <gtest/gtest.h>

#include "c_host.h"
#include "library.h"
#include "platform/automation.h"

using namespace testing_support;
using automation::DispatchObject;
using automation::InvokeCall;

namespace {

constexpr DISPID kName = 1, kSize = 2;

Var HoldingDispatch(IDispatch* object) {
    Var value;
    value.vt = VT_DISPATCH;
    value.pdispVal = object;
    foreign::AddRef(object);
    return value;
}

// A kit object whose one property answers `answer`, behind a C-style object.
c_host::Dispatch* NewObject(const GUID& iid, const OLECHAR* type, const OLECHAR* property, LONG answer) {
    InterfacePtr<DispatchObject> inner = DispatchObject::Create(
        automation::MakeTypeInfo(OLESTR("Foreign"), {iid, type, {{property, kName, INVOKE_PROPERTYGET}}}),
        {{kName, DISPATCH_PROPERTYGET, [answer](const InvokeCall& call) { return call.ReturnLong(answer); }}});
    return c_host::NewDispatch(inner.get());
}

void Forget(OleStringView names) { ASSERT_EQ(Exec(OLESTR("del ") + OleString(names)), S_OK); }

// Its queries say yes to every identifier, IID_IPyObject included: it is
// still the host's own object, here a progress object, and never read as one
// of the library's wrappers.
class AnsweringEverything : public testing::TestWithParam<VARTYPE> {};

TEST_P(AnsweringEverything, IsNeverTakenForAWrapperOfTheLibrary) {
    c_host::Progress* sink = c_host::NewProgress();
    sink->answersEverything = true;
    Var value;
    value.vt = GetParam();
    value.punkVal = c_host::AsUnknown(sink);
    SetGlobal(OLESTR("liar"), value);
    value.vt = VT_EMPTY;
    EXPECT_EQ(EvalText(OLESTR("type(liar).__name__")), "Progress Callback");
    EXPECT_EQ(Exec(OLESTR("liar('still the host')")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(sink->reports.size(), 1u);
    EXPECT_EQ(sink->reports[0], OLESTR("still the host"));
    Forget(OLESTR("liar"));
    EXPECT_EQ(sink->references, 1u);
    EXPECT_EQ(sink->addRefs, sink->releases);
    foreign::Release(c_host::AsUnknown(sink));
}

INSTANTIATE_TEST_SUITE_P(PassedAs, AnsweringEverything, testing::Values(VT_UNKNOWN, VT_DISPATCH),
                         [](const testing::TestParamInfo<VARTYPE>& info) {
                             return info.param == VT_UNKNOWN ? std::string("Unknown") : std::string("Dispatch");
                         });

// The host's type information calls back into the library while the type
// is built: the library converts the same object there, and that inner build
// fails. The outer build then completes and is the one type of the interface.
TEST(TypeCache, SurvivesAHostThatConvertsTheSameObjectWhileItsTypeIsBuilt) {
    const GUID iid = {0x52EE0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    c_host::Dispatch* object = NewObject(iid, OLESTR("Reentered"), OLESTR("Name"), 7);
    c_host::TypeInfo* info = c_host::TypeInfoOf(object);
    bool reentered = false;
    HRESULT inner = S_OK;
    info->onGetFuncDesc = [&] {
        if (reentered) return;
        reentered = true;
        info->getFuncDesc = E_FAIL;
        Var value = HoldingDispatch(c_host::AsDispatch(object)), result;
        inner = Quillmere().PyConvert(&value, &result);
        TakeErrorDescription();
        info->getFuncDesc = S_OK;
    };
    {
        Var value = HoldingDispatch(c_host::AsDispatch(object));
        SetGlobal(OLESTR("first"), value);
    }
    EXPECT_TRUE(reentered);
    EXPECT_EQ(inner, DISP_E_EXCEPTION);
    info->onGetFuncDesc = nullptr;
    {
        Var value = HoldingDispatch(c_host::AsDispatch(object));
        SetGlobal(OLESTR("second"), value);
    }
    EXPECT_EQ(EvalText(OLESTR("(first.Name, type(first) is type(second), type(first).__name__)")),
              "(7, True, 'Reentered')");
    Forget(OLESTR("first, second"));
    EXPECT_EQ(object->references, 1u);
    foreign::Release(c_host::AsDispatch(object));
}

// Two host classes whose type information has no identifier (GUID_NULL) get
// a type each, and each keeps its own for its later objects.
TEST(TypeCache, TellsApartTypesWithoutAnIdentifier) {
    c_host::Dispatch* book = NewObject(IID_NULL, OLESTR("Book"), OLESTR("Name"), 1);
    c_host::Dispatch* shelf = NewObject(IID_NULL, OLESTR("Shelf"), OLESTR("Size"), 2);
    for (auto [name, object] : {std::pair{OLESTR("book"), book}, {OLESTR("shelf"), shelf}, {OLESTR("book2"), book}}) {
        Var value = HoldingDispatch(c_host::AsDispatch(object));
        SetGlobal(name, value);
    }
    EXPECT_EQ(EvalText(OLESTR("(book.Name, shelf.Size, type(book).__name__, type(shelf).__name__)")),
              "(1, 2, 'Book', 'Shelf')");
    EXPECT_EQ(EvalText(OLESTR("(type(book) is type(book2), hasattr(shelf, 'Name'), hasattr(book, 'Size'))")),
              "(True, False, False)");
    Forget(OLESTR("book, shelf, book2"));
    EXPECT_EQ(book->references, 1u);
    EXPECT_EQ(shelf->references, 1u);
    foreign::Release(c_host::AsDispatch(book));
    foreign::Release(c_host::AsDispatch(shelf));
}

}  // namespace
