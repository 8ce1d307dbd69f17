// Identifier text as RPC writes it: lower-case hex, no braces.
#include <cstdio>
#include <cstdlib>

#include "platform/oleauto.h"

namespace {

// The RPC status for a null argument, which wintypes.h does not declare.
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
constexpr std::size_t kTextLength = 36;

}  // namespace

PLATFORM_API RPC_STATUS WINAPI UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
    if (!uuid || !text) return RPC_S_INVALID_ARG;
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
