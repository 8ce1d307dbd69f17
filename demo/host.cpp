// The demo host: an application with sheets of cells, in the role of a macro
// host. It loads Quillmere as a host loads it (dlopen or LoadLibrary, each
// export looked up by name), hands Python a sheet, a progress object and the
// application with its sheets, and prints a transcript of every step.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library.h"
#include "quillmere/quillmere.h"
#include "sheet_model.h"
#include "text.h"

using namespace demo;

namespace {

// One list drives both the struct's fields and the lookups in Load, so an export added here is
// declared and resolved together. Each name must also be declared in quillmere.h, as DECLARE takes
// its type from there.
#define QUILLMERE_DEMO_EXPORTS(X) \
    X(PyEval) X(PyExec) X(PySetPath) X(PyModule) X(PyTuple) X(PyConvert) X(PyCall)

struct Quillmere {
// The operand of decltype is not evaluated, so naming ::PyEval here takes its pointer type from
// the header without making the program link against the library.
#define DECLARE(name) decltype(&::name) name;
    QUILLMERE_DEMO_EXPORTS(DECLARE)
#undef DECLARE
};

// Returns only when every pointer is set: a library that cannot be opened or a missing export ends
// the process with status 1, so main calls the exports without testing them. The handle is not
// kept or closed here, as the pointers must stay usable until the program ends.
Quillmere Load(const std::string& path) {
    std::string error;
    void* library = OpenLibrary(path, error);
    if (!library) {
        std::fprintf(stderr, "Cannot load Quillmere: %s\n", error.c_str());
        std::exit(1);
    }
    Quillmere exports{};
// #name turns the list entry into the lookup string, so X(PyEval) looks up "PyEval" and casts the
// result to the type DECLARE gave that field.
#define RESOLVE(name)                                                                 \
    exports.name = reinterpret_cast<decltype(exports.name)>(FindExport(library, #name)); \
    if (!exports.name) {                                                              \
        std::fprintf(stderr, "Quillmere has no export %s.\n", #name);                 \
        std::exit(1);                                                                 \
    }
    QUILLMERE_DEMO_EXPORTS(RESOLVE)
#undef RESOLVE
    return exports;
}

// The host's side of the progress interface: every report goes to the transcript.
class ProgressReporter : public IProgressCallback {
public:
    // Clears the caller's pointer before the interface check, so a refused request leaves null
    // behind and not an old value. A successful one adds the reference that the caller has to
    // release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IProgressCallback)) return E_NOINTERFACE;
        *object = static_cast<IProgressCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Reaching zero deletes nothing, since the object is a local of main; the count is there for
    // the interface's contract.
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE OnProgress(BSTR* text) override {
        std::printf("  progress: %s\n", Utf8(*text).c_str());
        ++reports;
        return S_OK;
    }
    // The final check in main compares this count with the number of reports the macros should
    // make.
    int reports = 0;

private:
    ULONG references_ = 1;  // the host's own; it lives on the host's stack
};

// Fails the demo with the error the host's error handler would show.
void Require(HRESULT hr, const char* what) {
    // Anything but S_OK ends the demo, success codes such as S_FALSE included.
    if (hr == S_OK) return;
    std::printf("%s failed (0x%08X): %s\n", what, static_cast<unsigned>(hr), ErrorDescription().c_str());
    std::exit(1);
}

// Walks the full rectangle from (1, 1) to the sheet's extent. Cells without a value inside it are
// printed too, as Get returns an empty VARIANT for them.
void PrintSheet(const Sheet& sheet) {
    const auto [rows, columns] = sheet.cells.Extent();
    std::printf("  %s (%d rows x %d columns):\n", Utf8(sheet.name).c_str(), static_cast<int>(rows),
                static_cast<int>(columns));
    for (LONG r = 1; r <= rows; ++r) {
        std::printf("   %2d |", static_cast<int>(r));
        for (LONG c = 1; c <= columns; ++c) std::printf(" %10s", Describe(sheet.cells.Get(r, c), false).c_str());
        std::printf("\n");
    }
}

// Units sold by region, the day each month's books closed (a date cell) and
// its revenue (a currency cell).
Sheet SalesSheet() {
    Sheet sheet{OLESTR("Sales"), {}};
    const OLECHAR* header[] = {OLESTR("Month"), OLESTR("North"), OLESTR("South"), OLESTR("West"), OLESTR("Closed"), OLESTR("Revenue")};
    const double figures[][3] = {{120, 95, 60}, {135, 90, 72}, {150, 110, 81}, {128, 105, 95}};
    const OLECHAR* months[] = {OLESTR("January"), OLESTR("February"), OLESTR("March"), OLESTR("April")};
    // Month and day for each row; the year is fixed where the cell is set, so {2, 27} becomes 27
    // February 2026.
    const unsigned closed[][2] = {{1, 31}, {2, 27}, {3, 31}, {4, 30}};
    const double revenue[] = {3412.50, 3590.25, 4105.80, 3872.10};
    // The arrays count from 0 and the grid from 1, hence c + 1. The header takes row 1.
    for (LONG c = 0; c < 6; ++c) sheet.cells.Set(1, c + 1, TextVariant(header[c]).get());
    // Data starts below the header: r = 0 fills row 2 and r = 3 fills row 5. figures[0][0], 120,
    // lands in B2. The addresses main passes rely on this layout: A1:D5 is the header with the
    // months and units, A1:F5 adds the dates and revenue.
    for (LONG r = 0; r < 4; ++r) {
        sheet.cells.Set(r + 2, 1, TextVariant(months[r]).get());
        for (LONG c = 0; c < 3; ++c) sheet.cells.Set(r + 2, c + 2, NumberVariant(figures[r][c]).get());
        sheet.cells.Set(r + 2, 5, DateVariant(2026, closed[r][0], closed[r][1]).get());
        sheet.cells.Set(r + 2, 6, CurrencyVariant(revenue[r]).get());
    }
    return sheet;
}

// The workbook's second sheet: a few notes on the figures.
Sheet NotesSheet() {
    Sheet sheet{OLESTR("Notes"), {}};
    sheet.cells.Set(1, 1, TextVariant(OLESTR("Units by region; revenue in dollars")).get());
    sheet.cells.Set(2, 1, TextVariant(OLESTR("Books close on the last working day")).get());
    return sheet;
}

// The host prints a text Python gave it one line at a time, indented.
void PrintLines(OleStringView text) {
    // Text after the last line break is printed by the final call, so "a\nb" gives two lines, a
    // text ending in a break gives a last blank one, and an empty text gives one blank line.
    size_t start = 0;
    for (size_t end; (end = text.find(OLESTR('\n'), start)) != OleStringView::npos; start = end + 1)
        std::printf("  %s\n", Utf8(text.substr(start, end - start)).c_str());
    std::printf("  %s\n", Utf8(text.substr(start)).c_str());
}

}  // namespace

int main() {
    const std::string library = LibraryPath();

    std::printf("1. The host loads %s and looks up its exports.\n", library.c_str());
    const Quillmere py = Load(library);
    Omitted omitted;

    std::printf("\n2. It puts the demo's Python folder before the standard library on the module path, and the\n"
                "   interpreter's site packages (where numpy is installed) after it.\n");
    Value path;
    // The current path has to be read before PySetPath is called, because the new path is built
    // from it: the demo's folder, then these entries, joined by semicolons.
    Require(py.PyEval(Text(OLESTR("';'.join(__import__('sys').path + __import__('site').getsitepackages())")).get(), &omitted,
                      &omitted, Text(OLESTR("")).get(), path.put()),
            "PyEval");
    const OleString modulePath = Utf16(DEMO_PYTHON_DIR) + OLESTR(";") + path.Text();
    std::printf("  PySetPath(\"%s\")\n", Utf8(modulePath).c_str());
    Require(py.PySetPath(Text(modulePath).get()), "PySetPath");

    std::printf("\n3. It imports the macros' module.\n");
    Value module;
    VARIANT_BOOL reload = VARIANT_FALSE;
    Require(py.PyModule(Text(OLESTR("sales_report")).get(), &reload, Text(OLESTR("")).get(), module.put()), "PyModule");
    std::printf("  PyModule(\"sales_report\") -> %s\n", Describe(module.get()).c_str());

    std::printf("\n4. The sheet before the macro runs:\n");
    // Both sheets are added before a reference to one is taken or an object is made for it. A
    // later push_back could move the elements and leave `sales` and the objects' routes pointing
    // at freed memory.
    std::vector<Sheet> workbook;
    workbook.push_back(SalesSheet());
    workbook.push_back(NotesSheet());
    Sheet& sales = workbook.front();
    PrintSheet(sales);

    std::printf("\n5. It runs sales_report.column_statistics(sheet, progress, \"A1:D5\"):\n");
    InterfacePtr<automation::DispatchObject> sheetObject = ExposeSheet(sales);
    // Declared before the Values that refer to it, so those are destroyed first and can still call
    // Release on it.
    ProgressReporter progress;
    Value sheetArgument = DispatchVariant(sheetObject.get());
    Value progressArgument = UnknownVariant(&progress);
    Value address = TextVariant(OLESTR("A1:D5"));
    // The order here is the order of the macro's positional arguments: sheet, progress, address.
    SafeArrayOwner arguments = VariantArray({&sheetArgument.get(), &progressArgument.get(), &address.get()});
    Value argumentTuple, result;
    Require(py.PyTuple(arguments.address(), argumentTuple.put()), "PyTuple");
    std::printf("  PyTuple([sheet, progress, \"A1:D5\"]) -> %s\n", Describe(argumentTuple.get()).c_str());
    Require(py.PyCall(module.put_in(), Text(OLESTR("column_statistics")).get(), argumentTuple.put_in(), &omitted,
                      VARIANT_FALSE, result.put()),
            "PyCall");
    std::printf("  PyCall(...) -> %s\n", Describe(result.get()).c_str());

    std::printf("\n6. It converts the result into a host array with PyConvert:\n");
    Value array;
    Require(py.PyConvert(result.put_in(), array.put()), "PyConvert");
    std::printf("  %s\n", Describe(array.get()).c_str());

    // numpy is an installed package, not part of the interpreter: a Python
    // without it (the Windows build of these tests has none) skips this step.
    Value hasNumpy;
    // find_spec looks for the package without importing it, so the question can be asked of a
    // Python that lacks numpy without raising an error.
    Require(py.PyEval(Text(OLESTR("__import__('importlib.util').util.find_spec('numpy') is not None")).get(), &omitted,
                      &omitted, Text(OLESTR("")).get(), hasNumpy.put()),
            "PyEval");
    // The type is tested before boolVal is read, as the VARIANT's fields share storage. Comparing
    // with VARIANT_FALSE matters too: VARIANT_TRUE is -1, not 1.
    const bool numpy = hasNumpy.get().vt == VT_BOOL && hasNumpy.get().boolVal != VARIANT_FALSE;
    // Lives outside the branch because the final check looks at its dimensions.
    Value tableArray;
    if (!numpy) {
        std::printf("\n7. This Python has no numpy: the monthly table is left out.\n");
    } else {
        std::printf("\n7. It runs sales_report.monthly_table(sheet, progress, \"A1:F5\", \"H1\"), which reads the date and\n"
                    "   currency cells as datetime and Decimal and writes a numpy table into the sheet in one assignment:\n");
        Value tableAddress = TextVariant(OLESTR("A1:F5")), target = TextVariant(OLESTR("H1"));
        SafeArrayOwner tableArguments =
            VariantArray({&sheetArgument.get(), &progressArgument.get(), &tableAddress.get(), &target.get()});
        Value tableTuple, table;
        Require(py.PyTuple(tableArguments.address(), tableTuple.put()), "PyTuple");
        Require(py.PyCall(module.put_in(), Text(OLESTR("monthly_table")).get(), tableTuple.put_in(), &omitted, VARIANT_FALSE,
                          table.put()),
                "PyCall");
        std::printf("  PyCall(...) -> %s\n", Describe(table.get()).c_str());
        Require(py.PyConvert(table.put_in(), tableArray.put()), "PyConvert");
        std::printf("  PyConvert(table) -> %s\n", Describe(tableArray.get()).c_str());
    }

    std::printf("\n8. The sheet after the macros ran:\n");
    // Reads the same Grid the sheet object's routes write to, so changes made by the macros appear
    // without being copied back.
    PrintSheet(sales);

    std::printf("\n9. It hands the application to sales_report.workbook_summary(app), which iterates over its\n"
                "   sheets, reads a cell with keyword arguments and catches the error of a sheet that is not there:\n");
    // This makes a second dispatch object for `sales`, beside sheetObject. Both refer to the same
    // Sheet, so the summary sees what the earlier macros wrote.
    InterfacePtr<automation::DispatchObject> application = ExposeApplication(workbook);
    Value applicationArgument = DispatchVariant(application.get());
    SafeArrayOwner summaryArguments = VariantArray({&applicationArgument.get()});
    Value summaryTuple, summary;
    Require(py.PyTuple(summaryArguments.address(), summaryTuple.put()), "PyTuple");
    Require(py.PyCall(module.put_in(), Text(OLESTR("workbook_summary")).get(), summaryTuple.put_in(), &omitted,
                      VARIANT_FALSE, summary.put()),
            "PyCall");
    std::printf("  PyCall(...) ->\n");
    PrintLines(summary.Text());

    std::printf("\n10. A failing expression, as the macro's error handler sees it:\n");
    // The import comes first because the expression below uses the module by name.
    Require(py.PyExec(Text(OLESTR("import sales_report")).get(), &omitted, &omitted, Text(OLESTR("")).get()), "PyExec");
    Value failed;
    // Not wrapped in Require: this call is meant to fail, and its HRESULT is part of the final
    // check.
    const HRESULT hr = py.PyEval(Text(OLESTR("sales_report.growth(0, 120)")).get(), &omitted, &omitted, Text(OLESTR("")).get(),
                                 failed.put());
    std::printf("  PyEval(\"sales_report.growth(0, 120)\") -> HRESULT 0x%08X\n", static_cast<unsigned>(hr));
    std::printf("  Err.Description:\n%s\n", ErrorDescription().c_str());

    // The run counts as good when the last expression raised an exception, the summary is text and
    // the progress count fits: 7 reports with numpy, 5 without. The table must have two
    // dimensions, but !numpy is tested first so that an array that was never filled is not
    // examined.
    const bool ok = hr == DISP_E_EXCEPTION && summary.get().vt == VT_BSTR && progress.reports == (numpy ? 7 : 5) &&
                    (!numpy || SafeArrayGetDim(tableArray.get().parray) == 2);
    std::printf("%s\n", ok ? "The demo ran as expected." : "The demo did not run as expected.");
    return ok ? 0 : 1;
}
