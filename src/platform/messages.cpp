// The system's message texts for the status codes this layer and its callers
// meet, and the local heap that FormatMessageW allocates them on.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/oleauto.h"

namespace {

struct Message {
    HRESULT code;
    std::u16string_view text;
};

// English texts, each with the line break the system ends it in.
constexpr Message kMessages[] = {
    {S_OK, u"The operation completed successfully.\r\n"},
    {E_NOTIMPL, u"Not implemented\r\n"},
    {E_NOINTERFACE, u"No such interface supported\r\n"},
    {E_POINTER, u"Invalid pointer\r\n"},
    {E_ABORT, u"Operation aborted\r\n"},
    {E_FAIL, u"Unspecified error\r\n"},
    {E_UNEXPECTED, u"Catastrophic failure\r\n"},
    {E_ACCESSDENIED, u"Access is denied.\r\n"},
    {E_HANDLE, u"The handle is invalid.\r\n"},
    {E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation.\r\n"},
    {E_INVALIDARG, u"The parameter is incorrect.\r\n"},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)\r\n"},
    {REGDB_E_CLASSNOTREG, u"Class not registered\r\n"},
    {DISP_E_UNKNOWNINTERFACE, u"Unknown interface.\r\n"},
    {DISP_E_MEMBERNOTFOUND, u"Member not found.\r\n"},
    {DISP_E_PARAMNOTFOUND, u"Parameter not found.\r\n"},
    {DISP_E_TYPEMISMATCH, u"Type mismatch.\r\n"},
    {DISP_E_UNKNOWNNAME, u"Unknown name.\r\n"},
    {DISP_E_NONAMEDARGS, u"No named arguments.\r\n"},
    {DISP_E_BADVARTYPE, u"Bad variable type.\r\n"},
    {DISP_E_EXCEPTION, u"Exception occurred.\r\n"},
    {DISP_E_OVERFLOW, u"Out of present range.\r\n"},
    {DISP_E_BADINDEX, u"Invalid index.\r\n"},
    {DISP_E_UNKNOWNLCID, u"Unknown language.\r\n"},
    {DISP_E_ARRAYISLOCKED, u"Memory is locked.\r\n"},
    {DISP_E_BADPARAMCOUNT, u"Invalid number of parameters.\r\n"},
    {DISP_E_PARAMNOTOPTIONAL, u"Parameter not optional.\r\n"},
    {DISP_E_BADCALLEE, u"Invalid callee.\r\n"},
    {DISP_E_NOTACOLLECTION, u"Does not support a collection.\r\n"},
    {DISP_E_DIVBYZERO, u"Division by zero.\r\n"},
    {DISP_E_BUFFERTOOSMALL, u"Buffer too small\r\n"},
    {TYPE_E_LIBNOTREGISTERED, u"Library not registered.\r\n"},
    {TYPE_E_ELEMENTNOTFOUND, u"Element not found.\r\n"},
};

constexpr WORD kLanguageEnglish = 0x09;

// The table is English, so a language other than neutral (the user's default)
// or English finds nothing.
bool HasLanguage(DWORD languageId) {
    const DWORD primary = languageId & 0x3FF;
    return primary == LANG_NEUTRAL || primary == kLanguageEnglish;
}

const Message* Find(DWORD messageId) {
    const auto* found = std::find_if(std::begin(kMessages), std::end(kMessages), [messageId](const Message& m) {
        return static_cast<DWORD>(m.code) == messageId;
    });
    return found != std::end(kMessages) ? found : nullptr;
}

}  // namespace

PLATFORM_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    // A block of 0 bytes is still a block to free.
    const SIZE_T size = bytes ? bytes : 1;
    return (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
}

PLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

// Only system texts are known; they hold no inserts, so the insert and
// argument flags change nothing.
PLATFORM_API DWORD WINAPI FormatMessageW(DWORD flags, const void* /*source*/, DWORD messageId, DWORD languageId,
                                         LPWSTR buffer, DWORD size, void* /*arguments*/) {
    const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    if (!buffer) return 0;
    LPWSTR* allocated = reinterpret_cast<LPWSTR*>(buffer);
    if (allocate) *allocated = nullptr;

    const bool fromSystem = (flags & FORMAT_MESSAGE_FROM_SYSTEM) && !(flags & FORMAT_MESSAGE_FROM_STRING);
    const Message* message = fromSystem && HasLanguage(languageId) ? Find(messageId) : nullptr;
    if (!message) return 0;
    const auto length = static_cast<DWORD>(message->text.size());

    LPWSTR target = buffer;
    if (allocate) {
        // `size` is then the least number of units to allocate.
        const SIZE_T units = std::max<SIZE_T>(length + 1, size);
        target = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, units * sizeof(WCHAR)));
        if (!target) return 0;
        *allocated = target;
    } else if (size < length + 1) {
        return 0;
    }
    std::copy(message->text.begin(), message->text.end(), target);
    target[length] = 0;
    return length;
}
