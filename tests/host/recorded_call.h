// What a kit object received in one Invoke, as text that a test compares:
// "member flags [rgvarg[0], rgvarg[1], ...] named ids".
#pragma once

#include <string>

#include "automation.h"
#include "platform/automation.h"

namespace testing_support {

// One argument as the object received it.
inline std::string Describe(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY: return "Empty";
        case VT_I4: return std::to_string(value.lVal);
        case VT_R8: return std::to_string(value.dblVal);
        case VT_BSTR: return "'" + Utf8(OleStringView(value.bstrVal, SysStringLen(value.bstrVal))) + "'";
        case VT_UNKNOWN: case VT_DISPATCH: return "Object";
        case VT_ARRAY | VT_VARIANT: return "Array";
        default: return "vt " + std::to_string(value.vt);
    }
}

inline std::string Describe(const automation::RecordedCall& call) {
    std::string text = std::to_string(call.member) + " " + std::to_string(call.flags) + " [";
    for (size_t i = 0; i < call.args.size(); ++i) text += (i ? ", " : "") + Describe(call.args[i].get());
    text += "]";
    for (DISPID id : call.namedIds) text += " " + std::to_string(id);
    return text;
}

}  // namespace testing_support
