// Calling builtins and methods with positional and keyword arguments.
#include <gtest/gtest.h>

#include <vector>

#include "library.h"

using namespace testing_support;

namespace {

// Calls Python builtins and methods through the library's PyBuiltin and PyCall and checks the
// returned HRESULT, VARIANT and error text. Arguments come from Tuple, which packs host values, or
// from Eval, which fetches a Python object; missing_ takes the place of whatever a call omits.
// Simple results are read straight from the VARIANT, while Python objects go back in through
// SetGlobal so that EvalText can judge them in Python. Failing calls are checked in two steps:
// first the HRESULT, then the text from TakeErrorDescription.
class Calls : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test starts without the imports
    // and subclasses its Python expressions name.
    void SetUp() override {
        ASSERT_EQ(Exec(OLESTR("import sys, builtins")), S_OK);
        ASSERT_EQ(Exec(OLESTR("class Args(tuple): pass\n")), S_OK);
        ASSERT_EQ(Exec(OLESTR("class Kwargs(dict): pass\n")), S_OK);
    }
    // A tuple made by the host from these values.
    static Var Tuple(std::initializer_list<const VARIANT*> values) {
        Array array = VariantArray(values);
        Var tuple;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a
        // void function. On failure the test is marked failed but goes on with whatever the tuple
        // holds.
        EXPECT_EQ(Quillmere().PyTuple(array.address(), &tuple), S_OK);
        return tuple;
    }
    Var missing_ = Var::Missing();
};

TEST_F(Calls, BuiltinWithPositionalArguments) {
    Var minusFive = Var::I4(-5);
    Var args = Tuple({&minusFive}), result;
    ASSERT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("abs")), &args, &missing_, &result), S_OK);
    // The type is checked first because lVal is one member of a union and means something only
    // under VT_I4.
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);

    // Omitted positional arguments: a call with none.
    ASSERT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("list")), &missing_, &missing_, &result), S_OK);
    SetGlobal(OLESTR("made_by_list"), result);
    EXPECT_EQ(EvalText(OLESTR("made_by_list")), "[]");
}

TEST_F(Calls, ArgumentContainersAreChecked) {
    // The 4 in result is a marker: each refused call below must leave it as it was.
    Var number = Var::I4(1), tuple, dict, result = Var::I4(4);
    ASSERT_EQ(Eval(OLESTR("(1,)"), tuple), S_OK);
    ASSERT_EQ(Eval(OLESTR("{}"), dict), S_OK);
    Var one = Var::I4(1);
    // The same kind of host array that Tuple turns into a tuple through PyTuple; passed directly
    // as the positional arguments it is refused.
    Array hostArray = VariantArray({&one});
    VARIANT list = hostArray.View();
    struct Case {
        const char* name;
        VARIANT* args;
        VARIANT* kwargs;
        const char* message;
    };
    // The third case pairs a valid tuple with bad keywords, so only the keywords can be at fault.
    // The last has both wrong and expects the positional message, which fixes the order of the two
    // checks.
    const Case cases[] = {
        {"number as positional", &number, &missing_, "Args should be a tuple object."},
        {"host array as positional", &list, &missing_, "Args should be a tuple object."},
        {"tuple as keywords", &tuple, &tuple, "KwArgs should be a dict object."},
        {"both wrong", &number, &tuple, "Args should be a tuple object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("max")), c.args, c.kwargs, &result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), c.message);
        EXPECT_EQ(result.lVal, 4);
    }
}

TEST_F(Calls, SubclassesOfTupleAndDictAreAccepted) {
    Var args, kwargs, result;
    // The outer tuple has a single element, so sorted receives one list and not three numbers;
    // with reverse=True, 3, 1, 2 becomes [3, 2, 1].
    ASSERT_EQ(Eval(OLESTR("Args(([3, 1, 2],))"), args), S_OK);
    ASSERT_EQ(Eval(OLESTR("Kwargs(reverse=True)"), kwargs), S_OK);
    ASSERT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("sorted")), &args, &kwargs, &result), S_OK);
    SetGlobal(OLESTR("sorted_result"), result);
    EXPECT_EQ(EvalText(OLESTR("sorted_result")), "[3, 2, 1]");
}

TEST_F(Calls, BuiltinsModuleKeepsItsReferenceCount) {
    // Kept as text, since only equality with the later count matters and not the number itself.
    const std::string before = EvalText(OLESTR("sys.getrefcount(builtins)"));
    Var seven = Var::I4(7);
    Var args = Tuple({&seven}), result;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("abs")), &args, &missing_, &result), S_OK);
    // The failed lookup is a separate path that could leak by itself, so it is repeated too. One
    // reference lost per call would move the count by 100 in the loop above or by 10 here.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("no_such_builtin")), &args, &missing_, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "AttributeError: module 'builtins' has no attribute 'no_such_builtin'");
    EXPECT_EQ(EvalText(OLESTR("sys.getrefcount(builtins)")), before);
}

