#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/console.h"
#include "platform/oleauto.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds every wait here, so that a console that blocks shows as a failure
// instead of a hung test run.
constexpr std::chrono::seconds kPatience{10};
constexpr char kTitle[] = "Quillmere Console";

// The console is per process and the cases rebind the standard streams, so
// each runs in a child of its own. The child's failures come back over a pipe,
// one line each: its own stdout may be on the console by then.
struct Checks {
    int report;
    void Fail(const char* file, int line, const char* what) const { dprintf(report, "%s:%d: %s\n", file, line, what); }
};
#define CHILD_EXPECT(checks, condition) \
    ((condition) ? void() : (checks).Fail(__FILE__, __LINE__, "expected: " #condition))

class Child {
public:
    explicit Child(const std::function<void(const Checks&)>& body) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            body(Checks{fds[1]});
            _exit(0);
        }
        close(fds[1]);
        if (pid_ > 0) report_ = fds[0];
        else close(fds[0]);
    }
    ~Child() { Finish(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Turns the child's report and its exit into failures of the test.
    void Finish() {
        if (pid_ <= 0) {
            if (pid_ < 0) ADD_FAILURE() << "could not start the child";
            pid_ = 0;
            return;
        }
        std::string report;
        const auto deadline = Clock::now() + kPatience;
        bool ended = false;
        while (!ended && Clock::now() < deadline) {
            pollfd event{report_, POLLIN, 0};
            if (poll(&event, 1, 50) <= 0) continue;
            char buffer[512];
            const ssize_t got = read(report_, buffer, sizeof buffer);
            if (got > 0) report.append(buffer, static_cast<std::size_t>(got));
            ended = got == 0;
        }
        close(report_);
        if (!ended) {
            ADD_FAILURE() << "the child did not finish; killed";
            kill(pid_, SIGKILL);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) ADD_FAILURE() << "in the child: " << line;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
};

// A pseudo-terminal the test owns: the child gets the slave as its console,
// the test reads and types on the master. The test holds a slave descriptor
// too, so that the terminal never hangs up while the child comes and goes.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
            return;
        slavePath = name;
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // What the console showed, up to `wanted` or until patience runs out.
    std::string ReadUntil(std::string_view wanted) {
        const auto deadline = Clock::now() + kPatience;
        while (shown.find(wanted) == std::string::npos && Clock::now() < deadline) ReadFor(50);
        return shown;
    }
    // Everything shown so far, once the writer is done.
    std::string Drain() {
        while (ReadFor(0)) {
        }
        return shown;
    }
    void Type(std::string_view text) const { EXPECT_EQ(write(master, text.data(), text.size()), ssize_t(text.size())); }

private:
    bool ReadFor(int milliseconds) {
        pollfd event{master, POLLIN, 0};
        if (poll(&event, 1, milliseconds) <= 0 || !(event.revents & POLLIN)) return false;
        char buffer[512];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        shown.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    std::string shown;
};

// The calls the library makes to show a console, on the standard streams.
void OpenLibraryConsole(const Checks& checks) {
    const HWND window = GetConsoleWindow();
    EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
    BringWindowToTop(window);
    FILE* stream = nullptr;
    CHILD_EXPECT(checks, freopen_s(&stream, "conout$", "a", stdout) == 0 && stream == stdout);
    CHILD_EXPECT(checks, freopen_s(&stream, "conout$", "a", stderr) == 0 && stream == stderr);
    CHILD_EXPECT(checks, freopen_s(&stream, "conin$", "r", stdin) == 0 && stream == stdin);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

bool SameFile(int fd, const char* path) {
    struct stat open, named;
    return fstat(fd, &open) == 0 && stat(path, &named) == 0 && open.st_rdev == named.st_rdev &&
           open.st_ino == named.st_ino;
}

// A byte from `fd`, or false once it closes or patience runs out.
bool ReadSignal(int fd) {
    pollfd event{fd, POLLIN, 0};
    char byte;
    return poll(&event, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) == 1 &&
           read(fd, &byte, 1) == 1;
}

bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

bool OnPath(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

template <class Condition>
bool Eventually(Condition condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(ConsoleWindow, AttachesSuppliedTerminalOnceAtATime) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    Child child([&](const Checks& checks) {
        CHILD_EXPECT(checks, SupplyConsole(pty.slavePath.c_str()));
        // Supplied, not yet attached: no console, even if the test run has a
        // controlling terminal.
        CHILD_EXPECT(checks, GetConsoleWindow() == nullptr);
        CHILD_EXPECT(checks, AllocConsole());
        const HWND first = GetConsoleWindow();
        CHILD_EXPECT(checks, first != nullptr);
        CHILD_EXPECT(checks, !AllocConsole());
        CHILD_EXPECT(checks, GetConsoleWindow() == first);

        CHILD_EXPECT(checks, FreeConsole());
        CHILD_EXPECT(checks, GetConsoleWindow() == nullptr);
        CHILD_EXPECT(checks, !FreeConsole());

        CHILD_EXPECT(checks, AllocConsole());
        const HWND second = GetConsoleWindow();
        CHILD_EXPECT(checks, second != nullptr && second != first);
        // The old handle must not reach the new console.
        CONSOLE_WINDOW_STATE state;
        CHILD_EXPECT(checks, !GetConsoleWindowState(first, &state));
        CHILD_EXPECT(checks, GetSystemMenu(first, FALSE) == nullptr);
        CHILD_EXPECT(checks, !BringWindowToTop(first));
        CHILD_EXPECT(checks, FreeConsole());
    });
}

TEST(ConsoleWindow, SuppliedTerminalMustBeATerminal) {
    Child child([](const Checks& checks) {
        for (const char* path : {"/dev/null", "/nonexistent/tty", ""}) {
            if (SupplyConsole(path)) checks.Fail(__FILE__, __LINE__, path);
        }
        CHILD_EXPECT(checks, SupplyConsole(nullptr));
    });
}

TEST(ConsoleWindow, CodePagesAreUtf8WhileAttached) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    Child child([&](const Checks& checks) {
        CHILD_EXPECT(checks, SupplyConsole(pty.slavePath.c_str()));
        SetLastError(0);
        CHILD_EXPECT(checks, GetConsoleOutputCP() == 0 && GetLastError() == ERROR_INVALID_HANDLE);
        CHILD_EXPECT(checks, !SetConsoleOutputCP(CP_UTF8) && GetLastError() == ERROR_INVALID_HANDLE);

        CHILD_EXPECT(checks, AllocConsole());
        CHILD_EXPECT(checks, GetConsoleOutputCP() == CP_UTF8 && GetConsoleCP() == CP_UTF8);
        CHILD_EXPECT(checks, SetConsoleOutputCP(CP_UTF8) && SetConsoleCP(CP_UTF8));
        CHILD_EXPECT(checks, !SetConsoleOutputCP(437) && GetLastError() == ERROR_INVALID_PARAMETER);
        CHILD_EXPECT(checks, !SetConsoleCP(1252) && GetLastError() == ERROR_INVALID_PARAMETER);
        CHILD_EXPECT(checks, GetConsoleOutputCP() == CP_UTF8 && GetConsoleCP() == CP_UTF8);
        CHILD_EXPECT(checks, FreeConsole());
        CHILD_EXPECT(checks, GetConsoleCP() == 0);
    });
}

TEST(ConsoleWindow, RecordsCloseItemAndRaising) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    Child child([&](const Checks& checks) {
        CHILD_EXPECT(checks, SupplyConsole(pty.slavePath.c_str()) && AllocConsole());
        const HWND window = GetConsoleWindow();
        CONSOLE_WINDOW_STATE state{};
        CHILD_EXPECT(checks, GetConsoleWindowState(window, &state));
        CHILD_EXPECT(checks, state.closeState == MF_ENABLED && state.broughtToTop == 0);

        const HMENU menu = GetSystemMenu(window, FALSE);
        CHILD_EXPECT(checks, menu != nullptr && GetSystemMenu(window, FALSE) == menu);
        // Each call answers with the state the previous one left.
        CHILD_EXPECT(checks, EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED) == MF_ENABLED);
        CHILD_EXPECT(checks, EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED) == (MF_DISABLED | MF_GRAYED));
        CHILD_EXPECT(checks, GetConsoleWindowState(window, &state) && state.closeState == MF_GRAYED);

        // Items the menu lacks leave Close alone.
        struct Missing {
            HMENU menu;
            UINT item;
            UINT flags;
        };
        for (const Missing& row : {Missing{nullptr, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED},
                                   Missing{menu, 0xF020, MF_BYCOMMAND | MF_ENABLED},
                                   Missing{menu, SC_CLOSE, MF_BYPOSITION | MF_ENABLED},
                                   Missing{reinterpret_cast<HMENU>(window), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED}}) {
            if (EnableMenuItem(row.menu, row.item, row.flags) != -1) checks.Fail(__FILE__, __LINE__, "item exists");
        }
        CHILD_EXPECT(checks, GetConsoleWindowState(window, &state) && state.closeState == MF_GRAYED);

        CHILD_EXPECT(checks, GetSystemMenu(window, TRUE) == nullptr);
        CHILD_EXPECT(checks, GetConsoleWindowState(window, &state) && state.closeState == MF_ENABLED);

        CHILD_EXPECT(checks, BringWindowToTop(window) && BringWindowToTop(window));
        CHILD_EXPECT(checks, GetConsoleWindowState(window, &state) && state.broughtToTop == 2);

        CHILD_EXPECT(checks, GetSystemMenu(nullptr, FALSE) == nullptr && GetSystemMenu(nullptr, TRUE) == nullptr);
        CHILD_EXPECT(checks, !BringWindowToTop(nullptr));
        CHILD_EXPECT(checks, !GetConsoleWindowState(nullptr, &state) && !GetConsoleWindowState(window, nullptr));

        // A new console starts afresh.
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_DISABLED);
        CHILD_EXPECT(checks, FreeConsole() && AllocConsole());
        CHILD_EXPECT(checks, GetConsoleWindowState(GetConsoleWindow(), &state));
        CHILD_EXPECT(checks, state.closeState == MF_ENABLED && state.broughtToTop == 0);
    });
}

