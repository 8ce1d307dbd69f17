/*
 * Converts between the host's UTF-16 and the library's UTF-8, with explicit lengths so that
 * embedded NULs survive. Each direction sizes its buffer for the worst case, converts once, then
 * cuts the result to the count written.
 */
#include "errors/text.h"

#include <new>

#include "errors/exception.h"

namespace quillmere {

std::string ToUtf8(OleStringView text) {
    std::string result;
    if (text.empty()) return result;
    const int units = static_cast<int>(text.size());
    // Every UTF-16 unit needs at most three UTF-8 bytes.
    result.resize(text.size() * 3);
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, result.data(),
                                            static_cast<int>(result.size()), nullptr, nullptr);
    // A failed conversion writes 0 and so yields an empty string, not an exception.
    result.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return result;
}

std::string ToUtf8(BSTR text) { return ToUtf8(OleStringView(text ? text : OLESTR(""), SysStringLen(text))); }

std::string ToUtf8Text(BSTR text, std::string_view what) {
    std::string result = ToUtf8(text);
    if (result.find('\0') != std::string::npos) throw Exception() << what << " contains a NUL character.";
    return result;
}

BSTR ToBstr(std::string_view text) {
    // Every UTF-8 byte gives at most one UTF-16 unit.
    BstrHolder result(SysAllocStringLen(nullptr, static_cast<UINT>(text.size())));
    if (!result.get()) throw std::bad_alloc();
    if (text.empty()) return result.release();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.get(),
                                          static_cast<int>(text.size()));
    // Multi-byte text comes out shorter: "é" is two bytes but one unit, and SysStringLen would
    // still report the allocated 2, hence the copy of exact length.
    if (static_cast<size_t>(units) == text.size()) return result.release();
    BSTR exact = SysAllocStringLen(result.get(), static_cast<UINT>(units > 0 ? units : 0));
    if (!exact) throw std::bad_alloc();
    return exact;
}

}  // namespace quillmere
