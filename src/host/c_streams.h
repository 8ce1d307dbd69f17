// The process's C standard streams and their descriptors, where the C runtimes
// of the platforms differ. One source file per platform implements this header.
#pragma once

#include <cstdio>

namespace quillmere {

// stdin, stdout and stderr (0, 1, 2) as they are at this moment: a host or
// the console may have rebound them.
inline FILE* StandardCStream(int which) noexcept {
    switch (which) {
    case 0:
        return stdin;
    case 1:
        return stdout;
    default:
        return stderr;
    }
}

// The stream's descriptor, negative when it has none (a Windows program
// without a console has no standard descriptors).
int StreamDescriptor(FILE* stream) noexcept;
bool IsTerminal(int descriptor) noexcept;
// How many bytes of input the stream has read ahead and holds; negative where
// the runtime does not tell.
long BufferedInput(FILE* stream) noexcept;

// Descriptors 0 to 2 and the C streams over them as they were when this was
// made, put back exactly when it goes: the same open files under the same
// numbers, and each stream's mode and buffering. Output still buffered is
// flushed first on both sides.
class SavedStandardStreams {
public:
    SavedStandardStreams() noexcept;
    ~SavedStandardStreams();
    SavedStandardStreams(const SavedStandardStreams&) = delete;
    SavedStandardStreams& operator=(const SavedStandardStreams&) = delete;

private:
    struct Saved {
        int copy = -1;             // a duplicate of the descriptor; -1 if it was not open
        const char* mode = "r";    // what the stream may do, for reopening it
        int buffering = -1;        // _IONBF, _IOLBF, _IOFBF, or -1 for the runtime's choice
    };
    Saved saved_[3];
};

}  // namespace quillmere
