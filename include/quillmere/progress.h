// The progress interface: a host object that implements it reaches Python as
// a callable, progress("text"), that calls OnProgress with that text.
//
// It derives from IUnknown directly. Slots, in order: QueryInterface, AddRef,
// Release, OnProgress. OnProgress takes a pointer to a BSTR variable: the
// callee may replace the string it holds, and the caller frees whatever the
// variable holds after the call. A negative HRESULT makes the Python call raise
// RuntimeError("COM error.").
#pragma once

#include "platform/unknwn.h"

// f7cf0020-030e-11e2-a21f-0800200c9a66
inline constexpr IID IID_IProgressCallback = {0xF7CF0020, 0x030E, 0x11E2,
                                              {0xA2, 0x1F, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IProgressCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnProgress(BSTR* text) = 0;
};
#pragma GCC diagnostic pop
