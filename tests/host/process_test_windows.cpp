// The library in a Windows host's process: the installation is the one of
// the python3XY.dll actually loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "automation.h"
#include "processes.h"

using namespace testing_support;

namespace {

// A host that loaded a copy of the interpreter's DLL, in a folder of its own that
// holds the standard library and no python.exe.
TEST(InterpreterHome, AnInstallationWithoutItsExecutableGivesNone) {
    const Scratch scratch("installation");
    const std::filesystem::path installation = std::filesystem::path(Utf16(StandalonePython())).parent_path();
    const std::filesystem::path copy = Utf16(scratch.Path());
    std::filesystem::copy_file(installation / (L"" QUILLMERE_PYTHON_DLL), copy / (L"" QUILLMERE_PYTHON_DLL));
    std::filesystem::copy(installation / L"Lib", copy / L"Lib", std::filesystem::copy_options::recursive);
    const Outcome outcome = RunChild({}, "import sys, os\nprint(repr(sys.executable), sys.prefix, os.__file__)\n",
                                     {"QUILLMERE_CHILD_PRELOAD=" + (scratch / QUILLMERE_PYTHON_DLL)});
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "'' " + scratch.Path() + " " + (scratch / "Lib") + "\\os.py\n"))
        << outcome.output;
}

}  // namespace
