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

}  // namespace
