// Evaluating and executing Python, the module path and modules, through the
// exports of the loaded library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "library.h"
#include "processes.h"

using namespace testing_support;

namespace {

// Everything written to the C standard output (or error) while `action` runs.
template <class Action>
std::string CaptureStdout(Action action, int descriptor = kStandardOutput) {
    // The redirection has to be in place before the action runs, and the text is read while it
    // still exists.
    Redirected output(descriptor);
    action();
    return output.Text();
}

// The compiler's warning for `is` with a literal, in the interpreter's own
// wording, which 3.12 changed.
std::string IsLiteralWarning() {
    // The newer wording names the literal's type, so the result fits only texts that compare an
    // int literal, such as "1 is 1".
    Var newer;
    EXPECT_EQ(Eval(OLESTR("__import__('sys').version_info >= (3, 12)"), newer), S_OK);
    return newer.boolVal != VARIANT_FALSE ? "\"is\" with 'int' literal. Did you mean \"==\"?"
                                          : "\"is\" with a literal. Did you mean \"==\"?";
}

// Nothing clears __main__ between tests, so a name that one test defines is still there for a
// later test in the same process.
class Evaluation : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Exec(OLESTR("import sys")), S_OK); }
};

// Keeps sys.path as it was, for tests that replace it.
class ModulePath : public Evaluation {
protected:
    void SetUp() override {
        Evaluation::SetUp();
        // PySetPath splits its text at semicolons, so joining with them lets TearDown hand the
        // path back in one call. An entry that itself holds a semicolon would not come back whole.
        original_ = Utf16(EvalText(OLESTR("';'.join(sys.path)")));
    }
    void TearDown() override { EXPECT_EQ(Quillmere().PySetPath(Bstr(original_)), S_OK); }
    OleString original_;
};

