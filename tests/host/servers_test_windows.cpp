// The system's own automation servers, made by ProgID as a macro's
// CreateObject makes them and handed to Python as a macro author hands them
// over: collections iterated, counted and tested for truth, and host objects
// passed back to the server they came from.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "library.h"

using namespace testing_support;

namespace {

class Servers : public testing::Test {
protected:
    void SetUp() override {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        initialized_ = true;
    }
    void TearDown() override {
        ASSERT_EQ(Exec(OLESTR("for name in [n for n in globals() if n.startswith('server_')]:\n"
                              "    del globals()[name]\n\n")),
                  S_OK);
        if (initialized_) CoUninitialize();
    }

    // The server made by `progId`, as the Python global `name`.
    void Create(const wchar_t* progId, OleStringView name) {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << Utf8(reinterpret_cast<const OLECHAR*>(progId));
        Var value;
        value.vt = VT_DISPATCH;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&value.pdispVal)),
                  S_OK);
        SetGlobal(name, value);
    }

    bool initialized_ = false;
};

TEST_F(Servers, TheDictionarysKeysIterateAndCount) {
    Create(L"Scripting.Dictionary", OLESTR("server_d"));
    EXPECT_EQ(EvalText(OLESTR("(len(server_d), bool(server_d), list(server_d))")), "(0, False, [])");
    ASSERT_EQ(Exec(OLESTR("server_d.Add('a', 1)")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("server_d.Add('b', 2)")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("(len(server_d), bool(server_d), [k for k in server_d])")), "(2, True, ['a', 'b'])");
    EXPECT_EQ(EvalText(OLESTR("repr(server_d)")), "<Scripting.IDictionary object>");
}

TEST_F(Servers, AFoldersFilesIterate) {
    ASSERT_EQ(Exec(OLESTR("import tempfile, os, shutil")), S_OK);
    ASSERT_EQ(Exec(OLESTR("server_dir = tempfile.mkdtemp()")), S_OK);
    ASSERT_EQ(Exec(OLESTR("for server_name in ('a.txt', 'b.txt'):\n"
                          "    open(os.path.join(server_dir, server_name), 'w').close()\n\n")),
              S_OK)
        << TakeErrorDescription();
    Create(L"Scripting.FileSystemObject", OLESTR("server_fs"));
    ASSERT_EQ(Exec(OLESTR("server_files = server_fs.GetFolder(server_dir).Files")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("(len(server_files), sorted(f.Name for f in server_files))")),
              "(2, ['a.txt', 'b.txt'])");
    ASSERT_EQ(Exec(OLESTR("shutil.rmtree(server_dir)")), S_OK);
}

TEST_F(Servers, ARegularExpressionsMatchesIterateAndCount) {
    Create(L"VBScript.RegExp", OLESTR("server_rx"));
    ASSERT_EQ(Exec(OLESTR("server_rx.Pattern = r'\\w+@\\w+\\.com'")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Exec(OLESTR("server_rx.Global = True")), S_OK) << TakeErrorDescription();
    if (Exec(OLESTR("server_m = server_rx.Execute('a@b.com, c@d.com')")) != S_OK) {
        const std::string failure = TakeErrorDescription();
        if (failure.find("Not implemented.") != std::string::npos)
            GTEST_SKIP() << "Wine's match collection gives no type information (GetTypeInfo answers E_NOTIMPL): "
                            "it needs the late-bound objects that objects without type information become";
        FAIL() << failure;
    }
    EXPECT_EQ(EvalText(OLESTR("(len(server_m), server_m.Count, [m.Value for m in server_m])")),
              "(2, 2, ['a@b.com', 'c@d.com'])");
}

TEST_F(Servers, AnXmlDocumentTakesItsOwnNodesBack) {
    Create(L"Msxml2.DOMDocument", OLESTR("server_doc"));
    // The element goes back to the document as its own IDispatch.
    ASSERT_EQ(Exec(OLESTR("server_root = server_doc.appendChild(server_doc.createElement('root'))")), S_OK)
        << TakeErrorDescription();
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Exec(OLESTR("_ = server_root.appendChild(server_doc.createElement('x'))")), S_OK)
            << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("''.join(server_doc.xml.split())")), "<root><x/><x/></root>");
    EXPECT_EQ(EvalText(OLESTR("[n.nodeName for n in server_root.childNodes]")), "['x', 'x']");
    EXPECT_EQ(EvalText(OLESTR("(bool(server_doc.selectSingleNode('//x')), server_doc.selectSingleNode('//y'))")),
              "(True, None)");
    // Not compared: Wine's document makes a new object, with an identity of
    // its own, for every read of a node, so that no two reads are equal.
}

}  // namespace
