// Host objects called as a macro author calls them: names in any case,
// keyword arguments, out parameters, puts with indices, bound properties, the
// default member, objects without type information, and ComError.
#include <gtest/gtest.h>

#include <string>

#include "library.h"
#include "platform/automation.h"
#include "recorded_call.h"

using namespace testing_support;
using automation::CallLog;
using automation::DispatchObject;
using automation::Interface;
using automation::InvokeCall;
using automation::Member;

namespace {

// The object under test is a dictionary described by DictionaryType, whose handlers mostly answer
// the number of arguments they got. SetUp registers those handlers, attaches a log of the Invokes
// and publishes the object to Python as d. Tests then run Python statements and compare results,
// error texts or the logged Invokes, which begin with the numbers of this enum: kAdd is 1, kCount
// 3, kEnvironment 12. TearDown deletes the Python names and checks that the reference count is
// back to the fixture's own, so a test that stores the object under another name must delete that
// name itself.
enum : DISPID {
    kAdd = 1, kKey, kCount, kCompareMode, kLookup, kSplit, kParent, kTarget, kSecret, kExtra, kFail, kEnvironment,
    kDescribe, kQuery = 0x60000000
};

constexpr USHORT kIn = PARAMFLAG_FIN, kOut = PARAMFLAG_FOUT, kOptional = PARAMFLAG_FIN | PARAMFLAG_FOPT;

// Each call takes the next value for the GUID, 0x53000001 first, so the dictionaries of two tests
// never share an interface identifier and no test meets a type built for an earlier one. Item
// carries DISPID_VALUE, which makes it the default member that d('a') and d['a'] reach. Parent can
// be put only by reference, while Target takes both kinds of put.
Interface DictionaryType() {
    static std::uint32_t next = 0x53000000;
    const OLECHAR* key = OLESTR("Key");
    return Interface{
        GUID{++next, 0x1234, 0x5678, {1, 1, 2, 3, 5, 8, 13, 21}},
        OLESTR("Dictionary"),
        {
            {OLESTR("Add"), kAdd, INVOKE_FUNC, 2, 0, {key, OLESTR("Item")}, {}, 0, false, VT_VOID},
            {OLESTR("Item"), DISPID_VALUE, INVOKE_PROPERTYGET, 1, 0, {key}},
            {OLESTR("Item"), DISPID_VALUE, INVOKE_PROPERTYPUT, 2, 0, {key}},
            {OLESTR("Key"), kKey, INVOKE_PROPERTYPUT, 2, 0, {key}},
            {OLESTR("Count"), kCount, INVOKE_PROPERTYGET, 0, 0, {}, {}, VARFLAG_FREADONLY, true},
            {OLESTR("CompareMode"), kCompareMode, INVOKE_PROPERTYGET, 0, 0, {}, {}, 0, true},
            {OLESTR("Lookup"), kLookup, INVOKE_FUNC, 2, 0, {key, OLESTR("Found")}, {kIn, kOut}},
            {OLESTR("Split"), kSplit, INVOKE_FUNC, 2, 0, {}, {kOut, kOut}, 0, false, VT_VOID},
            {OLESTR("Parent"), kParent, INVOKE_PROPERTYGET},
            {OLESTR("Parent"), kParent, INVOKE_PROPERTYPUTREF, 1},
            {OLESTR("Target"), kTarget, INVOKE_PROPERTYPUT, 1},
            {OLESTR("Target"), kTarget, INVOKE_PROPERTYPUTREF, 1},
            {OLESTR("Secret"), kSecret, INVOKE_FUNC, 0, 0, {}, {}, FUNCFLAG_FRESTRICTED},
            {OLESTR("QueryInterface"), kQuery, INVOKE_FUNC, 2},
            {OLESTR("Fail"), kFail, INVOKE_FUNC, 1, 1, {OLESTR("How")}, {kOptional}},
            {OLESTR("Environment"), kEnvironment, INVOKE_PROPERTYGET, 1, 1, {OLESTR("Kind")}, {kOptional}},
            {OLESTR("Describe"), kDescribe, INVOKE_FUNC, 2, 0, {OLESTR("First"), OLESTR("Second")}},
        }};
}

// What the object's handlers answer: the count of positional arguments, or
// for Describe the text of its two arguments in their order.
HRESULT Answer(const InvokeCall& call) { return call.ReturnLong(static_cast<LONG>(call.ArgCount())); }

class HostCalls : public testing::Test {
protected:
    void SetUp() override {
        dictionary_ = DispatchObject::Create(automation::MakeTypeInfo(OLESTR("Scripting"), DictionaryType()));
        // One handler serves gets, calls and both kinds of put for these members, so which flags
        // the library chose shows only in the log, not in the answer.
        for (DISPID id : std::initializer_list<DISPID>{kAdd, DISPID_VALUE, kKey, kCompareMode, kParent, kTarget, kEnvironment})
            dictionary_->On(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
                            Answer);
        // Count has a handler for reading alone, so the object itself has nothing that would
        // accept a put.
        dictionary_->On(kCount, DISPATCH_PROPERTYGET, Answer);
        dictionary_->On(kLookup, DISPATCH_METHOD, [](const InvokeCall& call) {
            // The second parameter is the out one: the handler fills it in place and returns its
            // text separately, which is what lets a test tell the result from the out value.
            VARIANT* found = call.Arg(1);
            found->vt = VT_BOOL;
            found->boolVal = VARIANT_TRUE;
            return call.ReturnText(OLESTR("value"));
        });
        dictionary_->On(kSplit, DISPATCH_METHOD, [](const InvokeCall& call) {
            call.Arg(0)->vt = VT_I4;
            call.Arg(0)->lVal = 1;
            call.Arg(1)->vt = VT_I4;
            call.Arg(1)->lVal = 2;
            return S_OK;
        });
        dictionary_->On(kDescribe, DISPATCH_METHOD, [](const InvokeCall& call) {
            return call.ReturnText(Utf16(Describe(*call.Arg(0)) + " " + Describe(*call.Arg(1))));
        });
        // Extra is known to the object's name lookup but is absent from DictionaryType, so finding
        // it takes a question to the object after the type information has failed to name it.
        dictionary_->Names({{OLESTR("Extra"), kExtra, INVOKE_PROPERTYGET}});
        dictionary_->On(kExtra, DISPATCH_PROPERTYGET, [](const InvokeCall& call) { return call.ReturnLong(42); });
        log_ = std::make_shared<CallLog>();
        dictionary_->AttachLog(log_);
        Hand(OLESTR("d"), dictionary_.get());
    }
    void TearDown() override {
        // Not every test creates all four names, hence the check before each del. The name '_'
        // matters too: statements assign their results to it, and a result may hold the object.
        ASSERT_EQ(Exec(OLESTR("for name in ('d', 'late', 'e', '_'):\n    if name in globals(): del globals()[name]\n\n")), S_OK);
        // The one reference left is dictionary_ itself. Equal counts of AddRef and Release show
        // that what was taken since creation was given back.
        EXPECT_EQ(dictionary_->References(), 1u);
        EXPECT_EQ(dictionary_->AddRefCalls(), dictionary_->ReleaseCalls());
    }
    static void Hand(OleStringView name, IDispatch* object) {
        Var value;
        value.vt = VT_DISPATCH;
        value.pdispVal = object;
        // This reference belongs to value; dictionary_ or the caller's pointer keeps its own.
        object->AddRef();
        SetGlobal(name, value);
    }
    // The Invokes that `statement` made.
    std::string Calls(OleStringView statement) {
        // Entries from earlier statements and from handing the object over must not count, so the
        // log is emptied right before the statement runs.
        log_->clear();
        EXPECT_EQ(Exec(statement), S_OK) << TakeErrorDescription();
        std::string text;
        // Invokes are joined in the order they happened, so three reads of Count give "3 3 []; 3 3
        // []; 3 3 []", and a statement that invokes nothing gives an empty string.
        for (const auto& call : *log_) text += (text.empty() ? "" : "; ") + Describe(call);
        return text;
    }
    // The text of a failed statement's error, without its traceback.
    static std::string Error(OleStringView statement) {
        EXPECT_EQ(Exec(statement), DISP_E_EXCEPTION);
        const std::string text = TakeErrorDescription();
        // The traceback starts at the first "\n  File"; a text without one is returned whole,
        // since find then gives npos.
        return text.substr(0, text.find("\n  File"));
    }

