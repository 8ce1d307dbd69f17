// On Windows the layer is the system's own: this header and its neighbours
// stand in for the layer's headers of the same names, so that code includes
// "platform/oleauto.h" and friends on every platform. They include the
// system's headers and add only what the layer has beyond them.
#pragma once

#if !defined(UNICODE) || !defined(_UNICODE)
#error "Build with UNICODE and _UNICODE defined: the layer's text is wide text."
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
// BSTR, OLECHAR and VARIANT_BOOL, which the layer's header has too.
#include <wtypes.h>

#include <cstdint>

// The layer's shared library is the system's oleaut32 here; the automation
// kit is linked in statically.
#define PLATFORM_API extern "C"
#define AUTOMATION_API

// A status code written as an unsigned literal, narrowed as the system does.
constexpr HRESULT MakeStatus(std::uint32_t value) { return static_cast<HRESULT>(value); }
