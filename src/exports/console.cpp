// Showing and hiding the console window.
#include "exports/frame.h"
#include "host/console_window.h"
#include "platform/console.h"
#include "quillmere/quillmere.h"

// No frame: nothing here can fail in a way the host would be told of, but for
// a flag that is not there.
QUILLMERE_API HRESULT WINAPI PyShowConsole(LONG* show) {
    if (!show) return quillmere::ReportErrorToHost("Show flag is a null pointer.");
    quillmere::RunLocked([&] {
        if (*show != 0)
            quillmere::ShowConsoleWindow();
        else
            FreeConsole();
    });
    return S_OK;
}