// Called by the host, a builtin runs where the interactive prompt's top level
// would: the builtins that read their caller's namespace read __main__'s.
TEST_F(Calls, BuiltinsThatReadTheCallersNamespaceReadMains) {
    ASSERT_EQ(Exec(OLESTR("import __main__; top_level_name = 42")), S_OK);
    Var text = Var::Text(OLESTR("top_level_name + 1")), statement = Var::Text(OLESTR("made_by_exec = 7"));
    Var none;
    ASSERT_EQ(Eval(OLESTR("None"), none), S_OK);
    // With None as its globals, eval behaves as if none were given, so withNone must still find
    // top_level_name and give 42 + 1 = 43.
    const Var oneText = Tuple({&text}), withNone = Tuple({&text, &none}), oneStatement = Tuple({&statement});
    // The check is a Python expression evaluated after the call's result has been stored in the
    // global `seen`.
    struct Case {
        const OLECHAR* name;
        const VARIANT* args;
        const OLECHAR* check;
    };
    // Order matters for dir: its list is made before SetGlobal stores it, so `seen` must already
    // be a name in __main__ or the later sorted(__main__.__dict__) would hold one name more. The
    // rows before it see to that.
    const Case cases[] = {
        {OLESTR("globals"), &missing_, OLESTR("seen is __main__.__dict__")},
        {OLESTR("locals"), &missing_, OLESTR("seen is __main__.__dict__")},
        {OLESTR("vars"), &missing_, OLESTR("seen is __main__.__dict__")},
        {OLESTR("dir"), &missing_, OLESTR("seen == sorted(__main__.__dict__) and 'top_level_name' in seen")},
        {OLESTR("eval"), &oneText, OLESTR("seen == 43")},
        {OLESTR("eval"), &withNone, OLESTR("seen == 43")},
        {OLESTR("exec"), &oneStatement, OLESTR("seen is None and made_by_exec == 7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        Var result;
        ASSERT_EQ(Quillmere().PyBuiltin(Bstr(c.name), const_cast<VARIANT*>(c.args), &missing_, &result), S_OK)
            << TakeErrorDescription();
        SetGlobal(OLESTR("seen"), result);
        EXPECT_EQ(EvalText(c.check), "True");
    }
    // Given what to read, they read that, and refuse what Python refuses.
    Var thing, result;
    ASSERT_EQ(Eval(OLESTR("type('Thing', (), {'attribute': 1})"), thing), S_OK);
    Var withObject = Tuple({&thing});
    ASSERT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("dir")), &withObject, &missing_, &result), S_OK);
    SetGlobal(OLESTR("seen"), result);
    EXPECT_EQ(EvalText(OLESTR("'attribute' in seen and 'top_level_name' not in seen")), "True");
    // Supplying the caller's namespace must not hide a wrong argument count: globals still gets
    // the one argument and refuses it.
    EXPECT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("globals")), &withObject, &missing_, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "TypeError: globals() takes no arguments (1 given)");
}

TEST_F(Calls, MethodWithPositionalAndKeywordArguments) {
    ASSERT_EQ(Exec(OLESTR("class Greeter:\n")
                   OLESTR("    def greet(self, name, punctuation='.', *, times=1):\n")
                   OLESTR("        return ('Hello, ' + name + punctuation) * times\n")
                   OLESTR("    def fail(self):\n")
                   OLESTR("        raise ValueError('refused')\n\n")),
              S_OK);
    Var greeter;
    ASSERT_EQ(Eval(OLESTR("Greeter()"), greeter), S_OK);
    Var name = Var::Text(OLESTR("Ada")), mark = Var::Text(OLESTR("!"));
    Var args = Tuple({&name, &mark});
    Var timesKey = Var::Text(OLESTR("times")), two = Var::I4(2);
    // Keys and values alternate in one flat array, here a single pair. The parameter times is
    // keyword-only, so it can reach greet only through this dict; 2 repeats the greeting twice.
    Array pairs = VariantArray({&timesKey, &two});
    Var kwargs, result;
    ASSERT_EQ(Quillmere().PyDict(pairs.address(), &kwargs), S_OK);
    ASSERT_EQ(Quillmere().PyCall(&greeter, Bstr(OLESTR("greet")), &args, &kwargs, VARIANT_FALSE, &result), S_OK);
    EXPECT_EQ(result.AsText(), OLESTR("Hello, Ada!Hello, Ada!"));

    Var untouched = Var::I4(3);
    EXPECT_EQ(Quillmere().PyCall(&greeter, Bstr(OLESTR("fail")), &missing_, &missing_, VARIANT_FALSE, &untouched),
              DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(),
              "ValueError: refused\n  File \"<string>\", line 5, in fail\n");
    EXPECT_EQ(untouched.lVal, 3);
}