TEST_F(Evaluation, ExecDefinesNamesThatEvalSees) {
    ASSERT_EQ(Exec(OLESTR("x = 42")), S_OK);
    Var result;
    ASSERT_EQ(Eval(OLESTR("x"), result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
}

TEST_F(Evaluation, FailureCarriesTextAndTracebackAndLeavesResultUntouched) {
    // The 7 makes an untouched result distinguishable from one that was cleared or overwritten on
    // the way to the error.
    Var result = Var::I4(7);
    EXPECT_EQ(Eval(OLESTR("1/0"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "ZeroDivisionError: division by zero\n  File \"<string>\", line 1, in <module>\n");
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    // The next call is unaffected.
    EXPECT_EQ(Eval(OLESTR("1 + 1"), result), S_OK);
    EXPECT_EQ(result.lVal, 2);
}

// The host's error object says what failed and nothing else: no identifier,
// no source and no help, whatever the memory of the record held before.
TEST_F(Evaluation, TheErrorRecordCarriesOnlyTheDescription) {
    for (int i = 0; i < 20; ++i) {
        Var result;
        ASSERT_EQ(Eval(OLESTR("1/0"), result), DISP_E_EXCEPTION);
        IErrorInfo* info = nullptr;
        // GetErrorInfo hands over a reference and clears the thread's record, so the object is
        // released below and each round needs a fresh failure.
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        ASSERT_NE(info, nullptr);
        GUID identifier;
        // The identifier and the help context start with non-zero bytes, so a getter that returns
        // S_OK without writing its value is caught.
        std::memset(&identifier, 0xA5, sizeof identifier);
        // Starting at null keeps SysFreeString valid for a string that was never set. SysStringLen
        // gives 0 for null too, so null and empty text both pass as "nothing".
        BSTR source = nullptr, helpFile = nullptr, description = nullptr;
        DWORD helpContext = 0xA5A5A5A5;
        for (HRESULT hr : {info->GetGUID(&identifier), info->GetSource(&source), info->GetHelpFile(&helpFile),
                           info->GetHelpContext(&helpContext), info->GetDescription(&description)})
            EXPECT_EQ(hr, S_OK);
        info->Release();
        EXPECT_TRUE(IsEqualGUID(identifier, GUID{}));
        EXPECT_EQ(SysStringLen(source), 0u);
        EXPECT_EQ(SysStringLen(helpFile), 0u);
        EXPECT_EQ(helpContext, 0u);
        // rfind with position 0 finds the text only at the very start; the traceback that follows
        // it is not compared here.
        EXPECT_EQ(Utf8(OleStringView(description, SysStringLen(description))).rfind("ZeroDivisionError: division by zero", 0), 0u);
        for (BSTR text : {source, helpFile, description}) SysFreeString(text);
        // One bad round is enough; going on would repeat the same failures up to twenty times.
        if (HasFailure()) break;
    }
}

TEST_F(Evaluation, EvalTakesOneExpressionOnly) {
    Var result;
    EXPECT_EQ(Eval(OLESTR("x = 1"), result), DISP_E_EXCEPTION);
    // Only the place is compared, which leaves the interpreter free in how it words the syntax
    // error.
    EXPECT_NE(TakeErrorDescription().find("(<string>, line 1)"), std::string::npos);
}

TEST_F(Evaluation, TextWithNulIsRefusedNotCut) {
    Var result;
    // The explicit length 5 carries the text past its NUL. Cut there, it would be "1" and evaluate
    // without an error.
    EXPECT_EQ(Eval(OleString(OLESTR("1\0+ 1"), 5), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Expression contains a NUL character.");
    // The 13 characters include the NUL after "x = 1"; a cut text would run that assignment and
    // report success.
    EXPECT_EQ(Exec(OleString(OLESTR("x = 1\0; y = 2"), 13)), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Code contains a NUL character.");
}

TEST_F(Evaluation, TextCrossesWhole) {
    Var result;
    ASSERT_EQ(Eval(OLESTR("'é€😀' + chr(0) + '\\ud800'"), result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    // The first part is five UTF-16 units: one each for é and €, a surrogate pair for the emoji,
    // and the NUL. The lone surrogate makes a sixth and must arrive unpaired, neither replaced nor
    // dropped.
    EXPECT_EQ(result.AsText(), (OleString(OLESTR("é€😀\0"), 5) + OLESTR('\xD800')));
    // Python counts code points, so the answer is 2 although the text crosses as three UTF-16
    // units. Surrogate halves taken over one by one would give 3.
    ASSERT_EQ(Eval(OLESTR("len('é😀')"), result), S_OK);
    EXPECT_EQ(result.lVal, 2);
}

TEST_F(Evaluation, ObjectsTravelAsWrappersAndComeBackAsThemselves) {
    ASSERT_EQ(Exec(OLESTR("probe = [1, 2]")), S_OK);
    // getrefcount also counts its own argument, so only the difference between two readings means
    // anything.
    const std::string before = EvalText(OLESTR("sys.getrefcount(probe)"));
    Var list;
    ASSERT_EQ(Eval(OLESTR("probe"), list), S_OK);
    ASSERT_EQ(list.vt, VT_UNKNOWN);
    // The wrapper in the host's variant owns exactly one reference to the list.
    EXPECT_EQ(EvalText(OLESTR("sys.getrefcount(probe)")), std::to_string(std::stoi(before) + 1));

    // Handed back as locals, the interpreter gets the list itself, and refuses
    // it as a namespace for name lookups.
    Var globals = Var::Missing(), result;
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("x")), &list, &globals, Bstr(OLESTR("")), &result), DISP_E_EXCEPTION);
    EXPECT_NE(TakeErrorDescription().find("list indices must be integers"), std::string::npos);

    // Clearing the variant releases the wrapper, and the list's count drops at once. A reference
    // kept by the failed PyEval above would show here as well.
    VariantClear(&list);
    EXPECT_EQ(EvalText(OLESTR("sys.getrefcount(probe)")), before);
}

TEST_F(Evaluation, DictionariesServeAsNamespaces) {
    Var ns;
    ASSERT_EQ(Eval(OLESTR("{}"), ns), S_OK);
    ASSERT_EQ(Quillmere().PyExec(Bstr(OLESTR("only_in_ns = 1")), &ns, &ns, Bstr(OLESTR(""))), S_OK);
    Var result;
    ASSERT_EQ(Quillmere().PyEval(Bstr(OLESTR("only_in_ns")), &ns, &ns, Bstr(OLESTR("")), &result), S_OK);
    EXPECT_EQ(result.lVal, 1);
    // The assignment went into the dictionary that was passed, and __main__ did not receive a copy
    // of it.
    EXPECT_EQ(EvalText(OLESTR("'only_in_ns' in globals()")), "False");

    // Locals given, globals omitted: locals first, then __main__.
    ASSERT_EQ(Exec(OLESTR("in_main = 10")), S_OK);
    Var missing = Var::Missing();
    // only_in_ns gives 1 from the locals and in_main gives 10 from __main__, hence 11.
    ASSERT_EQ(Quillmere().PyEval(Bstr(OLESTR("only_in_ns + in_main")), &ns, &missing, Bstr(OLESTR("")), &result), S_OK);
    EXPECT_EQ(result.lVal, 11);

    // __main__'s own dictionary, handed out and back, is the default namespace.
    Var mainDict;
    ASSERT_EQ(Eval(OLESTR("globals()"), mainDict), S_OK);
    ASSERT_EQ(Quillmere().PyExec(Bstr(OLESTR("set_through_handle = 5")), &mainDict, &mainDict, Bstr(OLESTR(""))), S_OK);
    EXPECT_EQ(EvalText(OLESTR("set_through_handle")), "5");
}

TEST_F(Evaluation, GlobalsMustBeADictionary) {
    Var list, result;
    ASSERT_EQ(Eval(OLESTR("[1]"), list), S_OK);
    Var missing = Var::Missing();
    // The expression "1" looks up no name, so the error can come only from the check of the
    // globals argument itself.
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("1")), &missing, &list, Bstr(OLESTR("")), &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Globals should be a dict object.");
    EXPECT_EQ(Quillmere().PyExec(Bstr(OLESTR("pass")), &missing, &list, Bstr(OLESTR(""))), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Globals should be a dict object.");
}

TEST_F(Evaluation, OnlyTheOmittedMarkTakesTheDefault) {
    Var otherError;
    otherError.vt = VT_ERROR;
    otherError.scode = E_FAIL;
    Var missing = Var::Missing(), result;
    // Any other error value is a value: here locals that hold no names.
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("__name__")), &otherError, &missing, Bstr(OLESTR("")), &result), DISP_E_EXCEPTION);
    EXPECT_TRUE(TakeErrorDescription().starts_with("TypeError: 'quillmere.HostError' object is not subscriptable\n"));
    EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(Evaluation, FailedCallsGiveBackEveryReference) {
    ASSERT_EQ(Exec(OLESTR("ns_probe = {}")), S_OK);
    Var ns;
    ASSERT_EQ(Eval(OLESTR("ns_probe"), ns), S_OK);
    // The first reading is taken while the host already holds the wrapper, so the same reference
    // is part of both counts.
    const std::string before = EvalText(OLESTR("sys.getrefcount(ns_probe)"));
    Var missing = Var::Missing(), bad, result;
    bad.vt = VT_DATE;
    // A date is no dictionary, and this one lies far outside the years of Python's datetime, so
    // the call that gets it as globals fails on its arguments, not on its code.
    bad.date = -1e9;
    // The four calls fail in different ways: while evaluating, while executing, on an argument and
    // while compiling. Each has to give back the namespace it was lent.
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("1/0")), &ns, &ns, Bstr(OLESTR("")), &result), DISP_E_EXCEPTION);
    EXPECT_EQ(Quillmere().PyExec(Bstr(OLESTR("raise ValueError('no')")), &ns, &missing, Bstr(OLESTR(""))), DISP_E_EXCEPTION);
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("1")), &ns, &bad, Bstr(OLESTR("")), &result), DISP_E_EXCEPTION);
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("x = ")), &ns, &ns, Bstr(OLESTR("")), &result), DISP_E_EXCEPTION);
    TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("sys.getrefcount(ns_probe)")), before);
    // The host's own reference count on the wrapper is untouched too.
    EXPECT_EQ(ns.punkVal->AddRef(), 2u);
    EXPECT_EQ(ns.punkVal->Release(), 1u);
}