    InterfacePtr<DispatchObject> dictionary_;
    std::shared_ptr<CallLog> log_;
};

TEST_F(HostCalls, NamesAreFoundInAnyCaseAndWhatIsNoAttributeIsHidden) {
    EXPECT_EQ(Calls(OLESTR("_ = (d.count, d.COUNT, d.Count)")), "3 3 []; 3 3 []; 3 3 []");
    // Read as member 4, flag 4 for a put, the value 1, and -3 (DISPID_PROPERTYPUT) as the name of
    // that value.
    EXPECT_EQ(Calls(OLESTR("d.comparemode = 1")), "4 4 [1] -3");
    // Arguments are stored last first, as IDispatch::Invoke wants them, so add('k', 1) arrives as
    // [1, 'k'].
    EXPECT_EQ(Calls(OLESTR("_ = d.add('k', 1)")), "1 3 [1, 'k']");
    // dir() spells names as the type information does; restricted members and
    // IDispatch's own are no attributes at all.
    EXPECT_EQ(EvalText(OLESTR("[n for n in ('Count', 'CompareMode', 'Add', 'Secret', 'QueryInterface') if n in dir(d)]")),
              "['Count', 'CompareMode', 'Add']");
    EXPECT_EQ(Error(OLESTR("d.Secret")), "AttributeError: 'Scripting.Dictionary' object has no attribute 'Secret'");
    EXPECT_EQ(Error(OLESTR("d.QueryInterface")), "AttributeError: 'Scripting.Dictionary' object has no attribute 'QueryInterface'");
    // A name that only the object knows.
    EXPECT_EQ(EvalText(OLESTR("(d.Extra, d.extra)")), "(42, 42)");
    EXPECT_EQ(Error(OLESTR("d.Nowhere")), "AttributeError: 'Scripting.Dictionary' object has no attribute 'Nowhere'");
    // A read-only variable refuses to be written, as the object says.
    EXPECT_EQ(Exec(OLESTR("d.Count = 1")), DISP_E_EXCEPTION);
    TakeErrorDescription();
}

// An expected text is the member's id, the flags, the arguments as they lie in memory, then the
// ids of the named ones. Named arguments lie first in the order written and positional ones follow
// in reverse: d.Add('k', Item=5) gives [5, 'k'] and the id 1, since Item is the second parameter.
// A put's value is named as well, so d['a'] = 2 gives [2, 'a'] and -3.
TEST_F(HostCalls, EachAccessIsOneInvokeWithNamedArgumentsFirst) {
    // flags: 1 method, 2 get, 3 either, 4 put, 8 put by reference; -3 names the put's value.
    const std::pair<const OLECHAR*, const char*> cases[] = {
        {OLESTR("_ = d.Add(Key='k', Item=5)"), "1 3 ['k', 5] 0 1"},
        {OLESTR("_ = d.Add(item=5, key='k')"), "1 3 [5, 'k'] 1 0"},
        {OLESTR("_ = d.Add('k', Item=5)"), "1 3 [5, 'k'] 1"},
        {OLESTR("_ = d.Item('a')"), "0 3 ['a']"},
        {OLESTR("_ = d.Item['a']"), "0 3 ['a']"},
        {OLESTR("_ = d('a')"), "0 3 ['a']"},
        {OLESTR("_ = d['a']"), "0 3 ['a']"},
        {OLESTR("d.Item['a'] = 2"), "0 4 [2, 'a'] -3"},
        {OLESTR("d['a'] = 2"), "0 4 [2, 'a'] -3"},
        {OLESTR("d.Key['a'] = 'aa'"), "2 4 ['aa', 'a'] -3"},
        {OLESTR("d.Target = 1"), "8 4 [1] -3"},
        {OLESTR("d.Target = d"), "8 8 [Object] -3"},
        {OLESTR("d.Parent = d"), "7 8 [Object] -3"},
        {OLESTR("_ = d.Environment('PROCESS')"), "12 3 ['PROCESS']"},
        {OLESTR("_ = d.Environment(Kind='PROCESS')"), "12 3 ['PROCESS'] 0"},
        {OLESTR("_ = d.Environment()"), "12 3 []"},
        {OLESTR("_ = d.Environment['PROCESS']"), "12 3 ['PROCESS']"},
        {OLESTR("_ = d.Environment"), ""},
    };
    // Two rows of the table are easy to break. Target is put with flag 4 for a number and 8 for an
    // object, so the kind of value decides. Environment has an optional parameter, so naming it
    // alone invokes nothing: the Invoke waits for a call or an index, even an empty call.
    for (const auto& [statement, expected] : cases) {
        SCOPED_TRACE(Utf8(statement));
        EXPECT_EQ(Calls(statement), expected);
    }
    // The object sees the keywords where the parameters are.
    EXPECT_EQ(EvalText(OLESTR("d.Describe(Second=2, First='one')")), "'one' 2");
}

TEST_F(HostCalls, AnUnknownKeywordRaisesTypeErrorAndInvokesNothing) {
    log_->clear();
    EXPECT_EQ(Error(OLESTR("d.Add(Key='k', Itme=5)")), "TypeError: Add() got an unexpected keyword argument 'Itme'");
    EXPECT_EQ(Error(OLESTR("d.Item(Nope=1)")), "TypeError: Item() got an unexpected keyword argument 'Nope'");
    // Both errors arise before the object is reached: a misspelled keyword must not cause a call
    // with an argument left out.
    EXPECT_TRUE(log_->empty());
    // ComError derives from RuntimeError, so a handler for the object's failures does not swallow
    // a mistake in the keywords.
    EXPECT_EQ(EvalText(OLESTR("issubclass(TypeError, RuntimeError)")), "False");
}

TEST_F(HostCalls, OutParametersComeBackWithTheResult) {
    // A result and one out value; values for the out ones may be passed too.
    EXPECT_EQ(EvalText(OLESTR("d.Lookup('a')")), "('value', True)");
    EXPECT_EQ(EvalText(OLESTR("d.Lookup('a', False)")), "('value', True)");
    // The out parameter still takes a place in the Invoke: it is second, hence first in memory,
    // and Empty when the caller gave no value.
    EXPECT_EQ(Calls(OLESTR("_ = d.Lookup('a')")), "5 3 [Empty, 'a']");
    // Without a result: just the out values.
    EXPECT_EQ(EvalText(OLESTR("d.Split()")), "(1, 2)");
}

TEST_F(HostCalls, FailuresRaiseComErrorWithWhatTheObjectSaid) {
    // The argument chooses the failure: none raises the full record, 1 defers filling it in, 2
    // reports a 16-bit code, 3 blames the argument without an exception record, and 4 leaves out
    // the description.
    dictionary_->On(kFail, DISPATCH_METHOD, [](const InvokeCall& call) {
        InvokeCall::Failure failure{OLESTR("Key already exists."), OLESTR("Scripting"), OLESTR("help.chm"), 7,
                                    static_cast<SCODE>(0x800A01C9)};
        const VARIANT* how = call.Arg(0);
        // How is optional and may arrive as the Missing value, which has to be ruled out before
        // its type is looked at.
        if (!InvokeCall::IsMissing(how) && how->vt == VT_I4) {
            if (how->lVal == 1) failure.deferred = true;
            if (how->lVal == 2) failure.wCode = 9;
            if (how->lVal == 3) return call.BadArgument(0, DISP_E_TYPEMISMATCH);
            if (how->lVal == 4) failure.description.clear();
        }
        return call.Raise(failure);
    });
    ASSERT_EQ(Exec(OLESTR("import quillmere")), S_OK);
    // The tests index the tuple returned here: 0 type name, 1 hresult, 2 scode, 3 description, 7
    // argerr, 8 the text. scode can be None, hence the test before hex. The function looks d up on
    // each call and holds no reference to it, so TearDown need not delete it.
    ASSERT_EQ(Exec(OLESTR("def fail(*args, **kwargs):\n"
                          "    try:\n"
                          "        d.Fail(*args, **kwargs)\n"
                          "    except RuntimeError as e:\n"
                          "        return (type(e).__name__, hex(e.hresult), e.scode and hex(e.scode), e.description,\n"
                          "                e.source, e.helpfile, e.helpcontext, e.argerr, str(e))\n\n")),
              S_OK) << TakeErrorDescription();
    const char* full = "'Key already exists.', 'Scripting', 'help.chm', 7, None, 'Key already exists.')";
    EXPECT_EQ(EvalText(OLESTR("fail()")), std::string("('ComError', '0x80020009', '0x800a01c9', ") + full);
    // Filled in only when asked for.
    EXPECT_EQ(EvalText(OLESTR("fail(1)")), std::string("('ComError', '0x80020009', '0x800a01c9', ") + full);
    // A 16-bit code, mapped into the interface facility as the system maps it.
    EXPECT_EQ(EvalText(OLESTR("fail(2)[2]")), "0x80040209");
    // The argument the object blamed, in Python's order.
    EXPECT_EQ(EvalText(OLESTR("fail(3)[1:3] + fail(3)[7:8]")), "('0x80020005', None, 0)");
    EXPECT_EQ(EvalText(OLESTR("fail(How=3)[7]")), "0");
    // Without words from the object the text is the system's for its code.
    EXPECT_NE(EvalText(OLESTR("fail(4)[8]")), "");
    EXPECT_EQ(EvalText(OLESTR("issubclass(quillmere.ComError, RuntimeError)")), "True");
    // Leaving Python, the host's error record carries the text.
    EXPECT_EQ(Error(OLESTR("d.Fail()")), "quillmere.ComError: Key already exists.");
}

// An object that has no type information: every name asked of it.
TEST_F(HostCalls, ObjectsWithoutTypeInformationAreLateBound) {
    enum : DISPID { kValue = 1, kExecute, kLength };
    // The null type information leaves the library only the names registered below to work with.
    InterfacePtr<DispatchObject> late = DispatchObject::Create(InterfacePtr<ITypeInfo>());
    late->Names({{OLESTR("Value"), kValue, INVOKE_PROPERTYGET},
                 {OLESTR("Execute"), kExecute, INVOKE_FUNC, 2, 1, {OLESTR("Text"), OLESTR("Flags")}},
                 {OLESTR("Length"), kLength, INVOKE_PROPERTYGET}});
    LONG length = 0;
    late->On(kValue, DISPATCH_PROPERTYGET, [](const InvokeCall& call) { return call.ReturnText(OLESTR("a@b.com")); });
    late->On(kExecute, DISPATCH_METHOD | DISPATCH_PROPERTYGET, [](const InvokeCall& call) {
        // Execute refuses an Invoke without arguments, so a plain property get of it fails; the
        // calls and the index below must still get through with theirs. Named arguments are added
        // because ArgCount leaves them out.
        if (call.ArgCount() + call.params.cNamedArgs == 0) return DISP_E_BADPARAMCOUNT;
        // Arg(1) is null when Flags was not passed, which is how 'plain' and 'flagged' are told
        // apart.
        return call.ReturnText(call.Arg(1) ? OLESTR("flagged") : OLESTR("plain"));
    });
    // One variable serves put and get, so reading 5 after the assignment shows that the value went
    // to the object.
    late->On(kLength, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, [&length](const InvokeCall& call) {
        if (call.flags & DISPATCH_PROPERTYPUT) length = call.PutValue()->lVal;
        return call.ReturnLong(length);
    });
    late->On(DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, Answer);
    Hand(OLESTR("late"), late.get());
    EXPECT_EQ(EvalText(OLESTR("(type(late).__name__, repr(late).startswith('<late-bound'))")),
              "('Late-bound IDispatch object', True)");
    EXPECT_EQ(EvalText(OLESTR("(late.Value, late.value)")), "('a@b.com', 'a@b.com')");
    EXPECT_EQ(EvalText(OLESTR("(late.Execute('x'), late.Execute('x', Flags=1), late.Execute['x'])")),
              "('plain', 'flagged', 'plain')");
    ASSERT_EQ(Exec(OLESTR("late.Length = 5")), S_OK) << TakeErrorDescription();
    // The default member answers its argument count: late(1, 2) gives 2 and late[1] gives 1.
    EXPECT_EQ(EvalText(OLESTR("(late.Length, late(1, 2), late[1])")), "(5, 2, 1)");
    EXPECT_EQ(Error(OLESTR("late.Nowhere")), "AttributeError: 'Late-bound IDispatch object' object has no attribute 'Nowhere'");
    EXPECT_EQ(Error(OLESTR("late.Execute('x', Nope=1)")), "TypeError: Execute() got an unexpected keyword argument 'Nope'");

    // One in a tuple the host builds does not fail the tuple.
    {
        Var typed, untyped, tuple;
        ASSERT_EQ(Eval(OLESTR("d"), typed), S_OK);
        untyped.vt = VT_DISPATCH;
        untyped.pdispVal = late.get();
        // untyped owns this reference, as typed owns the one Eval gave it.
        late->AddRef();
        Array array = VariantArray({&typed, &untyped});
        ASSERT_EQ(Quillmere().PyTuple(array.address(), &tuple), S_OK) << TakeErrorDescription();
        SetGlobal(OLESTR("e"), tuple);
        EXPECT_EQ(EvalText(OLESTR("e[1].Value")), "a@b.com");
        ASSERT_EQ(Exec(OLESTR("del late, e")), S_OK);
    }
    // This has to stand outside the block: untyped, the array and the tuple hold references until
    // they go out of scope.
    EXPECT_EQ(late->References(), 1u);
}

}  // namespace
