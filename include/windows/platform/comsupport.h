// The system's COM error class, and the layer's owning interface pointer on
// top of it; see platform/wintypes.h.
#pragma once

#include <utility>

#include "platform/oleauto.h"

#include <comdef.h>

#include "platform/interface_ptr.h"