TEST_F(Evaluation, ExecPrintsToTheCStandardOutput) {
    // A bare expression is echoed as at the prompt, which is where the "2" comes from.
    EXPECT_EQ(CaptureStdout([] { EXPECT_EQ(Exec(OLESTR("1 + 1")), S_OK); }), "2\n");
    // The percent signs must come out unchanged, so the text may not be used as a printf format on
    // its way out.
    EXPECT_EQ(CaptureStdout([] { EXPECT_EQ(Exec(OLESTR("print('100% %s %d')")), S_OK); }), "100% %s %d\n");
    // sys.stderr is the C standard error.
    EXPECT_EQ(CaptureStdout([] { EXPECT_EQ(Exec(OLESTR("_ = sys.stderr.write('to stderr')")), S_OK); }, kStandardError),
              "to stderr");
    EXPECT_EQ(CaptureStdout([] {
                  EXPECT_EQ(Exec(OLESTR("if True:\n    print('a')\n    print('b')\n")), S_OK);
              }),
              "a\nb\n");
}

// What the README says of PyExec: one statement as at the prompt, a line
// feed after a compound statement written on one line only, exec for more.
TEST_F(Evaluation, ExecRunsOneStatementAsThePromptDoes) {
    const struct {
        const OLECHAR* code;
        const char* error;  // "" when it runs
    } cases[] = {
        {OLESTR("x = 1; y = 2"), ""},
        {OLESTR("def f():\n    return 1"), ""},
        {OLESTR("if True: z = 1\n"), ""},
        {OLESTR("if True: z = 1"), "SyntaxError: "},
        {OLESTR("x = 1\ny = 2"), "SyntaxError: multiple statements found while compiling a single statement"},
        {OLESTR("exec('x = 1\\ny = 2\\nfor i in range(3): y += i')"), ""},
    };
    // The rows run in order in the same __main__, so names set by one are still there for the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.code));
        const HRESULT hr = Exec(c.code);
        if (!*c.error) {
            // The streamed part is evaluated only when the expectation fails, so the description
            // is taken only when there is one.
            EXPECT_EQ(hr, S_OK) << TakeErrorDescription();
            continue;
        }
        EXPECT_EQ(hr, DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription().rfind(c.error, 0), 0u);
    }
    // The exec row sets y to 2 and then adds 0, 1 and 2, which makes 5. Had it stopped after its
    // first lines, y would still be 2.
    EXPECT_EQ(EvalText(OLESTR("(x, y)")), "(1, 5)");
}

