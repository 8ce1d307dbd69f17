// The console: PyCall's console mode and PyShowConsole, on a pseudo-terminal
// that the test supplies as the console and reads and types into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "library.h"
#include "platform/console.h"

using namespace testing_support;

namespace {

constexpr const char* kPrompt = "--- Press enter to close ---";

// Which open files descriptors 0 to 2 are.
using Identity = std::array<std::pair<dev_t, ino_t>, 3>;
Identity StandardDescriptors() {
    Identity identity{};
    for (int fd = 0; fd < 3; ++fd) {
        struct stat info {};
        if (fstat(fd, &info) == 0) identity[fd] = {info.st_dev, info.st_ino};
    }
    return identity;
}

// Descriptors 0 to 2 on files of their own, the host's output line-buffered.
struct HostStreams {
    HostStreams() {
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            std::snprintf(paths[fd], sizeof paths[fd], "/tmp/quillmere-host-%d-XXXXXX", fd);
            const int file = mkstemp(paths[fd]);
            dup2(file, fd);
            close(file);
        }
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }
    ~HostStreams() {
        for (auto& path : paths) unlink(path);
    }
    std::string Text(int fd) {
        std::fflush(nullptr);
        std::ifstream in(paths[fd]);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    char paths[3][40];
};

// A pseudo-terminal supplied as the console. The process's own standard
// streams are put back afterwards, so the test runner's output survives.
class Console : public testing::Test {
protected:
    void SetUp() override {
        for (int fd = 0; fd < 3; ++fd) saved_[fd] = dup(fd);
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        ASSERT_TRUE(SupplyConsole(ptsname(master_)));
        ASSERT_EQ(Exec(OLESTR("class Task:\n")
                       OLESTR("    def partial(self):\n")
                       OLESTR("        print('partial', end='')\n")
                       OLESTR("        return 42\n")
                       OLESTR("    def fail(self):\n")
                       OLESTR("        raise ValueError('100% %s %d')\n")
                       OLESTR("    def streams(self):\n")
                       OLESTR("        import sys\n")
                       OLESTR("        print('on the console')\n")
                       OLESTR("        return ' '.join(str(s.isatty()) for s in (sys.stdin, sys.stdout, sys.stderr))\n\n")),
                  S_OK);
        ASSERT_EQ(Eval(OLESTR("Task()"), task_), S_OK);
    }
    void TearDown() override {
        FreeConsole();
        SupplyConsole(nullptr);
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved_[fd], fd);
            close(saved_[fd]);
        }
        clearerr(stdin);
        close(master_);
    }

    // Calls `method` in console mode while the "user" reads the console and
    // presses Enter once the prompt shows; gives what the console showed.
    std::string CallInConsole(const OLECHAR* method, Var& result, HRESULT& hr) {
        std::string shown;
        std::atomic<bool> done = false;
        std::thread user([&] {
            char buffer[512];
            while (!done) {
                pollfd ready{master_, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0) continue;
                const ssize_t n = read(master_, buffer, sizeof buffer);
                // Until the library opens the console, the master has no
                // other side and reads fail.
                if (n < 0 && errno == EIO) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                if (n <= 0) break;
                shown.append(buffer, static_cast<size_t>(n));
                if (shown.find(kPrompt) != std::string::npos) {
                    (void)!write(master_, "\n", 1);
                    break;
                }
            }
        });
        Var missing = Var::Missing();
        hr = Quillmere().PyCall(&task_, Bstr(method), &missing, &missing, VARIANT_TRUE, &result);
        done = true;
        user.join();
        return shown;
    }

    // Whatever the console shows within a short wait.
    std::string Pending() {
        std::string shown;
        char buffer[256];
        pollfd ready{master_, POLLIN, 0};
        while (poll(&ready, 1, 100) > 0) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, static_cast<size_t>(n));
        }
        return shown;
    }

    int saved_[3] = {-1, -1, -1};
    int master_ = -1;
    Var task_;
};

