// Host values into Python: the type table, text, references and objects.
#include "convert/variant_to_python.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "automation.h"
#include "automation/progress_callback.h"
#include "convert/ipyobject.h"
#include "errors/exception.h"

using namespace quillmere;
using testing_support::Var;

namespace {

// Variants are built by hand, passed to ToPython and judged in one of two ways: by the repr of the
// object that comes back, through Repr, or by the message of the exception thrown, through
// Refusal. The tests on COM objects also count references, on the COM side and on the Python side,
// so that a leaked or surplus reference shows as a wrong number. The text tests at the end call
// BstrToPython directly and compare the stored characters of its str with those Python's own
// UTF-16 decoder builds from the same units.
std::string Repr(PyObject* object) {
    PyObjectRef text(PyObject_Repr(object));
    return PyUnicode_AsUTF8(text.get());
}

// The message that converting `value` raises; "" if it converts.
std::string Refusal(const VARIANT& value) {
    // Only the library's Exception counts as a refusal; another type of exception escapes and
    // fails the test.
    try {
        PyObjectRef result = ToPython(&value);
        return "";
    } catch (const Exception& failure) {
        return failure.message;
    }
}

// One row of the table: `fill` sets the tag and the matching union member, `repr` is the exact
// text expected. Comparing by repr checks the type along with the value, since True and 1, or None
// and 'None', read differently.
struct Scalar {
    const char* name;
    std::function<void(VARIANT&)> fill;
    const char* repr;
};

TEST(VariantToPython, ScalarsAndTheirReferences) {
    // Static, so that the lambdas below can use these without a capture and the by-reference rows
    // point at storage that outlasts the calls.
    static SHORT i2 = -2;
    static LONG i4 = 123456;
    static FLOAT r4 = 0.1f;
    static DOUBLE r8 = -2.5;
    static VARIANT_BOOL b = VARIANT_TRUE;
    static BSTR text = SysAllocString(u"by ref");
    // Several rows tell a right reading from a near miss. 0xFFFF as a signed 16-bit value is -1,
    // where zero extension would give 65535. VARIANT_TRUE is -1, so the row holding 1 shows that
    // another nonzero value is True too. The float nearest 0.1 keeps its own value as a double,
    // 0.10000000149011612, and is not rounded back to 0.1.
    const Scalar cases[] = {
        {"empty", [](VARIANT& v) { v.vt = VT_EMPTY; }, "None"},
        {"i2 sign-extended", [](VARIANT& v) { v.vt = VT_I2; v.iVal = static_cast<SHORT>(0xFFFF); }, "-1"},
        {"i4", [](VARIANT& v) { v.vt = VT_I4; v.lVal = -2147483647 - 1; }, "-2147483648"},
        {"r4 widened exactly", [](VARIANT& v) { v.vt = VT_R4; v.fltVal = 0.1f; }, "0.10000000149011612"},
        {"r8", [](VARIANT& v) { v.vt = VT_R8; v.dblVal = 3.5; }, "3.5"},
        {"bool 1", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = 1; }, "True"},
        {"bool true", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = VARIANT_TRUE; }, "True"},
        {"bool false", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = 0; }, "False"},
        {"null bstr", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = nullptr; }, "''"},
        {"bstr with nul", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocStringLen(u"a\0b", 3); },
         "'a\\x00b'"},
        {"bstr beyond ansi", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"é€😀"); }, "'é€😀'"},
        {"lone surrogate", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocStringLen(u"\xD800", 1); },
         "'\\ud800'"},
        {"byref i2", [](VARIANT& v) { v.vt = VT_BYREF | VT_I2; v.piVal = &i2; }, "-2"},
        {"byref i4", [](VARIANT& v) { v.vt = VT_BYREF | VT_I4; v.plVal = &i4; }, "123456"},
        {"byref r4", [](VARIANT& v) { v.vt = VT_BYREF | VT_R4; v.pfltVal = &r4; }, "0.10000000149011612"},
        {"byref r8", [](VARIANT& v) { v.vt = VT_BYREF | VT_R8; v.pdblVal = &r8; }, "-2.5"},
        {"byref bool", [](VARIANT& v) { v.vt = VT_BYREF | VT_BOOL; v.pboolVal = &b; }, "True"},
        {"byref bstr", [](VARIANT& v) { v.vt = VT_BYREF | VT_BSTR; v.pbstrVal = &text; }, "'by ref'"},
        {"null dispatch", [](VARIANT& v) { v.vt = VT_DISPATCH; v.pdispVal = nullptr; }, "None"},
    };
    for (const Scalar& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT value;
        VariantInit(&value);
        c.fill(value);
        PyObjectRef result = ToPython(&value);
        EXPECT_EQ(Repr(result.get()), c.repr);
        // By-reference values stay the caller's.
        if (!(value.vt & VT_BYREF)) VariantClear(&value);
    }
}

