// Rows 7 and 8: columns of host text into Python and back through the
// exports, against the least the C API needs to make the same str objects (or
// the same BSTRs), for each kind of text a host sends.
#include "comparison.h"
#include "main_slot.h"
#include "ranges.h"
#include "table.h"

namespace {

using bench::Baseline;
using bench::Gil;
using bench::HostArray;
using bench::OleString;
using bench::TextFloor;
using bench::Var;

// The goals' texts below spell this number out, so they have to change with it.
constexpr size_t kTexts = 100000;

// Letters are strings rather than single units so that a surrogate pair can count as one letter.
// `floor` must suit them: kUnits is exact only when no letter is a pair.
struct TextKind {
    std::vector<OleString> letters;
    // The interpreter's own way of making these str objects from UTF-16 units.
    TextFloor floor;
};

// All below 0x80, so the interpreter keeps one byte a character where the host has two.
const TextKind kAscii{{OLESTR("a"), OLESTR("B"), OLESTR("c"), OLESTR("D"), OLESTR("e"), OLESTR("f"), OLESTR("G"),
                       OLESTR("h"), OLESTR("i"), OLESTR("j"), OLESTR("k")},
                      TextFloor::kUnits};
// The accented letters lie between 0x80 and 0xFF: still one byte a character in the str, but no
// longer ASCII.
const TextKind kLatin1{{OLESTR("\u00e0"), OLESTR("b"), OLESTR("\u00e9"), OLESTR("c"), OLESTR("\u00ee"),
                        OLESTR("\u00f5"), OLESTR("\u00fc"), OLESTR("\u00e7"), OLESTR("n"), OLESTR("\u00df")},
                       TextFloor::kUnits};
// Above 0xFF and without surrogates, so the str's characters are as wide as the host's units.
const TextKind kCyrillic{{OLESTR("\u0430"), OLESTR("\u0431"), OLESTR("\u0432"), OLESTR("\u0433"), OLESTR("\u0434"),
                          OLESTR("\u0435"), OLESTR("\u0436"), OLESTR("\u0437"), OLESTR("\u0438"), OLESTR("\u0439")},
                         TextFloor::kUnits};
// Each letter a surrogate pair.
const TextKind kAstral{{OLESTR("\U0001F600"), OLESTR("\U0001F601"), OLESTR("\U0001F602"), OLESTR("\U0001F923"),
                        OLESTR("\U0001F603"), OLESTR("\U0001F604"), OLESTR("\U0001F605"), OLESTR("\U0001F606")},
                       TextFloor::kDecoder};

// Times the way in: the library, the floor and, where it is loaded, numpy each put an equal list
// into the same slot, and each is paired with the same clearing step so that the next one finds
// the slot empty.
void BM_TextsIn(benchmark::State& state, const TextKind& kind) {
    const HostArray texts = HostArray::Texts(bench::SampleTexts(kTexts, kind.letters));
    // The view does not own the array, so `texts` has to outlive its uses and the view is not
    // cleared.
    VARIANT view = texts.View();
    bench::MainSlot slot("texts");
    // The same texts in a numpy array of str ('<U14'), whose tolist() makes the same list.
    PyObject* strings = nullptr;
    PyObject* tolist = nullptr;
    // Without numpy `strings` stays null, only the floor is compared, and the goals that name the
    // "numpy" counter get no line.
    if (bench::NumpyLoaded()) {
        const Gil gil;
        PyObject* list = bench::FloorListOfTexts(texts, kind.floor);
        PyObject* array = PyObject_GetAttrString(bench::MainGlobal("np"), "array");
        strings = PyObject_CallOneArg(array, list);
        // Made once and kept, so that the timed call does not build the method's name each time.
        tolist = PyUnicode_InternFromString("tolist");
        Py_DECREF(array);
        // The list can go now, because a '<U14' array holds its own copy of the characters.
        Py_DECREF(list);
        if (!strings) PyErr_Print();
    }
    const auto clear = [&] { slot.Clear(); };
    // The work takes the lock itself, as this function does not hold it while Compare runs.
    std::vector<Baseline> baselines = {Baseline{"floor", {[&] {
                                                              const Gil gil;
                                                              slot.Store(bench::FloorListOfTexts(texts, kind.floor));
                                                          },
                                                          clear}}};
    if (strings) {
        baselines.push_back(Baseline{"numpy", {[&] {
                                                   const Gil gil;
                                                   slot.Store(PyObject_CallMethodNoArgs(strings, tolist));
                                               },
                                               clear}});
    }
    bench::Compare(state, {[&] { slot.Put(&view); }, clear}, baselines);
    // Dropping the reference needs the lock again; `strings` may be null here, hence the X form.
    const Gil gil;
    Py_XDECREF(strings);
}
// The capture's name becomes part of the benchmark's name, "BM_TextsIn/ascii", and the goals below
// must spell it the same way.
BENCHMARK_CAPTURE(BM_TextsIn, ascii, kAscii)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextsIn, latin1, kLatin1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextsIn, cyrillic, kCyrillic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextsIn, astral, kAstral)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr const char* kUnitsFloor = "FromKindAndData, 2-byte units";
// Registration order is print order, so an entry with empty work must directly follow the one
// whose work it shares. The numpy entries have a limit of 0: shown for comparison, never judged.
const bool row7 =
    bench::AddGoal({"7", "100000 ASCII texts to str (PySetItem)", "BM_TextsIn/ascii", "floor", kUnitsFloor, 1.05}) &&
    bench::AddGoal({"7", "", "BM_TextsIn/ascii", "numpy", "numpy tolist() of a '<U14' array", 0}) &&
    bench::AddGoal({"7", "  Latin-1 texts", "BM_TextsIn/latin1", "floor", kUnitsFloor, 1.05}) &&
    bench::AddGoal({"7", "  Cyrillic texts", "BM_TextsIn/cyrillic", "floor", kUnitsFloor, 1.05}) &&
    bench::AddGoal({"7", "", "BM_TextsIn/cyrillic", "numpy", "numpy tolist() of a '<U14' array", 0}) &&
    bench::AddGoal({"7", "  texts of surrogate pairs", "BM_TextsIn/astral", "floor",
                    "DecodeUTF16, surrogatepass", 1.05});

