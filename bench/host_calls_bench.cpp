// Rows 14 and 15: what calling host objects as Python programmers do costs
// beside the plain form, in the same process: a method called with two
// keyword arguments against the same call with positional ones, and a
// property read from an object without type information against the same
// read through type information.
#include "cell.h"
#include "comparison.h"
#include "host.h"
#include "table.h"

namespace {

using bench::Quillmere;
using bench::Var;

constexpr long kOperations = 100000;
constexpr int kPerRound = 10;

// A function of (object, rounds) that runs `operation` kPerRound times a round.
void Define(const char* name, const char* operation) {
    std::string source = std::string("def ") + name + "(o, rounds):\n    for _ in range(rounds):\n";
    for (int i = 0; i < kPerRound; ++i) source += std::string("        ") + operation + "\n";
    bench::Exec(automation::OleString(source.begin(), source.end()));
}

// Calls one of the functions above through PyCall, as the host would.
class Caller {
public:
    explicit Caller(IDispatch* object) {
        bench::SetMissing(missing_);
        bench::MainModule(main_);
        Var value, rounds = Var::I4(kOperations / kPerRound);
        value.vt = VT_DISPATCH;
        value.pdispVal = object;
        object->AddRef();
        bench::HostArguments({&value, &rounds}, args_);
    }
    bench::Work Calling(const OLECHAR* function) {
        return {[this, function] {
            bench::Require(Quillmere().PyCall(&main_, bench::Bstr(function), &args_, &missing_, 0, &result_), "call");
        }};
    }

private:
    Var missing_, main_, args_, result_;
};

constexpr DISPID kAdd = 2;

InterfacePtr<automation::DispatchObject> MakeAdder() {
    const automation::Interface adder{{0x5EEDCE11, 0x0003, 0x0004, {1, 2, 3, 4, 5, 6, 7, 8}},
                                      OLESTR("Adder"),
                                      {{OLESTR("Add"), kAdd, INVOKE_FUNC, 2, 0, {OLESTR("Key"), OLESTR("Item")}}}};
    return automation::DispatchObject::Create(
        automation::MakeTypeInfo(OLESTR("Bench"), adder), {{kAdd, DISPATCH_METHOD, [](const automation::InvokeCall& call) {
                                                         const VARIANT* item = call.Arg(1);
                                                         return call.ReturnLong(item ? item->lVal : 0);
                                                     }}});
}

void BM_KeywordCalls(benchmark::State& state) {
    InterfacePtr<automation::DispatchObject> adder = MakeAdder();
    Define("call_by_keyword", "o.Add(Key=1, Item=2)");
    Define("call_by_position", "o.Add(1, 2)");
    Caller caller(adder.get());
    bench::Compare(state, caller.Calling(OLESTR("call_by_keyword")),
                   {{"positional", caller.Calling(OLESTR("call_by_position"))}});
}
BENCHMARK(BM_KeywordCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

// The cell's Value, named to an object that offers no type information.
InterfacePtr<automation::DispatchObject> MakeLateCell() {
    auto cell = automation::DispatchObject::Create(InterfacePtr<ITypeInfo>());
    cell->Names({{OLESTR("Value"), bench::kValue, INVOKE_PROPERTYGET}});
    cell->On(bench::kValue, DISPATCH_PROPERTYGET,
             [](const automation::InvokeCall& call) { return call.ReturnDouble(2.5); });
    return cell;
}

void BM_LateBoundReads(benchmark::State& state) {
    InterfacePtr<automation::DispatchObject> typed = bench::MakeCell(), late = MakeLateCell();
    Define("read_value", "o.Value");
    Caller lateCaller(late.get()), typedCaller(typed.get());
    bench::Compare(state, lateCaller.Calling(OLESTR("read_value")),
                   {{"typed", typedCaller.Calling(OLESTR("read_value"))}});
}
BENCHMARK(BM_LateBoundReads)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool rows = bench::AddGoal({"14", "A host method called with two keywords 100000x", "BM_KeywordCalls",
                                  "positional", "the same call, positional arguments", 1.2}) &&
                  bench::AddGoal({"15", "A late-bound property read 100000x", "BM_LateBoundReads", "typed",
                                  "the same read through type information", 1.15});

}  // namespace
