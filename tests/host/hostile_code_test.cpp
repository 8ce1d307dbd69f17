// Macro code that works against the library: exceptions without text or with
// far too much, a traceback module or import system taken apart, builtins
// taken out of sys.modules, audit hooks. The host still gets the text it
// should, and the interpreter's own rules still hold.
#include <gtest/gtest.h>

#include "library.h"

using namespace testing_support;

namespace {

// The tail of an error text when the code that failed stands on the first line of a string that
// was run. Its leading line feed ends the message, so "division by zero" plus this is a whole
// description. Its 40 characters also enter the count of what was left out below.
const std::string kTraceback = "\n  File \"<string>\", line 1, in <module>\n";

TEST(ErrorText, AnExceptionWithoutTextIsNamedByItsClassBeforeItsTraceback) {
    // An empty text counts as no text, hence ValueError(''). KeyboardInterrupt and SystemExit do
    // not derive from Python's Exception, yet they must come back as an ordinary error result and
    // not end the host.
    const std::pair<const OLECHAR*, const char*> cases[] = {
        {OLESTR("raise ValueError"), "ValueError"},
        {OLESTR("assert 1 == 2"), "AssertionError"},
        {OLESTR("raise MemoryError"), "MemoryError"},
        {OLESTR("raise StopIteration"), "StopIteration"},
        {OLESTR("raise KeyboardInterrupt"), "KeyboardInterrupt"},
        {OLESTR("raise SystemExit"), "SystemExit"},
        {OLESTR("raise ValueError('')"), "ValueError"},
    };
    for (const auto& [statement, name] : cases) {
        SCOPED_TRACE(Utf8(statement));
        EXPECT_EQ(Exec(statement), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), name + kTraceback);
    }
}

