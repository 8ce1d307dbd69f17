#include "wine.h"

#include "platform/wintypes.h"

// Wine's ntdll exports its version; no Windows' does.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
