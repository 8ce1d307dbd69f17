// Host arrays into lists, tuples and dictionaries.
#include "convert/arrays.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "automation.h"
#include "convert/ipyobject.h"
#include "errors/exception.h"

using namespace quillmere;
using testing_support::Array;
using testing_support::Var;

namespace {

std::string Repr(PyObject* object) {
    PyObjectRef text(PyObject_Repr(object));
    return PyUnicode_AsUTF8(text.get());
}

// The repr of the conversion's result, or the message it raised.
std::string Outcome(const std::function<PyObject*()>& conversion) {
    try {
        PyObjectRef result(conversion());
        return Repr(result.get());
    } catch (const Exception& failure) {
        return failure.message;
    }
}

// An array of the given extents (all 0-based) holding 1, 2, 3... in memory order.
Array Ints(std::initializer_list<ULONG> extents) {
    std::vector<SAFEARRAYBOUND> bounds;
    for (ULONG extent : extents) bounds.push_back({extent, 0});
    Array array(VT_VARIANT, bounds);
    void* data = nullptr;
    SafeArrayAccessData(array.get(), &data);
    ULONG total = 1;
    for (ULONG extent : extents) total *= extent;
    for (ULONG i = 0; i < total; ++i) {
        auto* element = static_cast<VARIANT*>(data) + i;
        element->vt = VT_I4;
        element->lVal = static_cast<LONG>(i + 1);
    }
    SafeArrayUnaccessData(array.get());
    return array;
}

TEST(Arrays, ShapesAndTheirMessages) {
    struct Case {
        std::initializer_list<ULONG> extents;
        const char* list;
        const char* tuple;
        const char* dict;
    };
    // Elements are numbered in memory order: the first subscript varies fastest.
    const Case cases[] = {
        {{0}, "[]", "()", "{}"},
        {{4}, "[1, 2, 3, 4]", "(1, 2, 3, 4)", "{1: 2, 3: 4}"},
        {{3}, "[1, 2, 3]", "(1, 2, 3)", "Array is not of length 2n while converting to Python dictionary."},
        {{2, 2}, "[[1, 3], [2, 4]]", "Array is not one-dimensional while converting to Python tuple.", "{1: 3, 2: 4}"},
        {{2, 3}, "[[1, 3, 5], [2, 4, 6]]", "Array is not one-dimensional while converting to Python tuple.",
         "Array is not (n x 2) while converting to Python dictionary."},
        {{0, 3}, "[]", "Array is not one-dimensional while converting to Python tuple.",
         "Array is not (n x 2) while converting to Python dictionary."},
        {{2, 0}, "[[], []]", "Array is not one-dimensional while converting to Python tuple.",
         "Array is not (n x 2) while converting to Python dictionary."},
        {{2, 2, 2}, "Array is not one or two-dimensional while converting to Python list.",
         "Array is not one-dimensional while converting to Python tuple.",
         "Array is not one- or two-dimensional while converting to Python dictionary."},
    };
    for (const Case& c : cases) {
        Array array = Ints(c.extents);
        SCOPED_TRACE(c.list);
        VARIANT view = array.View();
        EXPECT_EQ(Outcome([&] { return ArrayToList(&view); }), c.list);
        EXPECT_EQ(Outcome([&] { return ArrayToTuple(array.get()); }), c.tuple);
        EXPECT_EQ(Outcome([&] { return ArrayToDict(array.get()); }), c.dict);
        EXPECT_EQ(array.Locks(), 0u);
    }
}

TEST(Arrays, ElementsConvertWithEveryRule) {
    Array inner = Ints({2});
    Var key = Var::Text(u"k"), first = Var::I4(1), second = Var::I4(2);
    Array pairs(VT_VARIANT, {{6, 1}});
    pairs.Put({1}, key);
    pairs.Put({2}, first);
    pairs.Put({3}, key);
    pairs.Put({4}, second);
    pairs.Put({5}, Var::Text(u"nested"));
    pairs.Put({6}, inner.View());
    // The later pair wins, and an array element is a nested list.
    EXPECT_EQ(Outcome([&] { return ArrayToDict(pairs.get()); }), "{'k': 2, 'nested': [1, 2]}");
    EXPECT_EQ(Outcome([&] { return ArrayToTuple(pairs.get()); }), "('k', 1, 'k', 2, 'nested', [1, 2])");

    // A list cannot be a key.
    Array listKey(VT_VARIANT, {{2, 1}});
    listKey.Put({1}, inner.View());
    try {
        PyObjectRef result(ArrayToDict(listKey.get()));
        ADD_FAILURE() << "not refused";
    } catch (const PythonException& failure) {
        EXPECT_EQ(failure.message, "TypeError: unhashable type: 'list'");
    }
    EXPECT_EQ(listKey.Locks(), 0u);
}

TEST(Arrays, ListNeedsAnArrayHoldingWhatItSays) {
    Var number = Var::I4(1);
    EXPECT_EQ(Outcome([&] { return ArrayToList(&number); }), "Variant is not an array while converting to Python list.");
    Array doubles(VT_R8, {{2, 0}});
    VARIANT lying = doubles.View();  // tagged as VARIANTs, but holds doubles
    EXPECT_EQ(Outcome([&] { return ArrayToList(&lying); }),
              "Array descriptor does not match its element type while converting to Python list.");
}

TEST(Arrays, DataLockReportsAccessAndUnaccessFailures) {
    void* data = nullptr;
    try {
        SafeArrayDataLock lock(nullptr, &data);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.message, "Could not access safe array data.");
    }
    Array array = Ints({1});
    SafeArrayDataLock lock(array.get(), &data);
    EXPECT_EQ(array.Locks(), 1u);
    SafeArrayUnaccessData(array.get());  // someone else ends the access behind our back
    try {
        lock.Unlock();
        ADD_FAILURE() << "no failure";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.message, "Could not unaccess safe array data.");
    }
}

