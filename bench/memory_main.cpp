// The memory each kind of object that crosses the boundary holds, measured
// with the library's internals linked in (every ratio is measured through the
// exports, by quillmere-bench-exports).
#include <cstdio>
#include <vector>

#include "automation/dispatch_object.h"
#include "cell.h"
#include "convert/ipyobject.h"
#include "interpreter.h"
#include "table.h"

namespace {

constexpr size_t kObjects = 1000000;

// The resident memory a million live objects add, per object: what one holds
// in the allocator, its bookkeeping and rounding included. `make` and `drop`
// work on a table allocated and touched before the first reading.
template <class Make, class Drop>
bench::Figure BytesHeld(const char* name, Make make, Drop drop) {
    std::vector<void*> objects(kObjects, nullptr);
    const size_t before = bench::ResidentBytes();
    for (void*& object : objects) object = make();
    const size_t after = bench::ResidentBytes();
    for (void* object : objects) drop(object);
    const double each = static_cast<double>(after - before) / kObjects;
    char measured[32];
    std::snprintf(measured, sizeof measured, "%.1f bytes", each);
    return {"mem", std::string("bytes held per ") + name, "1000000 live objects", measured, "", ""};
}

std::vector<bench::Figure> MeasureObjectSizes() {
    std::vector<bench::Figure> figures;
    figures.push_back(BytesHeld(
        "IPyObject", [] { return static_cast<void*>(new quillmere::IPyObject(Py_NewRef(Py_None))); },
        [](void* wrapper) { static_cast<quillmere::IPyObject*>(wrapper)->Release(); }));
    InterfacePtr<automation::DispatchObject> cell = bench::MakeCell();
    figures.push_back(BytesHeld(
        "DispatchObject", [&] { return static_cast<void*>(quillmere::DispatchToPython(cell.get())); },
        [](void* object) { Py_DECREF(static_cast<PyObject*>(object)); }));
    return figures;
}

}  // namespace

int main() {
    bench::StartInterpreter();
    bench::WriteTable(bench::Results(), MeasureObjectSizes());
    return 0;
}