TEST(ConsoleStreams, StandardStreamsUseSuppliedTerminalUntilFreed) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    Child child([&](const Checks& checks) {
        CHILD_EXPECT(checks, SupplyConsole(pty.slavePath.c_str()));
        CHILD_EXPECT(checks, AllocConsole());
        OpenLibraryConsole(checks);
        for (int fd = 0; fd <= 2; ++fd) {
            if (!SameFile(fd, pty.slavePath.c_str())) checks.Fail(__FILE__, __LINE__, "descriptor not on console");
        }
        // Nothing flushes: the test sees these before it types the line the
        // child then waits for.
        std::fputs("to stdout\n", stdout);
        std::fputs("to stderr\n", stderr);
        char line[64] = {};
        CHILD_EXPECT(checks, std::fgets(line, sizeof line, stdin) != nullptr);
        CHILD_EXPECT(checks, std::strcmp(line, "typed line\n") == 0);
        std::fprintf(stdout, "read [%s]\n", line);

        CHILD_EXPECT(checks, FreeConsole());
        std::fputs("after free\n", stdout);
        CHILD_EXPECT(checks, !std::ferror(stdout));
        CHILD_EXPECT(checks, std::fgetc(stdin) == EOF);
        CHILD_EXPECT(checks, SameFile(1, "/dev/null") && SameFile(0, "/dev/null"));
    });
    const std::string before = pty.ReadUntil("to stderr");
    EXPECT_NE(before.find("to stdout"), std::string::npos) << before;
    EXPECT_NE(before.find("to stderr"), std::string::npos) << before;
    pty.Type("typed line\n");
    // The terminal ends output lines with CR LF.
    const std::string after = pty.ReadUntil("read [typed line");
    EXPECT_NE(after.find("read [typed line\r\n]"), std::string::npos) << after;
    child.Finish();
    EXPECT_EQ(pty.Drain().find("after free"), std::string::npos);
}

