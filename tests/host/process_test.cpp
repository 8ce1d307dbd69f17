// The library in a host's process, seen from a child host of its own: the
// host's interrupt, a signal handler of macro code's, the interpreter's home
// whatever PATH holds, and what happens at the end of the process.
#include <csignal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "processes.h"

using namespace testing_support;

namespace {

TEST(Signals, WhatTheHostSetIsLeftAlone) {
    const Outcome outcome = RunChild({"--host-sigint", "--host-sigpipe", "--report-signals", "--raise-sigint"},
                                     "import signal, subprocess, asyncio\n"
                                     "print('Python sees SIGINT as', signal.getsignal(signal.SIGINT))\n");
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, kHostSetDispositions)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "host handler ran 1 times")) << outcome.output;
}

// pandas, matplotlib.pyplot, subprocess and asyncio import signal: Ctrl-C must
// still stop the host.
TEST(Signals, ImportingSignalLeavesTheHostsDefaultInterrupt) {
    const Outcome outcome = RunChild({"--report-signals", "--raise-sigint"},
                                     "import signal, subprocess, asyncio\n"
                                     "print('Python sees SIGINT as', repr(signal.getsignal(signal.SIGINT)))\n");
    EXPECT_TRUE(outcome.Interrupted()) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "Python sees SIGINT as <Handlers.SIG_DFL: 0>\n")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "SIGINT default")) << outcome.output;
}

// pdb installs its own handler when the macro code it debugs goes on; once
// the call is over, Ctrl-C is the host's again, whether the host has a
// handler or left SIGINT at its default.
TEST(Signals, DebuggingLeavesTheHostsInterruptAsItWas) {
    const std::string debugged = "import io, pdb\n"
                                 "debugger = pdb.Pdb(stdin=io.StringIO('continue\\n'), stdout=io.StringIO(), readrc=False)\n"
                                 "debugger.set_trace()\n"
                                 "print('debugged')\n";
    const Outcome handled = RunChild({"--host-sigint", "--report-signals", "--raise-sigint"}, debugged);
    EXPECT_TRUE(handled.ExitedWith(0)) << handled.output;
    EXPECT_TRUE(Contains(handled.output, "debugged\nSIGINT host")) << handled.output;
    EXPECT_TRUE(Contains(handled.output, "host handler ran 1 times")) << handled.output;
    const Outcome standing = RunChild({"--report-signals", "--raise-sigint"}, debugged);
    EXPECT_TRUE(standing.Interrupted()) << standing.output;
    EXPECT_TRUE(Contains(standing.output, "debugged\nSIGINT default")) << standing.output;
}

// Installed by macro code, a handler runs on the interpreter's main thread
// (the loading one) at its next bytecode there, also for a signal that came
// while the host was between calls.
TEST(Signals, AHandlerThatMacroCodeInstallsRuns) {
    const Outcome outcome = RunChild(
        {"--signal-then-code"},
        std::string("import signal, threading, os\n"
                    "seen = []\n"
                    "signal.signal(signal.") +
            kSpareSignal +
            ", lambda *a: seen.append(threading.current_thread() is threading.main_thread()))\n" +
            kSendSpareSignal +
            "\n"
            "print('during the call', seen)\n",
        {"QUILLMERE_CHILD_AFTER=print('after an idle signal', seen)"});
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "during the call [True]\n")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "after an idle signal [True, True]\n")) << outcome.output;
}

// Loading the library runs no Python (the system's loader lock is held then);
// the first call starts it, once, whichever threads make it at the same time.
TEST(Startup, TheFirstCallStartsTheInterpreterOnceWhicheverThreadsMakeIt) {
    const Outcome outcome = RunChild({"--first-calls-on-threads"}, "print('then', 6 * 7)\n");
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "running before the first call: no\n")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "first calls right: 8 of 8\n")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "then 42\n")) << outcome.output;
}

TEST(InterpreterHome, IsTheLoadedLibrarysInstallationWhateverPathHolds) {
    // The test's own PATH may well start with another Python (a pyenv one).
    // A child host of its own: earlier tests in this process may have changed
    // sys.path, which is macro code's to change.
    const char* const expressions[] = {"sys.prefix", "sys.executable", kStandardLibraryPaths, "os.__file__",
                                       "__import__(\"_decimal\").__file__"};
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        const Outcome outcome =
            RunChild({}, std::string("import sys, os\nprint(") + expression + ", end='|')\n");
        EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, Standalone(expression) + "|")) << outcome.output;
    }
    EXPECT_EQ(Standalone("sys.executable"), StandalonePython());
}