TEST(ErrorText, ADescriptionIsCutAt64KiBWithANoteOfWhatWasLeftOut) {
    ASSERT_EQ(Exec(OLESTR("class Huge(Exception):\n    def __str__(self):\n        return 'x' * 100_000_000\n\n")), S_OK);
    EXPECT_EQ(Exec(OLESTR("raise Huge()")), DISP_E_EXCEPTION);
    std::string description = TakeErrorDescription();
    EXPECT_LE(description.size(), 64u * 1024);
    const std::string name = "Huge: ";
    ASSERT_EQ(description.rfind(name, 0), 0u);
    const size_t shown = description.find_first_not_of('x', name.size());
    ASSERT_NE(shown, std::string::npos);
    EXPECT_GT(shown, 60u * 1024);
    const size_t left = 100'000'000 - (shown - name.size()) + kTraceback.size();
    EXPECT_EQ(description.substr(shown), "\n[" + std::to_string(left) + " more characters left out]");

    // Cut between characters, never inside one.
    EXPECT_EQ(Exec(OLESTR("raise ValueError('\u00e9' * 50_000)")), DISP_E_EXCEPTION);
    description = TakeErrorDescription();
    EXPECT_EQ(description.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(description.rfind("ValueError: \u00e9\u00e9", 0), 0u);
    EXPECT_NE(description.find("\u00e9\n["), std::string::npos);
    EXPECT_NE(description.find(" more characters left out]"), std::string::npos);
}

// Each statement takes the traceback module or the import system apart;
// the next statement puts it back.
TEST(ErrorText, TheTracebackModuleOfStartUpIsUsedWhateverMacroCodeDoes) {
    ASSERT_EQ(Exec(OLESTR("import sys, builtins, traceback")), S_OK);
    ASSERT_EQ(Exec(OLESTR("saved = (sys.path, builtins.__import__, traceback.format_tb, traceback)")), S_OK);
    const std::pair<const OLECHAR*, const OLECHAR*> cases[] = {
        {OLESTR("sys.modules['traceback'] = 42"), OLESTR("sys.modules['traceback'] = saved[3]")},
        {OLESTR("traceback.format_tb = lambda tb: 1 / 0"), OLESTR("traceback.format_tb = saved[2]")},
        {OLESTR("del sys.modules['traceback']; sys.path = []"), OLESTR("sys.modules['traceback'] = saved[3]; sys.path = saved[0]")},
        {OLESTR("builtins.__import__ = lambda *a, **k: 1 / 0"), OLESTR("builtins.__import__ = saved[1]")},
    };
    for (const auto& [sabotage, repair] : cases) {
        SCOPED_TRACE(Utf8(sabotage));
        ASSERT_EQ(Exec(sabotage), S_OK) << TakeErrorDescription();
        Var result;
        EXPECT_EQ(Eval(OLESTR("1 / 0"), result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "ZeroDivisionError: division by zero" + kTraceback);
        ASSERT_EQ(Exec(repair), S_OK) << TakeErrorDescription();
    }
}

// The traceback module is imported at the first traceback: taking the import
// system apart before then changes no error text, runs no traceback.py that
// macro code put on its path, and what macro code set stays as it set it.
TEST(ErrorText, TheFirstTracebackIsCompleteWhateverMacroCodeDidBefore) {
    ASSERT_EQ(Exec(OLESTR("import sys, os, builtins, tempfile; shadow = tempfile.mkdtemp()")), S_OK);
    ASSERT_EQ(Exec(OLESTR("with open(os.path.join(shadow, 'traceback.py'), 'w') as f:\n")
                   OLESTR("    _ = f.write('import sys\\nsys.shadow_ran = True\\nformat_tb = lambda tb: [\"forged\\\\n\"]\\n')\n\n")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("saved = (sys.path, builtins.__import__, sys.modules.get('re')); blocked = lambda *a, **k: 1 / 0")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("sys.path = [shadow]; sys.modules['linecache'] = 42; sys.modules['re'] = None; ")
                   OLESTR("builtins.__import__ = blocked")),
              S_OK);
    Var result;
    EXPECT_EQ(Eval(OLESTR("1 / 0"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "ZeroDivisionError: division by zero" + kTraceback);
    EXPECT_EQ(EvalText(OLESTR("(sys.path == [shadow], sys.modules['linecache'], sys.modules['re'], ")
                       OLESTR("builtins.__import__ is blocked, hasattr(sys, 'shadow_ran'))")),
              "(True, 42, None, True, False)");
    ASSERT_EQ(Exec(OLESTR("builtins.__import__ = saved[1]; sys.path = saved[0]; del sys.modules['linecache']")), S_OK);
    ASSERT_EQ(Exec(OLESTR("if saved[2] is None: del sys.modules['re']\nelse: sys.modules['re'] = saved[2]\n\n")), S_OK);
    ASSERT_EQ(Exec(OLESTR("__import__('shutil').rmtree(shadow)")), S_OK);
}

// The first traceback imports traceback with the builtins module of start-up,
// whatever sys.modules holds under that name by then.
TEST(ErrorText, TheFirstTracebackIsCompleteWithBuiltinsTakenOutOfSysModules) {
    ASSERT_EQ(Exec(OLESTR("import sys; saved_builtins = sys.modules['builtins']")), S_OK);
    for (const OLECHAR* sabotage : {OLESTR("del sys.modules['builtins']"), OLESTR("sys.modules['builtins'] = 42")}) {
        SCOPED_TRACE(Utf8(sabotage));
        ASSERT_EQ(Exec(sabotage), S_OK);
        Var result;
        EXPECT_EQ(Eval(OLESTR("1 / 0"), result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "ZeroDivisionError: division by zero" + kTraceback);
        EXPECT_EQ(EvalText(OLESTR("sys.modules.get('builtins')")), Utf8(sabotage).back() == ']' ? "None" : "42");
        ASSERT_EQ(Exec(OLESTR("sys.modules['builtins'] = saved_builtins")), S_OK);
    }
}

// Formatting reads the source lines of files, and the standard modules import
// what they need for that only when they first do it (3.13's linecache its
// tokenize): an import system macro code took apart afterwards still gives
// the lines.
TEST(ErrorText, TracebacksShowTheLinesOfFilesWhateverMacroCodeDidToImports) {
    ASSERT_EQ(Exec(OLESTR("import sys, os, builtins, linecache, tempfile; source = tempfile.mkdtemp()")), S_OK);
    ASSERT_EQ(Exec(OLESTR("with open(os.path.join(source, 'failing.py'), 'w') as f:\n")
                   OLESTR("    _ = f.write('def fail():\\n    return 1 / 0\\n')\n\n")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("sys.path.insert(0, source); import failing; del sys.path[0]")), S_OK);
    ASSERT_EQ(Exec(OLESTR("saved = (sys.path, builtins.__import__, sys.modules.pop('tokenize', None))")), S_OK);
    // The traceback module is loaded before the import system is taken apart.
    Var result;
    ASSERT_EQ(Eval(OLESTR("1 / 0"), result), DISP_E_EXCEPTION);
    TakeErrorDescription();
    const std::pair<const OLECHAR*, const OLECHAR*> cases[] = {
        {OLESTR("builtins.__import__ = lambda *a, **k: 1 / 0"), OLESTR("builtins.__import__ = saved[1]")},
        {OLESTR("sys.path = []"), OLESTR("sys.path = saved[0]")},
        {OLESTR("sys.modules['tokenize'] = None"), OLESTR("del sys.modules['tokenize']")},
    };
    for (const auto& [sabotage, repair] : cases) {
        SCOPED_TRACE(Utf8(sabotage));
        ASSERT_EQ(Exec(OLESTR("linecache.clearcache(); sys.modules.pop('tokenize', None)")), S_OK);
        ASSERT_EQ(Exec(sabotage), S_OK) << TakeErrorDescription();
        EXPECT_EQ(Eval(OLESTR("failing.fail()"), result), DISP_E_EXCEPTION);
        const std::string description = TakeErrorDescription();
        EXPECT_EQ(Exec(repair), S_OK) << TakeErrorDescription();
        EXPECT_EQ(description.rfind("ZeroDivisionError: division by zero" + kTraceback, 0), 0u) << description;
        EXPECT_NE(description.find("failing.py\", line 2, in fail\n    return 1 / 0\n"), std::string::npos) << description;
    }
    ASSERT_EQ(Exec(OLESTR("if saved[2]: sys.modules['tokenize'] = saved[2]\n")), S_OK);
    ASSERT_EQ(Exec(OLESTR("del sys.modules['failing']; __import__('shutil').rmtree(source)")), S_OK);
}

TEST(ErrorText, AFormatTbReplacedBeforeTheFirstTracebackIsNotUsed) {
    ASSERT_EQ(Exec(OLESTR("import traceback; traceback.format_tb = lambda tb: ['forged\\n']")), S_OK);
    Var result;
    EXPECT_EQ(Eval(OLESTR("1 / 0"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "ZeroDivisionError: division by zero" + kTraceback);
}

TEST(ErrorText, WhenFormattingFailsTheExceptionsOwnTextStillLeads) {
    ASSERT_EQ(Exec(OLESTR("import traceback; saved_extract = traceback.extract_tb")), S_OK);
    ASSERT_EQ(Exec(OLESTR("traceback.extract_tb = lambda *a, **k: 1 / 0")), S_OK);
    Var result;
    EXPECT_EQ(Eval(OLESTR("1 / 0"), result), DISP_E_EXCEPTION);
    const std::string description = TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("traceback.extract_tb = saved_extract")), S_OK);
    EXPECT_EQ(description, "ZeroDivisionError: division by zero\nCall to 'traceback.format_tb' failed\n  while formatting python error");
}

TEST(Builtins, AreFoundWhenMacroCodeTookThemOutOfSysModules) {
    ASSERT_EQ(Exec(OLESTR("import sys; saved_builtins = sys.modules['builtins']")), S_OK);
    Var minusFive = Var::I4(-5);
    Array values = VariantArray({&minusFive});
    Var args, missing = Var::Missing();
    // The arguments are built while sys.modules is still whole, so the loop tests the lookup of
    // the builtin alone.
    ASSERT_EQ(Quillmere().PyTuple(values.address(), &args), S_OK);
    for (const OLECHAR* sabotage : {OLESTR("del sys.modules['builtins']"), OLESTR("sys.modules['builtins'] = 42")}) {
        SCOPED_TRACE(Utf8(sabotage));
        ASSERT_EQ(Exec(sabotage), S_OK);
        Var result;
        EXPECT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("abs")), &args, &missing, &result), S_OK) << TakeErrorDescription();
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, 5);
        // The last character tells the cases apart: the del statement ends in ']' and leaves no
        // entry, the other ends in '2' and leaves 42. Either way the call must not have put the
        // module back.
        EXPECT_EQ(EvalText(OLESTR("sys.modules.get('builtins')")), Utf8(sabotage).back() == ']' ? "None" : "42");
        ASSERT_EQ(Exec(OLESTR("sys.modules['builtins'] = saved_builtins")), S_OK);
    }
}

// CPython raises "compile" and then "exec" on every run of a string, so a
// text met before raises them too, and a hook that refuses it is obeyed.
TEST(Audit, EveryRunOfATextRaisesCompileThenExec) {
    // Python cannot remove an audit hook once added, so a flag switches the recording on and off.
    ASSERT_EQ(Exec(OLESTR("audit = {'on': False, 'events': []}")), S_OK);
    ASSERT_EQ(Exec(OLESTR("def record(event, args):\n")
                   OLESTR("    if audit['on'] and event in ('compile', 'exec'): audit['events'].append(event)\n\n")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("import sys; sys.addaudithook(record)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("audit['on'] = True")), S_OK);
    for (int i = 0; i < 3; ++i) {
        Var result;
        ASSERT_EQ(Eval(OLESTR("40 + 1  # audited"), result), S_OK);
    }
    ASSERT_EQ(Exec(OLESTR("audit['on'] = False")), S_OK);
    // Three runs give four pairs. The statement that clears the flag raises its own compile and
    // exec before its body runs, while recording is still on; the one that set the flag had raised
    // its events before.
    EXPECT_EQ(EvalText(OLESTR("audit['events']")),
              "['compile', 'exec', 'compile', 'exec', 'compile', 'exec', 'compile', 'exec']");
}

TEST(Audit, AHookThatRefusesCompilingRefusesATextMetBefore) {
    // Met twice, the text is known to compile quietly: its code is kept.
    for (int i = 0; i < 2; ++i) {
        Var result;
        ASSERT_EQ(Eval(OLESTR("40 + 2  # refused"), result), S_OK);
    }
    ASSERT_EQ(Exec(OLESTR("def refuse(event, args):\n")
                   OLESTR("    if event == 'compile' and args[0] == b'40 + 2  # refused':\n")
                   OLESTR("        raise RuntimeError('compiling refused')\n\n")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("import sys; sys.addaudithook(refuse)")), S_OK);
    for (int i = 0; i < 2; ++i) {
        Var result;
        EXPECT_EQ(Eval(OLESTR("40 + 2  # refused"), result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription().rfind("RuntimeError: compiling refused\n", 0), 0u);
    }
}

// Finding out whether a text compiles quietly runs the compiler again, and
// with it the audit hooks: a hook that changes the warning filters meanwhile
// keeps its change, and no filter of the library's is left behind.
TEST(Audit, AHookThatChangesTheWarningFiltersWhileATextIsCompiledKeepsItsChange) {
    ASSERT_EQ(Exec(OLESTR("import sys, warnings; filter_hook = {'text': None, 'change': None}")), S_OK);
    ASSERT_EQ(Exec(OLESTR("def change_filters(event, args):\n")
                   OLESTR("    if event == 'compile' and args[0] == filter_hook['text']: exec(filter_hook['change'])\n\n")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("sys.addaudithook(change_filters); kept_filters = warnings.filters[:]")), S_OK);
    const std::pair<const OLECHAR*, const OLECHAR*> cases[] = {
        {OLESTR("6 * 7  # adds a filter"), OLESTR("warnings.filterwarnings('ignore', 'from the hook')")},
        {OLESTR("6 * 8  # replaces the list"),
         OLESTR("warnings.filters = list(warnings.filters); warnings.filterwarnings('ignore', 'from the hook')")},
        {OLESTR("6 * 9  # empties the list"), OLESTR("warnings.filters.clear()")},
    };
    for (const auto& [text, change] : cases) {
        SCOPED_TRACE(Utf8(text));
        SetGlobal(OLESTR("hook_change"), Var::Text(change));
        ASSERT_EQ(Exec(OLESTR("filter_hook['change'] = hook_change")), S_OK);
        ASSERT_EQ(Exec(OLESTR("filter_hook['text'] = ") + OleString(OLESTR("'")) + text + OLESTR("'.encode()")), S_OK);
        // Met again, the text is compiled once more to see whether it warns.
        for (int i = 0; i < 3; ++i) {
            Var result;
            ASSERT_EQ(Eval(text, result), S_OK) << TakeErrorDescription();
        }
        ASSERT_EQ(Exec(OLESTR("filter_hook['text'] = None")), S_OK);
        EXPECT_EQ(EvalText(OLESTR("[f for f in warnings.filters if f[0] == 'error']")), "[]");
        EXPECT_EQ(EvalText(OLESTR("warnings.filters == [] or warnings.filters[0][1].pattern == 'from the hook'")), "True");
        EXPECT_EQ(Exec(OLESTR("with warnings.catch_warnings(record=True) as caught: warnings.warn('an ordinary warning')\n\n")),
                  S_OK)
            << TakeErrorDescription();
        EXPECT_EQ(EvalText(OLESTR("len(caught)")), "1");
        ASSERT_EQ(Exec(OLESTR("warnings.filters = kept_filters[:]")), S_OK);
    }
}

}  // namespace
