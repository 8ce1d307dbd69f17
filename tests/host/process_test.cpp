// The library in a host's process: the host's signals, the interpreter's home
// whatever PATH holds, and what happens at the end of the process. Signals
// and the end are seen from a child host process of their own, started with
// fork and exec: these are POSIX's (SIGPIPE, SIGXFSZ, sigaction, dlclose).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library.h"

using namespace testing_support;

namespace {

extern "C" char** environ;

struct Outcome {
    // As waitpid gave it; -1 when the child had to be killed for taking too long.
    int status = -1;
    std::string output;  // standard output and error together
    bool ExitedWith(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool KilledBy(int signal) const { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// Runs the child host with `options`, the code, and `extra` added to the environment.
Outcome RunChild(std::vector<std::string> options, const std::string& code, std::vector<std::string> extra = {},
                 int seconds = 30) {
    std::vector<std::string> environment = std::move(extra);
    environment.push_back("QUILLMERE_CHILD_CODE=" + code);
    // A variable the test sets replaces the inherited one: with both present,
    // the loader and getenv would each pick their own.
    const auto setHere = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& own : environment)
            if (own.rfind(name, 0) == 0) return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("QUILLMERE_CHILD_", 0) != 0 && !setHere(*entry)) environment.emplace_back(*entry);
    std::vector<char*> envp, argv{const_cast<char*>(QUILLMERE_CHILD_HOST_PATH)};
    for (auto& entry : environment) envp.push_back(entry.data());
    for (auto& option : options) argv.push_back(option.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe[1], 1);
        dup2(pipe[1], 2);
        close(pipe[0]);
        close(pipe[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipe[1]);
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{pipe[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            close(pipe[0]);
            outcome.output += "\n<killed: still running after " + std::to_string(seconds) + " s>";
            return outcome;
        }
        char buffer[4096];
        const ssize_t got = read(pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        outcome.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe[0]);
    waitpid(child, &outcome.status, 0);
    return outcome;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A folder of its own under the temporary folder, removed with the object.
class Scratch {
public:
    explicit Scratch(const std::string& name) {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base && *base ? base : "/tmp") + "/quillmere-process-" + std::to_string(getpid()) + "-" +
                name;
        std::system(("rm -rf '" + path_ + "' && mkdir -p '" + path_ + "'").c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    operator const std::string&() const { return path_; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return file ? text.str() : "<missing>";
}

// What Debian's own interpreter says, standalone.
std::string Standalone(const std::string& expression) {
    FILE* pipe = popen(("/usr/bin/python3.11 -I -S -c 'import sys, os; print(" + expression + ", end=\"\")'").c_str(), "r");
    if (!pipe) return "<no python3.11>";
    std::string text;
    char buffer[512];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    pclose(pipe);
    return text;
}

TEST(Signals, BrokenPipeAndFileSizeLimitRaiseInPythonInsteadOfKillingTheHost) {
    const Scratch scratch("fsize");
    const std::string& folder = scratch;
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

TEST(Signals, WhatTheHostSetIsLeftAlone) {
    const Outcome outcome = RunChild({"--host-sigint", "--host-sigpipe", "--report-signals", "--raise-sigint"},
                                     "import signal, subprocess, asyncio\n"
                                     "print('Python sees SIGINT as', signal.getsignal(signal.SIGINT))\n");
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "SIGINT host, SIGPIPE host, SIGXFSZ ignored")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "host handler ran 1 times")) << outcome.output;
}

// pandas, matplotlib.pyplot, subprocess and asyncio import signal: Ctrl-C must
// still stop the host.
TEST(Signals, ImportingSignalLeavesTheHostsDefaultInterrupt) {
    const Outcome outcome = RunChild({"--report-signals", "--raise-sigint"},
                                     "import signal, subprocess, asyncio\n"
                                     "print('Python sees SIGINT as', repr(signal.getsignal(signal.SIGINT)))\n");
    EXPECT_TRUE(outcome.KilledBy(SIGINT)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "Python sees SIGINT as <Handlers.SIG_DFL: 0>\n")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "SIGINT default")) << outcome.output;
}

// Installed by macro code, a handler runs on the interpreter's main thread
// (the loading one) at its next bytecode there, also for a signal that came
// while the host was between calls.
TEST(Signals, AHandlerThatMacroCodeInstallsRuns) {
    const Outcome outcome = RunChild(
        {"--signal-then-code"},
        "import signal, threading, os\n"
        "seen = []\n"
        "signal.signal(signal.SIGUSR1, lambda *a: seen.append(threading.current_thread() is threading.main_thread()))\n"
        "os.kill(os.getpid(), signal.SIGUSR1)\n"
        "print('during the call', seen)\n",
        {"QUILLMERE_CHILD_AFTER=print('after an idle signal', seen)"});
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "during the call [True]\n")) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "after an idle signal [True, True]\n")) << outcome.output;
}

