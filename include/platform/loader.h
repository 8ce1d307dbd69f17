// The loader's entry point. A library that defines DllMain and links the
// platform's loader object gets DLL_PROCESS_ATTACH when it is loaded and
// DLL_PROCESS_DETACH when it is unloaded; there are no thread notifications.
#pragma once

#include "platform/wintypes.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
