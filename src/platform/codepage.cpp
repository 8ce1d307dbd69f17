// Code page conversion for UTF-8 and the ANSI code page, which is Windows-1252
// here. Each call converts the whole source into a string first and then
// delivers it, so that size queries and conversions cannot disagree. A failure
// sets the thread's last error, as the system's does.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "codepage_tables.h"
#include "platform/oleauto.h"

namespace {

constexpr UINT kWindows1252 = 1252;
constexpr OLECHAR kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves undefined
// stand for the C1 control of the same value, as the system maps them.
constexpr OLECHAR kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

bool IsAnsi(UINT codePage) { return codePage == CP_ACP || codePage == kWindows1252; }

bool IsCombiningMark(OLECHAR c) { return c >= 0x0300 && c <= 0x036F; }

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// An ill-formed part of the input, when the caller asked to be told.
struct InvalidInput {};

// The composition of `base` and `mark` in the code page, or 0.
unsigned char Compose(OLECHAR base, OLECHAR mark) {
    const auto* end = codepage::kCompositions + codepage::kCompositionCount;
    const auto* found = std::lower_bound(codepage::kCompositions, end, std::pair{base, mark},
                                         [](const codepage::Composition& c, const std::pair<OLECHAR, OLECHAR>& key) {
                                             return std::pair{c.base, c.mark} < key;
                                         });
    return found != end && found->base == base && found->mark == mark ? found->byte : 0;
}

std::basic_string<OLECHAR> DecodeAnsi(std::string_view bytes, DWORD flags) {
    std::basic_string<OLECHAR> text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (flags & MB_COMPOSITE) {
            const auto* composed = std::find_if(codepage::kCompositions,
                                                codepage::kCompositions + codepage::kCompositionCount,
                                                [b](const codepage::Composition& c) { return c.byte == b; });
            if (composed != codepage::kCompositions + codepage::kCompositionCount) {
                text += composed->base;
                text += composed->mark;
                continue;
            }
        }
        text += (b >= 0x80 && b <= 0x9F) ? kHighControls[b - 0x80] : OLECHAR{b};
    }
    return text;
}

void AppendCodePoint(std::basic_string<OLECHAR>& text, char32_t c) {
    if (c < 0x10000) {
        text += static_cast<OLECHAR>(c);
        return;
    }
    c -= 0x10000;
    text += static_cast<OLECHAR>(0xD800 + (c >> 10));
    text += static_cast<OLECHAR>(0xDC00 + (c & 0x3FF));
}

// Each maximal part of an ill-formed sequence becomes one U+FFFD, and the byte
// that broke it off starts afresh; with `strict`, it is a failure instead.
std::basic_string<OLECHAR> DecodeUtf8(std::string_view bytes, bool strict) {
    std::basic_string<OLECHAR> text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    auto replace = [&] {
        if (strict) throw InvalidInput{};
        text += kReplacement;
    };
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            text += OLECHAR{lead};
            continue;
        }
        // The first continuation byte's range also rules out overlong forms,
        // surrogates and values past U+10FFFF.
        int trailing;
        char32_t c;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            replace();
            continue;
        }
        for (; trailing > 0; --trailing) {
            if (i >= bytes.size()) break;
            const auto next = static_cast<unsigned char>(bytes[i]);
            if (next < low || next > high) break;
            c = (c << 6) | (next & 0x3F);
            ++i;
            low = 0x80;
            high = 0xBF;
        }
        if (trailing == 0) {
            AppendCodePoint(text, c);
        } else {
            replace();
        }
    }
    return text;
}

// A lone surrogate is written as U+FFFD; with `strict`, it is a failure.
std::string EncodeUtf8(std::basic_string_view<OLECHAR> text, bool strict) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A run of ASCII, what text mostly is, is written in one step.
        std::size_t end = i;
        while (end < text.size() && text[end] < 0x80) ++end;
        if (end > i) {
            const std::size_t at = bytes.size();
            bytes.resize(at + (end - i));
            for (std::size_t k = i; k < end; ++k) bytes[at + (k - i)] = static_cast<char>(text[k]);
            i = end - 1;
            continue;
        }
        char32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            if (strict) throw InvalidInput{};
            c = kReplacement;
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

// The byte of a character the code page has, or 0 (for NUL as well, which
// the caller writes as is).
unsigned char ExactByte(OLECHAR c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    const auto* found = std::find(std::begin(kHighControls), std::end(kHighControls), c);
    return found != std::end(kHighControls) ? static_cast<unsigned char>(0x80 + (found - std::begin(kHighControls)))
                                            : 0;
}

unsigned char BestFitByte(OLECHAR c) {
    const auto* end = codepage::kBestFit + codepage::kBestFitCount;
    const auto* found = std::lower_bound(codepage::kBestFit, end, c, [](const codepage::BestFit& fit, OLECHAR key) {
        return fit.character < key;
    });
    return found != end && found->character == c ? found->byte : 0;
}

