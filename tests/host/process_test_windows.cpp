// The library in a Windows host's process: the installation is the one of
// the python3XY.dll actually loaded, and pools left open at exit.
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

// Windows has ended every other thread, the pools' own among them, before a
// library hears of the exit: the workers of a pool left open are ended, the
// threads' joins end at once, and the atexit functions after them run. Shut
// down properly, pools end as before. The output pipe closes only when no
// worker is left holding it. Under Wine a process pool runs a single task
// (its manager thread never gets the second one): each pool here runs one.
TEST(Exit, PoolsLeftOpenDoNotHoldTheHostAndAtexitRuns) {
    const std::string modules = "import atexit\natexit.register(print, 'atexit ran')\n"
                                "import concurrent.futures as cf\n";
    const struct {
        const char* name;
        std::string code;
    } cases[] = {
        {"process pool", "pool = cf.ProcessPoolExecutor(2)\nprint(pool.submit(abs, -1).result())\n"},
        {"process pool shut down", "pool = cf.ProcessPoolExecutor(2)\nprint(pool.submit(abs, -1).result())\n"
                                   "pool.shutdown()\n"},
        {"thread pool", "pool = cf.ThreadPoolExecutor(2)\nprint(pool.submit(abs, -1).result())\n"},
        {"daemon child", "import multiprocessing, time\n"
                         "child = multiprocessing.Process(target=time.sleep, args=(60,), daemon=True)\n"
                         "child.start()\nprint(1)\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const Outcome outcome = RunChild({}, modules + each.code, {}, {}, 20);
        EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, "1\natexit ran\n")) << outcome.output;
    }
}

// A child that is not a daemon, left running at exit, is given a few seconds
// to start and end, and not waited for after them: it starts (it needs its
// parent to hand it its work) and goes on alone. Its inherited output keeps
// the pipe open until it ends, so it ends soon here.
TEST(Exit, AChildLeftRunningStartsAndIsNotWaitedForLong) {
    const Scratch scratch("linger");
    const std::string pidFile = scratch.Text() + "/pid";
    const Outcome outcome =
        RunChild({}, "import sys, atexit, multiprocessing\nsys.path.insert(0, '" PYTHON_TEST_MODULES "')\n"
                     "import process_cluster\natexit.register(print, 'atexit ran')\n"
                     "child = multiprocessing.Process(target=process_cluster.linger, args=(2, '" + pidFile + "'))\n"
                     "child.start()\n",
                 {}, {}, 20);
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "atexit ran\n")) << outcome.output;
    EXPECT_NE(ReadFile(pidFile), "<missing>") << outcome.output;
}

}  // namespace
