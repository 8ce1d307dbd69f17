// quillmere.tlb, the type library VBA references, read back through the
// system's oleaut32: every function matches the DLL's export it names, and
// each is called as VBA's binding calls a module function (the entry found
// from the library's dllname and entry ordinal, omitted optional arguments as VBA
// passes them, the HRESULT as the status), a failure's error object read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "library.h"

using namespace testing_support;
using testing::HasSubstr;

namespace {

// Deleter that gives back one COM reference instead of deleting the object, so a Ref takes over
// the single reference an out parameter delivers and must not be handed a borrowed pointer.
struct ReleaseUnknown {
    void operator()(IUnknown* p) const {
        if (p) p->Release();
    }
};
template <class T>
using Ref = std::unique_ptr<T, ReleaseUnknown>;

// Keeps the trailing separator so a file name can be appended directly: C:\out\tests.exe gives
// C:\out\. Without a separator, find_last_of returns npos, which plus one wraps to 0, and the
// result is empty.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The type of one parameter or result, written as its IDL declares it.
std::string TypeText(const TYPEDESC& t) {
    // Recurses through lptdesc, which is meaningful only for VT_PTR and VT_SAFEARRAY. A pointer to
    // a safe array of VARIANT unwinds to "SAFEARRAY(VARIANT)*".
    switch (t.vt) {
    case VT_PTR: return TypeText(*t.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + TypeText(*t.lptdesc) + ")";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_I4: return "long";
    case VT_HRESULT: return "HRESULT";
    // An unlisted type still yields text, so it shows up as a readable mismatch in the comparison
    // with kExpected.
    default: return "vt" + std::to_string(t.vt);
    }
}

// Strings are quoted so that an empty default reads as "" in the attribute. A null BSTR counts as
// an empty string, and a VARIANT_BOOL prints its number, so VARIANT_TRUE would be -1.
std::string DefaultText(const VARIANT& v) {
    if (v.vt == VT_BSTR) return "\"" + Utf8(v.bstrVal ? v.bstrVal : L"") + "\"";
    if (v.vt == VT_BOOL) return std::to_string(v.boolVal);
    return "vt" + std::to_string(v.vt);
}

// "[in, optional, defaultvalue(0)] VARIANT_BOOL* Reload"
std::string ParameterText(const ELEMDESC& e, const std::wstring& name) {
    // The attributes are added in a fixed order that the strings in kExpected must follow;
    // changing the order here breaks the comparison even when the library is unchanged.
    const USHORT flags = e.paramdesc.wParamFlags;
    std::vector<std::string> attributes;
    if (flags & PARAMFLAG_FIN) attributes.push_back("in");
    if (flags & PARAMFLAG_FOUT) attributes.push_back("out");
    if (flags & PARAMFLAG_FRETVAL) attributes.push_back("retval");
    if (flags & PARAMFLAG_FOPT) attributes.push_back("optional");
    // pparamdescex may be read only when this flag is set; an optional parameter without a default
    // has no such structure.
    if (flags & PARAMFLAG_FHASDEFAULT)
        attributes.push_back("defaultvalue(" + DefaultText(e.paramdesc.pparamdescex->varDefaultValue) + ")");
    std::string text = "[";
    for (size_t i = 0; i < attributes.size(); ++i) text += (i ? ", " : "") + attributes[i];
    return text + "] " + TypeText(e.tdesc) + " " + Utf8(name);
}

// What VBA sees of the module: each function's parameters as the IDL has them.
const std::map<std::string, std::vector<std::string>> kExpected = {
    {"PyEval",
     {"[in] BSTR Expression", "[in, optional] VARIANT* Locals", "[in, optional] VARIANT* Globals",
      "[in, optional, defaultvalue(\"\")] BSTR Path", "[out, retval] VARIANT* Result"}},
    {"PyExec",
     {"[in] BSTR Code", "[in, optional] VARIANT* Locals", "[in, optional] VARIANT* Globals",
      "[in, optional, defaultvalue(\"\")] BSTR Path"}},
    {"PySetPath", {"[in] BSTR Path"}},
    {"PyModule",
     {"[in] BSTR Name", "[in, optional, defaultvalue(0)] VARIANT_BOOL* Reload",
      "[in, optional, defaultvalue(\"\")] BSTR Path", "[out, retval] VARIANT* Result"}},
    {"PyTuple", {"[in] SAFEARRAY(VARIANT)* Values", "[out, retval] VARIANT* Result"}},
    {"PyDict", {"[in] SAFEARRAY(VARIANT)* Values", "[out, retval] VARIANT* Result"}},
    {"PyConvert", {"[in] VARIANT* Value", "[out, retval] VARIANT* Result"}},
    {"PyGet", {"[in] VARIANT* Obj", "[in] BSTR Name", "[out, retval] VARIANT* Result"}},
    {"PySet", {"[in] VARIANT* Obj", "[in] BSTR Name", "[in] VARIANT* Value"}},
    {"PyGetItem", {"[in] VARIANT* Obj", "[in] VARIANT* Key", "[out, retval] VARIANT* Result"}},
    {"PySetItem", {"[in] VARIANT* Obj", "[in] VARIANT* Key", "[in] VARIANT* Value"}},
    {"PyBuiltin",
     {"[in] BSTR Name", "[in, optional] VARIANT* Args", "[in, optional] VARIANT* KwArgs",
      "[out, retval] VARIANT* Result"}},
    {"PyCall",
     {"[in] VARIANT* Obj", "[in] BSTR Name", "[in, optional] VARIANT* Args", "[in, optional] VARIANT* KwArgs",
      "[in, optional, defaultvalue(0)] VARIANT_BOOL Console", "[out, retval] VARIANT* Result"}},
    {"PyShowConsole", {"[in] long* Show"}},
};

// Loads the library once for the whole suite. Find looks a function up in module_, and CallAsVba
// builds on Find to turn the description into a real call, so neither can be used before
// SetUpTestSuite has succeeded.
class TypeLibrary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Quillmere();  // quillmere.dll loaded, as the host has it when a macro runs
        ITypeLib* library = nullptr;
        const std::wstring path = ProgramFolder() + L"quillmere.tlb";
        // REGKIND_NONE loads the file without registering it, so the test leaves the machine's
        // registry alone.
        const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
        ASSERT_EQ(hr, S_OK) << "cannot load " << Utf8(path) << "";
        // Ownership moves to the static Ref before the next assertion, which returns from this
        // function when it fails.
        library_.reset(library);
        ASSERT_EQ(library->GetTypeInfoCount(), 1u);
        ITypeInfo* module = nullptr;
        ASSERT_EQ(library->GetTypeInfo(0, &module), S_OK);
        module_.reset(module);
    }
    static void TearDownTestSuite() {
        // Released here rather than left to static destruction at process exit, the module's
        // description before the library it came from.
        module_.reset();
        library_.reset();
    }