// `twice` leads to `once` and that to `five`, so two steps must be within the bound. The exact
// bound is left open here.
TEST(VariantToPython, ReferenceChainsAreFollowedToABound) {
    Var five = Var::I4(5);
    VARIANT once, twice;
    once.vt = twice.vt = VT_BYREF | VT_VARIANT;
    once.pvarVal = &five;
    twice.pvarVal = &once;
    EXPECT_EQ(Repr(ToPython(&twice).get()), "5");

    VARIANT loop;
    loop.vt = VT_BYREF | VT_VARIANT;
    // The variant is its own target: each step lands on the same reference again, so only a limit
    // on the steps can end the walk.
    loop.pvarVal = &loop;
    EXPECT_EQ(Refusal(loop), "Variant reference chain is too deep while converting to Python object.");
}

TEST(VariantToPython, RefusesWhatHasNoPythonForm) {
    const VARTYPE refused[] = {
        VT_VARIANT, VT_RECORD, VT_VOID, VT_HRESULT, VT_LPWSTR, 72 /* VT_CLSID */, 0x7FFF, VT_BYREF | VT_EMPTY,
        VT_BYREF | VT_NULL, VT_BYREF | VT_RECORD, VT_VECTOR | VT_I4, VT_VECTOR | VT_ARRAY | VT_I4,
    };
    for (VARTYPE vt : refused) {
        SCOPED_TRACE(vt);
        VARIANT value;
        VariantInit(&value);
        value.vt = vt;
        // Clears the eight bytes of the value, so that the by-reference tags in the list carry a
        // null pointer instead of leftover stack contents.
        value.llVal = 0;
        EXPECT_EQ(Refusal(value), "Cannot convert variant to Python object.");
    }
    // A reference that points nowhere, and an unknown that is none of ours.
    VARIANT dangling;
    dangling.vt = VT_BYREF | VT_I4;
    dangling.plVal = nullptr;
    EXPECT_EQ(Refusal(dangling), "Cannot convert variant to Python object.");
    // The tag matters for a null pointer: a null VT_DISPATCH is None in the scalar table, a null
    // VT_UNKNOWN is refused.
    VARIANT nullUnknown;
    nullUnknown.vt = VT_UNKNOWN;
    nullUnknown.punkVal = nullptr;
    EXPECT_EQ(Refusal(nullUnknown), "Cannot convert variant to Python object.");
}

