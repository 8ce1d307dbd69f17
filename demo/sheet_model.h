// The demo host's own object model, exposed to automation clients with the
// automation kit: an application with a collection of sheets, each a grid of
// cells read and written through properties, ranges and a default member.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation.h"

namespace demo {

using automation::OleString;
using automation::OleStringView;

// The cells of one sheet: values by (row, column), 1-based, as VARIANTs.
class Grid {
public:
    const VARIANT& Get(LONG row, LONG column) const;
    void Set(LONG row, LONG column, const VARIANT& value);
    void Clear() { cells_.clear(); }
    size_t Count() const { return cells_.size(); }
    // The used rows and columns: (0, 0) for an empty sheet.
    std::pair<LONG, LONG> Extent() const;

private:
    std::map<std::pair<LONG, LONG>, automation::Variant> cells_;
};

// A sheet: a name and a grid. The host keeps it; automation clients see the
// dispatch object that Expose makes.
struct Sheet {
    OleString name;
    Grid cells;
};

// The automation objects of the model. Each holds what it serves by pointer:
// the model outlives them in the demo.
InterfacePtr<automation::DispatchObject> ExposeSheet(Sheet& sheet);
// The application, whose Sheets collection makes one object per sheet up
// front: `sheets` keeps its length (and its elements their place) from then on.
InterfacePtr<automation::DispatchObject> ExposeApplication(std::vector<Sheet>& sheets);

// "B3" to (3, 2); false for anything that is no cell address.
bool ParseCell(OleStringView address, LONG& row, LONG& column);

}  // namespace demo
