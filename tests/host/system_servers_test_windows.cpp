// The system's own automation servers, created by ProgID as a macro author
// creates them and handed to Python code: keywords, puts with indices, bound
// properties, late-bound results and the servers' error codes.
#include <gtest/gtest.h>

#include <string>

#include "library.h"
#include "processes.h"

using namespace testing_support;

namespace {

class SystemServers : public testing::Test {
protected:
    void SetUp() override {
        initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ASSERT_EQ(Exec(OLESTR("import quillmere")), S_OK);
        // The status a server reported, wherever it put it: servers that fail
        // through their type information return it, others raise it as an exception.
        ASSERT_EQ(Exec(OLESTR("def code_of(call, *args, **kwargs):\n"
                              "    try:\n"
                              "        call(*args, **kwargs)\n"
                              "    except quillmere.ComError as e:\n"
                              "        assert str(e), 'an empty text'\n"
                              "        return hex(e.scode or e.hresult)\n"
                              "    return 'no error'\n\n")),
                  S_OK);
    }
    void TearDown() override {
        ASSERT_EQ(Exec(OLESTR("for name in ('server', 'code_of', '_'):\n    if name in globals(): del globals()[name]\n\n")),
                  S_OK);
        if (initialized_) CoUninitialize();
    }
    // Creates the server named `progId` and hands it to Python as `server`;
    // false when this system has none of that name.
    static bool Create(const OLECHAR* progId) {
        CLSID clsid;
        if (FAILED(CLSIDFromProgID(progId, &clsid))) return false;
        Var value;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&value.pdispVal))))
            return false;
        value.vt = VT_DISPATCH;
        SetGlobal(OLESTR("server"), value);
        return true;
    }
    bool initialized_ = false;
};

TEST_F(SystemServers, Dictionary) {
    ASSERT_TRUE(Create(OLESTR("Scripting.Dictionary")));
    ASSERT_EQ(Exec(OLESTR("server.Add(Key='a', Item=5)")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("server.add('b', item=6)")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("(server.Item('a'), server('a'), server.Item['a'], server['b'], server.count)")),
              "(5, 5, 5, 6, 2)");
    ASSERT_EQ(Exec(OLESTR("server.Item['b'] = 2")), S_OK) << TakeErrorDescription();
    // Key has only a put: the key 'a' becomes 'aa'.
    ASSERT_EQ(Exec(OLESTR("server.Key['a'] = 'aa'")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("(server['b'], server.Exists('aa'), server.Exists('a'))")), "(2, True, False)");
    // A key that is already there: the server's own code (457).
    EXPECT_EQ(EvalText(OLESTR("code_of(server.Add, 'b', 1)")), "0x800a01c9");
}

