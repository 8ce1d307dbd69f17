// The system's message texts for the status codes and system error codes that
// this layer, the library and their hosts meet, and the local heap that
// FormatMessageW allocates them on.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/oleauto.h"

namespace {

// One row of a table. The view covers a string literal, so it stays valid for the life of the
// program, and its length leaves out the terminator, which FormatMessageW has to add itself.
struct Message {
    // A whole 32-bit HRESULT in the status table, a plain error number in the system table. Find
    // depends on this difference.
    DWORD code;
    std::basic_string_view<OLECHAR> text;
};

// English texts, each with the line break the system ends it in.
constexpr Message kStatusMessages[] = {
    {static_cast<DWORD>(E_NOTIMPL), OLESTR("Not implemented\r\n")},
    {static_cast<DWORD>(E_NOINTERFACE), OLESTR("No such interface supported\r\n")},
    {static_cast<DWORD>(E_POINTER), OLESTR("Invalid pointer\r\n")},
    {static_cast<DWORD>(E_ABORT), OLESTR("Operation aborted\r\n")},
    {static_cast<DWORD>(E_FAIL), OLESTR("Unspecified error\r\n")},
    {static_cast<DWORD>(E_UNEXPECTED), OLESTR("Catastrophic failure\r\n")},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION), OLESTR("Class does not support aggregation (or class object is remote)\r\n")},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), OLESTR("Class not registered\r\n")},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), OLESTR("CoInitialize has not been called.\r\n")},
    {0x80080005, OLESTR("Server execution failed\r\n")},
    {0x80010001, OLESTR("Call was rejected by callee.\r\n")},
    {0x80010105, OLESTR("The server threw an exception.\r\n")},
    {static_cast<DWORD>(RPC_E_DISCONNECTED), OLESTR("The object invoked has disconnected from its clients.\r\n")},
    {0x8001010A, OLESTR("The message filter indicated that the application is busy.\r\n")},
    {static_cast<DWORD>(RPC_E_WRONG_THREAD),
     OLESTR("The application called an interface that was marshalled for a different thread.\r\n")},
    {static_cast<DWORD>(DISP_E_UNKNOWNINTERFACE), OLESTR("Unknown interface.\r\n")},
    {static_cast<DWORD>(DISP_E_MEMBERNOTFOUND), OLESTR("Member not found.\r\n")},
    {static_cast<DWORD>(DISP_E_PARAMNOTFOUND), OLESTR("Parameter not found.\r\n")},
    {static_cast<DWORD>(DISP_E_TYPEMISMATCH), OLESTR("Type mismatch.\r\n")},
    {static_cast<DWORD>(DISP_E_UNKNOWNNAME), OLESTR("Unknown name.\r\n")},
    {static_cast<DWORD>(DISP_E_NONAMEDARGS), OLESTR("No named arguments.\r\n")},
    {static_cast<DWORD>(DISP_E_BADVARTYPE), OLESTR("Bad variable type.\r\n")},
    {static_cast<DWORD>(DISP_E_EXCEPTION), OLESTR("Exception occurred.\r\n")},
    {static_cast<DWORD>(DISP_E_OVERFLOW), OLESTR("Out of present range.\r\n")},
    {static_cast<DWORD>(DISP_E_BADINDEX), OLESTR("Invalid index.\r\n")},
    {static_cast<DWORD>(DISP_E_UNKNOWNLCID), OLESTR("Unknown language.\r\n")},
    {static_cast<DWORD>(DISP_E_ARRAYISLOCKED), OLESTR("Memory is locked.\r\n")},
    {static_cast<DWORD>(DISP_E_BADPARAMCOUNT), OLESTR("Invalid number of parameters.\r\n")},
    {static_cast<DWORD>(DISP_E_PARAMNOTOPTIONAL), OLESTR("Parameter not optional.\r\n")},
    {static_cast<DWORD>(DISP_E_BADCALLEE), OLESTR("Invalid callee.\r\n")},
    {static_cast<DWORD>(DISP_E_NOTACOLLECTION), OLESTR("Does not support a collection.\r\n")},
    {static_cast<DWORD>(DISP_E_DIVBYZERO), OLESTR("Division by zero.\r\n")},
    {static_cast<DWORD>(DISP_E_BUFFERTOOSMALL), OLESTR("Buffer too small\r\n")},
    {static_cast<DWORD>(TYPE_E_LIBNOTREGISTERED), OLESTR("Library not registered.\r\n")},
    {static_cast<DWORD>(TYPE_E_ELEMENTNOTFOUND), OLESTR("Element not found.\r\n")},
};

