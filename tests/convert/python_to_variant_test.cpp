// Python values to the host: by value where a VARIANT form exists, as a wrapper
// otherwise.
#include "convert/python_to_variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "automation.h"
#include "convert/ipyobject.h"
#include "errors/exception.h"

using namespace quillmere;
using testing_support::Var;

namespace {

PyObjectRef Evaluate(const char* expression) {
    PyObjectRef globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyObjectRef code(PyRun_String("class Int(int): pass\nclass Str(str): pass\nclass Flt(float): pass\n"
                                  "class Lst(list): pass\n",
                                  Py_file_input, globals.get(), globals.get()));
    return PyObjectRef(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
}

TEST(PythonToVariant, ValuesWithAVariantForm) {
    struct Case {
        const char* expression;
        VARTYPE vt;
        std::function<void(const Var&)> check;
    };
    const Case cases[] = {
        {"None", VT_EMPTY, [](const Var&) {}},
        {"3.5", VT_R8, [](const Var& v) { EXPECT_EQ(v.dblVal, 3.5); }},
        {"7", VT_I4, [](const Var& v) { EXPECT_EQ(v.lVal, 7); }},
        {"2**31 - 1", VT_I4, [](const Var& v) { EXPECT_EQ(v.lVal, 2147483647); }},
        {"-2**31", VT_I4, [](const Var& v) { EXPECT_EQ(v.lVal, -2147483647 - 1); }},
        {"True", VT_BOOL, [](const Var& v) { EXPECT_EQ(v.boolVal, VARIANT_TRUE); }},
        {"False", VT_BOOL, [](const Var& v) { EXPECT_EQ(v.boolVal, VARIANT_FALSE); }},
        {"''", VT_BSTR, [](const Var& v) {
             EXPECT_NE(v.bstrVal, nullptr);
             EXPECT_EQ(v.AsText(), u"");
         }},
        {"'a\\x00b'", VT_BSTR, [](const Var& v) { EXPECT_EQ(v.AsText(), std::u16string(u"a\0b", 3)); }},
        {"'é€😀'", VT_BSTR, [](const Var& v) { EXPECT_EQ(v.AsText(), u"é€😀"); }},
        {"'\\udc00x'", VT_BSTR, [](const Var& v) { EXPECT_EQ(v.AsText(), u"\xDC00x"); }},
        {"b'\\x80a\\x00'", VT_BSTR, [](const Var& v) { EXPECT_EQ(v.AsText(), std::u16string(u"€a\0", 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        PyObjectRef value = Evaluate(c.expression);
        ASSERT_TRUE(value);
        Var target = Var::Text(u"freed first");
        PythonToVariant(value.get(), &target, false);
        EXPECT_EQ(target.vt, c.vt);
        c.check(target);
    }
    Var target = Var::I4(1);
    PythonToVariant(nullptr, &target, false);
    EXPECT_EQ(target.vt, VT_EMPTY);
}

TEST(PythonToVariant, EverythingElseTravelsAsAWrapperOfTheObject) {
    const char* cases[] = {"2**96", "-2**100", "1j",       "(1, 2)",   "{}",       "[1]",
                           "Int(1)", "Str('s')", "Flt(1.0)", "Lst()", "len", "object()"};
    for (const char* expression : cases) {
        SCOPED_TRACE(expression);
        PyObjectRef value = Evaluate(expression);
        ASSERT_TRUE(value);
        const Py_ssize_t before = Py_REFCNT(value.get());
        {
            Var target;
            PythonToVariant(value.get(), &target, false);
            ASSERT_EQ(target.vt, VT_UNKNOWN);
            IUnknown* wrapper = nullptr;
            ASSERT_EQ(target.punkVal->QueryInterface(IID_IPyObject, reinterpret_cast<void**>(&wrapper)), S_OK);
            EXPECT_EQ(static_cast<IPyObject*>(wrapper)->Held(), value.get());
            wrapper->Release();
            EXPECT_EQ(Py_REFCNT(value.get()), before + 1);
        }
        EXPECT_EQ(Py_REFCNT(value.get()), before);
    }
}

TEST(PythonToVariant, EachConversionMakesItsOwnWrapper) {
    PyObjectRef value = Evaluate("{}");
    Var first, second;
    PythonToVariant(value.get(), &first, false);
    PythonToVariant(value.get(), &second, false);
    EXPECT_NE(first.punkVal, second.punkVal);
}

}  // namespace

namespace {

// The element at 1-based `index` of a one-dimensional array.
Var ElementAt(SAFEARRAY* array, LONG index) {
    Var element;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &element), S_OK);
    return element;
}

TEST(PythonToVariant, ListsBecomeOneBasedArraysOnlyWhenAsked) {
    PyObjectRef list = Evaluate("[1, 'x', None]");
    Var target;
    PythonToVariant(list.get(), &target, true);
    ASSERT_EQ(target.vt, VT_ARRAY | VT_VARIANT);
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(target.parray, 1, &lower);
    SafeArrayGetUBound(target.parray, 1, &upper);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(ElementAt(target.parray, 1).lVal, 1);
    EXPECT_EQ(ElementAt(target.parray, 2).AsText(), u"x");
    EXPECT_EQ(ElementAt(target.parray, 3).vt, VT_EMPTY);
    EXPECT_EQ(target.parray->cLocks, 0u);

    PyObjectRef empty = Evaluate("[]");
    PythonToVariant(empty.get(), &target, true);
    SafeArrayGetLBound(target.parray, 1, &lower);
    SafeArrayGetUBound(target.parray, 1, &upper);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 0);

    // Nested lists give arrays of arrays; tuples and list subclasses stay objects.
    PyObjectRef nested = Evaluate("[[1, 2], (3,), Lst()]");
    PythonToVariant(nested.get(), &target, true);
    EXPECT_EQ(SafeArrayGetDim(target.parray), 1u);
    EXPECT_EQ(ElementAt(target.parray, 1).vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(ElementAt(target.parray, 2).vt, VT_UNKNOWN);
    EXPECT_EQ(ElementAt(target.parray, 3).vt, VT_UNKNOWN);

    PythonToVariant(nested.get(), &target, false);
    EXPECT_EQ(target.vt, VT_UNKNOWN);
}

TEST(PythonToVariant, FailingListConversionLeavesTheTargetEmpty) {
    struct Case {
        const char* setup;
        const char* message;
    };
    const Case cases[] = {
        {"[1, [2, 3]]; value[1][1:1] = [value]", "List contains itself while converting to safe array."},
        {"[]; [value.append([]) for _ in range(1)]; deep = value\nfor _ in range(100000): deep.append([]); deep = deep[-1]",
         "List is nested too deeply while converting to safe array."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PyObjectRef globals(PyDict_New());
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
        const std::string source = std::string("value = ") + c.setup + "\n";
        PyObjectRef done(PyRun_String(source.c_str(), Py_file_input, globals.get(), globals.get()));
        ASSERT_TRUE(done);
        PyObject* value = PyDict_GetItemString(globals.get(), "value");
        Var target = Var::I4(1);
        try {
            PythonToVariant(value, &target, true);
            ADD_FAILURE() << "not refused";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.message.substr(0, std::strlen(c.message)), c.message);
        }
        EXPECT_EQ(target.vt, VT_EMPTY);
        // Break the cycle, so the list can go.
        PyDict_Clear(globals.get());
    }
}

// A str of every kind becomes its UTF-16 units, as the interpreter's own
// encoder writes them with lone surrogates passed through.
TEST(PythonToVariant, TextOfEveryKindBecomesItsUnits) {
    const char* const texts[] = {
        "''", "'a'", "'a\\x00b'", "'ascii only, and longer than a vector of units'", "'\\xe9t\\xe9'",
        "'\\xff' * 33", "'\\u20ac'", "'\\u0436' * 17 + 'x'", "'\\ud800'", "'\\udfff\\ud800'",
        "'x\\udc00y'", "'\\U0001F600'", "'a\\U0001F600\\ud800\\U0010FFFF' * 9", "'\\x00\\U00010000\\x00'",
    };
    // Alone, and as the element of a list, which has a path of its own.
    for (const char* expression : texts) {
        SCOPED_TRACE(expression);
        PyObjectRef text = Evaluate(expression);
        ASSERT_TRUE(text) << expression;
        PyObjectRef expected(PyUnicode_AsEncodedString(text.get(), "utf-16-le", "surrogatepass"));
        PyObjectRef list(PyList_New(1));
        PyList_SET_ITEM(list.get(), 0, PyObjectRef(text).release());
        VARIANT array;
        VariantInit(&array);
        PythonToVariant(list.get(), &array, true);
        ASSERT_EQ(array.vt, VT_ARRAY | VT_VARIANT);
        const VARIANT& element = static_cast<const VARIANT*>(array.parray->pvData)[0];
        ASSERT_EQ(element.vt, VT_BSTR);
        BSTR alone = StrToBstr(text.get());
        for (BSTR units : {alone, element.bstrVal}) {
            EXPECT_EQ(SysStringByteLen(units), static_cast<UINT>(PyBytes_GET_SIZE(expected.get())));
            EXPECT_EQ(std::memcmp(units, PyBytes_AS_STRING(expected.get()),
                                  std::min<size_t>(SysStringByteLen(units), PyBytes_GET_SIZE(expected.get()))),
                      0);
        }
        SysFreeString(alone);
        VariantClear(&array);
    }
}

}  // namespace
