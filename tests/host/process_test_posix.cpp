// The library in a POSIX host's process: the signals that kill a process at
// their default (Windows has neither SIGPIPE nor SIGXFSZ), and an
// installation found through the loader's search of LD_LIBRARY_PATH.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "processes.h"

using namespace testing_support;

namespace {

TEST(Signals, BrokenPipeAndFileSizeLimitRaiseInPythonInsteadOfKillingTheHost) {
    const Scratch scratch("fsize");
    const std::string folder = scratch.Text();
    const Outcome outcome = RunChild({"--report-signals"},
                                     "import os, resource\n"
                                     "r, w = os.pipe()\n"
                                     "os.close(r)\n"
                                     "try:\n"
                                     "    os.write(w, b'x')\n"
                                     "except BrokenPipeError:\n"
                                     "    print('BrokenPipeError')\n"
                                     "resource.setrlimit(resource.RLIMIT_FSIZE, (1, resource.RLIM_INFINITY))\n"
                                     "with open('" + folder + "/big', 'wb', 0) as f:\n"
                                     "    try:\n"
                                     "        f.write(b'xx')\n"
                                     "        f.write(b'yy')\n"
                                     "    except OSError as e:\n"
                                     "        print('OSError', e.errno)\n");
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "BrokenPipeError\n")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "OSError 27\n")) << outcome.output;  // EFBIG
    EXPECT_TRUE(Contains(outcome.output, "SIGPIPE ignored, SIGXFSZ ignored")) << outcome.output;
}

// The installation is the one of the libpython actually loaded: here a copy
// of it in a folder of its own, whose standard library is Debian's and which
// has no executable of its own.
TEST(InterpreterHome, AnInstallationWithoutItsExecutableGivesNone) {
    const Scratch scratch("installation");
    const std::string folder = scratch.Text();
    const std::string library = Standalone("__import__(\"sysconfig\").get_config_var(\"LIBDIR\")") + "/" +
                                Standalone("__import__(\"sysconfig\").get_config_var(\"INSTSONAME\")");
    const std::string standardLibrary = Standalone("os.path.dirname(os.__file__)");
    const std::string versioned = standardLibrary.substr(standardLibrary.find_last_of('/') + 1);
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/lib' && cp '" + library + "' '" + folder + "/lib/' && ln -s '" +
                           standardLibrary + "' '" + folder + "/lib/" + versioned + "'")
                              .c_str()),
              0)
        << library;
    const Outcome outcome =
        RunChild({}, "import sys, os\nprint(repr(sys.executable), sys.prefix, os.__file__)\n",
                 {"LD_LIBRARY_PATH=" + folder + "/lib"});
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "'' " + folder + " " + folder + "/lib/" + versioned + "/os.py\n")) << outcome.output;
}

// Pools of worker processes left open at exit are stopped as the
// interpreter's own exit stops them, and the atexit functions after them
// run; shut down properly, they end as before.
TEST(Exit, PoolsOfProcessesLeftOpenAreStoppedAndAtexitRuns) {
    const std::string modules = "import sys, atexit\nsys.path.insert(0, '" PYTHON_TEST_MODULES "')\n"
                                "atexit.register(print, 'atexit ran')\n";
    const std::string process = "import concurrent.futures as cf\npool = cf.ProcessPoolExecutor(2)\n";
    const std::string spawn = "import concurrent.futures as cf, multiprocessing as mp\n"
                              "pool = cf.ProcessPoolExecutor(2, mp_context=mp.get_context('spawn'))\n";
    const struct {
        const char* name;
        std::string code;
    } cases[] = {
        {"process pool", process + "print(list(pool.map(abs, [-1, -2])))\n"},
        {"spawn pool", spawn + "print(list(pool.map(abs, [-1, -2])))\n"},
        {"cluster of spawned processes", "import process_cluster\ncluster = process_cluster.Cluster(2)\n"
                                         "print(cluster.map([-1, -2]))\n"},
        {"process pool shut down", process + "print(list(pool.map(abs, [-1, -2])))\npool.shutdown()\n"},
        {"spawn pool shut down", spawn + "with pool: print(list(pool.map(abs, [-1, -2])))\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const Outcome outcome = RunChild({}, modules + each.code, {}, {}, 20);
        EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, "[1, 2]\natexit ran\n")) << outcome.output;
    }
}

// Whatever Python code waits for at exit (a child process that goes on, an
// event that never comes), the host does not wait long, and what was
// written before is not lost. The child is not the host's to wait for.
TEST(Exit, WhatPythonWaitsForAtExitHoldsTheHostOnlySoLong) {
    const Scratch scratch("linger");
    const std::string pidFile = scratch.Text() + "/pid";
    const std::string cases[] = {
        "import atexit, threading\n"
        "atexit.register(threading.Event().wait)\n"
        "atexit.register(print, 'written before the wait')\n",
        "import sys, atexit, multiprocessing\nsys.path.insert(0, '" PYTHON_TEST_MODULES "')\n"
        "import process_cluster\n"
        "child = multiprocessing.Process(target=process_cluster.linger, args=(60, '" + pidFile + "'))\n"
        "child.start()\n"
        "atexit.register(print, 'written before the wait')\n",
    };
    for (const std::string& code : cases) {
        SCOPED_TRACE(code);
        const Outcome outcome = RunChild({}, code, {}, {}, 20);
        EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, "written before the wait\n")) << outcome.output;
    }
    const std::string pid = ReadFile(pidFile);
    ASSERT_NE(pid, "<missing>");
    EXPECT_EQ(kill(std::stoi(pid), SIGKILL), 0) << "the child should still run";
}

}  // namespace