TEST(ConsoleTerminal, ControllingTerminalIsTheConsole) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    Child child([&](const Checks& checks) {
        // A new session takes the first terminal it opens as its own.
        setsid();
        close(open(pty.slavePath.c_str(), O_RDWR));
        CHILD_EXPECT(checks, !AllocConsole());
        const HWND inherited = GetConsoleWindow();
        CHILD_EXPECT(checks, inherited != nullptr);
        OpenLibraryConsole(checks);
        std::fputs("on the terminal\n", stdout);

        // Given up and taken back, it is a console of its own.
        CHILD_EXPECT(checks, FreeConsole());
        CHILD_EXPECT(checks, GetConsoleWindow() == nullptr);
        CHILD_EXPECT(checks, AllocConsole());
        CHILD_EXPECT(checks, GetConsoleWindow() != nullptr && GetConsoleWindow() != inherited);
        FILE* stream = nullptr;
        CHILD_EXPECT(checks, freopen_s(&stream, "conout$", "a", stdout) == 0);
        std::fputs("taken back\n", stdout);
        std::fflush(stdout);
        CHILD_EXPECT(checks, FreeConsole());
    });
    child.Finish();
    const std::string shown = pty.Drain();
    EXPECT_NE(shown.find("on the terminal"), std::string::npos) << shown;
    EXPECT_NE(shown.find("taken back"), std::string::npos) << shown;
}