// A COM object of the host's that is not one of the library's.
struct ForeignObject : IUnknown {
    // The status given for every interface asked for. It must stay a failure code, because the
    // pointer handed back is always null.
    HRESULT query = E_NOINTERFACE;
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return query;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Counts only: the object lives on the test's stack, so reaching zero must not delete it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// E_NOINTERFACE only says that the object is of another kind, which leads to the ordinary refusal.
// Another failure of the query must come through with the system's text for its own code.
TEST(VariantToPython, ForeignObjectsAreRefusedAndQueryFailuresReported) {
    ForeignObject object;
    VARIANT value;
    value.vt = VT_UNKNOWN;
    value.punkVal = &object;
    EXPECT_EQ(Refusal(value), "Cannot convert variant to Python object.");
    object.query = E_OUTOFMEMORY;
    EXPECT_EQ(Refusal(value), "Not enough memory resources are available to complete this operation.");
    EXPECT_EQ(object.refs, 1u);
}

// Answers the progress interface, and hands out `wrapper` when asked for a
// Python object.
struct ProgressAndWrapper : IProgressCallback {
    // Borrowed: the test keeps the reference and releases it. While this is null the object
    // answers as a progress callback alone.
    IPyObject* wrapper = nullptr;
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        // The wrapper's own QueryInterface counts the new reference on the wrapper, so `refs` of
        // this object does not move.
        if (IsEqualIID(riid, IID_IPyObject) && wrapper) return wrapper->QueryInterface(riid, object);
        if (!IsEqualIID(riid, IID_IProgressCallback)) return E_NOINTERFACE;
        *object = static_cast<IProgressCallback*>(this);
        // By COM's rule an interface pointer handed out carries a reference that the receiver
        // releases.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnProgress(BSTR*) override { return S_OK; }
};

// The same object is converted twice. Without a wrapper it becomes a progress callback; once
// `wrapper` is set it could be either, and the wrapped dict must win.
TEST(VariantToPython, WrapperComesBeforeProgressAndProgressBeforeRefusal) {
    ProgressAndWrapper object;
    VARIANT value;
    value.vt = VT_UNKNOWN;
    value.punkVal = &object;
    {
        PyObjectRef callback = ToPython(&value);
        EXPECT_EQ(Py_TYPE(callback.get()), GetProgressCallbackType());
        // One reference is the test's and one the Python callback's; the end of this block drops
        // the callback, and the count returns to 1.
        EXPECT_EQ(object.refs, 2u);
    }
    EXPECT_EQ(object.refs, 1u);

    PyObjectRef held(PyDict_New());
    // IPyObject takes over one reference to its object, so `held` needs this extra one to keep its
    // own.
    Py_INCREF(held.get());
    object.wrapper = new IPyObject(held.get());
    EXPECT_EQ(ToPython(&value).get(), held.get());
    // Zero means that the conversion kept no reference to the wrapper.
    EXPECT_EQ(object.wrapper->Release(), 0u);
    EXPECT_EQ(object.refs, 1u);
}

TEST(VariantToPython, WrapperGivesBackTheSameObject) {
    PyObjectRef list(PyList_New(0));
    const Py_ssize_t before = Py_REFCNT(list.get());
    Py_INCREF(list.get());
    IPyObject* wrapper = new IPyObject(list.get());
    for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH}) {
        VARIANT value;
        value.vt = vt;
        // punkVal and pdispVal share storage in the union, so this one assignment serves both
        // tags.
        value.punkVal = wrapper;
        PyObjectRef result = ToPython(&value);
        EXPECT_EQ(result.get(), list.get());
        // The wrapper owns one reference and `result` another: a new list starts at 1, so 3 is
        // expected. Each pass must see the same number, which shows that the previous result was
        // released.
        EXPECT_EQ(Py_REFCNT(list.get()), before + 2);
    }
    // ppunkVal needs the address of an IUnknown pointer, which `wrapper`, being an IPyObject
    // pointer, cannot supply.
    IUnknown* byRef = wrapper;
    VARIANT reference;
    reference.vt = VT_BYREF | VT_UNKNOWN;
    reference.ppunkVal = &byRef;
    EXPECT_EQ(ToPython(&reference).get(), list.get());
    EXPECT_EQ(wrapper->Release(), 0u);
    EXPECT_EQ(Py_REFCNT(list.get()), before);
}