    // The function's description, found by name; released by the caller.
    static const FUNCDESC* Find(const std::string& name, UINT* index = nullptr) {
        TYPEATTR* attributes = nullptr;
        if (module_->GetTypeAttr(&attributes) != S_OK) return nullptr;
        // The count is copied out because the attribute structure belongs to the type info and may
        // not be read once it is released.
        const UINT count = attributes->cFuncs;
        module_->ReleaseTypeAttr(attributes);
        for (UINT i = 0; i < count; ++i) {
            FUNCDESC* f = nullptr;
            if (module_->GetFuncDesc(i, &f) != S_OK) continue;
            BSTR n = nullptr;
            module_->GetDocumentation(f->memid, &n, nullptr, nullptr, nullptr);
            // A missing name compares as empty text, so it matches no function asked for.
            const bool found = Utf8(n ? n : L"") == name;
            SysFreeString(n);
            if (found) {
                // Written only on a match; a caller's index is left as it was when the name is not
                // found.
                if (index) *index = i;
                return f;
            }
            // Descriptions that do not match go back at once; only the one returned stays for the
            // caller to release.
            module_->ReleaseFuncDesc(f);
        }
        return nullptr;
    }

    // Calls a function as VBA does: `given` for the leading arguments, every
    // other optional one as VBA passes an omitted argument (a VARIANT marked
    // missing, or the declared default), and the result into `result`.
    static HRESULT CallAsVba(const std::string& name, std::vector<VARIANT> given, VARIANT* result) {
        const FUNCDESC* f = Find(name);
        if (!f) return E_FAIL;
        void* entry = nullptr;
        // Resolves the function to the address in the loaded DLL, the same address that
        // EveryFunctionIsItsExport compares with the export.
        HRESULT hr = module_->AddressOfMember(f->memid, INVOKE_FUNC, &entry);
        if (hr != S_OK) {
            module_->ReleaseFuncDesc(const_cast<FUNCDESC*>(f));
            return hr;
        }
        // Four parallel arrays indexed by parameter. They get their full size here because the
        // arguments hold pointers into values, and slots may point into missing; growing either
        // vector later would leave those pointers dangling.
        std::vector<VARIANT> values(f->cParams);
        std::vector<Var> missing(f->cParams);
        std::vector<VARTYPE> types(f->cParams);
        std::vector<VARIANTARG*> arguments(f->cParams);
        for (SHORT i = 0; i < f->cParams; ++i) {
            const ELEMDESC& e = f->lprgelemdescParam[i];
            const USHORT flags = e.paramdesc.wParamFlags;
            const bool byReference = e.tdesc.vt == VT_PTR;
            const VARTYPE pointee = byReference ? e.tdesc.lptdesc->vt : e.tdesc.vt;
            // A safe array is described as VT_SAFEARRAY in a type library but as VT_ARRAY plus the
            // element type in a VARIANT. So SAFEARRAY(VARIANT)* becomes VT_BYREF | VT_ARRAY |
            // VT_VARIANT, while a plain BSTR stays VT_BSTR.
            const VARTYPE base = pointee == VT_SAFEARRAY ? VT_ARRAY | VT_VARIANT : pointee;
            types[i] = byReference ? VT_BYREF | base : base;
            VARIANT* slot = &values[i];
            VariantInit(slot);
            slot->vt = types[i];
            VARIANT* value = nullptr;
            // Tested first, so the result slot is filled from `result` and not from `given`. A
            // function with no retval parameter, such as PyExec, does not touch `result`, which
            // may then be null.
            if (flags & PARAMFLAG_FRETVAL) {
                value = result;
            } else if (static_cast<size_t>(i) < given.size()) {
                value = &given[i];
            } else if (flags & PARAMFLAG_FHASDEFAULT) {
                // The default is tested before plain optional because such parameters carry both
                // flags: PyEval's Path gets its declared empty string, while its Locals, optional
                // with no default, gets the missing marker below.
                VariantCopy(&missing[i], &e.paramdesc.pparamdescex->varDefaultValue);
                value = &missing[i];
            } else if (flags & PARAMFLAG_FOPT) {
                // The Automation convention for an omitted argument: an error VARIANT holding this
                // code.
                missing[i].vt = VT_ERROR;
                missing[i].scode = DISP_E_PARAMNOTFOUND;
                value = &missing[i];
            } else {
                ADD_FAILURE() << name << ": required argument " << i << " not given";
                return E_INVALIDARG;
            }
            // By reference, the slot holds an address. The value members of a VARIANT share one
            // union, so the address of lVal also serves as a VARIANT_BOOL* for Reload.
            if (byReference) {
                // VARIANT* takes the VARIANT itself; any other pointer its value.
                slot->byref = base == VT_VARIANT ? static_cast<void*>(value) : static_cast<void*>(&value->lVal);
                // The callee expects a SAFEARRAY**, hence the address of the parray member and not
                // the array pointer itself.
                if (base == (VT_ARRAY | VT_VARIANT)) slot->byref = &value->parray;
            } else {
                // Copies all eight bytes of the union, whichever member is in use, such as a BSTR
                // pointer or a VARIANT_BOOL. Nothing is duplicated, and the slots are plain
                // VARIANTs that are not cleared here, so the string still belongs to the caller.
                slot->llVal = value->llVal;
            }
            arguments[i] = slot;
        }
        Var status;
        // With a null instance, DispCallFunc takes the second argument as the function's address
        // instead of a vtable offset. VT_ERROR as the return type puts the returned HRESULT into
        // status.scode.
        hr = DispCallFunc(nullptr, reinterpret_cast<ULONG_PTR>(entry), f->callconv, VT_ERROR, f->cParams,
                          types.data(), arguments.data(), &status);
        module_->ReleaseFuncDesc(const_cast<FUNCDESC*>(f));
        // Two outcomes are kept apart: hr says whether the call could be made at all, status what
        // the function answered.
        return hr == S_OK ? status.scode : hr;
    }

