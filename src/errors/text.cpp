#include "errors/text.h"

#include <algorithm>
#include <limits>
#include <new>

#include "errors/exception.h"

namespace quillmere {

namespace {

// The system's conversions count in int: every UTF-16 unit needs at most three
// UTF-8 bytes, so a text up to this long converts in one call.
constexpr size_t kOneCallUnits = static_cast<size_t>(std::numeric_limits<int>::max()) / 3;
// Longer texts go in pieces of about this many units.
constexpr size_t kPieceUnits = size_t{1} << 26;

bool IsHighSurrogate(OLECHAR unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(OLECHAR unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The UTF-8 bytes the text converts to: a surrogate pair is one four-byte
// character, and a lone surrogate U+FFFD, three.
size_t Utf8Length(OleStringView text) {
    size_t bytes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const OLECHAR unit = text[i];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

[[noreturn]] void RefuseConversion() { throw Exception("Could not convert host text to UTF-8."); }

// A text too long for one call: sized first, then converted piece by piece,
// each piece ending between characters, never inside a surrogate pair, so that
// the pieces give exactly what the whole would.
[[gnu::noinline]] std::string LongToUtf8(OleStringView text) {
    std::string result(Utf8Length(text), '\0');
    size_t written = 0;
    for (size_t at = 0; at < text.size();) {
        size_t units = std::min(kPieceUnits, text.size() - at);
        if (at + units < text.size() && IsHighSurrogate(text[at + units - 1])) --units;
        const size_t room = std::min(result.size() - written, kPieceUnits * 3);
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data() + at, static_cast<int>(units),
                                              result.data() + written, static_cast<int>(room), nullptr, nullptr);
        if (bytes <= 0) RefuseConversion();
        written += static_cast<size_t>(bytes);
        at += units;
    }
    result.resize(written);
    return result;
}

}  // namespace

std::string ToUtf8(OleStringView text) {
    std::string result;
    if (text.empty()) return result;
    if (text.size() > kOneCallUnits) return LongToUtf8(text);
    const int units = static_cast<int>(text.size());
    result.resize(text.size() * 3);
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, result.data(),
                                            static_cast<int>(result.size()), nullptr, nullptr);
    if (written <= 0) RefuseConversion();
    result.resize(static_cast<size_t>(written));
    return result;
}

std::string ToUtf8(BSTR text) { return ToUtf8(OleStringView(text ? text : OLESTR(""), SysStringLen(text))); }

std::string ToUtf8Text(BSTR text, std::string_view what) {
    std::string result = ToUtf8(text);
    if (result.find('\0') != std::string::npos) throw Exception() << what << " contains a NUL character.";
    return result;
}

namespace {

// The longest text a BSTR holds, in units.
constexpr size_t kLongestBstr = 0xFFFFFFFFu / sizeof(OLECHAR);

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A text too long for one call, converted piece by piece into `result`, which
// has a unit for every byte. Each piece ends before a character's first byte,
// so that the pieces give exactly what the whole would. Gives the units
// written.
[[gnu::noinline]] size_t LongToBstr(std::string_view text, BSTR result) {
    size_t written = 0;
    for (size_t at = 0; at < text.size();) {
        size_t bytes = std::min(kPieceUnits, text.size() - at);
        // Back to a character's start, at most the three continuation bytes
        // a character has; a longer run of them is no character anyway.
        for (int back = 0; back < 3 && at + bytes < text.size() && IsContinuationByte(text[at + bytes]); ++back)
            --bytes;
        const int units = MultiByteToWideChar(CP_UTF8, 0, text.data() + at, static_cast<int>(bytes),
                                              result + written, static_cast<int>(bytes));
        if (units <= 0) throw Exception("Could not convert text to a host string.");
        written += static_cast<size_t>(units);
        at += bytes;
    }
    return written;
}

}  // namespace

BSTR ToBstr(std::string_view text) {
    // Every UTF-8 byte gives at most one UTF-16 unit; a text of more bytes
    // than a BSTR holds units is refused whole rather than cut.
    if (text.size() > kLongestBstr) throw Exception("String is too long for a host string.");
    BstrHolder result(SysAllocStringLen(nullptr, static_cast<UINT>(text.size())));
    if (!result.get()) throw std::bad_alloc();
    if (text.empty()) return result.release();
    size_t units = 0;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        units = LongToBstr(text, result.get());
    } else {
        const int converted = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                  result.get(), static_cast<int>(text.size()));
        if (converted <= 0) throw Exception("Could not convert text to a host string.");
        units = static_cast<size_t>(converted);
    }
    if (units == text.size()) return result.release();
    BSTR exact = SysAllocStringLen(result.get(), static_cast<UINT>(units));
    if (!exact) throw std::bad_alloc();
    return exact;
}

}  // namespace quillmere