// Method names are kept from one call to the next; each call reads its name as
// the first did: a lone surrogate as U+FFFD, a NUL refused.
TEST_F(Calls, MethodNamesReadTheSameEveryTime) {
    // Every attribute lookup succeeds and gives a function returning the name it was looked up by,
    // so the result shows exactly what name Python received.
    ASSERT_EQ(Exec(OLESTR("class Named:\n    def __getattr__(self, name):\n        return lambda: name\n")), S_OK);
    Var named;
    ASSERT_EQ(Eval(OLESTR("Named()"), named), S_OK);
    for (int i = 0; i < 3; ++i) {
        Var result;
        // The x ends the hex escape because it is not a hex digit; a letter from a to f in its
        // place would be read as part of the number.
        ASSERT_EQ(Quillmere().PyCall(&named, Bstr(OLESTR("\xD800x")), &missing_, &missing_, VARIANT_FALSE, &result), S_OK);
        EXPECT_EQ(result.AsText(), OLESTR("\xFFFDx"));
        // The length of 3 is given explicitly, as a string read up to its terminator would stop at
        // the NUL and arrive as plain "a".
        EXPECT_EQ(Quillmere().PyCall(&named, Bstr(OleString(OLESTR("a\0b"), 3)), &missing_, &missing_, VARIANT_FALSE,
                                     &result),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "Method name contains a NUL character.");
    }
}

// A method is what getattr finds under its name, however the target keeps it:
// on its class, shadowed by the instance, behind a descriptor, or on a module;
// called with few arguments or many.
TEST_F(Calls, MethodsAreFoundAsGetattrFindsThem) {
    ASSERT_EQ(Exec(OLESTR("import math")), S_OK);
    // Each method reports how many arguments it got, so a target wrongly added or left out shows
    // as a count off by one. The sum in plain also shows that the values arrived.
    ASSERT_EQ(Exec(OLESTR("class Target:\n")
                   OLESTR("    def plain(self, *a): return ('plain', len(a), sum(a))\n")
                   OLESTR("    shadowed = plain\n")
                   OLESTR("    @staticmethod\n")
                   OLESTR("    def static(*a): return ('static', len(a))\n")
                   OLESTR("    @classmethod\n")
                   OLESTR("    def of_class(cls, *a): return (cls.__name__, len(a))\n")
                   OLESTR("    @property\n")
                   OLESTR("    def made(self): return lambda *a: ('made', len(a))\n\n")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("target = Target()")), S_OK);
    // A function stored on the instance is found before the class's plain function and is not
    // bound, so it receives three arguments and no self.
    ASSERT_EQ(Exec(OLESTR("target.shadowed = lambda *a: ('instance', len(a))")), S_OK);
    ASSERT_EQ(Exec(OLESTR("target.own = lambda *a: ('own', len(a))")), S_OK);
    Var target, module;
    ASSERT_EQ(Eval(OLESTR("target"), target), S_OK);
    ASSERT_EQ(Eval(OLESTR("math"), module), S_OK);
    std::vector<Var> numbers;
    for (int i = 1; i <= 9; ++i) numbers.push_back(Var::I4(i));
    std::vector<const VARIANT*> nine;
    // Pointers are taken only once numbers is full, since a push_back that reallocates would leave
    // earlier ones dangling.
    for (const Var& number : numbers) nine.push_back(&number);
    Var three = Tuple({nine[0], nine[1], nine[2]});
    Array all = VariantArray(std::initializer_list<const VARIANT*>{nine[0], nine[1], nine[2], nine[3], nine[4],
                                                                   nine[5], nine[6], nine[7], nine[8]});
    Var many;
    ASSERT_EQ(Quillmere().PyTuple(all.address(), &many), S_OK);
    // The expected text is the repr of the result, which lets tuples and a float be compared in
    // the same way.
    struct Case {
        VARIANT* object;
        const OLECHAR* name;
        VARIANT* args;
        const char* expected;
    };
    // The sums follow from the arguments: 1 + 2 + 3 = 6 and 1 + ... + 9 = 45. For hypot it is the
    // square root of 1 + 4 + 9 = 14, about 3.74.
    const Case cases[] = {
        {&target, OLESTR("plain"), &three, "('plain', 3, 6)"},
        {&target, OLESTR("plain"), &many, "('plain', 9, 45)"},
        {&target, OLESTR("plain"), &missing_, "('plain', 0, 0)"},
        {&target, OLESTR("shadowed"), &three, "('instance', 3)"},
        {&target, OLESTR("own"), &many, "('own', 9)"},
        {&target, OLESTR("static"), &three, "('static', 3)"},
        {&target, OLESTR("of_class"), &three, "('Target', 3)"},
        {&target, OLESTR("made"), &three, "('made', 3)"},
        {&module, OLESTR("hypot"), &three, "3.7416573867739413"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        Var result;
        ASSERT_EQ(Quillmere().PyCall(c.object, Bstr(c.name), c.args, &missing_, VARIANT_FALSE, &result), S_OK);
        SetGlobal(OLESTR("called"), result);
        EXPECT_EQ(EvalText(OLESTR("repr(called)")), c.expected);
    }
    Var result;
    EXPECT_EQ(Quillmere().PyCall(&target, Bstr(OLESTR("missing")), &three, &missing_, VARIANT_FALSE, &result),
              DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "AttributeError: 'Target' object has no attribute 'missing'");
}

}  // namespace
