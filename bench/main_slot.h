// Where the benchmarks of bulk conversion put what they make: one global of
// __main__. The host hands a value over with PySetItem(globals(), name,
// value), as a macro does; a baseline stores what it made there too, so that
// both sides make the same object and keep it the same way.
#pragma once

#include <string>

#include "host.h"

namespace bench {

class MainSlot {
public:
    explicit MainSlot(const char* name);
    MainSlot(const MainSlot&) = delete;
    MainSlot& operator=(const MainSlot&) = delete;

    // Through the export: the value converted into Python and stored.
    void Put(VARIANT* value);
    // For a baseline, which holds the lock: stores `made`, taking it over.
    void Store(PyObject* made);
    // Untimed: drops what is stored (and with it what a run made).
    void Clear();

private:
    std::string name_;
    Var dictionary_, key_;
    PyObject* globals_ = nullptr;  // borrowed: __main__'s lasts
};

// The young generation's collection, as the next allocation would run it;
// holds the lock itself.
void CollectYoung();
// A full collection, after which the collector's counts are all zero and its
// oldest generation is what is alive; holds the lock itself.
void CollectAll();

}  // namespace bench
