/*
 * Reports no Wine, so SKIP_UNDER_WINE skips nothing in this build.
 */
#include "wine.h"

bool UnderWine() { return false; }
