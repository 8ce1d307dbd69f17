// BSTR allocation. Layout of one block: padding, a 4-byte byte count, the
// text, then a NUL unit. The BSTR points at the text, so it reads as a plain C
// string while its length (embedded NULs included) sits just before it. The
// text is aligned to the pointer size, as the system aligns it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/oleauto.h"

namespace {

using Prefix = std::uint32_t;
constexpr std::size_t kHeaderBytes = std::max(sizeof(void*), sizeof(Prefix));
constexpr std::size_t kPrefixOffset = kHeaderBytes - sizeof(Prefix);
// One more zero byte than the terminator so that a text with an odd byte count
// still ends in a whole zero unit.
constexpr std::size_t kTrailingZeros = sizeof(OLECHAR) + 1;
// The prefix alone bounds the text: the header and the zeros after it are not
// counted in it. A block that size_t cannot hold is refused where it is sized.
constexpr std::size_t kMaxBytes = std::numeric_limits<Prefix>::max();
constexpr std::size_t kMaxBlockText = std::numeric_limits<std::size_t>::max() - kHeaderBytes - kTrailingZeros;

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kHeaderBytes; }

// A null source gives zero-filled text, from zeroed memory: the pages of a long
// text are only paid for once the caller writes them.
BSTR Allocate(const void* source, std::size_t bytes) {
    if (bytes > kMaxBytes || bytes > kMaxBlockText) return nullptr;
    const std::size_t blockBytes = kHeaderBytes + bytes + kTrailingZeros;
    auto* block = static_cast<unsigned char*>(source ? std::malloc(blockBytes) : std::calloc(1, blockBytes));
    if (!block) return nullptr;
    const auto prefix = static_cast<Prefix>(bytes);
    unsigned char* text = block + kHeaderBytes;
    if (source) {
        std::memset(block, 0, kPrefixOffset);
        std::memcpy(text, source, bytes);
        std::memset(text + bytes, 0, kTrailingZeros);
    }
    std::memcpy(block + kPrefixOffset, &prefix, sizeof prefix);
    return reinterpret_cast<BSTR>(text);
}

std::size_t Units(const OLECHAR* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

}  // namespace

PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return Allocate(text, Units(text) * sizeof(OLECHAR));
}

PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Checked here, not only in Allocate, because the product can wrap where
    // size_t is 32 bits.
    if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return Allocate(text, std::size_t{length} * sizeof(OLECHAR));
}

PLATFORM_API BSTR WINAPI SysAllocStringByteLen(const char* bytes, UINT length) { return Allocate(bytes, length); }

PLATFORM_API void WINAPI SysFreeString(BSTR text) {
    if (text) std::free(BlockOf(text));
}

// The new string is made before the old one goes, so that a source inside the
// old string is read whole.
PLATFORM_API INT WINAPI SysReAllocStringLen(BSTR* text, const OLECHAR* source, UINT length) {
    if (!text) return FALSE;
    BSTR fresh = SysAllocStringLen(source, length);
    if (!fresh) return FALSE;
    if (!source && *text) {
        std::copy_n(*text, std::min<UINT>(length, SysStringLen(*text)), fresh);
    }
    SysFreeString(*text);
    *text = fresh;
    return TRUE;
}

PLATFORM_API INT WINAPI SysReAllocString(BSTR* text, const OLECHAR* source) {
    if (!text) return FALSE;
    if (!source) {
        SysFreeString(*text);
        *text = nullptr;
        return TRUE;
    }
    const std::size_t units = Units(source);
    if (units > std::numeric_limits<UINT>::max()) return FALSE;
    return SysReAllocStringLen(text, source, static_cast<UINT>(units));
}

PLATFORM_API UINT WINAPI SysStringByteLen(BSTR text) {
    if (!text) return 0;
    Prefix bytes;
    std::memcpy(&bytes, BlockOf(text) + kPrefixOffset, sizeof bytes);
    return bytes;
}

PLATFORM_API UINT WINAPI SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
