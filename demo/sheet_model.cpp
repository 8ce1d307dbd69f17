/*
 * Serves the host's sheets to automation clients as a chain of objects: an application gives a
 * collection, the collection gives sheets, and a sheet gives ranges. Static Interface tables
 * describe the members, TypeInfoOf turns them into type info, and each Expose function joins that
 * type info to routes, which are lambdas chosen by dispatch id and kind of call. The routes refer
 * to the caller's sheets and hold no copy of the cells, so a write through one object is seen
 * through the others, and the sheets must outlive the objects and stay in place. Cell addresses
 * are checked before they reach Grid, which stores just the filled cells.
 */
#include "sheet_model.h"

#include <cwctype>
#include <memory>

namespace demo {

using automation::DispatchObject;
using automation::Interface;
using automation::InvokeCall;

namespace {

// The type library every demo object belongs to, so Python sees Demo.Sheet.
constexpr OLECHAR kLibrary[] = OLESTR("Demo");
// TypeInfoOf finds an interface by its id, so each of the four needs a different one.
constexpr GUID kApplicationIid = {0x6D656D6F, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kSheetIid = {0x6D656D6F, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr GUID kRangeIid = {0x6D656D6F, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr GUID kSheetsIid = {0x6D656D6F, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};

// Dispatch ids tie a table entry to its route and need to be distinct only within one interface:
// kName and kValue are both 1, on different objects. Changing one here changes both sides
// together.
enum : DISPID { kName = 1, kCells, kRange, kClear, kCalculate, kUsedRows, kUsedColumns };
enum : DISPID { kValue = 1, kAddress, kRows, kColumns };
enum : DISPID { kSheets = kName + 1 };  // the application's, after its Name
enum : DISPID { kCount = 1 };           // the collection's

// A property that can be read and written has two entries under one id. The number after the kind
// is the argument count, and a put counts the new value as well: Item takes 2 to read (row,
// column) and 3 to write. Item has DISPID_VALUE, which makes it the default member behind sheet[r,
// c].
const Interface& SheetInterface() {
    static const Interface sheet{kSheetIid,
                                 OLESTR("Sheet"),
                                 {
                                     {OLESTR("Name"), kName, INVOKE_PROPERTYGET},
                                     {OLESTR("Name"), kName, INVOKE_PROPERTYPUT, 1},
                                     {OLESTR("Cells"), kCells, INVOKE_PROPERTYGET, 2, 0, {OLESTR("Row"), OLESTR("Column")}},
                                     {OLESTR("Cells"), kCells, INVOKE_PROPERTYPUT, 3},
                                     {OLESTR("Item"), DISPID_VALUE, INVOKE_PROPERTYGET, 2},
                                     {OLESTR("Item"), DISPID_VALUE, INVOKE_PROPERTYPUT, 3},
                                     {OLESTR("Range"), kRange, INVOKE_PROPERTYGET, 1, 0, {OLESTR("Address")}},
                                     {OLESTR("UsedRows"), kUsedRows, INVOKE_PROPERTYGET},
                                     {OLESTR("UsedColumns"), kUsedColumns, INVOKE_PROPERTYGET},
                                     {OLESTR("Clear"), kClear, INVOKE_FUNC},
                                     {OLESTR("Calculate"), kCalculate, INVOKE_FUNC},
                                 }};
    return sheet;
}

// Value is the one member with a put entry; Address, Rows and Columns are fixed when the range is
// made.
const Interface& RangeInterface() {
    static const Interface range{kRangeIid,
                                 OLESTR("Range"),
                                 {
                                     {OLESTR("Value"), kValue, INVOKE_PROPERTYGET},
                                     {OLESTR("Value"), kValue, INVOKE_PROPERTYPUT, 1},
                                     {OLESTR("Address"), kAddress, INVOKE_PROPERTYGET},
                                     {OLESTR("Rows"), kRows, INVOKE_PROPERTYGET},
                                     {OLESTR("Columns"), kColumns, INVOKE_PROPERTYGET},
                                 }};
    return range;
}

const Interface& ApplicationInterface() {
    static const Interface application{kApplicationIid,
                                       OLESTR("Application"),
                                       {
                                           {OLESTR("Name"), kName, INVOKE_PROPERTYGET},
                                           {OLESTR("Sheets"), kSheets, INVOKE_PROPERTYGET},
                                       }};
    return application;
}

// The sheets of the workbook: Item(Index) by number or name as the default
// member, so sheets(1) and sheets("Sales") both work, with Count and an
// enumerator. _NewEnum is restricted, as clients reach it only by its id.
const Interface& SheetsInterface() {
    static const Interface sheets = [] {
        Interface type{kSheetsIid,
                       OLESTR("Sheets"),
                       {{OLESTR("Item"), DISPID_VALUE, INVOKE_PROPERTYGET, 1, 0, {OLESTR("Index")}}}};
        // kCount goes to CollectionRoutes in ExposeSheets as well, so the Count described here and
        // the route that answers it have the same id.
        for (automation::Member& member : automation::CollectionMembers(kCount)) {
            if (member.id == DISPID_NEWENUM) member.flags = FUNCFLAG_FRESTRICTED;
            type.members.push_back(std::move(member));
        }
        return type;
    }();
    return sheets;
}

// One library holds all the interfaces; each object gets its type info from it.
InterfacePtr<ITypeInfo> TypeInfoOf(const GUID& iid) {
    // Built on the first call and kept for later ones. A new interface has to be added to this
    // list, or the lookup below fails and ThrowIfFailed throws.
    static InterfacePtr<ITypeLib> library = automation::MakeTypeLib(
        kLibrary, {ApplicationInterface(), SheetsInterface(), SheetInterface(), RangeInterface()});
    InterfacePtr<ITypeInfo> info;
    ThrowIfFailed(library->GetTypeInfoOfGuid(iid, info.put()));
    return info;
}

// A whole number from an argument: VT_I4, VT_I2 or a whole VT_R8.
bool WholeNumber(const VARIANT* value, LONG& number) {
    // A null pointer stands for an argument that was not passed.
    if (!value) return false;
    switch (value->vt) {
        case VT_I4: number = value->lVal; return true;
        case VT_I2: number = value->iVal; return true;
        case VT_R8:
            // The cast drops the fraction and the comparison detects it: 3.0 gives 3 and is
            // accepted, 2.5 gives 2 and is refused. `number` has been changed even when the result
            // is false, so callers must test the result first.
            number = static_cast<LONG>(value->dblVal);
            return number == value->dblVal;
        default: return false;
    }
}

// The row and column from arguments `first` and `first` + 1.
HRESULT CellAddress(const InvokeCall& call, UINT first, LONG& row, LONG& column) {
    // A missing argument is reported as a type mismatch too, since WholeNumber gives false for
    // both. The position passed on tells the client which argument was wrong.
    if (!WholeNumber(call.Arg(first), row)) return call.BadArgument(first, DISP_E_TYPEMISMATCH);
    if (!WholeNumber(call.Arg(first + 1), column)) return call.BadArgument(first + 1, DISP_E_TYPEMISMATCH);
    // Keeps the grid's keys at 1 or above, which the printing loops and Extent rely on. No upper
    // limit is set, as the grid grows with what is written.
    if (row < 1 || column < 1) return call.Raise(OLESTR("Rows and columns count from 1."), DISP_E_BADINDEX);
    return S_OK;
}

// Answers both Cells and the default member. A cell that was never written reads as empty, without
// an error and without being added to the grid.
HRESULT ReadCell(const InvokeCall& call, Grid& grid) {
    LONG row = 0, column = 0;
    if (const HRESULT hr = CellAddress(call, 0, row, column); FAILED(hr)) return hr;
    return call.Return(grid.Get(row, column));
}

// Assigned through the default member (sheet[r, c] = v) the value comes as
// the named put argument after the indices; through Cells (sheet.Cells[r, c]
// = v) it comes first, before them.
HRESULT WriteCell(const InvokeCall& call, Grid& grid) {
    // PutValue tells the two forms apart. For sheet[2, 3] = v the indices are arguments 0 and 1;
    // for sheet.Cells[2, 3] = v argument 0 is v and the indices are 1 and 2, so the address is
    // read from position 1.
    const VARIANT* named = call.PutValue();
    LONG row = 0, column = 0;
    if (const HRESULT hr = CellAddress(call, named ? 0 : 1, row, column); FAILED(hr)) return hr;
    const VARIANT* value = named ? named : call.Arg(0);
    if (!value) return DISP_E_PARAMNOTFOUND;
    grid.Set(row, column, *value);
    return S_OK;
}

// A rectangle of cells: "A1:C4" or a single cell "B2".
struct Area {
    // Both corners belong to the area and count from 1, so the height is bottom - top + 1. B2
    // alone is 2, 2, 2, 2: one row and one column.
    LONG top, left, bottom, right;
};

// "A1:C4" gives top 1, left 1, bottom 4, right 3. Without a colon the one cell serves as both
// corners. Reversed corners such as "C4:A1" are refused, and so is "A1:", whose second part is
// empty. `area` may be partly filled when the result is false.
bool ParseArea(OleStringView address, Area& area) {
    const size_t colon = address.find(OLESTR(':'));
    const OleStringView first = address.substr(0, colon);
    const OleStringView last = colon == OleStringView::npos ? first : address.substr(colon + 1);
    return ParseCell(first, area.top, area.left) && ParseCell(last, area.bottom, area.right) &&
           area.top <= area.bottom && area.left <= area.right;
}

// The area's values as a 1-based two-dimensional array, rows first.
HRESULT ReturnArea(const InvokeCall& call, const Grid& grid, const Area& area) {
    // Sizes come first and lower bounds second: A1:D5 makes 5 rows and 4 columns, both counted
    // from 1.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(area.bottom - area.top + 1), 1},
                                {static_cast<ULONG>(area.right - area.left + 1), 1}};
    VARIANT value;
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!value.parray) return E_OUTOFMEMORY;
    for (LONG r = area.top; r <= area.bottom; ++r)
        for (LONG c = area.left; c <= area.right; ++c) {
            // Moves sheet positions to array positions: in B2:C3 the cell C3 is (3, 3) on the
            // sheet and (2, 2) in the array.
            LONG indices[2] = {r - area.top + 1, c - area.left + 1};
            // SafeArrayPutElement stores a copy, so the client's array does not change with the
            // grid afterwards. The cast is needed because the function takes a pointer to
            // non-const data.
            SafeArrayPutElement(value.parray, indices, const_cast<VARIANT*>(&grid.Get(r, c)));
        }
    const HRESULT hr = call.Return(value);
    // The local array is freed whether or not Return succeeded, and it has to be after that call,
    // which reads it.
    VariantClear(&value);
    return hr;
}

// Writes a two-dimensional array, or an array of row arrays as Python lists
// arrive, into the area from its top left cell.
HRESULT WriteArea(const InvokeCall& call, Grid& grid, const Area& area) {
    const VARIANT* value = call.PutValue();
    // A single value or an array of another element type, such as plain doubles, is turned away
    // with a message.
    if (!value || value->vt != (VT_ARRAY | VT_VARIANT)) return call.Raise(OLESTR("Assign an array of values."));
    SAFEARRAY* rows = value->parray;
    // These starting values describe an empty range, so the loop does nothing if the bounds cannot
    // be read.
    LONG rowLow = 0, rowHigh = -1;
    SafeArrayGetLBound(rows, 1, &rowLow);
    SafeArrayGetUBound(rows, 1, &rowHigh);
    for (LONG r = rowLow; r <= rowHigh; ++r) {
        // Dimension 1 holds the rows and dimension 2 the columns, matching the arrays that
        // ReturnArea makes.
        if (SafeArrayGetDim(rows) == 2) {
            LONG colLow = 0, colHigh = -1;
            SafeArrayGetLBound(rows, 2, &colLow);
            SafeArrayGetUBound(rows, 2, &colHigh);
            for (LONG c = colLow; c <= colHigh; ++c) {
                LONG indices[2] = {r, c};
                automation::Variant cell;
                SafeArrayGetElement(rows, indices, const_cast<VARIANT*>(&cell.get()));
                // Subtracting the lower bounds makes arrays counted from 0 and from 1 land alike.
                // For a target of H1 (top 1, left 8), element {1, 2} of an array counted from 0
                // goes to row 2, column 10. The array's own size decides how many cells are
                // written; the area's bottom and right are not used. An empty element removes the
                // cell it lands on.
                grid.Set(area.top + r - rowLow, area.left + c - colLow, cell.get());
            }
            continue;
        }
        automation::Variant row;
        SafeArrayGetElement(rows, &r, const_cast<VARIANT*>(&row.get()));
        // A row that is not an array is taken as a single value for the left column, so a flat
        // list of three values written at A1 fills A1, A2 and A3 downwards.
        if (row->vt != (VT_ARRAY | VT_VARIANT)) {
            grid.Set(area.top + r - rowLow, area.left, row.get());
            continue;
        }
        // The bounds are read anew for each row, so rows may differ in length. Cells to the right
        // of a short row keep what they had.
        LONG colLow = 0, colHigh = -1;
        SafeArrayGetLBound(row->parray, 1, &colLow);
        SafeArrayGetUBound(row->parray, 1, &colHigh);
        for (LONG c = colLow; c <= colHigh; ++c) {
            automation::Variant cell;
            SafeArrayGetElement(row->parray, &c, const_cast<VARIANT*>(&cell.get()));
            grid.Set(area.top + r - rowLow, area.left + c - colLow, cell.get());
        }
    }
    return S_OK;
}

// The area and address are captured by value because the caller's copies are locals that end with
// its call; the grid is captured by reference so that Value reads and writes the live cells.
// Address returns the text as the client wrote it, "a1:b2" included.
InterfacePtr<DispatchObject> ExposeRange(Grid& grid, const Area& area, OleString address) {
    return DispatchObject::Create(
        TypeInfoOf(kRangeIid),
        {
            {kValue, DISPATCH_PROPERTYGET, [&grid, area](const InvokeCall& call) { return ReturnArea(call, grid, area); }},
            {kValue, DISPATCH_PROPERTYPUT, [&grid, area](const InvokeCall& call) { return WriteArea(call, grid, area); }},
            {kAddress, DISPATCH_PROPERTYGET, [address](const InvokeCall& call) { return call.ReturnText(address); }},
            {kRows, DISPATCH_PROPERTYGET,
             [area](const InvokeCall& call) { return call.ReturnLong(area.bottom - area.top + 1); }},
            {kColumns, DISPATCH_PROPERTYGET,
             [area](const InvokeCall& call) { return call.ReturnLong(area.right - area.left + 1); }},
        });
}

}  // namespace

// The shared static VARIANT answers for each missing cell, so a lookup adds nothing to the map. A
// reference to a stored cell lasts until that cell is erased or the grid is cleared, and shows a
// new value if the cell is set again.
const VARIANT& Grid::Get(LONG row, LONG column) const {
    static const automation::Variant empty;
    const auto found = cells_.find({row, column});
    return found == cells_.end() ? empty.get() : found->second.get();
}

void Grid::Set(LONG row, LONG column, const VARIANT& value) {
    // Writing an empty value removes the entry. Count and Extent depend on this: an emptied cell
    // no longer counts as used.
    if (value.vt == VT_EMPTY)
        cells_.erase({row, column});
    else
        cells_.insert_or_assign({row, column}, automation::Variant(value));
}

// Computed from the stored cells at each call, so it shrinks when outer cells are removed. The row
// and column maxima are taken apart: values in A5 and C1 give (5, 3), though C5 holds nothing.
std::pair<LONG, LONG> Grid::Extent() const {
    std::pair<LONG, LONG> extent{0, 0};
    for (const auto& [address, value] : cells_) {
        extent.first = std::max(extent.first, address.first);
        extent.second = std::max(extent.second, address.second);
    }
    return extent;
}

// Letters are read as a base-26 number whose digits run from 1 to 26, in either case: in "AB12", A
// gives 1, then B gives 1 * 26 + 2 = 28, and the row is 12. `row` and `column` are overwritten
// even when the address is refused.
bool ParseCell(OleStringView address, LONG& row, LONG& column) {
    size_t at = 0;
    column = 0;
    while (at < address.size() && std::iswalpha(address[at])) column = column * 26 + (std::towupper(address[at++]) - OLESTR('A') + 1);
    row = 0;
    const size_t digits = at;
    while (at < address.size() && address[at] >= OLESTR('0') && address[at] <= OLESTR('9')) row = row * 10 + (address[at++] - OLESTR('0'));
    // The parts of the test refuse different mistakes: "3" has no column, "B0" has row 0, "B3x"
    // has text left over and "B" has no digits.
    return column > 0 && row > 0 && at == address.size() && at > digits;
}

InterfacePtr<DispatchObject> ExposeSheet(Sheet& sheet) {
    // The lambdas' [&grid] refers to sheet.cells itself and not to this local name, so it stays
    // valid after the function returns, for as long as the Sheet stays where it is.
    Grid& grid = sheet.cells;
    return DispatchObject::Create(
        TypeInfoOf(kSheetIid),
        {
            {kName, DISPATCH_PROPERTYGET, [&sheet](const InvokeCall& call) { return call.ReturnText(sheet.name); }},
            {kName, DISPATCH_PROPERTYPUT,
             [&sheet](const InvokeCall& call) {
                 const VARIANT* value = call.PutValue();
                 if (!value || value->vt != VT_BSTR) return call.BadArgument(0, DISP_E_TYPEMISMATCH);
                 // The length comes from the BSTR, so a null character inside the name does not
                 // cut it short. Lookups by name in the collection use the new name at once, as
                 // they compare with this field.
                 sheet.name.assign(value->bstrVal, SysStringLen(value->bstrVal));
                 return S_OK;
             }},
            {kCells, DISPATCH_PROPERTYGET, [&grid](const InvokeCall& call) { return ReadCell(call, grid); }},
            {kCells, DISPATCH_PROPERTYPUT, [&grid](const InvokeCall& call) { return WriteCell(call, grid); }},
            {DISPID_VALUE, DISPATCH_PROPERTYGET, [&grid](const InvokeCall& call) { return ReadCell(call, grid); }},
            {DISPID_VALUE, DISPATCH_PROPERTYPUT, [&grid](const InvokeCall& call) { return WriteCell(call, grid); }},
            {kRange, DISPATCH_PROPERTYGET,
             [&grid](const InvokeCall& call) {
                 const VARIANT* address = call.Arg(0);
                 Area area{};
                 if (!address || address->vt != VT_BSTR) return call.BadArgument(0, DISP_E_TYPEMISMATCH);
                 OleString text(address->bstrVal, SysStringLen(address->bstrVal));
                 if (!ParseArea(text, area)) return call.Raise(OLESTR("'") + text + OLESTR("' is not a range address."));
                 // Each read of Range makes a new object. Two ranges over the same cells share
                 // values through the grid.
                 return call.ReturnObject(ExposeRange(grid, area, text).get());
             }},
            {kUsedRows, DISPATCH_PROPERTYGET, [&grid](const InvokeCall& call) { return call.ReturnLong(grid.Extent().first); }},
            {kUsedColumns, DISPATCH_PROPERTYGET,
             [&grid](const InvokeCall& call) { return call.ReturnLong(grid.Extent().second); }},
            {kClear, DISPATCH_METHOD,
             [&grid](const InvokeCall&) {
                 // Removes the values but keeps the sheet's name. Ranges made earlier remain
                 // usable and read as empty.
                 grid.Clear();
                 return S_OK;
             }},
            {kCalculate, DISPATCH_METHOD,
             [&grid](const InvokeCall& call) { return call.ReturnLong(static_cast<LONG>(grid.Count())); }},
        });
}

// The sheets' objects are made once, so that every way to a sheet (its
// index, its name, the enumerator) gives the same object.
InterfacePtr<DispatchObject> ExposeSheets(std::vector<Sheet>& sheets) {
    // Shared between the collection's routes and the Item route below, so the list lasts as long
    // as either needs it after this function has returned.
    auto elements = std::make_shared<std::vector<automation::Variant>>();
    for (Sheet& sheet : sheets) {
        const InterfacePtr<DispatchObject> exposed = ExposeSheet(sheet);
        VARIANT object;
        object.vt = VT_DISPATCH;
        object.pdispVal = exposed.get();
        elements->emplace_back(object);  // its own reference
    }
    std::vector<DispatchObject::Route> routes = automation::CollectionRoutes(kCount, elements);
    // Registered as property and as method, because some clients send sheets(1) as a call and
    // others as a property read.
    routes.push_back({DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, [&sheets, elements](const InvokeCall& call) {
                          const VARIANT* index = call.Arg(0);
                          LONG number = 0;
                          // With two sheets, 1 and 2 (or 2.0) are accepted and map to elements 0
                          // and 1. 0 and 3 fall through to the error at the end.
                          if (WholeNumber(index, number) && number >= 1 && number <= static_cast<LONG>(elements->size()))
                              return call.Return((*elements)[number - 1].get());
                          // Names must match exactly, case included, and the first match wins if
                          // two sheets share a name. Position i has to mean the same sheet in both
                          // vectors, so the order of `sheets` must not change once the objects
                          // exist.
                          if (index && index->vt == VT_BSTR)
                              for (size_t i = 0; i < sheets.size(); ++i)
                                  if (sheets[i].name == OleStringView(index->bstrVal, SysStringLen(index->bstrVal)))
                                      return call.Return((*elements)[i].get());
                          return call.Raise(OLESTR("No such sheet."), DISP_E_BADINDEX);
                      }});
    return DispatchObject::Create(TypeInfoOf(kSheetsIid), std::move(routes));
}

InterfacePtr<DispatchObject> ExposeApplication(std::vector<Sheet>& sheets) {
    // Made once and held by the route's captured pointer, so each read of Sheets returns the same
    // collection and it lives as long as the application object.
    InterfacePtr<DispatchObject> collection = ExposeSheets(sheets);
    return DispatchObject::Create(
        TypeInfoOf(kApplicationIid),
        {
            {kName, DISPATCH_PROPERTYGET, [](const InvokeCall& call) { return call.ReturnText(OLESTR("Quillmere Demo")); }},
            {kSheets, DISPATCH_PROPERTYGET,
             [collection](const InvokeCall& call) { return call.ReturnObject(collection.get()); }},
        });
}

}  // namespace demo
