// Showing and hiding the console window.
#include "host/console_window.h"
#include "platform/console.h"
#include "quillmere/quillmere.h"

// No frame: nothing here can fail in a way the host would be told of.
QUILLMERE_API HRESULT WINAPI PyShowConsole(LONG* show) {
    if (*show != 0)
        quillmere::ShowConsoleWindow();
    else
        FreeConsole();
    return S_OK;
}