// A character the code page lacks becomes its best fit unless
// WC_NO_BEST_FIT_CHARS, else `fallback`: each unit of a surrogate pair one.
// WC_COMPOSITECHECK first joins a letter and a combining mark into one
// character where the code page has it; where it has not, the pair is kept
// (WC_SEPCHARS), the mark dropped (WC_DISCARDNS) or the pair written as the
// fallback (WC_DEFAULTCHAR).
std::string EncodeAnsi(std::basic_string_view<OLECHAR> text, DWORD flags, char fallback, bool& usedFallback) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const OLECHAR c = text[i];
        bool dropMark = false;
        if ((flags & WC_COMPOSITECHECK) && i + 1 < text.size() && IsCombiningMark(text[i + 1])) {
            if (const unsigned char composed = Compose(c, text[i + 1])) {
                bytes += static_cast<char>(composed);
                ++i;
                continue;
            }
            if (flags & WC_DEFAULTCHAR) {
                bytes += fallback;
                usedFallback = true;
                ++i;
                continue;
            }
            dropMark = (flags & WC_DISCARDNS) != 0;
        }
        unsigned char byte = ExactByte(c);
        if (!byte && c != 0 && !(flags & WC_NO_BEST_FIT_CHARS)) byte = BestFitByte(c);
        if (byte || c == 0) {
            bytes += static_cast<char>(byte);
        } else {
            bytes += fallback;
            usedFallback = true;
        }
        if (dropMark) ++i;
    }
    return bytes;
}

// Target length 0 asks for the size; a target too small gets nothing.
template <class Char>
int Deliver(const std::basic_string<Char>& converted, Char* target, int targetLength) {
    if (converted.size() > static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    if (targetLength == 0) return needed;
    if (needed > targetLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), target);
    return needed;
}

// A length of -1 means NUL-terminated, and the NUL is then converted too.
template <class Char>
bool ValidArguments(const Char* source, int& sourceLength, const void* target, int targetLength) {
    const bool valid = source && sourceLength != 0 && sourceLength >= -1 && targetLength >= 0 &&
                       !(targetLength > 0 && !target) && static_cast<const void*>(source) != target;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (sourceLength == -1) sourceLength = static_cast<int>(std::char_traits<Char>::length(source) + 1);
    return true;
}

bool ValidFlags(DWORD flags, DWORD allowed) {
    if ((flags & ~allowed) == 0) return true;
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
}

int Failed(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

PLATFORM_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength,
                                            LPWSTR target, int targetLength) {
    if (!ValidArguments(source, sourceLength, target, targetLength)) return 0;
    const std::string_view bytes(source, static_cast<std::size_t>(sourceLength));
    try {
        if (codePage == CP_UTF8) {
            if (!ValidFlags(flags, MB_ERR_INVALID_CHARS)) return 0;
            return Deliver(DecodeUtf8(bytes, flags & MB_ERR_INVALID_CHARS), target, targetLength);
        }
        if (IsAnsi(codePage)) {
            // Every byte of Windows-1252 stands for a character, so no input is
            // invalid; the glyph flag changes nothing for it.
            constexpr DWORD allowed = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
            if (!ValidFlags(flags, allowed)) return 0;
            if ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE)) return Failed(ERROR_INVALID_FLAGS);
            return Deliver(DecodeAnsi(bytes, flags), target, targetLength);
        }
    } catch (const InvalidInput&) {
        return Failed(ERROR_NO_UNICODE_TRANSLATION);
    } catch (const std::bad_alloc&) {
        return Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    return Failed(ERROR_INVALID_PARAMETER);
}

PLATFORM_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength,
                                            LPSTR target, int targetLength, LPCSTR defaultChar,
                                            BOOL* usedDefaultChar) {
    if (!ValidArguments(source, sourceLength, target, targetLength)) return 0;
    const std::basic_string_view<OLECHAR> text(source, static_cast<std::size_t>(sourceLength));
    try {
        if (codePage == CP_UTF8) {
            // UTF-8 has every character, so it takes no default character.
            if (defaultChar || usedDefaultChar) return Failed(ERROR_INVALID_PARAMETER);
            if (!ValidFlags(flags, WC_ERR_INVALID_CHARS)) return 0;
            return Deliver(EncodeUtf8(text, flags & WC_ERR_INVALID_CHARS), target, targetLength);
        }
        if (IsAnsi(codePage)) {
            constexpr DWORD allowed =
                WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_DISCARDNS | WC_SEPCHARS | WC_NO_BEST_FIT_CHARS;
            if (!ValidFlags(flags, allowed)) return 0;
            bool used = false;
            const int result = Deliver(EncodeAnsi(text, flags, defaultChar ? defaultChar[0] : '?', used), target,
                                       targetLength);
            if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
            return result;
        }
    } catch (const InvalidInput&) {
        return Failed(ERROR_NO_UNICODE_TRANSLATION);
    } catch (const std::bad_alloc&) {
        return Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    return Failed(ERROR_INVALID_PARAMETER);
}
