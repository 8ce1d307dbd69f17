// Host objects as collections and as values: iteration through their
// enumerator, len() from Count, truth, identity, repr, and travelling back to
// the host as themselves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "c_host.h"
#include "library.h"
#include "platform/automation.h"

using namespace testing_support;
using automation::DispatchObject;
using automation::Enumerator;
using automation::Interface;
using automation::InvokeCall;
using automation::Member;
using automation::Variant;

namespace {

constexpr DISPID kName = 1, kCount = 2, kTake = 3;

Variant Long(LONG value) {
    Var v = Var::I4(value);
    return Variant(v);
}

Variant Object(IDispatch* object) {
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return Variant(v);
}

// Sheets: a collection of sheet objects (each named, and taking an object as
// an argument), and one of plain values; the host objects are the kit's, or
// (the parameter) C-style ones over them.
class Collections : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const Interface sheetType{{0x53000001, 1, 1, {1}},
                                  OLESTR("Sheet"),
                                  {{OLESTR("Name"), kName, INVOKE_PROPERTYGET},
                                   {OLESTR("Take"), kTake, INVOKE_FUNC, 1}}};
        for (int i = 1; i <= 3; ++i) {
            const OleString name = OLESTR("Sheet") + OleString(1, static_cast<OLECHAR>('0' + i));
            sheets_.push_back(DispatchObject::Create(
                automation::MakeTypeInfo(OLESTR("Demo"), sheetType),
                {{kName, DISPATCH_PROPERTYGET, [name](const InvokeCall& call) { return call.ReturnText(name); }},
                 {kTake, DISPATCH_METHOD, [this](const InvokeCall& call) {
                      taken_.push_back(Variant(*call.Arg(0)));
                      return S_OK;
                  }}}));
        }
        elements_ = std::make_shared<std::vector<Variant>>();
        for (auto& sheet : sheets_) elements_->push_back(Object(sheet.get()));
        sheetsObject_ = MakeCollection(OLESTR("Sheets"), elements_);
        Hand(OLESTR("sheets"), sheetsObject_.get());
        Hand(OLESTR("sheet"), sheets_[0].get());
    }
    void TearDown() override {
        taken_.clear();
        ASSERT_EQ(Exec(OLESTR("for name in ('sheets', 'sheet', 'again', 'it', 'first', 'back', 'use', 'errors',"
                              " 't'):\n"
                              "    if name in globals(): del globals()[name]\n\n")),
                  S_OK);
        for (c_host::Dispatch* object : cStyle_) {
            EXPECT_EQ(object->references, 1u);
            foreign::Release(c_host::AsDispatch(object));
        }
        cStyle_.clear();
        elements_->clear();
        for (auto& sheet : sheets_) EXPECT_EQ(sheet->References(), 1u);
        EXPECT_EQ(sheetsObject_->References(), 1u);
    }

    InterfacePtr<DispatchObject> MakeCollection(OleStringView name, std::shared_ptr<std::vector<Variant>> elements) {
        std::vector<Member> members = automation::CollectionMembers(kCount);
        return DispatchObject::Create(
            automation::MakeTypeInfo(OLESTR("Demo"), {{0x53000002, 1, 1, {static_cast<BYTE>(name.size())}},
                                                       OleString(name), members}),
            automation::CollectionRoutes(kCount, elements, [this](Enumerator& made) {
                made_ = InterfacePtr<Enumerator>::Borrow(&made);
            }));
    }

    // Hands `object` to Python as the host would: as it is, or C-style over it.
    IDispatch* Hand(OleStringView name, IDispatch* object) {
        IDispatch* handed = object;
        if (GetParam()) {
            cStyle_.push_back(c_host::NewDispatch(object));
            handed = c_host::AsDispatch(cStyle_.back());
        }
        Var value;
        value.vt = VT_DISPATCH;
        value.pdispVal = handed;
        foreign::AddRef(handed);
        SetGlobal(name, value);
        return handed;
    }

    std::vector<InterfacePtr<DispatchObject>> sheets_;
    std::shared_ptr<std::vector<Variant>> elements_;
    InterfacePtr<DispatchObject> sheetsObject_;
    std::vector<c_host::Dispatch*> cStyle_;
    InterfacePtr<Enumerator> made_;  // the last enumerator made
    std::vector<Variant> taken_;     // what Take received
};

