// Wine stands in for Windows when the tests run on the system's automation
// libraries. Where Wine departs from the documented behaviour of Windows, the
// documented behaviour is what a test expects, and the test is skipped under
// Wine with the reason.
#pragma once

#include <gtest/gtest.h>

// True only in a Windows build running under Wine.
bool UnderWine();

#define SKIP_UNDER_WINE(reason) \
    if (UnderWine()) GTEST_SKIP() << "Wine: " << (reason)