// An element may refer to an array by reference, so an array can hold itself
// at any depth; nesting is bounded like a list's on the way back, and the
// locks taken on the way are all given back.
TEST(Arrays, AnArrayThatHoldsItselfIsRefused) {
    Array array = Ints({2});
    SAFEARRAY* self = array.get();
    void* data = nullptr;
    SafeArrayAccessData(self, &data);
    auto* second = static_cast<VARIANT*>(data) + 1;
    second->vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
    second->pparray = &self;
    SafeArrayUnaccessData(self);
    VARIANT view = array.View();
    const char* const message = "Array is nested too deeply while converting to Python list.";
    EXPECT_EQ(Outcome([&] { return ArrayToList(&view); }), message);
    EXPECT_EQ(Outcome([&] { return ArrayToTuple(self); }), message);
    EXPECT_EQ(array.Locks(), 0u);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

// An element that converts to nothing: a plain COM object. It notes whether
// the collector was running when the conversion asked what it is.
class Unconvertible final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        collectorRunning.push_back(PyGC_IsEnabled() != 0);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    std::vector<bool> collectorRunning;
};

// Conversions suspend the collector while they build, and leave it as they
// found it, running or not, whether they succeed or fail, at any depth.
TEST(Arrays, TheCollectorIsLeftAsItWasFound) {
    Unconvertible object;
    Var unconvertible;
    unconvertible.vt = VT_UNKNOWN;
    unconvertible.punkVal = &object;
    Array inner = Ints({2});
    Array nested(VT_VARIANT, {{2, 1}});
    nested.Put({1}, inner.View());
    nested.Put({2}, Var::I4(3));
    Array failing(VT_VARIANT, {{2, 1}});
    failing.Put({1}, Var::I4(1));
    failing.Put({2}, unconvertible);
    Array failingInside(VT_VARIANT, {{2, 1}});
    failingInside.Put({1}, Var::I4(1));
    failingInside.Put({2}, failing.View());
    const char* const refused = "Cannot convert variant to Python object.";

    const auto list = [](SAFEARRAY* array) {
        VARIANT view = VARIANT{};
        view.vt = VT_ARRAY | VT_VARIANT;
        view.parray = array;
        return ArrayToList(&view);
    };
    struct Case {
        std::function<PyObject*(SAFEARRAY*)> conversion;
        SAFEARRAY* array;
        const char* outcome;
    };
    const Case cases[] = {
        {list, nested.get(), "[[1, 2], 3]"},         {list, failing.get(), refused},
        {list, failingInside.get(), refused},        {ArrayToTuple, nested.get(), "([1, 2], 3)"},
        {ArrayToTuple, failingInside.get(), refused}, {ArrayToDict, failing.get(), refused},
        {ArrayToDict, failingInside.get(), refused},
    };
    for (const bool running : {true, false}) {
        running ? PyGC_Enable() : PyGC_Disable();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.outcome);
            EXPECT_EQ(Outcome([&] { return c.conversion(c.array); }), c.outcome);
            EXPECT_EQ(PyGC_IsEnabled() != 0, running);
        }
    }
    PyGC_Enable();
    EXPECT_EQ(object.collectorRunning, std::vector<bool>(object.collectorRunning.size(), false));
    EXPECT_FALSE(object.collectorRunning.empty());
}