    static Ref<ITypeLib> library_;
    static Ref<ITypeInfo> module_;
};
Ref<ITypeLib> TypeLibrary::library_;
Ref<ITypeInfo> TypeLibrary::module_;

TEST_F(TypeLibrary, NamesTheDllAndDescribesTheLibrary) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library_->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    library_->ReleaseTLibAttr(attributes);
    BSTR name = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    ASSERT_EQ(library_->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Utf8(name), "Quillmere");
    SysFreeString(name);
    TYPEATTR* type = nullptr;
    ASSERT_EQ(module_->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, TKIND_MODULE);
    // Together with the lookup of each expected name in the next test, this equal count also
    // catches a function added to the library but not to kExpected.
    EXPECT_EQ(type->cFuncs, kExpected.size());
    module_->ReleaseTypeAttr(type);
}

TEST_F(TypeLibrary, EveryFunctionIsItsExport) {
    for (const auto& [name, parameters] : kExpected) {
        SCOPED_TRACE(name);
        const FUNCDESC* f = Find(name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->funckind, FUNC_STATIC);
        EXPECT_EQ(f->invkind, INVOKE_FUNC);
        EXPECT_EQ(f->callconv, CC_STDCALL);
        EXPECT_EQ(TypeText(f->elemdescFunc.tdesc), "HRESULT");
        // GetNames returns the function's own name first, then its parameters, so PyGet with three
        // parameters needs four places and parameter i is at i + 1. A parameter without a name is
        // shown as "?" below.
        std::vector<BSTR> names(f->cParams + 1);
        UINT count = 0;
        EXPECT_EQ(module_->GetNames(f->memid, names.data(), static_cast<UINT>(names.size()), &count), S_OK);
        std::vector<std::string> actual;
        for (SHORT i = 0; i < f->cParams; ++i)
            actual.push_back(ParameterText(f->lprgelemdescParam[i], i + 1u < count ? names[i + 1] : L"?"));
        for (BSTR n : names) SysFreeString(n);
        EXPECT_EQ(actual, parameters);

        BSTR dll = nullptr, entry = nullptr;
        WORD ordinal = 0;
        ASSERT_EQ(module_->GetDllEntry(f->memid, INVOKE_FUNC, &dll, &entry, &ordinal), S_OK);
        EXPECT_EQ(Utf8(dll ? dll : L""), "quillmere.dll");
        // The entry is the export's ordinal, which quillmere.def fixes.
        EXPECT_EQ(entry, nullptr);
        // Only finds a DLL that is already loaded, which SetUpTestSuite has seen to.
        const HMODULE quillmere = GetModuleHandleW(dll);
        ASSERT_NE(quillmere, nullptr);
        // Looks up by ordinal and compares with the address found by name, so renumbering an
        // export without rebuilding the library fails here.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(quillmere, MAKEINTRESOURCEA(ordinal))),
                  ExportAddress(name.c_str()));
        void* address = nullptr;
        EXPECT_EQ(module_->AddressOfMember(f->memid, INVOKE_FUNC, &address), S_OK);
        EXPECT_EQ(address, ExportAddress(name.c_str()));
        SysFreeString(dll);
        // Null when the expectation above holds; SysFreeString accepts that.
        SysFreeString(entry);
        module_->ReleaseFuncDesc(const_cast<FUNCDESC*>(f));
    }
}

