// Host arrays becoming Python sequences while Python threads run: reading a
// host object's type information gives the lock up for each element, and a
// thread that walks every object the collector tracks (as memory monitors and
// profilers do) must never meet a list or tuple with empty slots.
#include <gtest/gtest.h>

#include "library.h"
#include "platform/automation.h"

using namespace testing_support;

namespace {

TEST(ThreadsAndArrays, ACollectorWalkNeverMeetsAHalfMadeSequence) {
    const automation::Interface cell{{0x13A00021, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
                                     OLESTR("Cell"),
                                     {{OLESTR("Value"), 1, INVOKE_PROPERTYGET}}};
    auto object = automation::DispatchObject::Create(
        automation::MakeTypeInfo(OLESTR("Sheet"), cell),
        {{1, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnLong(1); }}});
    constexpr ULONG kCount = 2100;
    VARIANT element;
    element.vt = VT_DISPATCH;
    element.pdispVal = object.get();
    // A flat array, the rows of a two-dimensional one, and a tuple.
    Array flat(VT_VARIANT, {{kCount, 1}}), grid(VT_VARIANT, {{kCount / 7, 1}, {7, 1}});
    for (LONG i = 1; i <= static_cast<LONG>(kCount); ++i) flat.Put({i}, element);
    for (LONG r = 1; r <= static_cast<LONG>(kCount / 7); ++r)
        for (LONG c = 1; c <= 7; ++c) grid.Put({r, c}, element);

    // The walker rests between walks, so that the conversions are not kept
    // waiting for the lock: the next walk still comes in the middle of one.
    ASSERT_EQ(Exec(OLESTR("exec('''import gc, threading, time\n")
                   OLESTR("walking = True\n")
                   OLESTR("walks = 0\n")
                   OLESTR("def walk():\n")
                   OLESTR("    global walks\n")
                   OLESTR("    while walking:\n")
                   OLESTR("        for o in gc.get_objects():\n")
                   OLESTR("            if type(o) is list or type(o) is tuple:\n")
                   OLESTR("                for item in o: pass\n")
                   OLESTR("        walks += 1\n")
                   OLESTR("        time.sleep(0.001)\n")
                   OLESTR("walker = threading.Thread(target=walk)\n")
                   OLESTR("walker.start()\n''')")),
              S_OK)
        << TakeErrorDescription();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const VARIANT flatView = flat.View(), gridView = grid.View();
        Var list, rows, tuple;
        ASSERT_EQ(Quillmere().PyConvert(const_cast<VARIANT*>(&flatView), &list), S_OK) << TakeErrorDescription();
        ASSERT_EQ(Quillmere().PyConvert(const_cast<VARIANT*>(&gridView), &rows), S_OK) << TakeErrorDescription();
        ASSERT_EQ(Quillmere().PyTuple(flat.address(), &tuple), S_OK) << TakeErrorDescription();
    }
    ASSERT_EQ(Exec(OLESTR("walking = False; walker.join()")), S_OK);
    EXPECT_NE(EvalText(OLESTR("walks")), "0");
    ASSERT_EQ(Exec(OLESTR("del walking, walks, walk, walker")), S_OK);
}

}  // namespace