TEST_P(Collections, IterationGivesEachElementAsAPropertyValue) {
    EXPECT_EQ(EvalText(OLESTR("[s.Name for s in sheets]")), "['Sheet1', 'Sheet2', 'Sheet3']");
    EXPECT_EQ(EvalText(OLESTR("type(next(iter(sheets))) is type(sheet)")), "True");
    EXPECT_EQ(made_->NextCalls(), 1u);  // three elements, fewer than asked for: the end

    elements_->clear();
    Var text = Var::Text(OLESTR("a"));
    VARIANT empty;
    VariantInit(&empty);
    elements_->push_back(Long(1));
    elements_->push_back(Variant(text));
    elements_->push_back(Variant(empty));
    EXPECT_EQ(EvalText(OLESTR("list(sheets)")), "[1, 'a', None]");
    EXPECT_EQ(EvalText(OLESTR("[x for x in sheets if x == 'a']")), "['a']");
}

TEST_P(Collections, ElementsAreReadManyACallAndGivenBackHoweverIterationEnds) {
    for (LONG i = 0; i < 197; ++i) elements_->push_back(Long(i));
    EXPECT_EQ(EvalText(OLESTR("sum(1 for x in sheets)")), "200");
    EXPECT_GT(made_->LargestRequest(), 1u);
    EXPECT_LE(made_->NextCalls(), 200 / made_->LargestRequest() + 2);
    // Stopped after the first sheet: the rest of the batch read is given back.
    ASSERT_EQ(Exec(OLESTR("it = iter(sheets)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("first = next(it)")), S_OK);
    EXPECT_EQ(sheets_[1]->References(), 3u);  // the collection's, the batch's, and ours
    ASSERT_EQ(Exec(OLESTR("del it\n")), S_OK);
    EXPECT_EQ(sheets_[1]->References(), 2u);
    EXPECT_EQ(made_->References(), 1u);  // the test's own alone
}

TEST_P(Collections, AFailedReadEndsIterationWithTheHostsCode) {
    elements_->push_back(Long(4));
    ASSERT_EQ(Exec(OLESTR("it = iter(sheets)\n")), S_OK);
    made_->FailNextAt(0, E_ACCESSDENIED);
    EXPECT_NE(EvalText(OLESTR("next(it)")).find("denied"), std::string::npos);
    EXPECT_EQ(EvalText(OLESTR("next(it, 'end')")), "end");
}

TEST_P(Collections, LengthComesFromCountAndTruthFromALengthOfNone) {
    EXPECT_EQ(EvalText(OLESTR("(len(sheets), bool(sheets))")), "(3, True)");
    elements_->clear();
    EXPECT_EQ(EvalText(OLESTR("(len(sheets), bool(sheets), list(sheets))")), "(0, False, [])");
    // No Count, no _NewEnum: no length, not iterable, and true.
    EXPECT_EQ(EvalText(OLESTR("bool(sheet)")), "True");
    EXPECT_EQ(EvalText(OLESTR("len(sheet)")).rfind("<failed: TypeError: object of type 'Demo.Sheet' has no len()", 0), 0u);
    EXPECT_EQ(EvalText(OLESTR("iter(sheet)")).rfind("<failed: TypeError: 'Demo.Sheet' object is not iterable", 0), 0u);
}

TEST_P(Collections, HostObjectsAreEqualByIdentityAndNameTheirType) {
    Hand(OLESTR("again"), sheets_[0].get());
    EXPECT_EQ(EvalText(OLESTR("repr(sheet)")), "<Demo.Sheet object>");
    EXPECT_EQ(EvalText(OLESTR("repr(sheets)")), "<Demo.Sheets object>");
    // In the C-style case `again` is a second object over the same kit one: a
    // host object of its own, as COM's identity says.
    EXPECT_EQ(EvalText(OLESTR("(again is sheet, again == sheet, hash(again) == hash(sheet))")),
              GetParam() ? "(False, False, False)" : "(False, True, True)");
    ASSERT_EQ(Exec(OLESTR("first = next(iter(sheets))")), S_OK);
    EXPECT_EQ(EvalText(OLESTR("(next(iter(sheets)) == first, {first: 1}[next(iter(sheets))])")), "(True, 1)");
    EXPECT_EQ(EvalText(OLESTR("(sheet == sheets, sheet != sheets, sheet == 1)")), "(False, True, False)");
}

TEST_P(Collections, HostObjectsGoBackAsTheirOwnIDispatch) {
    // An element: the kit's own object, whatever the collection was handed in as.
    Var result;
    ASSERT_EQ(Eval(OLESTR("next(iter(sheets))"), result), S_OK);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(sheets_[0].get()));
    // As an argument to another host object's method, alone and in an array.
    ASSERT_EQ(Exec(OLESTR("sheet.Take(list(sheets)[1])")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("sheet.Take([s for s in sheets])")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(taken_.size(), 2u);
    EXPECT_EQ(taken_[0]->vt, VT_DISPATCH);
    EXPECT_EQ(taken_[0]->pdispVal, static_cast<IDispatch*>(sheets_[1].get()));
    ASSERT_EQ(taken_[1]->vt, VT_ARRAY | VT_VARIANT);
    const auto* items = static_cast<const VARIANT*>(taken_[1]->parray->pvData);
    EXPECT_EQ(items[2].vt, VT_DISPATCH);
    EXPECT_EQ(items[2].pdispVal, static_cast<IDispatch*>(sheets_[2].get()));
    // Back from the host: a host object again, the same by identity.
    SetGlobal(OLESTR("back"), result);
    EXPECT_EQ(EvalText(OLESTR("(type(back) is type(sheet), back == list(sheets)[0], back.Name)")),
              "(True, True, 'Sheet1')");
}

// Only its own thread may call a host object: on another host thread it goes
// back as any Python object does, and returns to Python as that very object.
TEST_P(Collections, AnotherThreadsHostObjectGoesBackAsAPythonObject) {
    Var fromThere;
    HRESULT hr = E_FAIL;
    std::thread([&] { hr = Eval(OLESTR("sheet"), fromThere); }).join();
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(fromThere.vt, VT_UNKNOWN);
    SetGlobal(OLESTR("back"), fromThere);
    EXPECT_EQ(EvalText(OLESTR("back is sheet")), "True");
}

TEST_P(Collections, AnEnumeratorReadsOnlyOnItsOwnThread) {
    ASSERT_EQ(Exec(OLESTR("it = iter(sheets)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("def use(it, errors):\n"
                          "    try:\n"
                          "        next(it)\n"
                          "    except RuntimeError as e:\n"
                          "        errors.append(str(e))\n\n")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("import threading; errors = []")), S_OK);
    ASSERT_EQ(Exec(OLESTR("t = threading.Thread(target=use, args=(it, errors)); t.start(); t.join()")), S_OK);
    EXPECT_EQ(EvalText(OLESTR("errors")),
              "['The host object belongs to the thread that handed it to Python and cannot be used from another "
              "thread.']");
    EXPECT_EQ(EvalText(OLESTR("next(it).Name")), "Sheet1");
}

INSTANTIATE_TEST_SUITE_P(Hosts, Collections, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("CStyle") : std::string("Kit");
});

}  // namespace