// The result's text, through Python's str().
std::string Text(VARIANT& value) {
    // PyBuiltin takes the call's arguments as a tuple, so the value is wrapped in one of its own.
    // Passing (1, 'b') directly would give str() two arguments instead of one.
    Array args = VariantArray({&value});
    Var tuple, text, missing = Var::Missing();
    EXPECT_EQ(Quillmere().PyTuple(args.address(), &tuple), S_OK);
    EXPECT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("str")), &tuple, &missing, &text), S_OK);
    return text.vt == VT_BSTR ? Utf8(text.AsText()) : "?";
}

// A bitwise copy that owns nothing, so the original must outlive the call and the copy must not be
// cleared.
VARIANT Borrowed(const VARIANT& v) { return v; }

TEST_F(TypeLibrary, EachFunctionCallsAsVbaCallsIt) {
    Var result;
    Var expression = Var::Text(OLESTR("6 * 7"));
    ASSERT_EQ(CallAsVba("PyEval", {Borrowed(expression)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    // Leaves sys and typelib_x defined for later calls in this test, which read sys.path and
    // change the dictionary.
    Var code = Var::Text(OLESTR("import sys; typelib_x = {'a': 1}"));
    EXPECT_EQ(CallAsVba("PyExec", {Borrowed(code)}, nullptr), S_OK);
    Var path;
    Var joined = Var::Text(OLESTR("';'.join(sys.path)"));
    ASSERT_EQ(CallAsVba("PyEval", {Borrowed(joined)}, &path), S_OK);
    EXPECT_EQ(CallAsVba("PySetPath", {Borrowed(path)}, nullptr), S_OK);

    Var math, pi;
    Var mathName = Var::Text(OLESTR("math")), piName = Var::Text(OLESTR("pi"));
    ASSERT_EQ(CallAsVba("PyModule", {Borrowed(mathName)}, &math), S_OK);
    ASSERT_EQ(CallAsVba("PyGet", {Borrowed(math), Borrowed(piName)}, &pi), S_OK);
    EXPECT_EQ(pi.vt, VT_R8);
    EXPECT_NEAR(pi.dblVal, 3.14159, 1e-5);

    Var one = Var::I4(1), two = Var::Text(OLESTR("b"));
    Array values = VariantArray({&one, &two});
    Var arrayArgument;
    arrayArgument.vt = VT_ARRAY | VT_VARIANT;
    // Lends the array to the argument; two owners would free it twice, so the type is reset once
    // both calls are done.
    arrayArgument.parray = values.get();
    Var tuple, dict;
    ASSERT_EQ(CallAsVba("PyTuple", {Borrowed(arrayArgument)}, &tuple), S_OK);
    EXPECT_EQ(Text(tuple), "(1, 'b')");
    // The same two values are read as a key followed by its item here, where PyTuple kept them as
    // a sequence.
    ASSERT_EQ(CallAsVba("PyDict", {Borrowed(arrayArgument)}, &dict), S_OK);
    EXPECT_EQ(Text(dict), "{1: 'b'}");
    arrayArgument.vt = VT_EMPTY;  // the array stays `values`'

    Var converted;
    ASSERT_EQ(CallAsVba("PyConvert", {Borrowed(one)}, &converted), S_OK);
    EXPECT_EQ(converted.lVal, 1);

    Var x, item;
    Var xName = Var::Text(OLESTR("typelib_x")), key = Var::Text(OLESTR("a"));
    ASSERT_EQ(CallAsVba("PyEval", {Borrowed(xName)}, &x), S_OK);
    // The key starts out as 1, so reading back "b" shows that the item was really replaced.
    EXPECT_EQ(CallAsVba("PySetItem", {Borrowed(x), Borrowed(key), Borrowed(two)}, nullptr), S_OK);
    ASSERT_EQ(CallAsVba("PyGetItem", {Borrowed(x), Borrowed(key)}, &item), S_OK);
    EXPECT_EQ(Utf8(item.AsText()), "b");

    Var types, simple, attribute, value;
    Var typesName = Var::Text(OLESTR("types")), simpleName = Var::Text(OLESTR("SimpleNamespace"));
    Var attributeName = Var::Text(OLESTR("answer"));
    ASSERT_EQ(CallAsVba("PyModule", {Borrowed(typesName)}, &types), S_OK);
    // Args and KwArgs go as missing and Console as its default 0, passed by value, so this makes a
    // plain SimpleNamespace().
    ASSERT_EQ(CallAsVba("PyCall", {Borrowed(types), Borrowed(simpleName)}, &simple), S_OK);
    EXPECT_EQ(CallAsVba("PySet", {Borrowed(simple), Borrowed(attributeName), Borrowed(one)}, nullptr), S_OK);
    ASSERT_EQ(CallAsVba("PyGet", {Borrowed(simple), Borrowed(attributeName)}, &value), S_OK);
    EXPECT_EQ(value.lVal, 1);

    Var length, empty;
    Var lenName = Var::Text(OLESTR("len")), dictName = Var::Text(OLESTR("dict"));
    Var lenArgs;
    Array lenValues = VariantArray({&xName});
    ASSERT_EQ(Quillmere().PyTuple(lenValues.address(), &lenArgs), S_OK);
    ASSERT_EQ(CallAsVba("PyBuiltin", {Borrowed(lenName), Borrowed(lenArgs)}, &length), S_OK);
    // The argument is the text "typelib_x", nine characters, and not the dictionary of that name,
    // whose length would be 1.
    EXPECT_EQ(length.lVal, 9);
    ASSERT_EQ(CallAsVba("PyBuiltin", {Borrowed(dictName)}, &empty), S_OK);
    EXPECT_EQ(Text(empty), "{}");

    Var hide = Var::I4(0);
    EXPECT_EQ(CallAsVba("PyShowConsole", {Borrowed(hide)}, nullptr), S_OK);
}

TEST_F(TypeLibrary, AFailureIsTheStatusAndTheErrorObjectHoldsPythonsText) {
    // A recognisable starting value: still finding 7 at the end shows that a failed call leaves
    // the caller's result untouched.
    Var result = Var::I4(7);
    Var expression = Var::Text(OLESTR("{}['k']"));
    EXPECT_EQ(CallAsVba("PyEval", {Borrowed(expression)}, &result), DISP_E_EXCEPTION);
    // What VBA puts into Err.Description.
    EXPECT_THAT(TakeErrorDescription(), HasSubstr("KeyError: 'k'\n  File \"<string>\", line 1, in <module>\n"));
    EXPECT_EQ(result.lVal, 7);
}

}  // namespace