// The code of a text is kept from one call to the next: a text run again must
// do what it did the first time, as if compiled afresh.
using RepeatedText = Evaluation;

TEST_F(RepeatedText, FailsAgainWithTheSameDescription) {
    ASSERT_EQ(Exec(OLESTR("def boom():\n    raise ValueError('no')\n")), S_OK);
    const std::pair<const OLECHAR*, const char*> cases[] = {
        {OLESTR("1/0"), "ZeroDivisionError: division by zero\n  File \"<string>\", line 1, in <module>\n"},
        {OLESTR("boom()"), "ValueError: no\n  File \"<string>\", line 1, in <module>\n  File \"<string>\", line 2, in boom\n"},
        {OLESTR("1 +"), "SyntaxError: invalid syntax (<string>, line 1)"},
    };
    for (const auto& [text, description] : cases) {
        SCOPED_TRACE(Utf8(text));
        // The first round meets the text new and the later ones meet it again. "1 +" never
        // compiles, so its error has to be produced in each round.
        for (int i = 0; i < 3; ++i) {
            Var result;
            EXPECT_EQ(Eval(text, result), DISP_E_EXCEPTION);
            EXPECT_EQ(TakeErrorDescription(), description);
        }
    }
}

TEST_F(RepeatedText, NamesResolveInTheNamespacesOfEachCall) {
    Var first, second, result;
    ASSERT_EQ(Eval(OLESTR("{'who': 1}"), first), S_OK);
    ASSERT_EQ(Eval(OLESTR("{'who': 2}"), second), S_OK);
    // The results are 10, 20 and 10 again. Going back to the first dictionary shows that the same
    // text is bound neither to the first namespace it met nor to the latest one.
    for (auto [ns, expected] : {std::pair{&first, 10}, {&second, 20}, {&first, 10}}) {
        ASSERT_EQ(Quillmere().PyEval(Bstr(OLESTR("who * 10")), ns, ns, Bstr(OLESTR("")), &result), S_OK) << TakeErrorDescription();
        EXPECT_EQ(result.lVal, expected);
    }
    // The name is missing on this run and defined before the next one, so the same text must fail
    // now and give 41 + 1 = 42 later.
    EXPECT_EQ(Eval(OLESTR("defined_later + 1"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription().rfind("NameError: name 'defined_later' is not defined", 0), 0u);
    ASSERT_EQ(Exec(OLESTR("defined_later = 41")), S_OK);
    ASSERT_EQ(Eval(OLESTR("defined_later + 1"), result), S_OK);
    EXPECT_EQ(result.lVal, 42);
}

// A host that builds its text in one buffer rewrites it in place: the same
// address and length, other characters, and another result.
TEST_F(RepeatedText, IsReadAnewWhenTheHostRewritesItsBuffer) {
    Bstr text(OLESTR("6 * 7"));
    Var result, missing = Var::Missing();
    // The expected results are 42, 42, 13, 13 and 42: each text is repeated once before the buffer
    // changes, and the last round returns to the first text.
    for (const OLECHAR* rewritten : {OLESTR("6 * 7"), OLESTR("6 * 7"), OLESTR("6 + 7"), OLESTR("6 + 7"), OLESTR("6 * 7")}) {
        // Five characters are written over the existing five, so the string's length and
        // terminator stay valid. Each text in the list must therefore be exactly five characters
        // long.
        std::copy_n(rewritten, 5, static_cast<BSTR>(text));
        // The same Bstr is passed each time; building a new one here would change the address and
        // defeat the test.
        ASSERT_EQ(Quillmere().PyEval(text, &missing, &missing, Bstr(OLESTR("")), &result), S_OK) << TakeErrorDescription();
        ASSERT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, rewritten[2] == '*' ? 42 : 13);
    }
}

TEST_F(RepeatedText, GlobalsWithoutBuiltinsGetThemEveryTime) {
    Var ns, result, value;
    ASSERT_EQ(Eval(OLESTR("{}"), ns), S_OK);
    Var key = Var::Text(OLESTR("__builtins__"));
    for (int i = 0; i < 3; ++i) {
        // len is found only through __builtins__, which the dictionary lacks at the start of each
        // round.
        ASSERT_EQ(Quillmere().PyEval(Bstr(OLESTR("len('ab')")), &ns, &ns, Bstr(OLESTR("")), &result), S_OK) << TakeErrorDescription();
        EXPECT_EQ(result.lVal, 2);
        EXPECT_EQ(Quillmere().PyGetItem(&ns, &key, &value), S_OK);
        // Taking the entry out again makes the next round start without it, although the texts
        // have been run before.
        ASSERT_EQ(Quillmere().PyExec(Bstr(OLESTR("del __builtins__")), &ns, &ns, Bstr(OLESTR(""))), S_OK);
    }
}

TEST_F(RepeatedText, FindsTheMainModuleThatSysModulesHoldsNow) {
    // The lambda evaluates the very same text each time, so a different answer can come only from
    // a different __main__.
    const auto who = [&] {
        Var result;
        EXPECT_EQ(Eval(OLESTR("who"), result), S_OK) << TakeErrorDescription();
        return result.AsText();
    };
    ASSERT_EQ(Exec(OLESTR("who = 'old'")), S_OK);
    EXPECT_EQ(who(), OLESTR("old"));
    EXPECT_EQ(who(), OLESTR("old"));
    // The new module needs its own sys and kept, because later code runs in it and could not
    // otherwise reach the old module. The replacement in sys.modules comes last, once the new
    // module is complete.
    ASSERT_EQ(Exec(OLESTR("import sys, types; _new = types.ModuleType('__main__'); _new.who = 'new'; _new.sys = sys; ")
                   OLESTR("_new.kept = sys.modules['__main__']; sys.modules['__main__'] = _new")),
              S_OK);
    EXPECT_EQ(who(), OLESTR("new"));
    EXPECT_EQ(who(), OLESTR("new"));
    // Both names are looked up in the new __main__, which was given them for this step.
    ASSERT_EQ(Exec(OLESTR("sys.modules['__main__'] = kept")), S_OK);
    EXPECT_EQ(who(), OLESTR("old"));
}

TEST_F(RepeatedText, ShowsItsOutputEveryTime) {
    EXPECT_EQ(CaptureStdout([] {
                  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exec(OLESTR("40 + 2")), S_OK);
              }),
              "42\n42\n42\n");
    // The compiler's warnings too: at each compilation, where the interpreter
    // shows one again when the same text is compiled again (up to 3.13.4);
    // from 3.13.5 on, a warning of the same text and place is shown once.
    const std::string again = Standalone(
        "(lambda io, count: (setattr(sys, 'stderr', io.StringIO()), count() < count())[1])(__import__('io'), "
        "lambda: (compile('1 is 1', '<string>', 'eval'), sys.stderr.getvalue().count('SyntaxWarning'))[1])");
    // The probe compiles one text twice and counts the warnings gathered so far: 1 < 2 gives True
    // where the warning is repeated, 1 < 1 gives False where it is not. Anything else is a failed
    // probe, not an answer.
    ASSERT_TRUE(again == "True" || again == "False") << again;
    const std::string warning = "<string>:1: SyntaxWarning: " + IsLiteralWarning() + "\n";
    const std::string expected = again == "True" ? warning + warning + warning : warning;
    EXPECT_EQ(CaptureStdout(
                  [] {
                      Var result;
                      for (int i = 0; i < 3; ++i) EXPECT_EQ(Eval(OLESTR("1 is 1"), result), S_OK);
                  },
                  kStandardError),
              expected);
    // One text both ways: evaluated, then executed as a statement.
    Var result;
    // Evaluating returns the value silently and executing echoes it, so "7" appears once. Code
    // kept for one of the two ways must not be used for the other.
    EXPECT_EQ(CaptureStdout([&] {
                  EXPECT_EQ(Eval(OLESTR("7"), result), S_OK);
                  EXPECT_EQ(Exec(OLESTR("7")), S_OK);
                  EXPECT_EQ(Eval(OLESTR("7"), result), S_OK);
              }),
              "7\n");
    EXPECT_EQ(result.lVal, 7);
}

