// The process's console. On this platform a console is a terminal: the
// controlling terminal the process was started on, a pseudo-terminal shown in
// a terminal emulator window, or a terminal a host hands over with
// SupplyConsole. At most one is attached at a time.
#pragma once

#include <cstdio>

#include "platform/wintypes.h"

using errno_t = int;

// Window commands and menu item states.
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BYPOSITION = 0x0400;

// Fails while a console is attached, the controlling terminal included. With
// none, attaches the supplied terminal if there is one, else the controlling
// terminal if the process gave it up with FreeConsole, else opens a
// pseudo-terminal in an xterm window on $DISPLAY. Fails when none of these is
// possible.
PLATFORM_API BOOL WINAPI AllocConsole();
// Detaches the console. Streams that freopen_s put on it are moved to the null
// device first, so that later writes are dropped and reads see end of input.
// A console window is closed; a supplied terminal is left to its owner.
PLATFORM_API BOOL WINAPI FreeConsole();
// Null while no console is attached. Every console gets a handle of its own,
// so a handle kept past FreeConsole stands for nothing.
PLATFORM_API HWND WINAPI GetConsoleWindow();

// The code pages of the console's output and input. A terminal's encoding
// is the terminal's own, and terminals here speak UTF-8: both are CP_UTF8
// while a console is attached, and 0 (last error ERROR_INVALID_HANDLE) while
// none is. Setting CP_UTF8 succeeds; any other code page is refused with
// ERROR_INVALID_PARAMETER, as is any setting without a console
// (ERROR_INVALID_HANDLE).
PLATFORM_API UINT WINAPI GetConsoleOutputCP();
PLATFORM_API UINT WINAPI GetConsoleCP();
PLATFORM_API BOOL WINAPI SetConsoleOutputCP(UINT codePage);
PLATFORM_API BOOL WINAPI SetConsoleCP(UINT codePage);

// The console window's menu holds the Close command only, by command: items
// asked for by position, or any other item, do not exist.
PLATFORM_API HMENU WINAPI GetSystemMenu(HWND window, BOOL revert);
// Returns the previous state of the item (MF_ENABLED, or MF_GRAYED and/or
// MF_DISABLED), -1 if the menu has no such item.
PLATFORM_API BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT flags);
PLATFORM_API BOOL WINAPI BringWindowToTop(HWND window);

// "conout$" and "conin$" (in any case) reopen `oldStream` on the console, on
// the same file descriptor, so that the standard streams keep fd 0, 1 and 2.
// Without a console the stream is reopened on the null device instead and the
// call fails with ENXIO; *stream is then null, but the stream stays usable.
// Any other name is an ordinary freopen.
PLATFORM_API errno_t freopen_s(FILE** stream, const char* fileName, const char* mode, FILE* oldStream);

// Hands the platform the terminal to use as the console from the next
// AllocConsole on, in place of the controlling terminal or a new window:
// a pseudo-terminal slave whose master the host or a test reads and writes,
// say. A null path returns to the automatic choice. Fails, changing nothing,
// if the path does not open as a terminal. A console already attached stays
// attached until FreeConsole.
PLATFORM_API BOOL WINAPI SupplyConsole(const char* terminalPath);

// What has been done to a console window, for hosts and tests to check.
struct CONSOLE_WINDOW_STATE {
    UINT closeState;    // state of the Close item, as EnableMenuItem returns it
    UINT broughtToTop;  // BringWindowToTop calls since the console was attached
};

// Fails for a null handle and for any handle but the current console's.
PLATFORM_API BOOL WINAPI GetConsoleWindowState(HWND window, CONSOLE_WINDOW_STATE* state);
