// Containers from host arrays, conversions both ways, attributes and items,
// through the exports of the loaded library.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "library.h"

using namespace testing_support;

namespace {

// Calls the library's exports with host-built VARIANTs and SAFEARRAYs, then checks the status
// code, the result variable and the error description. The tests share Python's main namespace:
// Exec and SetGlobal put values there, and EvalText reads them back as text, so a conversion is
// judged from the Python side. Tests of failure preload the result variable with a known value,
// which shows up any write made on the failing path. Ownership is checked from both ends, through
// array lock counts and COM reference counts in the host and sys.getrefcount in Python.
class Values : public testing::Test {
protected:
    // The reference-counting tests evaluate sys.getrefcount, so the name must exist in the main
    // namespace. A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(Exec(OLESTR("import sys")), S_OK); }
};

// A (rows x columns) array of VARIANTs with the given lower bounds, holding
// 1, 2, 3... row by row.
Array Numbered(ULONG rows, ULONG columns, LONG lower) {
    // Each bound is an element count followed by a lower bound, and both dimensions get the same
    // lower bound.
    Array array(VT_VARIANT, {{rows, lower}, {columns, lower}});
    LONG n = 1;
    // The loops count from zero and add the lower bound only for the index. With 2 rows, 3 columns
    // and lower -3, the indexes run from (-3, -3) to (-2, -1) and receive 1 to 6.
    for (LONG r = 0; r < static_cast<LONG>(rows); ++r)
        for (LONG c = 0; c < static_cast<LONG>(columns); ++c) array.Put({lower + r, lower + c}, Var::I4(n++));
    return array;
}

// A macro's fixed-size local array, descriptor and data on the host's stack,
// as the result variable of a call: the library clears the variable before it
// stores the result, and must free nothing of it (AddressSanitizer reports any
// free of this memory).
TEST_F(Values, AResultVariableHoldingTheHostsOwnArrayIsClearedAndNothingOfItFreed) {
    // One element owns heap memory and the other owns nothing, so clearing has to release the
    // string yet leave the storage of both cells alone.
    VARIANT cells[2];
    VariantInit(&cells[0]);
    cells[0].vt = VT_BSTR;
    cells[0].bstrVal = SysAllocString(OLESTR("the array's own"));
    VariantInit(&cells[1]);
    cells[1].vt = VT_R8;
    cells[1].dblVal = 1.5;
    SAFEARRAY local{};
    local.cDims = 1;
    // AUTO and STATIC mark memory that was not allocated for the array, and FIXEDSIZE forbids
    // resizing. VARIANT tells oleaut32 that each element needs clearing as a VARIANT.
    local.fFeatures = FADF_AUTO | FADF_STATIC | FADF_FIXEDSIZE | FADF_VARIANT;
    local.cbElements = sizeof(VARIANT);
    local.pvData = cells;
    local.rgsabound[0] = {2, 1};

    Var result;
    // Without VT_BYREF the variable counts as the array's owner, so clearing it reaches the stack
    // descriptor instead of just dropping a pointer.
    result.vt = VT_ARRAY | VT_VARIANT;
    result.parray = &local;
    ASSERT_EQ(Eval(OLESTR("6 * 7"), result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
    // Cleared in place: the string it held is gone, the memory is the host's.
    EXPECT_EQ(cells[0].vt, VT_EMPTY);
    EXPECT_EQ(cells[1].vt, VT_EMPTY);
    // The descriptor survives too: its bound still counts two elements after the elements
    // themselves were emptied.
    EXPECT_EQ(local.rgsabound[0].cElements, 2u);
}

// A tuple comes back as an opaque VT_UNKNOWN, so its content is checked by fetching item 0 through
// PyGetItem, which turns the integer back into a VT_I4.
TEST_F(Values, TupleFromAOneDimensionalArray) {
    Var one = Var::I4(10), two = Var::Text(OLESTR("b")), three = Var::I4(30);
    Array array = VariantArray({&one, &two, &three});
    Var tuple;
    ASSERT_EQ(Quillmere().PyTuple(array.address(), &tuple), S_OK);
    ASSERT_EQ(tuple.vt, VT_UNKNOWN);
    Var zero = Var::I4(0), item;
    ASSERT_EQ(Quillmere().PyGetItem(&tuple, &zero, &item), S_OK);
    EXPECT_EQ(item.vt, VT_I4);
    EXPECT_EQ(item.lVal, 10);
    // A lock left behind would stop the host from resizing or destroying its array, so the
    // conversion has to undo each one it takes.
    EXPECT_EQ(array.Locks(), 0u);

    Array grid = Numbered(2, 2, 1);
    // The 5 is a marker: finding it again after the refused 2 x 2 array proves that the failing
    // call did not touch the result.
    Var result = Var::I4(5);
    EXPECT_EQ(Quillmere().PyTuple(grid.address(), &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Array is not one-dimensional while converting to Python tuple.");
    EXPECT_EQ(result.lVal, 5);
}

TEST_F(Values, DictFromPairsOrRows) {
    Var a = Var::Text(OLESTR("a")), one = Var::I4(1), b = Var::Text(OLESTR("b")), two = Var::I4(2);
    // A flat array alternates keys and values, so these four elements make two entries.
    Array pairs = VariantArray({&a, &one, &b, &two});
    Var dict;
    ASSERT_EQ(Quillmere().PyDict(pairs.address(), &dict), S_OK);
    SetGlobal(OLESTR("pairs_dict"), dict);
    EXPECT_EQ(EvalText(OLESTR("pairs_dict")), "{'a': 1, 'b': 2}");

    // A 2 x 2 array is read by rows: each row is a key and its value.
    Array rows(VT_VARIANT, {{2, 1}, {2, 1}});
    rows.Put({1, 1}, a);
    rows.Put({1, 2}, one);
    rows.Put({2, 1}, b);
    rows.Put({2, 2}, two);
    // The variable still holds the first dictionary here, so this call also replaces an object
    // result with another one.
    ASSERT_EQ(Quillmere().PyDict(rows.address(), &dict), S_OK);
    SetGlobal(OLESTR("rows_dict"), dict);
    EXPECT_EQ(EvalText(OLESTR("rows_dict")), "{'a': 1, 'b': 2}");

    // Three elements leave the key "b" without a value, which is why the length check has to
    // refuse the array.
    Array odd = VariantArray({&a, &one, &b});
    EXPECT_EQ(Quillmere().PyDict(odd.address(), &dict), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Array is not of length 2n while converting to Python dictionary.");
}

TEST_F(Values, NeverDimensionedArraysGiveEmptyContainers) {
    // An array without dimensions is still passed by the address of its variable. That differs
    // from a null address, which NullPointersAreRefusedWithADescription expects to fail.
    Array none;
    Var result;
    ASSERT_EQ(Quillmere().PyTuple(none.address(), &result), S_OK);
    SetGlobal(OLESTR("empty_tuple"), result);
    ASSERT_EQ(Quillmere().PyDict(none.address(), &result), S_OK);
    SetGlobal(OLESTR("empty_dict"), result);
    SetGlobal(OLESTR("empty_list"), none.View());
    EXPECT_EQ(EvalText(OLESTR("(empty_tuple, empty_dict, empty_list)")), "((), {}, [])");
}

TEST_F(Values, TwoDimensionalArraysBecomeRowListsWhateverTheirBounds) {
    // Host indexes must not leak into the lists: the rows numbered 1 to 2, 0 to 1 or -3 to -2 all
    // have to give the same text.
    for (LONG lower : {1, 0, -3}) {
        SCOPED_TRACE(lower);
        Array array = Numbered(2, 3, lower);
        SetGlobal(OLESTR("grid"), array.View());
        EXPECT_EQ(EvalText(OLESTR("grid")), "[[1, 2, 3], [4, 5, 6]]");
        EXPECT_EQ(array.Locks(), 0u);
    }
}

TEST_F(Values, ABadElementFailsTheWholeArrayAndUnlocksIt) {
    Var date;
    date.vt = VT_DATE;
    // OLE dates count days from the end of 1899 and reach back only to the year 100, about
    // -657434, so this value cannot be converted.
    date.date = -1e9;
    Var one = Var::I4(1);
    // The bad date comes second, so the failure happens once a good element has already been
    // passed.
    Array array = VariantArray({&one, &date});
    Var key = Var::Text(OLESTR("never_set")), view;
    // The array travels by reference, as the address of a SAFEARRAY pointer. The local pointer
    // below must therefore stay alive until the call returns.
    view.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
    SAFEARRAY* pointer = array.get();
    view.pparray = &pointer;
    EXPECT_EQ(Quillmere().PySetItem(const_cast<Var*>(&MainDict()), &key, &view), DISP_E_EXCEPTION);
    // The view only borrowed the array, which its Array object still owns, so the reference is
    // dropped rather than freed.
    view.vt = VT_EMPTY;
    EXPECT_EQ(TakeErrorDescription(), "Date is out of range while converting to Python object.");
    EXPECT_EQ(array.Locks(), 0u);
    // The target was the main dictionary, so a half-finished store would show up as a global of
    // this name.
    EXPECT_EQ(EvalText(OLESTR("'never_set' in globals()")), "False");
}

TEST_F(Values, ConvertTurnsListsIntoOneBasedArraysOfArrays) {
    ASSERT_EQ(Exec(OLESTR("class Holder: pass\n")), S_OK);
    ASSERT_EQ(Exec(OLESTR("holder = Holder(); holder.rows = [[1, 'x'], [None, 2.5, True]]")), S_OK);
    Var holder, rows;
    ASSERT_EQ(Eval(OLESTR("holder"), holder), S_OK);
    // Read as an attribute, the list stays a Python object.
    ASSERT_EQ(Quillmere().PyGet(&holder, Bstr(OLESTR("rows")), &rows), S_OK);
    ASSERT_EQ(rows.vt, VT_UNKNOWN);

    Var converted;
    ASSERT_EQ(Quillmere().PyConvert(&rows, &converted), S_OK);
    ASSERT_EQ(converted.vt, VT_ARRAY | VT_VARIANT);
    // The status of the two bound calls is not checked. Starting from -1 makes a failed call show
    // up in the comparisons below, which expect 1 and 2.
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(converted.parray, 1, &lower);
    SafeArrayGetUBound(converted.parray, 1, &upper);
    EXPECT_EQ(SafeArrayGetDim(converted.parray), 1u);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 2);
    Var second;
    // With a lower bound of 1, index 2 is the last row, [None, 2.5, True].
    LONG index = 2;
    ASSERT_EQ(SafeArrayGetElement(converted.parray, &index, &second), S_OK);
    ASSERT_EQ(second.vt, VT_ARRAY | VT_VARIANT);
    Var third;
    // Index 3 is valid for a three-element row only if the inner array is one-based as well. It
    // selects True.
    index = 3;
    ASSERT_EQ(SafeArrayGetElement(second.parray, &index, &third), S_OK);
    EXPECT_EQ(third.vt, VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so a plain copy of Python's integer value for True would fail
    // here.
    EXPECT_EQ(third.boolVal, VARIANT_TRUE);

    // Only lists become arrays.
    Var tuple, back;
    ASSERT_EQ(Eval(OLESTR("(1, 2)"), tuple), S_OK);
    ASSERT_EQ(Quillmere().PyConvert(&tuple, &back), S_OK);
    EXPECT_EQ(back.vt, VT_UNKNOWN);
}

TEST_F(Values, AListThatContainsItselfIsRefused) {
    // The cycle passes through an inner list: loop is [1, [2, loop]]. Comparing a list only with
    // its direct elements would miss it.
    ASSERT_EQ(Exec(OLESTR("loop = [1, [2]]; loop[1].append(loop)")), S_OK);
    Var loop, result = Var::I4(9);
    ASSERT_EQ(Eval(OLESTR("loop"), loop), S_OK);
    EXPECT_EQ(Quillmere().PyConvert(&loop, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "List contains itself while converting to safe array.");
    // Written only on success, like every result.
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 9);
    // The same list twice side by side is no loop.
    Var twice;
    // Here one list appears twice but never inside itself. A check that remembered every list
    // seen, rather than those currently being converted, would wrongly refuse it.
    ASSERT_EQ(Exec(OLESTR("shared = [1]; pair = [shared, shared]")), S_OK);
    ASSERT_EQ(Eval(OLESTR("pair"), twice), S_OK);
    EXPECT_EQ(Quillmere().PyConvert(&twice, &result), S_OK);
}

TEST_F(Values, AttributesAndItemsReadAndWrite) {
    Var dict;
    ASSERT_EQ(Eval(OLESTR("{}"), dict), S_OK);
    Var key = Var::Text(OLESTR("k")), value = Var::I4(3), item;
    ASSERT_EQ(Quillmere().PySetItem(&dict, &key, &value), S_OK);
    ASSERT_EQ(Quillmere().PyGetItem(&dict, &key, &item), S_OK);
    EXPECT_EQ(item.lVal, 3);

    // The 8 is checked after both failures below, the missing key and the missing attribute, so
    // neither may write to the variable.
    Var missing = Var::Text(OLESTR("absent")), untouched = Var::I4(8);
    EXPECT_EQ(Quillmere().PyGetItem(&dict, &missing, &untouched), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "KeyError: 'absent'");
    EXPECT_EQ(untouched.lVal, 8);

    ASSERT_EQ(Exec(OLESTR("class Plain: pass\n")), S_OK);
    Var plain;
    ASSERT_EQ(Eval(OLESTR("Plain()"), plain), S_OK);
    // The global and the host variable refer to the same object, so an attribute set through PySet
    // is visible to the Python expression that reads plain.note.
    SetGlobal(OLESTR("plain"), plain);
    Var text = Var::Text(OLESTR("set from the host"));
    ASSERT_EQ(Quillmere().PySet(&plain, Bstr(OLESTR("note")), &text), S_OK);
    EXPECT_EQ(EvalText(OLESTR("plain.note")), "set from the host");
    EXPECT_EQ(Quillmere().PyGet(&plain, Bstr(OLESTR("nothing")), &untouched), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "AttributeError: 'Plain' object has no attribute 'nothing'");
    EXPECT_EQ(untouched.lVal, 8);
}

TEST_F(Values, FailedCallsGiveBackEveryReference) {
    ASSERT_EQ(Exec(OLESTR("probe = {'k': 1}")), S_OK);
    Var probe;
    ASSERT_EQ(Eval(OLESTR("probe"), probe), S_OK);
    // The baseline is taken while the host variable already holds its reference, so only
    // references leaked by the calls below can change the number.
    const std::string before = EvalText(OLESTR("sys.getrefcount(probe)"));
    Var key = Var::Text(OLESTR("nope")), date, result;
    date.vt = VT_DATE;
    date.date = -1e9;
    // The five failures take different paths: an absent key, a key that cannot be converted, a
    // value that cannot be converted, an attribute a dict does not accept, and an attribute it
    // does not have.
    EXPECT_EQ(Quillmere().PyGetItem(&probe, &key, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(Quillmere().PySetItem(&probe, &date, &key), DISP_E_EXCEPTION);
    EXPECT_EQ(Quillmere().PySetItem(&probe, &key, &date), DISP_E_EXCEPTION);
    EXPECT_EQ(Quillmere().PySet(&probe, Bstr(OLESTR("x")), &key), DISP_E_EXCEPTION);
    EXPECT_EQ(Quillmere().PyGet(&probe, Bstr(OLESTR("nothing")), &result), DISP_E_EXCEPTION);
    TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("sys.getrefcount(probe)")), before);
    EXPECT_EQ(EvalText(OLESTR("probe")), "{'k': 1}");
    // AddRef returns the new count, so 2 means that the host's reference was the only one before.
    // The Release that follows restores it.
    EXPECT_EQ(probe.punkVal->AddRef(), 2u);
    EXPECT_EQ(probe.punkVal->Release(), 1u);
}

// Each export that gives a result, writing into a variable that already holds
// a value: the old value is the host's to lose, so it must be freed, and a
// failure must leave it as it was.
TEST_F(Values, AResultReplacesWhatTheVariableHeldAndAFailureKeepsIt) {
    // A fresh list has a reference count of its own, unlike small integers or interned strings, so
    // a single leaked reference is measurable.
    ASSERT_EQ(Exec(OLESTR("held = ['held']")), S_OK);
    ASSERT_EQ(Exec(OLESTR("class Target:\n    def method(self): return 1\n\n")), S_OK);
    ASSERT_EQ(Exec(OLESTR("target = Target()")), S_OK);
    Var target, one = Var::I4(1), key = Var::I4(0), missing = Var::Missing();
    ASSERT_EQ(Eval(OLESTR("target"), target), S_OK);
    // Two elements suit both array exports: PyTuple gives (1, 1) and PyDict gives {1: 1}.
    Array pair = VariantArray({&one, &one});
    VARIANT_BOOL no = VARIANT_FALSE;
    // Each entry hides its export's own arguments behind one signature that takes just the result
    // pointer, so a single loop can test them all. Objects captured by reference must outlive the
    // loop.
    const std::pair<const char*, std::function<HRESULT(VARIANT*)>> exports[] = {
        {"PyEval", [](VARIANT* r) { Var l = Var::Missing(), g = Var::Missing();
                                    return Quillmere().PyEval(Bstr(OLESTR("1")), &l, &g, Bstr(OLESTR("")), r); }},
        {"PyModule", [&](VARIANT* r) { return Quillmere().PyModule(Bstr(OLESTR("sys")), &no, Bstr(OLESTR("")), r); }},
        {"PyTuple", [&](VARIANT* r) { return Quillmere().PyTuple(pair.address(), r); }},
        {"PyDict", [&](VARIANT* r) { return Quillmere().PyDict(pair.address(), r); }},
        {"PyConvert", [&](VARIANT* r) { return Quillmere().PyConvert(&one, r); }},
        {"PyGet", [&](VARIANT* r) { return Quillmere().PyGet(&target, Bstr(OLESTR("method")), r); }},
        {"PyGetItem", [&](VARIANT* r) { Var held; Eval(OLESTR("held"), held);
                                        return Quillmere().PyGetItem(&held, &key, r); }},
        {"PyBuiltin", [&](VARIANT* r) { return Quillmere().PyBuiltin(Bstr(OLESTR("list")), &missing, &missing, r); }},
        {"PyCall", [&](VARIANT* r) {
             return Quillmere().PyCall(&target, Bstr(OLESTR("method")), &missing, &missing, VARIANT_FALSE, r); }},
    };
    // No host variable holds the list at this point, so this is the count to return to after each
    // overwrite.
    const std::string before = EvalText(OLESTR("sys.getrefcount(held)"));
    for (const auto& [name, call] : exports) {
        SCOPED_TRACE(name);
        Var result;
        ASSERT_EQ(Eval(OLESTR("held"), result), S_OK);
        ASSERT_EQ(call(&result), S_OK) << TakeErrorDescription();
        EXPECT_NE(result.vt, VT_EMPTY);
        // The count is read while result is still in scope, so it was the overwrite that released
        // the list and not the variable's destructor. The PyGetItem entry's extra reference ended
        // with its lambda.
        EXPECT_EQ(EvalText(OLESTR("sys.getrefcount(held)")), before);
    }
    Var result;
    ASSERT_EQ(Eval(OLESTR("held"), result), S_OK);
    // Target defines no item access, so asking for any key fails, while result still holds the
    // list.
    Var nothing = Var::Text(OLESTR("no_such_name"));
    EXPECT_EQ(Quillmere().PyGetItem(&target, &nothing, &result), DISP_E_EXCEPTION);
    TakeErrorDescription();
    ASSERT_EQ(result.vt, VT_UNKNOWN);
    SetGlobal(OLESTR("kept"), result);
    // Identity is tested rather than equality, because a copy of the list would also compare
    // equal.
    EXPECT_EQ(EvalText(OLESTR("kept is held")), "True");
}

// A small result written over every kind of value a variable may hold: what
// it owned is freed (a leak checker sees any that is not), and what it only
// referred to is left alone.
TEST_F(Values, ASmallResultFreesWhatTheVariableOwnedAndNothingElse) {
    // This is the target of the VT_BYREF holding. It lies outside the variable, so replacing the
    // variable must neither free nor change it.
    LONG referred = 5;
    Var element = Var::Text(OLESTR("element"));
    Array owned = VariantArray({&element});
    // The holdings cover plain numbers, an owned string, an owned array copy and a borrowed
    // reference. Each is written into a new Var, so nothing is lost by setting the fields
    // directly.
    const std::function<void(VARIANT&)> holdings[] = {
        [](VARIANT& v) { v.vt = VT_I4; v.lVal = 3; },
        [](VARIANT& v) { v.vt = VT_R8; v.dblVal = 0.5; },
        [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(OLESTR("text")); },
        [&](VARIANT& v) { v.vt = VT_ARRAY | VT_VARIANT; SafeArrayCopy(owned.get(), &v.parray); },
        [&](VARIANT& v) { v.vt = VT_BYREF | VT_I4; v.plVal = &referred; },
    };
    Var missing = Var::Missing();
    for (const OLECHAR* expression : {OLESTR("7"), OLESTR("7.5"), OLESTR("None"), OLESTR("'seven'")}) {
        SCOPED_TRACE(Utf8(expression));
        for (const auto& hold : holdings) {
            Var result;
            hold(result);
            ASSERT_EQ(Quillmere().PyEval(Bstr(expression), &missing, &missing, Bstr(OLESTR("")), &result), S_OK)
                << TakeErrorDescription();
            // The expected type follows from the first characters: "7" ends after one and gives
            // VT_I4, "7.5" goes on and gives VT_R8, "None" gives VT_EMPTY, and the quoted text
            // gives VT_BSTR.
            EXPECT_EQ(result.vt, expression[0] == '7' ? (expression[1] ? VT_R8 : VT_I4)
                                 : expression[0] == 'N' ? VT_EMPTY : VT_BSTR);
            // Storing through the reference instead of replacing it would put the 7 of the first
            // expression here.
            EXPECT_EQ(referred, 5);
        }
    }
}

TEST_F(Values, NullPointersAreRefusedWithADescription) {
    Var value = Var::I4(1), result = Var::I4(6), missing = Var::Missing();
    VARIANT_BOOL no = VARIANT_FALSE;
    // Null VARIANT arguments share this description, whereas null results, arrays and flags each
    // have their own.
    const char* const refused = "Cannot convert variant to Python object.";
    // The value 1 does have the attributes real and bit_length, so in the PyGet and PyCall rows
    // the null pointer is the only obstacle.
    const std::tuple<const char*, std::function<HRESULT()>, const char*> cases[] = {
        {"PyEval result", [&] { return Quillmere().PyEval(Bstr(OLESTR("1")), &missing, &missing, Bstr(OLESTR("")), nullptr); },
         "Result is a null pointer."},
        {"PyEval locals", [&] { return Quillmere().PyEval(Bstr(OLESTR("1")), nullptr, &missing, Bstr(OLESTR("")), &result); },
         refused},
        {"PyExec globals", [&] { return Quillmere().PyExec(Bstr(OLESTR("pass")), &missing, nullptr, Bstr(OLESTR(""))); },
         refused},
        {"PyModule flag", [&] { return Quillmere().PyModule(Bstr(OLESTR("sys")), nullptr, Bstr(OLESTR("")), &result); },
         "Reload flag is a null pointer."},
        {"PyModule result", [&] { return Quillmere().PyModule(Bstr(OLESTR("sys")), &no, Bstr(OLESTR("")), nullptr); },
         "Result is a null pointer."},
        {"PyTuple array", [&] { return Quillmere().PyTuple(nullptr, &result); }, "Array is a null pointer."},
        {"PyDict array", [&] { return Quillmere().PyDict(nullptr, &result); }, "Array is a null pointer."},
        {"PyConvert value", [&] { return Quillmere().PyConvert(nullptr, &result); }, refused},
        {"PyConvert result", [&] { return Quillmere().PyConvert(&value, nullptr); }, "Result is a null pointer."},
        {"PyGet object", [&] { return Quillmere().PyGet(nullptr, Bstr(OLESTR("real")), &result); }, refused},
        {"PySet value", [&] { return Quillmere().PySet(&value, Bstr(OLESTR("real")), nullptr); }, refused},
        {"PyGetItem key", [&] { return Quillmere().PyGetItem(&value, nullptr, &result); }, refused},
        {"PySetItem object", [&] { return Quillmere().PySetItem(nullptr, &value, &value); }, refused},
        {"PyBuiltin args", [&] { return Quillmere().PyBuiltin(Bstr(OLESTR("abs")), nullptr, &missing, &result); },
         refused},
        {"PyCall kwargs",
         [&] { return Quillmere().PyCall(&value, Bstr(OLESTR("bit_length")), &missing, nullptr, VARIANT_FALSE, &result); },
         refused},
        {"PyShowConsole", [&] { return Quillmere().PyShowConsole(nullptr); }, "Show flag is a null pointer."},
    };
    for (const auto& [name, call, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), DISP_E_EXCEPTION);
        // The status alone proves little, since Python errors return it too. PyGetItem on an
        // integer would fail with any key, and only the text shows that the null pointer was the
        // cause.
        EXPECT_EQ(TakeErrorDescription(), message);
        // One result variable serves all the rows, so its type must still be the initial VT_I4
        // after each refusal.
        EXPECT_EQ(result.vt, VT_I4);
    }
}

}  // namespace
