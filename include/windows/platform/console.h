// The system's console; see platform/wintypes.h. The layer's own extras for
// terminals (SupplyConsole, GetConsoleWindowState) have no counterpart here.
#pragma once

#include <cstdio>

#include "platform/wintypes.h"