// Python's own programs on PATH, and the working folder, hold a stub of the
// executable and a standard library that is empty.
TEST(InterpreterHome, AStubPythonFirstOnPathChangesNothing) {
    const Scratch scratch("stub");
    const std::string bin = scratch / "bin";
    const std::string standalone = StandalonePython();
    const std::string executable = standalone.substr(standalone.find_last_of("/\\") + 1);
    const std::string versioned = "python" + Standalone("'%d.%d' % sys.version_info[:2]");
    for (const std::string& library : {scratch / "lib" + kFolderSeparator + versioned, scratch / "Lib",
                                       bin + kFolderSeparator + "Lib"})
        MakeFolders(library);
    for (const std::string& folder : {bin, scratch.Path()})
        for (const std::string& name : {std::string("python3"), executable})
            WriteProgram(folder + kFolderSeparator + name, "#!/bin/sh\nexit 1\n");
    const char* path = std::getenv("PATH");
    const Outcome outcome =
        RunChild({}, "import sys, os\nprint(sys.executable, sys.prefix, os.__file__)\n",
                 {"PATH=" + bin + kPathSeparator + (path ? path : ""), "PWD=" + scratch.Path()}, scratch.Path());
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, StandalonePython() + " " + Standalone("sys.prefix") +
                                             " " + Standalone("os.__file__") + "\n"))
        << outcome.output;
}

// What Python left for the end of the process happens; host objects are not
// released, and Python threads are not waited for.
TEST(Exit, AtexitFinalizersAndOpenFilesAreDoneWithoutReleasingHostObjects) {
    const Scratch scratch("exit");
    const std::string folder = scratch.Text();
    const Outcome outcome = RunChild(
        {"--host-object"},
        "import atexit, weakref, sys, threading, time\n"
        "unclosed = open('" + folder + "/unclosed', 'w')\n"
        "unclosed.write('written, never closed')\n"
        "binary = open('" + folder + "/binary', 'wb')\n"
        "binary.write(b'bytes, never closed')\n"
        "def at_exit():\n"
        "    with open('" + folder + "/atexit', 'w') as f: f.write('atexit ran')\n"
        "    globals().pop('host')\n"
        "atexit.register(at_exit)\n"
        "class Thing: pass\n"
        "thing = Thing()\n"
        "def finalized():\n"
        "    with open('" + folder + "/finalize', 'w') as f: f.write('finalize ran')\n"
        "weakref.finalize(thing, finalized)\n"
        "threading.Thread(target=time.sleep, args=(600,)).start()\n"
        "sys.stdout.write('buffered on stdout')\n");
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_EQ(ReadFile(scratch / "unclosed"), "written, never closed");
    EXPECT_EQ(ReadFile(scratch / "binary"), "bytes, never closed");
    EXPECT_EQ(ReadFile(scratch / "atexit"), "atexit ran");
    EXPECT_EQ(ReadFile(scratch / "finalize"), "finalize ran");
    EXPECT_TRUE(Contains(outcome.output, "buffered on stdout")) << outcome.output;
    EXPECT_FALSE(Contains(outcome.output, "host object released at exit")) << outcome.output;
}

// Without any Python thread, the same work is done.
TEST(Exit, WithoutPythonThreadsTheSameWorkIsDone) {
    const Scratch scratch("exit-alone");
    const std::string folder = scratch.Text();
    const Outcome outcome = RunChild(
        {},
        "import atexit, sys\n"
        "unclosed = open('" + folder + "/unclosed', 'w')\n"
        "unclosed.write('written, never closed')\n"
        "binary = open('" + folder + "/binary', 'wb')\n"
        "binary.write(b'bytes, never closed')\n"
        "atexit.register(lambda: open('" + folder + "/atexit', 'w').close())\n"
        "sys.stdout.write('buffered on stdout')\n");
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_EQ(ReadFile(scratch / "unclosed"), "written, never closed");
    EXPECT_EQ(ReadFile(scratch / "binary"), "bytes, never closed");
    EXPECT_EQ(ReadFile(scratch / "atexit"), "");
    EXPECT_TRUE(Contains(outcome.output, "buffered on stdout")) << outcome.output;
}

// The interpreter is never finalised, and its types and threads run the
// library's code: a host that unloads the library keeps it loaded.
TEST(Exit, UnloadingTheLibraryLeavesItLoaded) {
    const Outcome outcome = RunChild({"--unload-then-code"},
                                     "import threading, time\n"
                                     "ticker = threading.Thread(target=time.sleep, args=(0.2,), daemon=True)\n"
                                     "ticker.start()\n",
                                     {"QUILLMERE_CHILD_AFTER=ticker.join(); print('still here')"});
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "still here\n")) << outcome.output;
}

// A Python thread that keeps the lock (a long computation in C) cannot hold
// up the host's exit.
TEST(Exit, NeverHangsOnAThreadThatHoldsTheLock) {
    // The match backtracks for ever, inside C, without giving the lock up;
    // it starts while the host idles before its exit.
    const Outcome outcome = RunChild({"--idle-before-exit"},
                                     "import threading, re, time\n"
                                     "def hold():\n"
                                     "    time.sleep(0.2)\n"
                                     "    re.match('(a*)*b', 'a' * 64)\n"
                                     "threading.Thread(target=hold, daemon=True).start()\n");
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
}

}  // namespace