TEST_F(RepeatedText, ThatDidNotCompileIsCompiledAgain) {
    // A warning made an error fails the compilation; once it is not, the same
    // text compiles.
    ASSERT_EQ(Exec(OLESTR("import warnings; kept_filters = warnings.filters[:]; warnings.simplefilter('error')")), S_OK);
    Var result;
    // Two rounds show that a failed compilation leaves nothing behind that a second attempt could
    // run.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Eval(OLESTR("2 is 2"), result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "SyntaxError: " + IsLiteralWarning() + " (<string>, line 1)");
    }
    // The slice assignment puts the saved filters back into the same list. Ignoring SyntaxWarning
    // then lets the text compile without printing the warning.
    ASSERT_EQ(Exec(OLESTR("warnings.filters[:] = kept_filters; warnings.simplefilter('ignore', SyntaxWarning)")), S_OK);
    EXPECT_EQ(Eval(OLESTR("2 is 2"), result), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    // The filters belong to the whole interpreter, so the ignore rule must not outlast this test.
    ASSERT_EQ(Exec(OLESTR("warnings.filters[:] = kept_filters")), S_OK);
}

TEST_F(RepeatedText, IsAuditedAtEveryRun) {
    // An audit hook stays for the life of the process: this one counts only
    // while `audited` is a list.
    ASSERT_EQ(Exec(OLESTR("def count_runs(event, args):\n")
                   OLESTR("    if event == 'exec' and audited is not None: audited.append(args[0].co_filename)\n")),
              S_OK);
    // audited must exist before the hook is added, because the hook reads it at each exec event.
    // The list comes last: this statement's own event is over by then and is not counted.
    ASSERT_EQ(Exec(OLESTR("audited = None; sys.addaudithook(count_runs); audited = []")), S_OK);
    // Each run is audited before it starts, so it counts itself.
    Var result;
    // The rounds give 1, 2 and 3. Running kept code without raising the event would leave the
    // number where it was.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(Eval(OLESTR("len(audited)"), result), S_OK);
        EXPECT_EQ(result.lVal, i);
    }
    // The set folds the recorded file names into one, so no other file's code was run while
    // counting.
    EXPECT_EQ(EvalText(OLESTR("set(audited)")), "{'<string>'}");
    ASSERT_EQ(Exec(OLESTR("audited = None")), S_OK);
}

