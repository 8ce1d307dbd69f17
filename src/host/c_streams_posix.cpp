#include "host/c_streams.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace quillmere {

namespace {

constexpr char kNullDevice[] = "/dev/null";

const char* ModeOf(FILE* stream) {
    if (__freadable(stream) && __fwritable(stream)) return "r+";
    return __freadable(stream) ? "r" : "w";
}

// The C library decides a stream's buffering at its first use; until then it
// has no buffer, and reopening it forgets that stderr starts unbuffered.
int BufferingOf(FILE* stream, int which) {
    if (__flbf(stream)) return _IOLBF;
    const size_t size = __fbufsize(stream);
    if (size == 0) return which == 2 ? _IONBF : -1;
    // An unbuffered stream keeps a buffer of one byte.
    return size == 1 ? _IONBF : _IOFBF;
}

}  // namespace

int StreamDescriptor(FILE* stream) noexcept { return stream ? fileno(stream) : -1; }

bool IsTerminal(int descriptor) noexcept { return descriptor >= 0 && isatty(descriptor) == 1; }

long BufferedInput(FILE* stream) noexcept {
    return __freading(stream) ? static_cast<long>(stream->_IO_read_end - stream->_IO_read_ptr) : 0;
}

SavedStandardStreams::SavedStandardStreams() noexcept {
    for (int which = 0; which < 3; ++which) {
        FILE* stream = StandardCStream(which);
        std::fflush(stream);
        Saved& saved = saved_[which];
        saved.copy = fcntl(which, F_DUPFD_CLOEXEC, 3);
        saved.mode = ModeOf(stream);
        saved.buffering = BufferingOf(stream, which);
    }
}

SavedStandardStreams::~SavedStandardStreams() {
    for (int which = 0; which < 3; ++which) {
        FILE* stream = StandardCStream(which);
        const Saved& saved = saved_[which];
        std::fflush(stream);
        // Reopening gives the stream the state of a stream never used, under
        // the same descriptor number; the saved file then goes back under it.
        const bool reopened = std::freopen(kNullDevice, saved.mode, stream) != nullptr;
        if (saved.copy >= 0) {
            dup2(saved.copy, which);
            close(saved.copy);
        } else {
            close(which);
        }
        if (reopened && saved.buffering >= 0) std::setvbuf(stream, nullptr, saved.buffering, 0);
    }
}

}  // namespace quillmere
