// Windows-1252's tables beyond the code page itself (made by
// scripts/codepage-tables.py): best fits and compositions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codepage {

// A character the code page lacks, and the byte of the nearest one it has.
// Sorted by character.
struct BestFit {
    char16_t character;
    std::uint8_t byte;
};
extern const BestFit kBestFit[];
extern const std::size_t kBestFitCount;

// A letter and a combining mark that are together one character of the code
// page. Sorted by letter, then mark.
struct Composition {
    char16_t base;
    char16_t mark;
    std::uint8_t byte;
};
extern const Composition kCompositions[];
extern const std::size_t kCompositionCount;

}  // namespace codepage
