// Python values to the host: by value where a VARIANT form exists, as a wrapper
// otherwise.
#include "convert/python_to_variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "automation.h"
#include "convert/ipyobject.h"
#include "errors/exception.h"

using namespace quillmere;
using testing_support::OleString;
using testing_support::Var;

namespace {

// Evaluates one expression in a fresh namespace where the four subclasses exist. The result owns
// its reference and outlives the namespace; it is null, with a Python error set, when the
// expression raises.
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
    // Integers stay VT_I4 at both ends of the signed 32-bit range. The byte 0x80 comes out as the
    // euro sign, so bytes are decoded as text, not widened one by one, and NULs inside text or
    // bytes are kept.
    const Case cases[] = {
        {"None", VT_EMPTY, [](const Var&) {}},
        {"3.5", VT_R8, [](const Var& v) { EXPECT_EQ(v.dblVal, 3.5); }},
        {"7", VT_I4, [](const Var& v) { EXPECT_EQ(v.lVal, 7); }},
        {"2**31 - 1", VT_I4, [](const Var& v) { EXPECT_EQ(v.lVal, 2147483647); }},
        {"-2**31", VT_I4, [](const Var& v) { EXPECT_EQ(v.lVal, -2147483647 - 1); }},
        {"True", VT_BOOL, [](const Var& v) { EXPECT_EQ(v.boolVal, VARIANT_TRUE); }},
        {"False", VT_BOOL, [](const Var& v) { EXPECT_EQ(v.boolVal, VARIANT_FALSE); }},
        {"''", VT_BSTR, [](const Var& v) {
             // COM reads a null BSTR as empty text too, so the text comparison alone might not
             // tell the two apart; an empty str has to give an allocated string.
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
        // The target already owns a string, so each case also converts into a VARIANT that is in
        // use.
        Var target = Var::Text(u"freed first");
        PythonToVariant(value.get(), &target, false);
        EXPECT_EQ(target.vt, c.vt);
        c.check(target);
    }
    Var target = Var::I4(1);
    // A null object is accepted and counts as no value: the 1 in the target is replaced by
    // VT_EMPTY.
    PythonToVariant(nullptr, &target, false);
    EXPECT_EQ(target.vt, VT_EMPTY);
}

TEST(PythonToVariant, EverythingElseTravelsAsAWrapperOfTheObject) {
    // 2**96 needs 97 bits, one more than the 96-bit magnitude of a DECIMAL. The subclass instances
    // hold values that would fit a VARIANT, but only exact types go by value, so the host gets the
    // object itself.
    const char* cases[] = {"2**96", "-2**100", "1j",       "(1, 2)",   "{}",       "[1]",
                           "Int(1)", "Str('s')", "Flt(1.0)", "Lst()", "len", "object()"};
    for (const char* expression : cases) {
        SCOPED_TRACE(expression);
        PyObjectRef value = Evaluate(expression);
        ASSERT_TRUE(value);
        // Others may hold references too, as the builtins do for len, so only the change from this
        // count means anything.
        const Py_ssize_t before = Py_REFCNT(value.get());
        {
            Var target;
            PythonToVariant(value.get(), &target, false);
            ASSERT_EQ(target.vt, VT_UNKNOWN);
            IUnknown* wrapper = nullptr;
            ASSERT_EQ(target.punkVal->QueryInterface(IID_IPyObject, reinterpret_cast<void**>(&wrapper)), S_OK);
            EXPECT_EQ(static_cast<IPyObject*>(wrapper)->Held(), value.get());
            // Gives back the reference QueryInterface added. Otherwise the wrapper would outlive
            // `target` and keep its Python reference, and the count after the block would be one
            // too high.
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
    // Both wrappers are still alive here, so equal addresses could only mean one shared wrapper,
    // not memory used again.
    EXPECT_NE(first.punkVal, second.punkVal);
}

}  // namespace

namespace {

// The element at 1-based `index` of a one-dimensional array.
Var ElementAt(SAFEARRAY* array, LONG index) {
    // SafeArrayGetElement copies, duplicating a string and adding a reference to an object, so the
    // returned Var owns its value apart from the array.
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
    // SafeArrayDestroy refuses an array that is still locked, so a lock left behind would keep the
    // host from freeing it.
    EXPECT_EQ(target.parray->cLocks, 0u);

    PyObjectRef empty = Evaluate("[]");
    PythonToVariant(empty.get(), &target, true);
    SafeArrayGetLBound(target.parray, 1, &lower);
    SafeArrayGetUBound(target.parray, 1, &upper);
    // The length is upper - lower + 1: 3 - 1 + 1 = 3 for the list above, and 0 - 1 + 1 = 0 here.
    // An empty list is still an array, not VT_EMPTY.
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 0);

    // Nested lists give arrays of arrays; tuples and list subclasses stay objects.
    PyObjectRef nested = Evaluate("[[1, 2], (3,), Lst()]");
    PythonToVariant(nested.get(), &target, true);
    // The outer array has one dimension of three VARIANTs, and a row is an array inside its
    // element. Rows can therefore differ in length, or not be lists at all.
    EXPECT_EQ(SafeArrayGetDim(target.parray), 1u);
    EXPECT_EQ(ElementAt(target.parray, 1).vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(ElementAt(target.parray, 2).vt, VT_UNKNOWN);
    EXPECT_EQ(ElementAt(target.parray, 3).vt, VT_UNKNOWN);

    // Without the flag even an exact list travels as a wrapper, and it replaces the array the
    // target held.
    PythonToVariant(nested.get(), &target, false);
    EXPECT_EQ(target.vt, VT_UNKNOWN);
}

TEST(PythonToVariant, FailingListConversionLeavesTheTargetEmpty) {
    struct Case {
        const char* setup;
        const char* message;
    };
    // The first setup makes [1, [2, value, 3]], so the cycle runs through an inner list and
    // comparing a list with its direct items would miss it. The second has no cycle but nests
    // about 100000 levels, which has to be refused before recursion exhausts the native stack.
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
        // A borrowed reference: the list lives only as long as the namespace holds it, so the
        // namespace is cleared after the last use.
        PyObject* value = PyDict_GetItemString(globals.get(), "value");
        // Starts as a number, so finding VT_EMPTY after the exception shows that the failure
        // itself emptied the target.
        Var target = Var::I4(1);
        try {
            PythonToVariant(value, &target, true);
            ADD_FAILURE() << "not refused";
        } catch (const Exception& failure) {
            // Only the start of the message is compared, so it may go on with further detail.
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
    // CPython stores a str in one, two or four bytes per character, by its widest one, and the
    // texts cover all three. Only the four-byte kind needs surrogate pairs: U+1F600 becomes D83D
    // DE00, so the text repeated 9 times has 36 characters but 54 units.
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
        // Without surrogatepass the encoder raises an error on a lone surrogate instead of writing
        // it.
        PyObjectRef expected(PyUnicode_AsEncodedString(text.get(), "utf-16-le", "surrogatepass"));
        PyObjectRef list(PyList_New(1));
        // PyList_SET_ITEM takes over the reference it is given, so a copy is released into the
        // list and `text` keeps its own.
        PyList_SET_ITEM(list.get(), 0, PyObjectRef(text).release());
        VARIANT array;
        VariantInit(&array);
        PythonToVariant(list.get(), &array, true);
        ASSERT_EQ(array.vt, VT_ARRAY | VT_VARIANT);
        // Read in place: pvData counts from 0 whatever the lower bound, and the string belongs to
        // the array until VariantClear, so only `alone` is freed by itself.
        const VARIANT& element = static_cast<const VARIANT*>(array.parray->pvData)[0];
        ASSERT_EQ(element.vt, VT_BSTR);
        BSTR alone = StrToBstr(text.get());
        for (BSTR units : {alone, element.bstrVal}) {
            // A wrong length is reported but does not stop the test, so the comparison below
            // covers only the shorter length and cannot read past either buffer.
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

namespace {

// Whether two host values are the same: same type, same value (doubles bit for
// bit), texts unit for unit, objects wrapping the same Python object, arrays of
// the same shape, bounds and features with the same elements.
void ExpectSameValue(const VARIANT& made, const VARIANT& expected) {
    // Types must agree before a union member is read. A failed ASSERT leaves only this call, so
    // after a mismatch inside an array the loop goes on to the next element.
    ASSERT_EQ(made.vt, expected.vt);
    switch (made.vt) {
        case VT_EMPTY:
            break;
        case VT_R8:
            // With == a NaN would differ from itself and -0.0 would equal 0.0; comparing bits
            // accepts the first and catches a lost sign.
            EXPECT_EQ(std::memcmp(&made.dblVal, &expected.dblVal, sizeof(double)), 0);
            break;
        case VT_I4:
            EXPECT_EQ(made.lVal, expected.lVal);
            break;
        case VT_BOOL:
            EXPECT_EQ(made.boolVal, expected.boolVal);
            break;
        case VT_DATE:
            EXPECT_EQ(made.date, expected.date);
            break;
        case VT_DECIMAL:
            // The representation has to match, not just the number: 125 at scale 2 and 1250 at
            // scale 3 are both 1.25 but count as different here.
            EXPECT_EQ(made.decVal.scale, expected.decVal.scale);
            EXPECT_EQ(made.decVal.sign, expected.decVal.sign);
            EXPECT_EQ(made.decVal.Hi32, expected.decVal.Hi32);
            EXPECT_EQ(made.decVal.Lo64, expected.decVal.Lo64);
            break;
        case VT_BSTR:
            ASSERT_EQ(SysStringLen(made.bstrVal), SysStringLen(expected.bstrVal));
            EXPECT_EQ(std::memcmp(made.bstrVal, expected.bstrVal, SysStringByteLen(made.bstrVal)), 0);
            break;
        case VT_UNKNOWN: {
            // Each conversion makes its own wrapper, so the interface pointers differ even for
            // equal values; what must match is the Python object held.
            const IPyObject* first = IPyObject::Recognise(made.punkVal);
            const IPyObject* second = IPyObject::Recognise(expected.punkVal);
            ASSERT_TRUE(first && second);
            EXPECT_EQ(first->Held(), second->Held());
            break;
        }
        case VT_ARRAY | VT_VARIANT: {
            const SAFEARRAY* a = made.parray;
            const SAFEARRAY* b = expected.parray;
            ASSERT_EQ(a->cDims, 1);
            ASSERT_EQ(b->cDims, 1);
            EXPECT_EQ(a->fFeatures, b->fFeatures);
            EXPECT_EQ(a->cbElements, b->cbElements);
            EXPECT_EQ(a->cLocks, 0u);
            EXPECT_EQ(a->rgsabound[0].lLbound, b->rgsabound[0].lLbound);
            // The loop indexes both arrays by the count of the first, so unequal counts have to
            // stop here.
            ASSERT_EQ(a->rgsabound[0].cElements, b->rgsabound[0].cElements);
            for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
                SCOPED_TRACE(i);
                ExpectSameValue(static_cast<const VARIANT*>(a->pvData)[i], static_cast<const VARIANT*>(b->pvData)[i]);
            }
            break;
        }
        // A type without a case above fails, so a new kind of value cannot pass without being
        // compared.
        default:
            ADD_FAILURE() << "no comparison for type " << made.vt;
    }
}

// The general conversion of a list made of the items alone, element by element,
// for comparison with what the list's own conversion makes.
Var ArrayOfEachAlone(PyObject* list) {
    const Py_ssize_t count = PyList_GET_SIZE(list);
    // The element count comes first and the lower bound second: `count` elements starting at index
    // 1, as the list conversion makes them.
    SAFEARRAYBOUND bound{static_cast<ULONG>(count), 1};
    Var array;
    array.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    // Set before the loop, so that the Var already owns the array if an item's conversion throws.
    array.vt = VT_ARRAY | VT_VARIANT;
    // Only the outer list is taken apart. An item that is itself a list goes through the list
    // conversion here too, with the flag passed on. Item i lands in slot i, which is index i + 1
    // to the host.
    for (Py_ssize_t i = 0; i < count; ++i)
        PythonToVariant(PyList_GET_ITEM(list, i), &static_cast<VARIANT*>(array.parray->pvData)[i], true);
    return array;
}

// Each kind of item a list holds becomes in an array what it becomes alone,
// alone in its list, between floats and str, and all of them mixed in one list.
TEST(PythonToVariant, ListItemsBecomeWhatTheyBecomeAlone) {
    // The integers lie on both sides of the 32-bit limits and reach 2**96, past what a DECIMAL
    // holds, so neighbouring values take different VARIANT forms.
    const char* const items[] = {
        "0.25", "-0.0", "float('nan')", "float('-inf')", "Flt(1.5)",
        "0", "-7", "2**31 - 1", "-2**31", "2**31", "-2**31 - 1", "2**80", "2**96", "Int(3)",
        "True", "False", "None",
        "''", "'ascii'", "'\\xe9t\\xe9'", "'\\u20ac'", "'\\U0001F600\\ud800'", "Str('s')", "b'a\\x80'",
        "[]", "[1, [2.5, 'x', [None]], True]", "Lst([1])", "(1, 2)",
        "__import__('datetime').date(2024, 2, 29)", "__import__('decimal').Decimal('-1.25')", "len",
    };
    std::string all = "[";
    for (const char* item : items) {
        SCOPED_TRACE(item);
        // For the item 0 the two lists are [0] and [1.5, 0, 'x', 0]: alone, after a float, and
        // after a str at the end.
        for (const std::string& list : {std::string("[") + item + "]", std::string("[1.5, ") + item + ", 'x', " + item + "]"}) {
            PyObjectRef value = Evaluate(list.c_str());
            ASSERT_TRUE(value);
            Var made;
            PythonToVariant(value.get(), &made, true);
            ExpectSameValue(made, ArrayOfEachAlone(value.get()));
        }
        // This leaves a comma after the last item, which Python allows in a list.
        all += std::string(item) + ", ";
    }
    PyObjectRef value = Evaluate((all + "]").c_str());
    ASSERT_TRUE(value);
    Var made;
    PythonToVariant(value.get(), &made, true);
    ExpectSameValue(made, ArrayOfEachAlone(value.get()));
}

// Runs `code` with builtins, a class the conversion takes for a numpy float
// (whose __float__ is Python code that may change the list being converted),
// and whatever sys.modules held under numpy's name put back afterwards.
class ListItemsRunningCode : public testing::Test {
protected:
    void SetUp() override {
        globals_ = PyObjectRef(PyDict_New());
        PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins());
        // If this fails, googletest skips the test body but still runs TearDown, so sys.modules is
        // restored as long as `kept` was set.
        ASSERT_TRUE(Run("import sys, types\n"
                        "kept = sys.modules.get('numpy')\n"
                        "fake = types.ModuleType('numpy')\n"
                        "for name in ('floating', 'integer', 'bool_', 'str_', 'datetime64', 'timedelta64', 'ndarray'):\n"
                        "    setattr(fake, name, type(name, (), {}))\n"
                        "sys.modules['numpy'] = fake\n"
                        "class Meddler(fake.floating):\n"
                        "    def __init__(self, change): self.change = change\n"
                        "    def __float__(self):\n"
                        "        self.change()\n"
                        "        return 2.5\n"));
    }
    void TearDown() override {
        // With no numpy loaded before, the name has to be removed: a None entry in sys.modules
        // would make later imports of it fail.
        Run("if kept is None: sys.modules.pop('numpy', None)\nelse: sys.modules['numpy'] = kept\n");
        // The functions defined by the code refer to this dictionary, which in turn holds them;
        // clearing it breaks that cycle.
        PyDict_Clear(globals_.get());
    }
    // Each call uses the same dictionary for globals and locals, so later code sees earlier names.
    // PyErr_Print also clears the error, leaving none pending for the next call.
    bool Run(const char* code) {
        PyObjectRef done(PyRun_String(code, Py_file_input, globals_.get(), globals_.get()));
        if (!done) PyErr_Print();
        return static_cast<bool>(done);
    }
    PyObject* Global(const char* name) { return PyDict_GetItemString(globals_.get(), name); }

    PyObjectRef globals_;
};

// An item that removes items from its list, or adds some, while it converts
// leaves the array unfinished: the conversion is refused, and nothing it made
// is kept. One that only replaces items (itself included) does not stop it:
// each later item is taken as the list holds it when it is reached.
TEST_F(ListItemsRunningCode, ListResizedWhileConvertingIsRefused) {
    struct Case {
        const char* setup;
        const char* message;  // null: converts
    };
    // In the third case the inner list keeps its size while the outer one shrinks from 2 to 1, so
    // the outer size must be checked again after a nested list returns. The fourth replaces two
    // items with two, so the size stays 3 and the conversion finishes.
    const Case cases[] = {
        {"value = [1.5, None, 'x', object()]\nvalue[1] = Meddler(value.clear)", "List changed size"},
        {"value = [1.5, None]\nvalue[1] = Meddler(lambda: value.append(0.0))", "List changed size"},
        {"value = [[None, 1.5], 'x']\nvalue[0][0] = Meddler(lambda: value.pop())", "List changed size"},
        {"value = [None, object(), 1.5]\nvalue[0] = Meddler(lambda: value.__setitem__(slice(0, 2), [0.5, 'y']))", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        ASSERT_TRUE(Run(c.setup));
        PyObjectRef value = PyObjectRef::Borrow(Global("value"));
        Var target = Var::I4(1);
        if (c.message) {
            try {
                PythonToVariant(value.get(), &target, true);
                ADD_FAILURE() << "not refused";
            } catch (const Exception& failure) {
                EXPECT_EQ(failure.message, std::string(c.message) + " while converting to safe array.");
            }
            EXPECT_EQ(target.vt, VT_EMPTY);
        } else {
            PythonToVariant(value.get(), &target, true);
            ASSERT_EQ(target.vt, VT_ARRAY | VT_VARIANT);
            const auto* elements = static_cast<const VARIANT*>(target.parray->pvData);
            EXPECT_EQ(elements[0].vt, VT_R8);
            // The first element is the 2.5 that __float__ returned, not the 0.5 put in its place
            // meanwhile. The second was replaced before it was reached, so it is 'y' and not a
            // wrapper of the old object.
            EXPECT_EQ(elements[0].dblVal, 2.5);
            ASSERT_EQ(elements[1].vt, VT_BSTR);
            EXPECT_EQ(OleString(elements[1].bstrVal, SysStringLen(elements[1].bstrVal)), OLESTR("y"));
            EXPECT_EQ(elements[2].dblVal, 1.5);
        }
    }
}

// A conversion that fails partway (here at a date before year 100) leaves
// the target empty and gives back every reference the elements made so far took.
TEST(PythonToVariant, ListFailingPartwayKeepsNothing) {
    // The date comes seventh of eight. By then len has been wrapped twice, once in the outer list
    // and once in the finished inner array, and the last len is never reached.
    PyObjectRef value = Evaluate("[1.5, 'text', len, [2.5, len, 'more'], 2**80, True, "
                                 "__import__('datetime').date(50, 1, 1), len]");
    ASSERT_TRUE(value);
    PyObject* wrapped = PyList_GET_ITEM(value.get(), 2);
    // Taken once the list exists, so the list's own references are included. If the unfinished
    // array were leaked, the count at the end would be two higher.
    const Py_ssize_t before = Py_REFCNT(wrapped);
    Var target = Var::Text(OLESTR("replaced"));
    try {
        PythonToVariant(value.get(), &target, true);
        ADD_FAILURE() << "not refused";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.message, "Date is out of range while converting to variant.");
    }
    EXPECT_EQ(target.vt, VT_EMPTY);
    EXPECT_EQ(Py_REFCNT(wrapped), before);
}

}  // namespace
