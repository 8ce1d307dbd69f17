#include "exports/text_cache.h"

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "convert/collector_pause.h"
#include "errors/text.h"

namespace quillmere {

namespace {

constexpr size_t kCapacity = 256;
// Longer texts are made anew every time: the caches are for the texts of
// worksheet calls, and should not hold on to whole scripts.
constexpr size_t kLongestKept = 4096;

// A text, and what it is made into (a start token for code).
struct Key {
    OleStringView text;
    int kind;
    // As bytes: the character type's own comparison goes unit by unit.
    bool operator==(const Key& other) const {
        return kind == other.kind && text.size() == other.text.size() &&
               std::memcmp(text.data(), other.text.data(), text.size() * sizeof(OLECHAR)) == 0;
    }
};

struct KeyHash {
    size_t operator()(const Key& key) const noexcept {
        return std::hash<OleStringView>()(key.text) ^ static_cast<size_t>(key.kind);
    }
};

struct Entry {
    std::basic_string<OLECHAR> text;
    int kind;
    PyObjectRef object;
    // For code: the source as the compiler read it (UTF-8 bytes), for the
    // audit event that compiling it raises.
    PyObjectRef source;
    // Whether the object may be handed out again (for code: compiling the
    // text is known to warn of nothing).
    bool reusable;
};

// The most recently used few hundred, the least recently used out first. The
// index's keys view the texts that the entries hold, which a list never moves.
class TextCache {
public:
    // The entry, now the most recent; null for a text not kept. Valid until
    // the cache next changes.
    Entry* Find(const Key& key) {
        // A worksheet sends one text cell after cell: the most recent first.
        if (!entries_.empty() && Key{entries_.front().text, entries_.front().kind} == key) return &entries_.front();
        return FindOlder(key);
    }

private:
    [[gnu::noinline]] Entry* FindOlder(const Key& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, found->second);
        return &*found->second;
    }

public:
    void Keep(const Key& key, const PyObjectRef& object, bool reusable, PyObjectRef source = {}) {
        // Compiling may have run Python code that made a call with this text.
        if (key.text.size() > kLongestKept || index_.count(key)) return;
        PyObjectRef evicted;
        if (entries_.size() == kCapacity) {
            index_.erase(Key{entries_.back().text, entries_.back().kind});
            evicted = std::move(entries_.back().object);
            entries_.pop_back();
        }
        entries_.push_front(
            Entry{std::basic_string<OLECHAR>(key.text), key.kind, object, std::move(source), reusable});
        index_.emplace(Key{entries_.front().text, key.kind}, entries_.begin());
        // `evicted` is given back last, with the cache whole again: freeing an
        // object can run Python code (a weak reference's callback).
    }

private:
    std::list<Entry> entries_;
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

// Both live as long as the interpreter, which is never finalised: the
// references they hold are never given back.
[[gnu::always_inline]] inline TextCache& Code() {
    static TextCache* const cache = new TextCache;
    return *cache;
}
TextCache& Names() {
    static TextCache* const cache = new TextCache;
    return *cache;
}

OleStringView View(BSTR text) { return {text ? text : OLESTR(""), SysStringLen(text)}; }

PyObject* Compile(const std::string& source, int start) {
    return Py_CompileStringExFlags(source.c_str(), "<string>", start, nullptr, -1);
}

// The list of filters that the interpreter consults for a warning: the
// warnings module's once that is imported, else its own.
PyObjectRef WarningFilters() {
    for (const char* name : {"warnings", "_warnings"}) {
        PyObjectRef moduleName(PyUnicode_FromString(name));
        if (!moduleName) return {};
        if (PyObjectRef module{PyImport_GetModule(moduleName.get())})
            return PyObjectRef(PyObject_GetAttrString(module.get(), "filters"));
        if (PyErr_Occurred()) return {};
    }
    return {};
}

// Takes every occurrence of `filter` (by identity) out of the list.
void RemoveFilter(PyObject* filters, PyObject* filter) {
    if (!filters || !PyList_Check(filters)) return;
    for (Py_ssize_t i = PyList_GET_SIZE(filters); i-- > 0;)
        if (i < PyList_GET_SIZE(filters) && PyList_GET_ITEM(filters, i) == filter &&
            PyList_SetSlice(filters, i, i + 1, nullptr) < 0)
            PyErr_Clear();
}

// Whether compiling `source` warns of nothing. The compiler warns at every
// compilation, so the code of a text that warns is never handed out again.
// Found out by compiling once more with every warning an error, a filter put
// ahead of the others for that compilation only. The collector is paused, so
// no finaliser sees it, but audit hooks run while the text compiles, and may
// change the filters or replace their list: afterwards the filter is taken
// out by identity, from the list it went into and from the one in use now,
// and whatever a hook did to the others stays. It is made anew each time,
// so nothing else in a list can be it.
bool CompilesQuietly(const std::string& source, int start) {
    const CollectorPause pause;
    PyObjectRef everyWarningAnError(Py_BuildValue("(sOOOi)", "error", Py_None, PyExc_Warning, Py_None, 0));
    PyObjectRef filters = everyWarningAnError ? WarningFilters() : PyObjectRef();
    if (!filters || !PyList_Check(filters.get()) || PyList_Insert(filters.get(), 0, everyWarningAnError.get()) < 0) {
        PyErr_Clear();
        return false;
    }
    PyObjectRef code(Compile(source, start));
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    RemoveFilter(filters.get(), everyWarningAnError.get());
    const PyObjectRef inUse = WarningFilters();
    RemoveFilter(inUse.get(), everyWarningAnError.get());
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    if (!code) PyErr_Clear();
    return code.get() != nullptr;
}

// Code handed out again is run as if it were compiled anew, so an audit hook
// sees, and may refuse, what compiling the text raises: "compile" with the
// source and the file name, as Py_CompileString raises it.
void AuditCompile(const Entry& kept) {
    static PyObject* const fileName = Check(PyUnicode_InternFromString("<string>"));
    Check(PySys_Audit("compile", "OO", kept.source.get(), fileName));
}

// CompileSource for a text whose code is not handed out again yet.
[[gnu::noinline]] PyObjectRef CompileAnew(BSTR text, int start, std::string_view what, const Key& key,
                                          Entry* kept) {
    const std::string source = ToUtf8Text(text, what);
    // A text met before: its code is handed out from now on if compiling it
    // warns of nothing, else the text is compiled, and warns, every time.
    PyObjectRef dropped;
    if (kept && kept->object) {
        const bool quiet = CompilesQuietly(source, start);
        // Found again: nothing is assumed of what compiling may have run.
        kept = Code().Find(key);
        if (quiet && kept && kept->object) {
            kept->reusable = true;
            return kept->object;
        }
        if (kept) dropped = std::move(kept->object);
    }
    PyObjectRef code(Check(Compile(source, start)));
    if (!kept && key.text.size() <= kLongestKept)
        Code().Keep(key, code, false,
                    PyObjectRef(Check(PyBytes_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size())))));
    return code;
}

}  // namespace

PyObjectRef CompileSource(BSTR text, int start, std::string_view what) {
    const Key key{View(text), start};
    Entry* kept = Code().Find(key);
    if (!kept || !kept->reusable) return CompileAnew(text, start, what, key, kept);
    // A new reference: a call that runs the code keeps it even when a call
    // nested in that one pushes it out of the cache. Held before the audit
    // event: a hook runs Python code, which may give the lock to another
    // thread that pushes the entry out meanwhile.
    PyObjectRef code = kept->object;
    AuditCompile(*kept);
    return code;
}

PyObjectRef AttributeName(BSTR name, std::string_view what) {
    const Key key{View(name), 0};
    if (Entry* kept = Names().Find(key)) return kept->object;
    const std::string text = ToUtf8Text(name, what);
    PyObjectRef interned(Check(PyUnicode_InternFromString(text.c_str())));
    Names().Keep(key, interned, true);
    return interned;
}

}  // namespace quillmere