// System error codes; a FACILITY_WIN32 HRESULT (0x8007xxxx) has the text of
// its code.
constexpr Message kSystemMessages[] = {
    {ERROR_SUCCESS, OLESTR("The operation completed successfully.\r\n")},
    {1, OLESTR("Incorrect function.\r\n")},
    {ERROR_FILE_NOT_FOUND, OLESTR("The system cannot find the file specified.\r\n")},
    {ERROR_PATH_NOT_FOUND, OLESTR("The system cannot find the path specified.\r\n")},
    {4, OLESTR("The system cannot open the file.\r\n")},
    {ERROR_ACCESS_DENIED, OLESTR("Access is denied.\r\n")},
    {ERROR_INVALID_HANDLE, OLESTR("The handle is invalid.\r\n")},
    {ERROR_NOT_ENOUGH_MEMORY, OLESTR("Not enough memory resources are available to process this command.\r\n")},
    {ERROR_OUTOFMEMORY, OLESTR("Not enough memory resources are available to complete this operation.\r\n")},
    {15, OLESTR("The system cannot find the drive specified.\r\n")},
    {19, OLESTR("The media is write protected.\r\n")},
    {21, OLESTR("The device is not ready.\r\n")},
    {32, OLESTR("The process cannot access the file because it is being used by another process.\r\n")},
    {33, OLESTR("The process cannot access the file because another process has locked a portion of the file.\r\n")},
    {50, OLESTR("The request is not supported.\r\n")},
    {53, OLESTR("The network path was not found.\r\n")},
    {80, OLESTR("The file exists.\r\n")},
    {ERROR_INVALID_PARAMETER, OLESTR("The parameter is incorrect.\r\n")},
    {112, OLESTR("There is not enough space on the disk.\r\n")},
    {ERROR_INSUFFICIENT_BUFFER, OLESTR("The data area passed to a system call is too small.\r\n")},
    {123, OLESTR("The filename, directory name, or volume label syntax is incorrect.\r\n")},
    {126, OLESTR("The specified module could not be found.\r\n")},
    {127, OLESTR("The specified procedure could not be found.\r\n")},
    {161, OLESTR("The specified path is invalid.\r\n")},
    {183, OLESTR("Cannot create a file when that file already exists.\r\n")},
    {206, OLESTR("The filename or extension is too long.\r\n")},
    {234, OLESTR("More data is available.\r\n")},
    {259, OLESTR("No more data is available.\r\n")},
    {1168, OLESTR("Element not found.\r\n")},
    {1223, OLESTR("The operation was canceled by the user.\r\n")},
    {1460, OLESTR("This operation returned because the timeout period expired.\r\n")},
    {RPC_S_SERVER_UNAVAILABLE, OLESTR("The RPC server is unavailable.\r\n")},
    {1726, OLESTR("The remote procedure call failed.\r\n")},
};

constexpr WORD kLanguageEnglish = 0x09;
// The upper 16 bits of an HRESULT made from a system error code: the failure bit and facility 7.
// The lower 16 bits hold the code.
constexpr DWORD kFacilityWin32 = 0x80070000;

// The table is English, so a language other than neutral (the user's default)
// or English finds nothing.
bool HasLanguage(DWORD languageId) {
    // The low ten bits of a language id are the primary language, the bits above them the regional
    // variant. 0x0409 and 0x0809 both reduce to 0x09 and pass; 0x0407 reduces to 0x07 and is
    // refused.
    const DWORD primary = languageId & 0x3FF;
    return primary == LANG_NEUTRAL || primary == kLanguageEnglish;
}

