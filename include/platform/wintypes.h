// Basic types, calling conventions and status codes of the OLE Automation
// layer. Names and values are those of the published platform API, so that code
// written against this layer reads like code written against the system.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__)
// On 32-bit x86 the callee pops its own arguments, so caller and callee must both carry this
// attribute or the stack goes out of balance. Other targets have a single convention here and the
// macro is empty.
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif
#define STDMETHODCALLTYPE WINAPI
#define STDAPICALLTYPE WINAPI

// C linkage keeps the exported name unmangled, and default visibility keeps it exported even when
// the library is built with hidden visibility.
#define PLATFORM_API extern "C" __attribute__((visibility("default")))
// C++ parts of the layer are exported one by one, as its C functions are.
#define AUTOMATION_API __attribute__((visibility("default")))

using BYTE = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT = int;
using UINT = unsigned int;
using BOOL = int;
using FLOAT = float;
using DOUBLE = double;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using PVOID = void*;
using LPVOID = void*;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = DWORD;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
// A literal of OLECHAR text, as the system spells it.
#define OLESTR(text) u##text
using HINSTANCE = void*;
using HMODULE = void*;
using HWND = void*;
using HMENU = void*;
using HLOCAL = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Tests the sign rather than equality with S_OK, so S_FALSE (1) counts as success too.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Status codes. Written as unsigned literals and narrowed, as the system does.
constexpr HRESULT MakeStatus(std::uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The top bit marks failure: narrowed to 32 signed bits, 0x80004001 becomes -2147467263, which is
// what FAILED looks for.
constexpr HRESULT E_NOTIMPL = MakeStatus(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeStatus(0x80004002);
constexpr HRESULT E_POINTER = MakeStatus(0x80004003);
constexpr HRESULT E_ABORT = MakeStatus(0x80004004);
constexpr HRESULT E_FAIL = MakeStatus(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeStatus(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeStatus(0x80070005);
constexpr HRESULT E_HANDLE = MakeStatus(0x80070006);
// Carries system error 14 (0x0E), ERROR_OUTOFMEMORY. ERROR_NOT_ENOUGH_MEMORY is 8 and converts to
// 0x80070008 instead, so a test against this constant does not catch it.
constexpr HRESULT E_OUTOFMEMORY = MakeStatus(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeStatus(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeStatus(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeStatus(0x80040154);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeStatus(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeStatus(0x80020003);
// Doubles as a value: a VARIANT of type VT_ERROR holding this code stands for an omitted optional
// argument.
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeStatus(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeStatus(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeStatus(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeStatus(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MakeStatus(0x80020008);
// Says only that the callee raised an error; the description travels separately, for instance in
// the thread's error object.
constexpr HRESULT DISP_E_EXCEPTION = MakeStatus(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeStatus(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeStatus(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = MakeStatus(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeStatus(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeStatus(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeStatus(0x8002000F);
constexpr HRESULT DISP_E_BADCALLEE = MakeStatus(0x80020010);
constexpr HRESULT DISP_E_NOTACOLLECTION = MakeStatus(0x80020011);
constexpr HRESULT DISP_E_DIVBYZERO = MakeStatus(0x80020012);
constexpr HRESULT DISP_E_BUFFERTOOSMALL = MakeStatus(0x80020013);

constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeStatus(0x8002801D);
constexpr HRESULT TYPE_E_WRONGTYPEKIND = MakeStatus(0x8002802A);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeStatus(0x8002802B);
constexpr HRESULT TYPE_E_BADMODULEKIND = MakeStatus(0x800288BD);

// System error codes, as GetLastError gives them and as FACILITY_WIN32
// HRESULTs carry them.
constexpr DWORD ERROR_SUCCESS = 0;
// These codes are small positive numbers, so FAILED(2) is false. They must go through
// HRESULT_FROM_WIN32 before being returned or tested as an HRESULT.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 15100;

// Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
// unchanged, so converting twice does no harm. Anything else keeps its low 16 bits under facility
// 7: 87 (0x57) becomes 0x80070057, which is E_INVALIDARG. Higher bits are dropped, so 0x12345
// gives 0x80072345.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : MakeStatus((code & 0xFFFF) | 0x80070000u);
}

constexpr HRESULT RPC_E_DISCONNECTED = MakeStatus(0x80010108);
constexpr HRESULT RPC_E_WRONG_THREAD = MakeStatus(0x8001010E);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeStatus(0x800401F0);

// Status of the RPC string helpers.
using RPC_STATUS = long;
// An RPC_STATUS is not an HRESULT: its failures are positive, and FAILED would take 14 for
// success. Compare with RPC_S_OK instead, as ReadInterface does.
constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
using RPC_CSTR = unsigned char*;

// Loader notifications.
constexpr DWORD DLL_PROCESS_DETACH = 0;
// By the platform's contract, DllMain's return value matters for this notification alone: FALSE
// makes the load fail.
constexpr DWORD DLL_PROCESS_ATTACH = 1;
// Threads already running when the library is loaded do not produce this one, so per-thread state
// cannot rely on it.
constexpr DWORD DLL_THREAD_ATTACH = 2;
// Can arrive on a thread that never had an attach notification, so cleanup has to accept missing
// per-thread state.
constexpr DWORD DLL_THREAD_DETACH = 3;
