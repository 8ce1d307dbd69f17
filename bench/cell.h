// A host automation object with one property, Value, that reads as a double:
// what worksheet code reads most.
#pragma once

#include "platform/automation.h"

namespace bench {

inline constexpr DISPID kValue = 1;

inline InterfacePtr<automation::DispatchObject> MakeCell() {
    const automation::Interface cell{
        {0x5EEDCE11, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}}, OLESTR("Cell"), {{OLESTR("Value"), kValue, INVOKE_PROPERTYGET}}};
    return automation::DispatchObject::Create(
        automation::MakeTypeInfo(OLESTR("Bench"), cell),
        {{kValue, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnDouble(2.5); }}});
}

}  // namespace bench