// A linear search, so the rows need no order; if a code were listed twice, the first row would
// win. The result points into the static table and must not be freed; null means the code is not
// there.
template <std::size_t N>
const Message* FindIn(const Message (&table)[N], DWORD code) {
    const auto* found = std::find_if(std::begin(table), std::end(table), [code](const Message& m) {
        return m.code == code;
    });
    return found != std::end(table) ? found : nullptr;
}

// The full code is tried as a status first. 0x80070005 is not listed there, so its prefix is
// dropped and 5 is looked up, giving "Access is denied."; a bare 5 reaches the same row through
// the last line.
const Message* Find(DWORD messageId) {
    if (const Message* status = FindIn(kStatusMessages, messageId)) return status;
    if ((messageId & 0xFFFF0000) == kFacilityWin32) return FindIn(kSystemMessages, messageId & 0xFFFF);
    // The whole id is compared, so a status of another facility does not borrow the text of a
    // system error that shares its low 16 bits.
    return FindIn(kSystemMessages, messageId);
}

// Zero is how FormatMessageW reports failure, with the reason in the thread's last error.
// Returning both from one place keeps them together; a successful call leaves the last error as it
// was.
DWORD Failed(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

// LMEM_ZEROINIT is the only flag that has an effect. The handle is the plain address of the block,
// and null means there was no memory; the last error is not set here.
PLATFORM_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    // A block of 0 bytes is still a block to free.
    const SIZE_T size = bytes ? bytes : 1;
    return (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
}

// Takes blocks from LocalAlloc, including the texts FormatMessageW allocates; null is allowed and
// does nothing. The null returned is the API's sign of success.
PLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

// Only system texts are known; they hold no inserts, so the insert and
// argument flags change nothing.
PLATFORM_API DWORD WINAPI FormatMessageW(DWORD flags, const void* /*source*/, DWORD messageId, DWORD languageId,
                                         LPWSTR buffer, DWORD size, void* /*arguments*/) {
    const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    // Checked before anything else because both modes write through this pointer.
    if (!buffer) return Failed(ERROR_INVALID_PARAMETER);
    // In allocate mode the caller passes the address of its own pointer, disguised as a buffer.
    // This cast undoes that, and the result may be used only when allocate is set.
    LPWSTR* allocated = reinterpret_cast<LPWSTR*>(buffer);
    // Cleared before the checks below, so that a caller that frees its pointer after a failure
    // passes null to LocalFree and not a stale address.
    if (allocate) *allocated = nullptr;

    // A request that also names a string as the source is refused, even with the system flag set.
    // A module flag next to the system flag is ignored, and the system tables are searched.
    const bool fromSystem = (flags & FORMAT_MESSAGE_FROM_SYSTEM) && !(flags & FORMAT_MESSAGE_FROM_STRING);
    if (!fromSystem) return Failed(ERROR_INVALID_PARAMETER);
    // The code is looked up before the language is checked, so an unknown code in an unsupported
    // language reports the missing message.
    const Message* message = Find(messageId);
    if (!message) return Failed(ERROR_MR_MID_NOT_FOUND);
    if (!HasLanguage(languageId)) return Failed(ERROR_RESOURCE_LANG_NOT_FOUND);
    // Counted in units without the terminator, but with the closing line break: "Access is
    // denied." gives 17 + 2 = 19.
    const auto length = static_cast<DWORD>(message->text.size());

    LPWSTR target = buffer;
    if (allocate) {
        // `size` is then the least number of units to allocate.
        const SIZE_T units = std::max<SIZE_T>(length + 1, size);
        // For a length of 19, a size of 0 allocates 20 units and a size of 256 allocates 256.
        // LocalAlloc counts bytes, hence the factor. The block belongs to the caller, who releases
        // it with LocalFree.
        target = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, units * sizeof(WCHAR)));
        if (!target) return Failed(ERROR_NOT_ENOUGH_MEMORY);
        *allocated = target;
    } else if (size < length + 1) {
        // The text is not cut to fit: a length of 19 needs a size of at least 20, and with less
        // the caller's buffer is left untouched.
        return Failed(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(message->text.begin(), message->text.end(), target);
    // The copied view has no terminator; the room for this one is the + 1 in both size checks.
    target[length] = 0;
    // The count leaves out the terminator, so success is above zero and cannot be mistaken for the
    // 0 from Failed.
    return length;
}
