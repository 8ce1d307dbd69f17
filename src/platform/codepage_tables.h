// Windows-1252's tables beyond the code page itself (made by
// scripts/codepage-tables.py): best fits and compositions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

namespace codepage {

// A character the code page lacks, and the byte of the nearest one it has.
// Sorted by character.
struct BestFit {
    OLECHAR character;
    std::uint8_t byte;
};
extern const BestFit kBestFit[];
extern const std::size_t kBestFitCount;

// A letter and a combining mark that are together one character of the code
// page. Sorted by letter, then mark.
struct Composition {
    OLECHAR base;
    OLECHAR mark;
    std::uint8_t byte;
};
extern const Composition kCompositions[];
extern const std::size_t kCompositionCount;

}  // namespace codepage