TEST_F(SystemServers, DictionaryRefusesAnUnknownKeywordBeforeCallingIt) {
    ASSERT_TRUE(Create(OLESTR("Scripting.Dictionary")));
    Var result;
    EXPECT_EQ(Eval(OLESTR("server.Add(Key='c', Itme=1)"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription().rfind("TypeError: Add() got an unexpected keyword argument 'Itme'", 0), 0u);
    EXPECT_EQ(EvalText(OLESTR("server.Count")), "0");
}

TEST_F(SystemServers, FileSystemObject) {
    ASSERT_TRUE(Create(OLESTR("Scripting.FileSystemObject")));
    const Scratch scratch("servers");
    SetGlobal(OLESTR("path"), Var::Text(Utf16(scratch / "kept.txt")));
    ASSERT_EQ(Exec(OLESTR("with open(path, 'w') as f: _ = f.write('whole')\n\n")), S_OK) << TakeErrorDescription();
    // Asked not to overwrite, the server refuses and the file stays whole
    // (Windows says "file already exists", Wine the system's ERROR_FILE_EXISTS).
    const std::string refused = EvalText(OLESTR("code_of(server.CreateTextFile, path, Overwrite=False)"));
    EXPECT_TRUE(refused == "0x800a003a" || refused == "0x80070050") << refused;
    EXPECT_EQ(EvalText(OLESTR("open(path).read()")), "whole");
    // A file that is not there (Windows: 53, "file not found").
    const std::string missing = EvalText(OLESTR("code_of(server.GetFile, path + '.missing')"));
    EXPECT_TRUE(missing == "0x800a0035" || missing == "0x80070002") << missing;
    EXPECT_EQ(EvalText(OLESTR("server.FileExists(FileSpec=path)")), "True");
    ASSERT_EQ(Exec(OLESTR("del path")), S_OK);
}

TEST_F(SystemServers, RegularExpressionMatchesAreLateBoundWhereTheyHaveNoTypeInformation) {
    ASSERT_TRUE(Create(OLESTR("VBScript.RegExp")));
    ASSERT_EQ(Exec(OLESTR("server.Pattern = r'\\w+@\\w+\\.com'")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("server.Global = True")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("(lambda m: (m.Count, m.Item(0).Value, m(1).value))(server.Execute('a@b.com, c@d.com'))")),
              "(2, 'a@b.com', 'c@d.com')");
}

TEST_F(SystemServers, ShellEnvironmentAndSpecialFolders) {
    ASSERT_TRUE(Create(OLESTR("WScript.Shell")));
    // Environment's one parameter is optional: it is passed, never read
    // implicitly without it.
    ASSERT_EQ(Exec(OLESTR("import os")), S_OK);
    EXPECT_EQ(EvalText(OLESTR("server.Environment('PROCESS')('PATH') == os.environ['PATH']")), "True");
    EXPECT_EQ(EvalText(OLESTR("server.Environment['PROCESS'].Item('PATH') == os.environ['PATH']")), "True");
    EXPECT_EQ(EvalText(OLESTR("len(server.SpecialFolders['Desktop']) > 3")), "True");
    EXPECT_EQ(EvalText(OLESTR("server.SpecialFolders('Desktop') == server.SpecialFolders.Item('Desktop')")), "True");
}

TEST_F(SystemServers, XmlDocument) {
    ASSERT_TRUE(Create(OLESTR("Msxml2.DOMDocument")));
    EXPECT_EQ(EvalText(OLESTR("server.loadXML('<r><a k=\"v\"/></r>')")), "True");
    EXPECT_EQ(EvalText(OLESTR("(server.documentElement.nodeName, server.selectSingleNode('//a').getAttribute('k'))")),
              "('r', 'v')");
    // Keywords by the names Windows' type library gives the parameters. Wine's
    // names them otherwise (loadXML's is "p" there), so it cannot pass these.
    if (UnderWine()) {
        ASSERT_EQ(Exec(OLESTR("server.documentElement.setAttribute('n', '1')")), S_OK) << TakeErrorDescription();
    } else {
        ASSERT_EQ(Exec(OLESTR("server.documentElement.setAttribute(name='n', value='1')")), S_OK)
            << TakeErrorDescription();
    }
    EXPECT_EQ(EvalText(OLESTR("server.documentElement.GETATTRIBUTE('n')")), "1");
}

// Iteration over the servers' own collections: a dictionary's keys (texts and
// numbers, more than one batch of them), a regular expression's matches
// (late-bound objects) and a document's nodes (typed objects).
TEST_F(SystemServers, CollectionsIterate) {
    ASSERT_TRUE(Create(OLESTR("Scripting.Dictionary")));
    ASSERT_EQ(Exec(OLESTR("for i in range(150): server.Add('k%d' % i if i % 3 else i, i)\n\n")), S_OK)
        << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("[k for k in server] == [('k%d' % i if i % 3 else i) for i in range(150)]")), "True");
    // Left after one element: what the batch still holds is given back.
    EXPECT_EQ(EvalText(OLESTR("(next(iter(server)), len(server), sum(server.Items()))")), "(0, 150, 11175)");
    ASSERT_TRUE(Create(OLESTR("VBScript.RegExp")));
    ASSERT_EQ(Exec(OLESTR("server.Pattern = r'\\d+'")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("server.Global = True")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("[m.Value for m in server.Execute('1 22 333')]")), "['1', '22', '333']");
    ASSERT_TRUE(Create(OLESTR("Msxml2.DOMDocument")));
    EXPECT_EQ(EvalText(OLESTR("server.loadXML('<r><a/><b/><c/></r>')")), "True");
    EXPECT_EQ(EvalText(OLESTR("[n.nodeName for n in server.documentElement.childNodes]")), "['a', 'b', 'c']");
}

// The installer's members as hand-written macro code uses them: UILevel (a
// variable of a dispatch interface where its type library declares it so),
// Version called, Environment subscripted or called.
TEST_F(SystemServers, InstallerVariablesAndHandWrittenMembers) {
    ASSERT_TRUE(Create(OLESTR("WindowsInstaller.Installer")));
    EXPECT_EQ(EvalText(OLESTR("(type(server.UILevel).__name__, server.uilevel == server.UILevel)")), "('int', True)");
    EXPECT_EQ(EvalText(OLESTR("server.Version().count('.') >= 1")), "True");
    EXPECT_EQ(EvalText(OLESTR("server.Environment['WINDIR'] == server.Environment('WINDIR')")), "True");
}

}  // namespace
