// The console window: where the library's C standard streams, and with them
// Python's output and input, go when macro code wants to see them.
#pragma once

#include "host/c_streams.h"

namespace quillmere {

// Gives the process a console (or keeps the one it has), disables the
// window's Close command and brings it to the front. Every platform result is
// ignored.
void ShowConsoleWindow() noexcept;

// The console for one call: shown as ShowConsoleWindow does, with the C
// standard streams rebound to it, unbuffered. When it goes, the console is
// freed and descriptors 0 to 2 and the C streams are what they were before.
class ConsoleWindow {
public:
    ConsoleWindow() noexcept;
    ~ConsoleWindow();
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    // False where no console can be shown (no terminal, no display): the
    // streams then drop output and meet the end of input at once.
    bool Shown() const noexcept { return shown_; }

private:
    SavedStandardStreams saved_;
    bool shown_ = false;
};

}  // namespace quillmere
