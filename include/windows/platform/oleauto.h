// The system's automation functions; see platform/wintypes.h.
#pragma once

#include "platform/oaidl.h"

#include <objbase.h>
#include <oleauto.h>