TEST(InterpreterHome, IsTheLoadedLibrarysInstallationWhateverPathHolds) {
    // The test's own PATH may well start with another Python (a pyenv one).
    // A child host of its own: earlier tests in this process may have changed
    // sys.path, which is macro code's to change.
    const char* const expressions[] = {"sys.prefix", "sys.executable", "sys.path[-2:]", "os.__file__",
                                       "__import__(\"_decimal\").__file__"};
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        const Outcome outcome =
            RunChild({}, std::string("import sys, os\nprint(") + expression + ", end='|')\n");
        EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
        EXPECT_TRUE(Contains(outcome.output, Standalone(expression) + "|")) << outcome.output;
    }
    EXPECT_EQ(Standalone("sys.executable"), "/usr/bin/python3.11");
}

TEST(InterpreterHome, AStubPythonFirstOnPathChangesNothing) {
    const Scratch scratch("stub");
    const std::string& folder = scratch;
    std::system(("mkdir -p '" + folder + "/bin' '" + folder + "/lib/python3.11' && printf '#!/bin/sh\\nexit 1\\n' > '" +
                 folder + "/bin/python3' && chmod +x '" + folder + "/bin/python3' && cp '" + folder +
                 "/bin/python3' '" + folder + "/bin/python3.11'")
                    .c_str());
    const char* path = std::getenv("PATH");
    const Outcome outcome = RunChild({}, "import sys, os\nprint(sys.executable, sys.prefix, os.__file__)\n",
                                     {"PATH=" + folder + "/bin:" + (path ? path : ""), "PWD=" + folder});
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "/usr/bin/python3.11 " + Standalone("sys.prefix") + " " +
                                             Standalone("os.__file__") + "\n"))
        << outcome.output;
}

// The installation is the one of the libpython actually loaded: here a copy
// of it in a folder of its own, whose standard library is Debian's and which
// has no python3.11 of its own.
TEST(InterpreterHome, AnInstallationWithoutItsExecutableGivesNone) {
    const Scratch scratch("installation");
    const std::string& folder = scratch;
    const std::string library = Standalone("__import__(\"sysconfig\").get_config_var(\"LIBDIR\")") + "/" +
                                Standalone("__import__(\"sysconfig\").get_config_var(\"INSTSONAME\")");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/lib' && cp '" + library + "' '" + folder +
                           "/lib/' && ln -s /usr/lib/python3.11 '" + folder + "/lib/python3.11'")
                              .c_str()),
              0)
        << library;
    const Outcome outcome =
        RunChild({}, "import sys, os\nprint(repr(sys.executable), sys.prefix, os.__file__)\n",
                 {"LD_LIBRARY_PATH=" + folder + "/lib"});
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, "'' " + folder + " " + folder + "/lib/python3.11/os.py\n")) << outcome.output;
}

// What Python left for the end of the process happens; host objects are not
// released, and Python threads are not waited for.
TEST(Exit, AtexitFinalizersAndOpenFilesAreDoneWithoutReleasingHostObjects) {
    const Scratch scratch("exit");
    const std::string& folder = scratch;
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
    EXPECT_EQ(ReadFile(folder + "/unclosed"), "written, never closed");
    EXPECT_EQ(ReadFile(folder + "/binary"), "bytes, never closed");
    EXPECT_EQ(ReadFile(folder + "/atexit"), "atexit ran");
    EXPECT_EQ(ReadFile(folder + "/finalize"), "finalize ran");
    EXPECT_TRUE(Contains(outcome.output, "buffered on stdout")) << outcome.output;
    EXPECT_FALSE(Contains(outcome.output, "host object released at exit")) << outcome.output;
}

// Without any Python thread the exit's work runs on the exiting thread itself.
TEST(Exit, WithoutPythonThreadsTheSameWorkIsDone) {
    const Scratch scratch("exit-alone");
    const std::string& folder = scratch;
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
    EXPECT_EQ(ReadFile(folder + "/unclosed"), "written, never closed");
    EXPECT_EQ(ReadFile(folder + "/binary"), "bytes, never closed");
    EXPECT_TRUE(std::ifstream(folder + "/atexit").good());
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