TEST_F(Console, ShowsPrintedTextThenThePromptAndWaitsForEnter) {
    Var result;
    HRESULT hr = E_FAIL;
    const std::string shown = CallInConsole(OLESTR("partial"), result, hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(shown, std::string("partial") + kPrompt);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
    EXPECT_EQ(GetConsoleWindow(), nullptr);
}

TEST_F(Console, ShowsAFailureThereAndTellsTheHostNothing) {
    Var result = Var::I4(7);
    HRESULT hr = E_FAIL;
    const std::string shown = CallInConsole(OLESTR("fail"), result, hr);
    EXPECT_EQ(hr, S_OK);
    // The terminal shows each line feed as a carriage return and a line feed.
    EXPECT_EQ(shown, std::string("--- Error ---\r\nValueError: 100% %s %d\r\n  File \"<string>\", line 6, in fail\r\n\r\n") +
                         kPrompt);
    EXPECT_EQ(result.lVal, 7);
    IErrorInfo* info = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(GetConsoleWindow(), nullptr);
}

TEST_F(Console, PutsBackTheHostsDescriptorsAndStreamsWhenFreed) {
    HostStreams host;
    const Identity before = StandardDescriptors();
    Var result;
    HRESULT hr = E_FAIL;
    const std::string shown = CallInConsole(OLESTR("streams"), result, hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(shown, std::string("on the console\r\n") + kPrompt);
    // The streams answered for the console they were bound to.
    EXPECT_EQ(Utf8(result.AsText()), "True True True");

    EXPECT_EQ(StandardDescriptors(), before);
    EXPECT_TRUE(__flbf(stdout));
    EXPECT_EQ(__fbufsize(stderr), 1u) << "stderr is unbuffered again";
    std::fputs("host\n", stdout);
    ASSERT_EQ(Exec(OLESTR("import sys; print('python'); print('warning', file=sys.stderr)")), S_OK);
    EXPECT_EQ(host.Text(1), "host\npython\n");
    EXPECT_EQ(host.Text(2), "warning\n");
}

TEST_F(Console, WithoutTheFlagAFailureGoesToTheHostAndNoConsoleOpens) {
    Var missing = Var::Missing(), result;
    EXPECT_EQ(Quillmere().PyCall(&task_, Bstr(OLESTR("fail")), &missing, &missing, VARIANT_FALSE, &result),
              DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription().rfind("ValueError: 100% %s %d\n", 0), 0u);
    EXPECT_EQ(GetConsoleWindow(), nullptr);
    // Only the lowest byte of the flag is read.
    EXPECT_EQ(Quillmere().PyCall(&task_, Bstr(OLESTR("fail")), &missing, &missing, 0x0100, &result), DISP_E_EXCEPTION);
    TakeErrorDescription();
    EXPECT_EQ(GetConsoleWindow(), nullptr);
}

TEST_F(Console, ShowConsoleOpensWithoutRebindingAndFrees) {
    LONG show = 1, hide = 0;
    EXPECT_EQ(Quillmere().PyShowConsole(&hide), S_OK);  // no console: nothing to do
    EXPECT_EQ(Quillmere().PyShowConsole(&show), S_OK);
    HWND window = GetConsoleWindow();
    ASSERT_NE(window, nullptr);
    CONSOLE_WINDOW_STATE state{};
    ASSERT_TRUE(GetConsoleWindowState(window, &state));
    EXPECT_EQ(state.closeState, MF_DISABLED | MF_GRAYED);
    EXPECT_EQ(state.broughtToTop, 1u);

    // Shown again, the same console stays, and is brought to the top again.
    EXPECT_EQ(Quillmere().PyShowConsole(&show), S_OK);
    EXPECT_EQ(GetConsoleWindow(), window);
    ASSERT_TRUE(GetConsoleWindowState(window, &state));
    EXPECT_EQ(state.broughtToTop, 2u);

    // Python's output still goes where it went before.
    ASSERT_EQ(Exec(OLESTR("print('not on the console')")), S_OK);
    EXPECT_EQ(Pending(), "");

    EXPECT_EQ(Quillmere().PyShowConsole(&hide), S_OK);
    EXPECT_EQ(GetConsoleWindow(), nullptr);
}

// Runs `child` in a forked process of its own session (so without a
// controlling terminal) and gives its exit status; a child still running
// after ten seconds is killed.
template <class Child>
int InOwnSession(Child child) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        alarm(10);
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HeadlessConsole, ConsoleModeNeverWaits) {
    Var task;
    ASSERT_EQ(Exec(OLESTR("class Quiet:\n    def run(self):\n        return 5\n\n")), S_OK);
    ASSERT_EQ(Eval(OLESTR("Quiet()"), task), S_OK);
    const int status = InOwnSession([&] {
        unsetenv("DISPLAY");
        Var missing = Var::Missing(), result;
        const HRESULT hr = Quillmere().PyCall(&task, Bstr(OLESTR("run")), &missing, &missing, VARIANT_TRUE, &result);
        return hr == S_OK && result.vt == VT_I4 && result.lVal == 5 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(HeadlessConsole, AFailureGoesToTheHostAndTheDescriptorsStay) {
    Var task;
    ASSERT_EQ(Exec(OLESTR("class Failing:\n    def run(self):\n        print('dropped')\n        raise ValueError('lost?')\n\n")),
              S_OK);
    ASSERT_EQ(Eval(OLESTR("Failing()"), task), S_OK);
    const int status = InOwnSession([&] {
        unsetenv("DISPLAY");
        HostStreams host;
        const Identity before = StandardDescriptors();
        Var missing = Var::Missing(), result = Var::I4(7);
        const HRESULT hr = Quillmere().PyCall(&task, Bstr(OLESTR("run")), &missing, &missing, VARIANT_TRUE, &result);
        if (hr != DISP_E_EXCEPTION) return 1;
        if (TakeErrorDescription().rfind("ValueError: lost?\n", 0) != 0 || result.lVal != 7) return 2;
        if (StandardDescriptors() != before) return 3;
        std::fputs("host\n", stdout);
        if (host.Text(1) != "host\n") return 4;
        return 0;
    });
    EXPECT_EQ(status, 0) << "1: not reported, 2: wrong error, 3: descriptors changed, 4: output lost";
}

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(DesktopConsole, ShowConsoleOpensATerminalWindowOnTheDisplay) {
    for (const char* program : {"Xvfb", "xterm", "xwininfo"})
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    int displayPipe[2];
    ASSERT_EQ(pipe(displayPipe), 0);
    const pid_t server = fork();
    if (server == 0) {
        close(displayPipe[0]);
        const std::string fd = std::to_string(displayPipe[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(displayPipe[1]);
    // Xvfb writes the number and its line feed apart, and dies if the pipe is
    // gone before the second write: read up to the line feed.
    std::string number;
    pollfd ready{displayPipe[0], POLLIN, 0};
    char piece[16];
    ssize_t got = 0;
    while (number.find('\n') == std::string::npos && poll(&ready, 1, 10000) > 0 &&
           (got = read(displayPipe[0], piece, sizeof piece)) > 0)
        number.append(piece, static_cast<size_t>(got));
    const bool started = number.find('\n') != std::string::npos;
    close(displayPipe[0]);
    if (started) {
        const std::string display = ":" + number.substr(0, number.find('\n'));
        const std::string find = "xwininfo -display " + display + " -name 'Quillmere Console' >/dev/null 2>&1";
        const int status = InOwnSession([&] {
            setenv("DISPLAY", display.c_str(), 1);
            LONG show = 1, hide = 0;
            if (Quillmere().PyShowConsole(&show) != S_OK || !GetConsoleWindow()) return 2;
            // On a loaded machine xterm may map its window after the console
            // is handed over: look for it a while before calling it missing.
            bool shown = false;
            for (int i = 0; i < 100 && !shown; ++i) {
                shown = std::system(find.c_str()) == 0;
                if (!shown) usleep(100000);
            }
            if (!shown) return 3;
            if (Quillmere().PyShowConsole(&hide) != S_OK) return 4;
            for (int i = 0; i < 50; ++i) {
                if (std::system(find.c_str()) != 0) return 0;
                usleep(100000);
            }
            return 5;
        });
        EXPECT_EQ(status, 0) << "2: no console, 3: no window, 4: free failed, 5: window stayed";
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(started) << "Xvfb did not start";
}

}  // namespace
