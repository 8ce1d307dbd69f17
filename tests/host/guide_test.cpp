// The README's examples by task, made through the exports as the macros there
// make them (demo/python/examples.py is the module they call).
#include <gtest/gtest.h>

#include "library.h"

using namespace testing_support;

namespace {

// Each test hands values built as a host would build them to Python and checks the VARIANT that
// returns. SetUp puts the folder of the examples module first in sys.path and keeps the imported
// module in module_. Call uses it in three of the tests: it packs the arguments in a tuple, calls
// the function by name and converts the result back. The script test goes round Call and sets a
// global of __main__ that exec then runs. TearDown removes whatever entry is first in sys.path, so
// a test must leave the module folder in front.
class Guide : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Exec(Utf16("import sys; sys.path.insert(0, r'" + std::string(GUIDE_MODULES) + "')")), S_OK);
        VARIANT_BOOL reload = VARIANT_FALSE;
        ASSERT_EQ(Quillmere().PyModule(Bstr(OLESTR("examples")), &reload, nullptr, &module_), S_OK)
            << TakeErrorDescription();
    }
    void TearDown() override { EXPECT_EQ(Exec(OLESTR("sys.path.remove(sys.path[0])")), S_OK); }
    // PyConvert(PyCall(m, name, PyTuple(Array(arguments...)), kwargs))
    Var Call(const char* name, std::initializer_list<const VARIANT*> arguments, VARIANT* kwargs = nullptr) {
        Array values = VariantArray(arguments);  // VBA's Array() is 0-based; the bounds do not matter
        // A call without options hands over the Missing value as its kwargs, as an omitted
        // optional argument arrives from a macro, and not a null pointer.
        Var args, called, converted, missing = Var::Missing();
        EXPECT_EQ(Quillmere().PyTuple(values.address(), &args), S_OK);
        EXPECT_EQ(Quillmere().PyCall(&module_, Bstr(Utf16(name)), &args, kwargs ? kwargs : &missing, VARIANT_FALSE,
                                     &called),
                  S_OK)
            << TakeErrorDescription();
        EXPECT_EQ(Quillmere().PyConvert(&called, &converted), S_OK);
        return converted;
    }
    Var module_;
};

// The row of a converted table, as VBA's table(i) gives it.
VARIANT Row(const Var& table, LONG i) {
    // SafeArrayGetElement stores a copy of the element here, and a plain VARIANT does not free it:
    // the caller owns the row returned.
    VARIANT row;
    VariantInit(&row);
    SafeArrayGetElement(table.parray, &i, &row);
    return row;
}

TEST_F(Guide, ARangeInATableOut) {
    // Each pair is a count and a lower bound: rows 1 to 4 and columns 1 to 2.
    Array range(VT_VARIANT, {{4, 1}, {2, 1}});  // Range("A1:B4").Value
    const char* names[] = {"Name", "North", "South", "North"};
    const LONG amounts[] = {0, 120, 95, 30};
    for (LONG r = 1; r <= 4; ++r) {
        range.Put({r, 1}, Var::Text(Utf16(names[r - 1])));
        // amounts[0] only fills the header's place, so that amounts[r - 1] fits the row: r = 2
        // gives 120.
        range.Put({r, 2}, r == 1 ? Var::Text(OLESTR("Amount")) : Var::I4(amounts[r - 1]));
    }
    Var value;
    value.vt = VT_ARRAY | VT_VARIANT;
    SafeArrayCopy(range.get(), &value.parray);
    Var table = Call("summary", {&value});
    ASSERT_EQ(table.vt, VT_ARRAY | VT_VARIANT);
    LONG last = 0;
    SafeArrayGetUBound(table.parray, 1, &last);
    ASSERT_EQ(last, 3);
    // North has two rows, 120 + 30 = 150, and South one; with the header that makes the three rows
    // checked above.
    const char* expected[][2] = {{"Name", "Total"}, {"North", "150"}, {"South", "95"}};
    for (LONG i = 1; i <= 3; ++i) {
        Var row;
        static_cast<VARIANT&>(row) = Row(table, i);
        Var name, total;
        LONG at = 1;
        SafeArrayGetElement(row.parray, &at, &name);
        at = 2;
        SafeArrayGetElement(row.parray, &at, &total);
        EXPECT_EQ(Utf8(name.AsText()), expected[i - 1][0]);
        EXPECT_EQ(total.vt == VT_I4 ? std::to_string(total.lVal) : Utf8(total.AsText()), expected[i - 1][1]);
    }
}

TEST_F(Guide, DatesAndCurrency) {
    Var start, end, rate;
    start.vt = end.vt = VT_DATE;
    start.date = 46053;  // #1/31/2026#
    end.date = 46112;    // #3/31/2026#
    rate.vt = VT_CY;
    // Currency is an integer count of ten-thousandths: 12.5 * 10000 = 125000.
    rate.cyVal.int64 = 125000;  // CCur(12.5)
    Var result = Call("days_and_cost", {&start, &end, &rate});
    Var days, cost;
    LONG at = 1;
    SafeArrayGetElement(result.parray, &at, &days);
    at = 2;
    SafeArrayGetElement(result.parray, &at, &cost);
    // 46112 - 46053 = 59 days, and 59 * 12.5 = 737.5 is the cost checked below.
    EXPECT_EQ(days.lVal, 59);
    ASSERT_EQ(cost.vt, VT_DECIMAL);
    EXPECT_EQ(cost.decVal.Lo64, 7375000u);  // 737.5000: Currency's four places, kept
    EXPECT_EQ(cost.decVal.scale, 4);
    EXPECT_EQ(cost.decVal.sign, 0);
}

TEST_F(Guide, ADictionaryOfOptions) {
    Var one = Var::I4(1), two = Var::I4(2), three = Var::I4(3);
    Array numbers = VariantArray({&one, &two, &three});
    Var list;
    list.vt = VT_ARRAY | VT_VARIANT;
    SafeArrayCopy(numbers.get(), &list.parray);
    Var key = Var::Text(OLESTR("sep")), separator = Var::Text(OLESTR("; "));
    // Keys and values alternate in one flat array, so these two elements make one option.
    Array pairs = VariantArray({&key, &separator});
    Var options;
    ASSERT_EQ(Quillmere().PyDict(pairs.address(), &options), S_OK);
    Var text = Call("join_values", {&list}, &options);
    EXPECT_EQ(Utf8(text.AsText()), "1; 2; 3");
}

TEST_F(Guide, AWholeScriptAsAText) {
    Var main, code = Var::Text(OLESTR("total = 0\nfor n in range(1, 11):\n    total += n\n")), total;
    VARIANT_BOOL reload = VARIANT_FALSE;
    ASSERT_EQ(Quillmere().PyModule(Bstr(OLESTR("__main__")), &reload, nullptr, &main), S_OK);
    ASSERT_EQ(Quillmere().PySet(&main, Bstr(OLESTR("code")), &code), S_OK);
    ASSERT_EQ(Exec(OLESTR("exec(code)")), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Eval(OLESTR("total"), total), S_OK);
    EXPECT_EQ(total.lVal, 55);
}

}  // namespace
