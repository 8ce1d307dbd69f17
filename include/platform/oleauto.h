// The operations of the OLE Automation layer: strings, variants, safe arrays,
// the thread's error object, identifiers, code pages and system message texts.
#pragma once

#include "platform/oaidl.h"

// BSTR: a length-prefixed, NUL-terminated UTF-16 string. A null BSTR counts as
// the empty string everywhere.
PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* text);
PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
PLATFORM_API BSTR WINAPI SysAllocStringByteLen(const char* bytes, UINT length);
PLATFORM_API void WINAPI SysFreeString(BSTR text);
// Replace *text with a new string and free the old one; the source may lie
// inside the old string. FALSE, keeping the old string, when out of memory.
// With a null source, SysReAllocStringLen keeps the old text that fits.
PLATFORM_API INT WINAPI SysReAllocString(BSTR* text, const OLECHAR* source);
PLATFORM_API INT WINAPI SysReAllocStringLen(BSTR* text, const OLECHAR* source, UINT length);
PLATFORM_API UINT WINAPI SysStringLen(BSTR text);
PLATFORM_API UINT WINAPI SysStringByteLen(BSTR text);

// VARIANT.
PLATFORM_API void WINAPI VariantInit(VARIANTARG* variant);
PLATFORM_API HRESULT WINAPI VariantClear(VARIANTARG* variant);
PLATFORM_API HRESULT WINAPI VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
// VariantCopy, but a by-reference source gives a copy of the value it refers
// to (through one VARIANT reference at most).
PLATFORM_API HRESULT WINAPI VariantCopyInd(VARIANT* destination, const VARIANTARG* source);

// SAFEARRAY. Bounds are passed left-most dimension first, as hosts write them;
// the header stores them right-most first. An array whose descriptor or data
// the host placed itself (FADF_AUTO, FADF_STATIC, FADF_EMBEDDED) has its
// elements cleared on destruction, and none of that memory is freed.
PLATFORM_API SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
// Descriptor and data in one block, marked FADF_CREATEVECTOR.
PLATFORM_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
PLATFORM_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array);
PLATFORM_API HRESULT WINAPI SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
// The steps of SafeArrayCreate and SafeArrayDestroy one by one. A descriptor
// made by AllocDescriptorEx knows its element type (a VARTYPE, or an IID for
// interfaces) and size; bounds are the caller's to fill before AllocData.
PLATFORM_API HRESULT WINAPI SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array);
PLATFORM_API HRESULT WINAPI SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array);
PLATFORM_API HRESULT WINAPI SafeArrayAllocData(SAFEARRAY* array);
PLATFORM_API HRESULT WINAPI SafeArrayDestroyData(SAFEARRAY* array);
PLATFORM_API HRESULT WINAPI SafeArrayDestroyDescriptor(SAFEARRAY* array);
// Changes the right-most dimension (rgsabound[0]); elements past the new end
// are cleared, new ones zeroed. DISP_E_ARRAYISLOCKED while locked, for
// FADF_FIXEDSIZE, and for data the host placed.
PLATFORM_API HRESULT WINAPI SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* rightMost);
// Copies the elements of `source` into `target`, of the same shape and type,
// clearing what the target held.
PLATFORM_API HRESULT WINAPI SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target);
// At most 65535 locks; one more gives E_UNEXPECTED.
PLATFORM_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* array);
PLATFORM_API HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* array);
PLATFORM_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* array, void** data);
PLATFORM_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* array);
PLATFORM_API HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
PLATFORM_API HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
// The address of an element, without a lock.
PLATFORM_API HRESULT WINAPI SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
PLATFORM_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* array);
PLATFORM_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* array);
PLATFORM_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
PLATFORM_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
PLATFORM_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// The interface of an array with FADF_HAVEIID; E_INVALIDARG for any other.
PLATFORM_API HRESULT WINAPI SafeArrayGetIID(SAFEARRAY* array, GUID* iid);
PLATFORM_API HRESULT WINAPI SafeArraySetIID(SAFEARRAY* array, REFGUID iid);

// The calling thread's error object. GetErrorInfo hands the record over to the
// caller and clears it; S_FALSE and null when there is none.
PLATFORM_API HRESULT WINAPI CreateErrorInfo(ICreateErrorInfo** record);
PLATFORM_API HRESULT WINAPI SetErrorInfo(ULONG reserved, IErrorInfo* record);
PLATFORM_API HRESULT WINAPI GetErrorInfo(ULONG reserved, IErrorInfo** record);

// Identifiers: lower-case text without braces, 36 characters.
PLATFORM_API RPC_STATUS WINAPI UuidToStringA(const UUID* uuid, RPC_CSTR* text);
PLATFORM_API RPC_STATUS WINAPI RpcStringFreeA(RPC_CSTR* text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; gives the units
// written, the NUL included, or 0 when `size` is less than 39.
PLATFORM_API int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int size);

// The calling thread's last error, which failing code-page and message
// functions set.
PLATFORM_API DWORD WINAPI GetLastError();
PLATFORM_API void WINAPI SetLastError(DWORD error);

// Code pages. CP_ACP, the ANSI code page, is Windows-1252 on this platform; its
// conversion to it writes a character it lacks as the nearest one it has
// (U+0100 as A) unless WC_NO_BEST_FIT_CHARS.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x01;
constexpr DWORD MB_COMPOSITE = 0x02;
constexpr DWORD MB_USEGLYPHCHARS = 0x04;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

PLATFORM_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength,
                                            LPWSTR target, int targetLength);
PLATFORM_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength,
                                            LPSTR target, int targetLength, LPCSTR defaultChar,
                                            BOOL* usedDefaultChar);

// System message texts.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an LPWSTR* that
// receives a LocalAlloc'd text. Returns the length of the text, 0 when there is
// none.
PLATFORM_API DWORD WINAPI FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                                         LPWSTR buffer, DWORD size, void* arguments);
PLATFORM_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
PLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL memory);
