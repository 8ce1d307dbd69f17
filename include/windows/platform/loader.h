// The system's loader calls DllMain itself; see platform/wintypes.h.
#pragma once

#include "platform/wintypes.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
