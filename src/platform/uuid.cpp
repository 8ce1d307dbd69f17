// Identifier text as RPC writes it: lower-case hex, no braces.
#include <cstdio>
#include <cstdlib>

#include "platform/oleauto.h"

namespace {

// The RPC status for a null argument, which wintypes.h does not declare.
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
constexpr std::size_t kTextLength = 36;

}  // namespace

// A null identifier is the nil one, as the system reads it.
PLATFORM_API RPC_STATUS WINAPI UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
    if (!text) return RPC_S_INVALID_ARG;
    if (!uuid) uuid = &IID_NULL;
    auto* buffer = static_cast<char*>(std::malloc(kTextLength + 1));
    *text = reinterpret_cast<RPC_CSTR>(buffer);
    if (!buffer) return RPC_S_OUT_OF_MEMORY;
    const std::uint8_t* d = uuid->Data4;
    std::snprintf(buffer, kTextLength + 1, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(uuid->Data1), unsigned{uuid->Data2}, unsigned{uuid->Data3}, unsigned{d[0]},
                  unsigned{d[1]}, unsigned{d[2]}, unsigned{d[3]}, unsigned{d[4]}, unsigned{d[5]}, unsigned{d[6]},
                  unsigned{d[7]});
    return RPC_S_OK;
}

PLATFORM_API RPC_STATUS WINAPI RpcStringFreeA(RPC_CSTR* text) {
    if (!text) return RPC_S_INVALID_ARG;
    std::free(*text);
    *text = nullptr;
    return RPC_S_OK;
}

PLATFORM_API int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
    constexpr int kUnits = 39;
    if (!text || size < kUnits) return 0;
    char ascii[kUnits];
    const std::uint8_t* d = guid.Data4;
    std::snprintf(ascii, sizeof ascii, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), unsigned{guid.Data2}, unsigned{guid.Data3}, unsigned{d[0]},
                  unsigned{d[1]}, unsigned{d[2]}, unsigned{d[3]}, unsigned{d[4]}, unsigned{d[5]}, unsigned{d[6]},
                  unsigned{d[7]});
    for (int i = 0; i < kUnits; ++i) text[i] = static_cast<OLECHAR>(ascii[i]);
    return kUnits;
}