// The str that the UTF-16 decoder makes of these units, lone surrogates kept:
// what every host text became before texts without surrogates were copied.
PyObjectRef Decoded(const std::basic_string<OLECHAR>& units) {
    // -1 fixes little-endian order. With the order given, the decoder keeps a leading 0xFEFF as a
    // character instead of dropping it as a byte order mark, which the sweep over all single units
    // relies on.
    int byteOrder = -1;
    return PyObjectRef(Check(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units.data()),
                                                   static_cast<Py_ssize_t>(units.size() * 2), "surrogatepass",
                                                   &byteOrder)));
}

// Equal characters in the same kind with the same ASCII mark, and the very
// same object where the interpreter shares one ("" and single Latin-1 characters).
void ExpectSameStr(PyObject* made, PyObject* expected) {
    // Length and kind must agree before the memcmp, which reads length times kind bytes from both.
    // Kind is the bytes per character: "é€😀" has 3 characters of kind 4, so 12 bytes. The ASCII
    // mark is checked apart because ASCII and Latin-1 texts are both of kind 1.
    ASSERT_EQ(PyUnicode_GET_LENGTH(made), PyUnicode_GET_LENGTH(expected));
    ASSERT_EQ(PyUnicode_KIND(made), PyUnicode_KIND(expected));
    ASSERT_EQ(PyUnicode_IS_ASCII(made), PyUnicode_IS_ASCII(expected));
    ASSERT_EQ(std::memcmp(PyUnicode_DATA(made), PyUnicode_DATA(expected),
                          static_cast<size_t>(PyUnicode_GET_LENGTH(made)) * PyUnicode_KIND(made)),
              0);
    if (PyUnicode_GET_LENGTH(expected) < 2 && PyUnicode_MAX_CHAR_VALUE(expected) < 0x100) {
        ASSERT_EQ(made, expected);
    }
}

void ExpectTextAsDecoded(const std::basic_string<OLECHAR>& units) {
    BSTR text = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
    PyObjectRef made(BstrToPython(text));
    // Freed before the comparison, so the str must stand on its own copy of the text.
    SysFreeString(text);
    ExpectSameStr(made.get(), Decoded(units).get());
}

TEST(VariantToPython, TextIsReadExactlyAsTheDecoderReadsIt) {
    // The counter is wider than a unit: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        SCOPED_TRACE(unit);
        ExpectTextAsDecoded(std::basic_string<OLECHAR>(1, static_cast<OLECHAR>(unit)));
        // A failed ASSERT in a helper leaves only that helper, so the loop has to stop itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Every pair and triple of the units where a kind or a surrogate begins or ends.
    const OLECHAR edges[] = {0,      'a',    0x7F,   0x80,   0xFF,   0x100,  0x7FF, 0xD7FF,
                             0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFE, 0xFFFF};
    // 15 units give 225 pairs and 3375 triples. Order counts: 0xD800 then 0xDC00 is the single
    // character U+10000, while the reverse is two lone surrogates.
    for (OLECHAR a : edges) {
        for (OLECHAR b : edges) {
            SCOPED_TRACE(testing::Message() << std::hex << unsigned{a} << " " << unsigned{b});
            ExpectTextAsDecoded({a, b});
            for (OLECHAR c : edges) ExpectTextAsDecoded({a, b, c});
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // One unit of each kind at every place in texts of up to 40 units, which
    // are read four at a time with the rest one by one; and a pair.
    const std::basic_string<OLECHAR> specials[] = {{0x00}, {0x80}, {0x100}, {0xD800}, {0xDC00}, {0xD83D, 0xDE00}};
    for (size_t length = 1; length <= 40; ++length) {
        for (const auto& special : specials) {
            // A pair needs two places: at length 5 it starts at 0 to 3, and at length 1 this loop
            // does not run for it.
            for (size_t at = 0; at + special.size() <= length; ++at) {
                SCOPED_TRACE(testing::Message() << length << " " << at << " " << std::hex << unsigned{special[0]});
                // The filler is ASCII, so the special unit alone decides the kind of the whole
                // str, wherever it stands.
                std::basic_string<OLECHAR> units(length, 'a');
                units.replace(at, special.size(), special);
                ExpectTextAsDecoded(units);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
