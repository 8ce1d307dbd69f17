#include "host/c_streams.h"

#include <io.h>
#include <windows.h>

namespace quillmere {

namespace {

constexpr char kNullDevice[] = "NUL";
constexpr DWORD kStandardHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// The C runtime answers no question about a stream's buffering: a stream
// goes back to the runtime's own choice, and stderr to none.
int DefaultBuffering(int which) { return which == 2 ? _IONBF : -1; }

}  // namespace

int StreamDescriptor(FILE* stream) noexcept { return stream ? _fileno(stream) : -1; }

bool IsTerminal(int descriptor) noexcept { return descriptor >= 0 && _isatty(descriptor) != 0; }

long BufferedInput(FILE*) noexcept { return -1; }

SavedStandardStreams::SavedStandardStreams() noexcept {
    for (int which = 0; which < 3; ++which) {
        FILE* stream = StandardCStream(which);
        std::fflush(stream);
        Saved& saved = saved_[which];
        // A program without a console has no descriptors 0 to 2, and the
        // runtime ends a program that names a descriptor it does not have.
        saved.copy = _fileno(stream) == which ? _dup(which) : -1;
        saved.mode = which == 0 ? "r" : "w";
        saved.buffering = DefaultBuffering(which);
    }
}

SavedStandardStreams::~SavedStandardStreams() {
    for (int which = 0; which < 3; ++which) {
        FILE* stream = StandardCStream(which);
        const Saved& saved = saved_[which];
        std::fflush(stream);
        const bool reopened = std::freopen(kNullDevice, saved.mode, stream) != nullptr;
        if (saved.copy >= 0) {
            _dup2(saved.copy, which);
            _close(saved.copy);
            // The runtime keeps the process's standard handles with its
            // descriptors 0 to 2 only in console programs.
            SetStdHandle(kStandardHandles[which], reinterpret_cast<HANDLE>(_get_osfhandle(which)));
        }
        // A stream that had no descriptor stays on the null device: its
        // output is dropped, as it was.
        if (reopened && saved.buffering >= 0) std::setvbuf(stream, nullptr, saved.buffering, 0);
    }
}

}  // namespace quillmere