// Times the way back: the texts enter the interpreter once, before Compare, and each run then
// converts that one list into a new array.
void BM_TextsOut(benchmark::State& state, const TextKind& kind) {
    const HostArray texts = HostArray::Texts(bench::SampleTexts(kTexts, kind.letters));
    VARIANT view = texts.View();
    bench::MainSlot slot("texts");
    slot.Put(&view);
    Var list, converted;
    // Both sides read the same global: the library through the VARIANT that Eval fills, the floor
    // through the Python object.
    bench::Eval(OLESTR("texts"), list);
    PyObject* listObject = nullptr;
    {
        const Gil gil;
        listObject = bench::MainGlobal("texts");
    }
    // Declared outside the lambdas because the floor's work sets it and its clearing step destroys
    // it.
    SAFEARRAY* floor = nullptr;
    // Each side frees its result in a step of its own, so arrays of 100000 texts do not pile up
    // over the repetitions; SafeArrayDestroy frees the elements along with the array.
    bench::Compare(state,
                   {[&] { bench::Require(bench::Quillmere().PyConvert(&list, &converted), "PyConvert"); },
                    [&] { VariantClear(&converted); }},
                   {Baseline{"floor",
                             {[&] {
                                  const Gil gil;
                                  floor = bench::FloorArray(listObject);
                              },
                              [&] { SafeArrayDestroy(floor); }}}});
    // Only after Compare, so that the global keeps the list alive while the floor reads it.
    slot.Clear();
}
BENCHMARK_CAPTURE(BM_TextsOut, ascii, kAscii)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextsOut, latin1, kLatin1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextsOut, cyrillic, kCyrillic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextsOut, astral, kAstral)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr const char* kBstrFloor = "SysAllocStringLen + kind-sized copy";
const bool row8 =
    bench::AddGoal({"8", "100000 ASCII str to BSTRs (PyConvert)", "BM_TextsOut/ascii", "floor", kBstrFloor, 1.05}) &&
    bench::AddGoal({"8", "  Latin-1 str", "BM_TextsOut/latin1", "floor", kBstrFloor, 1.05}) &&
    bench::AddGoal({"8", "  Cyrillic str", "BM_TextsOut/cyrillic", "floor", kBstrFloor, 1.05}) &&
    bench::AddGoal({"8", "  str beyond the BMP", "BM_TextsOut/astral", "floor", kBstrFloor, 1.05});

}  // namespace
