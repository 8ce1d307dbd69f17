// The system's GUIDs and IUnknown; see platform/wintypes.h.
#pragma once

#include "platform/wintypes.h"

#include <unknwn.h>