TEST_F(Evaluation, ExtensionModulesOfTheStandardLibraryImport) {
    ASSERT_EQ(Exec(OLESTR("import decimal, ctypes, json")), S_OK) << TakeErrorDescription();
    // The decimal sum is exactly 3.3, whereas binary floats would give 3.3000000000000003.
    EXPECT_EQ(EvalText(OLESTR("decimal.Decimal('1.1') + decimal.Decimal('2.2')")), "3.3");
    EXPECT_EQ(EvalText(OLESTR("ctypes.sizeof(ctypes.c_int32)")), "4");
    EXPECT_EQ(EvalText(OLESTR("json.dumps([1, 'a'])")), "[1, \"a\"]");
}

TEST_F(ModulePath, SetPathReplacesTheWholePath) {
    ASSERT_EQ(Quillmere().PySetPath(Bstr(OLESTR("first;second"))), S_OK);
    EXPECT_EQ(EvalText(OLESTR("sys.path")), "['first', 'second']");
    // Empty text is one empty entry, not an empty path, just as ''.split(';') gives [''] in
    // Python. A null string counts as the same.
    ASSERT_EQ(Quillmere().PySetPath(Bstr(OLESTR(""))), S_OK);
    EXPECT_EQ(EvalText(OLESTR("sys.path")), "['']");
    ASSERT_EQ(Quillmere().PySetPath(nullptr), S_OK);
    EXPECT_EQ(EvalText(OLESTR("sys.path")), "['']");
}