// The collector's count of new objects in its young generation.
long YoungCount() {
    PyObjectRef gc(PyImport_ImportModule("gc"));
    PyObjectRef counts(PyObject_CallMethod(gc.get(), "get_count", nullptr));
    return PyLong_AsLong(PyTuple_GET_ITEM(counts.get(), 0));
}

// The rows of a two-dimensional array are made whole, their items first. Each
// is a list as the interpreter makes one of that size (its capacity, tracked,
// counted toward the next collection), however its elements are read; a row
// refused halfway gives back the items it had made.
TEST(Arrays, RowsAreListsAsTheInterpreterMakesThem) {
    PyObjectRef held(PyDict_New());
    const Py_ssize_t heldRefs = Py_REFCNT(held.get());
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObjectRef imported(PyRun_String("import gc, sys", Py_single_input, globals, globals));
    const int wasOn = PyGC_Disable();
    {
        Unconvertible refusing;  // outlives the arrays that hold it
        Var object;
        object.vt = VT_UNKNOWN;
        Py_INCREF(held.get());
        object.punkVal = new IPyObject(held.get());
        Var number;
        number.vt = VT_R8;
        number.dblVal = 0.5;
        Array variants(VT_VARIANT, {{3, 1}, {2, 1}});
        for (LONG r = 1; r <= 3; ++r) {
            variants.Put({r, 1}, number);
            if (r == 2)
                variants.Put({r, 2}, object);
            else
                variants.Put({r, 2}, Var::I4(r));
        }
        Array doubles(VT_R8, {{3, 0}, {2, 0}});
        void* data = nullptr;
        SafeArrayAccessData(doubles.get(), &data);
        for (int i = 0; i < 6; ++i) static_cast<double*>(data)[i] = i + 0.25;
        SafeArrayUnaccessData(doubles.get());
        Array ints = Ints({4, 1});

        struct Case {
            const Array& array;
            VARTYPE vt;
            const char* repr;
        };
        const Case cases[] = {
            {variants, VT_VARIANT, "[[0.5, 1], [0.5, {}], [0.5, 3]]"},
            {doubles, VT_R8, "[[0.25, 3.25], [1.25, 4.25], [2.25, 5.25]]"},
            {ints, VT_VARIANT, "[[1], [2], [3], [4]]"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.repr);
            VARIANT view = c.array.View();
            view.vt = VT_ARRAY | c.vt;
            const long before = YoungCount();
            PyObjectRef list(ArrayToList(&view));
            // The outer list may come from the interpreter's free list, uncounted.
            const long counted = YoungCount() - before;
            const long rows = static_cast<long>(PyList_GET_SIZE(list.get()));
            EXPECT_TRUE(counted == rows || counted == rows + 1) << counted;
            EXPECT_EQ(Repr(list.get()), c.repr);
            Check(PyDict_SetItemString(globals, "rows", list.get()));
            PyObjectRef alike(PyRun_String("all(type(r) is list and gc.is_tracked(r) and"
                                           " sys.getsizeof(r) == sys.getsizeof([None] * len(r)) for r in rows)",
                                           Py_eval_input, globals, globals));
            EXPECT_EQ(alike.get(), Py_True);
            // Grown and emptied as any list.
            PyObjectRef resized(PyRun_String("all(not (r.extend(range(100)) or r.clear() or r) for r in rows)",
                                             Py_eval_input, globals, globals));
            EXPECT_EQ(resized.get(), Py_True);
        }
        Check(PyDict_DelItemString(globals, "rows"));

        Var unconvertible;
        unconvertible.vt = VT_UNKNOWN;
        unconvertible.punkVal = &refusing;
        variants.Put({2, 2}, object);
        variants.Put({3, 1}, object);
        variants.Put({3, 2}, unconvertible);
        VARIANT view = variants.View();
        EXPECT_EQ(Outcome([&] { return ArrayToList(&view); }), "Cannot convert variant to Python object.");
        EXPECT_EQ(variants.Locks(), 0u);
    }
    if (wasOn) PyGC_Enable();
    EXPECT_EQ(Py_REFCNT(held.get()), heldRefs);
}

}  // namespace