// Without a console to show, the library's streams still work: output is
// dropped and input ends at once rather than waiting for a line nobody can
// type. The child leaves its session so that it has no controlling terminal.
TEST(ConsoleHeadless, StreamsStayUsableWithoutConsole) {
    struct Case {
        const char* name;
        const char* display;  // null: unset
        bool hideXterm;
    };
    char emptyDirectory[] = "/tmp/console-test-XXXXXX";
    ASSERT_NE(mkdtemp(emptyDirectory), nullptr);
    // A display number nothing serves, for an xterm that cannot connect.
    int unused = 200;
    while (access(("/tmp/.X11-unix/X" + std::to_string(unused)).c_str(), F_OK) == 0 ||
           access(("/tmp/.X" + std::to_string(unused) + "-lock").c_str(), F_OK) == 0)
        ++unused;
    const std::string unreachable = ":" + std::to_string(unused);
    const bool haveXterm = OnPath("xterm");

    for (const Case& row : {Case{"no display", nullptr, false}, Case{"no terminal emulator", ":0", true},
                            Case{"unreachable display", unreachable.c_str(), false}}) {
        SCOPED_TRACE(row.name);
        if (!row.display || row.hideXterm || haveXterm) {
            Child child([&](const Checks& checks) {
                setsid();
                if (row.display) setenv("DISPLAY", row.display, 1);
                else unsetenv("DISPLAY");
                if (row.hideXterm) setenv("PATH", emptyDirectory, 1);

                CHILD_EXPECT(checks, !AllocConsole());
                CHILD_EXPECT(checks, GetConsoleWindow() == nullptr);
                CHILD_EXPECT(checks, NoChildLeft());
                FILE* stream = stdout;
                CHILD_EXPECT(checks, freopen_s(&stream, "conout$", "a", stdout) != 0 && stream == nullptr);
                CHILD_EXPECT(checks, std::fputs("dropped\n", stdout) >= 0 && std::fflush(stdout) == 0);
                CHILD_EXPECT(checks, fileno(stdout) == 1);
                CHILD_EXPECT(checks, freopen_s(&stream, "CONIN$", "r", stdin) != 0);
                CHILD_EXPECT(checks, std::fgetc(stdin) == EOF);
                CHILD_EXPECT(checks, !FreeConsole());
            });
        }
    }
    rmdir(emptyDirectory);
}

TEST(ConsoleFreopen, OtherNamesAreOrdinaryFiles) {
    char path[] = "/tmp/console-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* own = std::tmpfile();
    ASSERT_NE(own, nullptr);
    FILE* stream = nullptr;
    ASSERT_EQ(freopen_s(&stream, path, "w", own), 0);
    EXPECT_EQ(stream, own);
    std::fputs("in the file", stream);
    std::fclose(stream);
    char text[32] = {};
    FILE* check = std::fopen(path, "r");
    ASSERT_NE(check, nullptr);
    EXPECT_STREQ(std::fgets(text, sizeof text, check), "in the file");
    std::fclose(check);
    unlink(path);

    // As freopen, a failed open leaves no stream; in a child, since the
    // closed stream's memory is never given back.
    Child child([](const Checks& checks) {
        FILE* reopened = stdin;
        CHILD_EXPECT(checks, freopen_s(&reopened, "/nonexistent/dir/file", "r", stdin) == ENOENT);
        CHILD_EXPECT(checks, reopened == nullptr);
    });
}

TEST(ConsoleFreopen, RefusesMissingArguments) {
    FILE* own = std::tmpfile();
    ASSERT_NE(own, nullptr);
    FILE* stream = own;
    EXPECT_EQ(freopen_s(nullptr, "conout$", "a", own), EINVAL);
    EXPECT_EQ(freopen_s(&stream, nullptr, "a", own), EINVAL);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(freopen_s(&stream, "conout$", nullptr, own), EINVAL);
    EXPECT_EQ(freopen_s(&stream, "conout$", "a", nullptr), EINVAL);
    std::fclose(own);
}

