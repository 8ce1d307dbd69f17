// The library's table of exports holds its exports and nothing else of its own:
// the dynamic symbol table on Linux, the DLL's export directory on Windows,
// where the names are undecorated also for the 32-bit stdcall build.
#include <gtest/gtest.h>

#include "library.h"

using namespace testing_support;

namespace {

TEST(SymbolTable, HoldsExactlyTheExports) {
    const std::set<std::string> expected = {"PyEval",   "PyExec",    "PySetPath", "PyModule",  "PyTuple",
                                            "PyDict",   "PyConvert", "PyGet",     "PySet",     "PyGetItem",
                                            "PySetItem", "PyBuiltin", "PyCall",   "PyShowConsole"};
    EXPECT_EQ(ExportedNames(), expected);
}

}  // namespace
