// The system's automation types and interfaces; see platform/wintypes.h.
#pragma once

#include "platform/unknwn.h"

#include <oaidl.h>

#ifndef FADF_CREATEVECTOR
// Set by SafeArrayCreateVector, whose descriptor and data are one block.
#define FADF_CREATEVECTOR 0x2000
#endif