// A real window: Xvfb for the display, xwininfo to look for the window.
class ConsoleXterm : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xterm", "xwininfo", "xkill"}) {
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        // Xvfb picks a free display itself and writes its number once it
        // accepts connections.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::fflush(stdout);
        std::fflush(stderr);
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        ASSERT_GT(server_, 0);
        std::string number;
        const auto deadline = Clock::now() + kPatience;
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd event{fds[0], POLLIN, 0};
            if (poll(&event, 1, 50) <= 0) continue;
            char buffer[16];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not come up";
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    void TearDown() override {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        if (!Eventually([&] { return waitpid(server_, nullptr, WNOHANG) == server_; })) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
    }

    // The id of the console's window, empty while there is none.
    std::string WindowId() const {
        const std::string command = "xwininfo -display " + display_ + " -name '" + kTitle + "' 2>/dev/null";
        FILE* output = popen(command.c_str(), "r");
        if (!output) return {};
        std::string id;
        char line[256];
        while (std::fgets(line, sizeof line, output)) {
            constexpr std::string_view label = "Window id: ";
            const std::string_view text = line;
            const std::size_t at = text.find(label);
            if (at == std::string_view::npos) continue;
            const std::string_view rest = text.substr(at + label.size());
            id = rest.substr(0, rest.find_first_of(" \n"));
        }
        pclose(output);
        return id;
    }
    bool WindowShown() const { return !WindowId().empty(); }

    // Opens the console as the library does, in a child without a controlling
    // terminal; once the window is up, runs `whileShown` in the test and then
    // `then` in the child.
    void RunWithWindow(const std::function<void(const Checks&)>& then, const std::function<void()>& whileShown) {
        int shown[2], proceed[2];
        ASSERT_EQ(pipe2(shown, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(proceed, O_CLOEXEC), 0);
        Child child([&](const Checks& checks) {
            close(shown[0]);
            close(proceed[1]);
            setsid();
            setenv("DISPLAY", display_.c_str(), 1);
            CHILD_EXPECT(checks, AllocConsole());
            CHILD_EXPECT(checks, GetConsoleWindow() != nullptr);
            OpenLibraryConsole(checks);
            CHILD_EXPECT(checks, isatty(0) && isatty(1) && isatty(2));
            CHILD_EXPECT(checks, write(shown[1], "", 1) == 1);
            ReadSignal(proceed[0]);
            then(checks);
        });
        close(shown[1]);
        close(proceed[0]);
        const bool allocated = ReadSignal(shown[0]);
        close(shown[0]);
        EXPECT_TRUE(allocated && Eventually([&] { return WindowShown(); })) << "no window on " << display_;
        whileShown();
        close(proceed[1]);
        child.Finish();
    }

    pid_t server_ = -1;
    std::string display_;
};

TEST_F(ConsoleXterm, OpensWindowAndClosesItOnFree) {
    RunWithWindow(
        [](const Checks& checks) {
            // The window id xterm announces itself with must not be left as
            // the user's first line of input.
            pollfd input{0, POLLIN, 0};
            CHILD_EXPECT(checks, poll(&input, 1, 200) == 0);
            std::fputs("hello from the console\n", stdout);
            // The child stays alive through this: closing the window must not
            // hang up the process.
            CHILD_EXPECT(checks, FreeConsole());
            CHILD_EXPECT(checks, GetConsoleWindow() == nullptr);
            CHILD_EXPECT(checks, NoChildLeft());
            std::fputs("after free\n", stdout);
            CHILD_EXPECT(checks, !std::ferror(stdout));
        },
        [] {});
    EXPECT_TRUE(Eventually([&] { return !WindowShown(); })) << "window left on " << display_;
}

// The user may close the window while the library still uses the console:
// reads must then end and writes fail, not wait for a window that is gone.
TEST_F(ConsoleXterm, ClosedWindowEndsTheConsole) {
    RunWithWindow(
        [](const Checks& checks) {
            CHILD_EXPECT(checks, std::fgetc(stdin) == EOF);
            // More than a terminal buffers, so that a console nobody reads
            // would block.
            const std::string chunk(4096, 'x');
            for (int i = 0; i < 64; ++i) std::fputs(chunk.c_str(), stdout);
            CHILD_EXPECT(checks, std::ferror(stdout));
            CHILD_EXPECT(checks, FreeConsole());
            CHILD_EXPECT(checks, NoChildLeft());
        },
        [&] {
            const std::string id = WindowId();
            ASSERT_FALSE(id.empty());
            EXPECT_EQ(std::system(("xkill -display " + display_ + " -id " + id + " >/dev/null 2>&1").c_str()), 0);
            EXPECT_TRUE(Eventually([&] { return !WindowShown(); }));
        });
}

}  // namespace
