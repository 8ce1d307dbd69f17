// main() of the unit tests that need the interpreter: started once, exactly as
// the library starts it when a host loads it.
#include <gtest/gtest.h>

#include "host/startup.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    quillmere::StartInterpreter();
    return RUN_ALL_TESTS();
}
