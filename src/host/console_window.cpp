#include "host/console_window.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/oleauto.h"

namespace quillmere {

void ShowConsoleWindow() noexcept {
    // AllocConsole fails when the process already has a console: that one is
    // used, and its code pages stay the host's. A console of our own speaks
    // UTF-8, as Python's streams on it do, so that text other than ASCII
    // shows as written rather than in the system's OEM code page.
    if (AllocConsole()) {
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleCP(CP_UTF8);
    }
    HWND window = GetConsoleWindow();
    EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
    BringWindowToTop(window);
}

ConsoleWindow::ConsoleWindow() noexcept {
    ShowConsoleWindow();
    shown_ = GetConsoleWindow() != nullptr;
    FILE* reopened = nullptr;
    freopen_s(&reopened, "conout$", "a", stdout);
    freopen_s(&reopened, "conout$", "a", stderr);
    freopen_s(&reopened, "conin$", "r", stdin);
    // Every write reaches the console at once, and every read takes from it.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

// The saved streams go back after this, once the console has let go of them.
ConsoleWindow::~ConsoleWindow() { FreeConsole(); }

}  // namespace quillmere
