// The console window: where the library's C standard streams, and with them
// Python's output and input, go when macro code wants to see them.
#pragma once

namespace quillmere {

// Gives the process a console (or keeps the one it has), disables the
// window's Close command, brings it to the front, and rebinds the C standard
// streams to it, unbuffered. Every platform result is ignored.
void OpenConsoleWindow() noexcept;

// Steps one to four of OpenConsoleWindow: the streams keep their binding.
void ShowConsoleWindow() noexcept;

}  // namespace quillmere