TEST_F(ModulePath, EmptyPathArgumentLeavesThePathAlone) {
    // The marker entry names no useful folder, yet the calls below work: they need no import from
    // the path, since sys is already loaded.
    ASSERT_EQ(Quillmere().PySetPath(Bstr(OLESTR("kept"))), S_OK);
    Var missing = Var::Missing(), result;
    VARIANT_BOOL no = VARIANT_FALSE;
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("1")), &missing, &missing, Bstr(OLESTR("")), &result), S_OK);
    EXPECT_EQ(Quillmere().PyExec(Bstr(OLESTR("pass")), &missing, &missing, nullptr), S_OK);
    EXPECT_EQ(Quillmere().PyModule(Bstr(OLESTR("sys")), &no, Bstr(OLESTR("")), &result), S_OK);
    EXPECT_EQ(EvalText(OLESTR("sys.path")), "['kept']");
    // A path argument applies even when the call then fails.
    EXPECT_EQ(Quillmere().PyEval(Bstr(OLESTR("1/0")), &missing, &missing, Bstr(OLESTR("new;path")), &result), DISP_E_EXCEPTION);
    TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("sys.path")), "['new', 'path']");
}

TEST_F(ModulePath, ModuleImportsFromThePathAndReloads) {
    // The test folder goes in front, so the probe is found first, and the original entries stay so
    // that the standard library can still be imported.
    const OleString path = Utf16(PYTHON_TEST_MODULES) + OLESTR(";") + original_;
    Var module;
    VARIANT_BOOL no = VARIANT_FALSE, yes = VARIANT_TRUE;
    // The module counts the runs of its body, and 1 supposes that nothing in this process imported
    // it before.
    ASSERT_EQ(Quillmere().PyModule(Bstr(OLESTR("reload_probe")), &no, Bstr(path), &module), S_OK)
        << TakeErrorDescription();
    EXPECT_EQ(module.vt, VT_UNKNOWN);
    EXPECT_EQ(EvalText(OLESTR("sys.modules['reload_probe'].runs")), "1");
    // Without the reload flag the module comes from sys.modules and its body does not run, so the
    // count stays 1. The empty path argument leaves in place the folder set by the first call.
    ASSERT_EQ(Quillmere().PyModule(Bstr(OLESTR("reload_probe")), &no, Bstr(OLESTR("")), &module), S_OK);
    EXPECT_EQ(EvalText(OLESTR("sys.modules['reload_probe'].runs")), "1");
    // A reload runs the body again in the module's existing namespace, which is how the counter
    // can go on from 1 to 2.
    ASSERT_EQ(Quillmere().PyModule(Bstr(OLESTR("reload_probe")), &yes, Bstr(OLESTR("")), &module), S_OK);
    EXPECT_EQ(EvalText(OLESTR("sys.modules['reload_probe'].runs")), "2");
    // Only the first byte of the flag is read: a one-byte true reloads too.
    VARIANT_BOOL oneByteTrue = 0x0001;
    // VARIANT_TRUE has all sixteen bits set, so comparing the flag with it would take 0x0001 for
    // false and leave the count at 2.
    ASSERT_EQ(Quillmere().PyModule(Bstr(OLESTR("reload_probe")), &oneByteTrue, Bstr(OLESTR("")), &module), S_OK);
    EXPECT_EQ(EvalText(OLESTR("sys.modules['reload_probe'].runs")), "3");
}

TEST_F(ModulePath, ImportErrorReachesTheHost) {
    Var result = Var::I4(1);
    VARIANT_BOOL no = VARIANT_FALSE;
    EXPECT_EQ(Quillmere().PyModule(Bstr(OLESTR("no_such_module_here")), &no, Bstr(OLESTR("")), &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription().rfind("ModuleNotFoundError: No module named 'no_such_module_here'", 0), 0u);
    // A failed import leaves the host's variant as it was, with its type still the one set before
    // the call.
    EXPECT_EQ(result.vt, VT_I4);
}

TEST_F(ModulePath, TracebacksSurviveAPathWithoutTheStandardLibrary) {
    // No module can be found on this path, so describing an error must not depend on importing
    // anything from it at that moment.
    ASSERT_EQ(Quillmere().PySetPath(Bstr(OLESTR("/nonexistent"))), S_OK);
    Var result;
    EXPECT_EQ(Eval(OLESTR("1/0"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "ZeroDivisionError: division by zero\n  File \"<string>\", line 1, in <module>\n");
}

}  // namespace
