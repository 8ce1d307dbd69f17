// The console as a terminal. The process keeps one console record at a time:
// the controlling terminal it was started on, or one that AllocConsole
// attached (a supplied terminal, the controlling terminal taken back, or a
// pseudo-terminal shown by xterm). Window handles are numbers, never pointers,
// so that a handle kept past FreeConsole cannot reach freed state.
#include "platform/console.h"
#include "platform/oleauto.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kTitle[] = "Quillmere Console";
constexpr char kControllingTerminal[] = "/dev/tty";
constexpr char kNullDevice[] = "/dev/null";

// xterm shows its window within a fraction of a second on a live display; the
// margin is for loaded machines. A display that cannot be reached makes xterm
// exit at once, which ends the wait early.
constexpr std::chrono::milliseconds kWindowWait{5000};
constexpr std::chrono::milliseconds kViewerStopWait{1000};

constexpr std::uintptr_t kFirstWindow = 0x10000;
constexpr std::uintptr_t kWindowStride = 0x10;
constexpr std::uintptr_t kMenuOffset = 0x8;

struct Console {
    std::string device;       // what "conout$" and "conin$" open
    int fd = -1;              // keeps a pseudo-terminal or supplied terminal open while attached
    pid_t viewer = -1;        // the xterm showing a pseudo-terminal
    std::uintptr_t window = 0;
    UINT closeState = MF_ENABLED;
    UINT broughtToTop = 0;
};

// A descriptor freopen_s put on the console, and the file it then referred to,
// so that FreeConsole moves it only if it still is that file.
struct Binding {
    int fd;
    dev_t device;
    ino_t inode;
};

struct State {
    std::optional<Console> attached;
    std::optional<Console> inherited;  // the controlling terminal, until FreeConsole
    bool inheritedFreed = false;
    std::optional<std::string> supplied;
    std::vector<Binding> bindings;
    std::uintptr_t lastWindow = kFirstWindow;
};

// Never destroyed: a library may free its console from its own exit-time code.
State& TheState() {
    static State* const state = new State;
    return *state;
}

Console NewConsole(std::string device, int fd = -1, pid_t viewer = -1) {
    State& state = TheState();
    state.lastWindow += kWindowStride;
    Console console;
    console.device = std::move(device);
    console.fd = fd;
    console.viewer = viewer;
    console.window = state.lastWindow;
    return console;
}

// O_NOCTTY throughout: a session leader without a controlling terminal would
// otherwise take the console's terminal as one, and be hung up when it closes.
int OpenTerminal(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !isatty(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool HasControllingTerminal() {
    const int fd = OpenTerminal(kControllingTerminal);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A supplied terminal stands in for the controlling terminal, so that a host
// started from a shell still gets the console it asked for.
Console* Current() {
    State& state = TheState();
    if (state.attached) return &*state.attached;
    if (state.supplied || state.inheritedFreed) return nullptr;
    if (!HasControllingTerminal()) {
        state.inherited.reset();
        return nullptr;
    }
    if (!state.inherited) state.inherited = NewConsole(kControllingTerminal);
    return &*state.inherited;
}

Console* FindWindow(HWND window) {
    Console* console = window ? Current() : nullptr;
    return console && reinterpret_cast<HWND>(console->window) == window ? console : nullptr;
}

HMENU MenuOf(const Console& console) { return reinterpret_cast<HMENU>(console.window + kMenuOffset); }

Console* FindMenu(HMENU menu) {
    Console* console = menu ? Current() : nullptr;
    return console && MenuOf(*console) == menu ? console : nullptr;
}

std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string candidate = directories.substr(start, end - start);
        candidate = (candidate.empty() ? "." : candidate) + "/" + program;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Between fork and exec only async-signal-safe calls: the host may have
// threads whose locks the child inherits held.
pid_t SpawnViewer(const std::string& program, std::vector<std::string> arguments, int master) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid != 0) return pid;

    // A session of its own keeps xterm out of signals sent to the host's group.
    setsid();
    const int null = open(kNullDevice, O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
    }
    // xterm keeps every descriptor it inherits; it gets the master alone, so
    // that it holds nothing of the host's open.
    if (master > 3) close_range(3, master - 1, 0);
    close_range(master + 1, ~0U, 0);
    fcntl(master, F_SETFD, 0);
    // Ignored signals and the blocked mask survive exec; xterm must still
    // answer the SIGTERM that closes it.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

void StopViewer(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kViewerStopWait;
    for (;;) {
        const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        // ECHILD: a host that ignores SIGCHLD or reaps every child got it first.
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// In slave mode xterm first writes its window id, as a line, to the
// pseudo-terminal. It arrives as input, so it is read here rather than by the
// user's first readline, and it tells that the window is up.
bool AwaitWindow(int slave) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    char line[64];
    std::size_t length = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd event{slave, POLLIN, 0};
        const int ready = poll(&event, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Out of time, or a hang-up without input: xterm has gone, and the
        // master with it, before it showed a window.
        if (ready <= 0 || !(event.revents & POLLIN)) return false;
        const ssize_t got = read(slave, line + length, sizeof line - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        length += static_cast<std::size_t>(got);
        if (std::memchr(line, '\n', length)) return true;
        if (length == sizeof line) return false;
    }
}

std::optional<Console> OpenWindow() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    const std::string xterm = FindOnPath("xterm");
    if (xterm.empty()) return std::nullopt;

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return std::nullopt;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return std::nullopt;
    }
    // The child puts the null device on 0 to 2, where the master must not be.
    if (master <= 2) {
        const int moved = fcntl(master, F_DUPFD_CLOEXEC, 3);
        close(master);
        if (moved < 0) return std::nullopt;
        master = moved;
    }
    const int slave = OpenTerminal(name);
    if (slave < 0) {
        close(master);
        return std::nullopt;
    }

    // Without echo while xterm announces itself, or its window id would show
    // as the console's first line.
    termios saved{};
    const bool haveModes = tcgetattr(slave, &saved) == 0;
    if (haveModes) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(slave, TCSANOW, &quiet);
    }
    // The library writes UTF-8 whatever the locale. The console is no login
    // session, so it gets no utmp record.
    const std::string slaveOption = "-S" + std::string(name) + "/" + std::to_string(master);
    const pid_t viewer = SpawnViewer(xterm, {"xterm", "-T", kTitle, "-n", kTitle, "-u8", "-ut", slaveOption}, master);
    // Only xterm holds the master from here: when it goes, for whatever
    // reason, the console hangs up, and writes fail and reads end instead of
    // waiting for a reader or a typist that is no more.
    close(master);
    const bool shown = viewer > 0 && AwaitWindow(slave);
    if (haveModes) tcsetattr(slave, TCSANOW, &saved);
    if (!shown) {
        close(slave);
        if (viewer > 0) StopViewer(viewer);
        return std::nullopt;
    }
    return NewConsole(name, slave, viewer);
}

void Close(Console& console) {
    if (console.fd >= 0) close(console.fd);
    if (console.viewer > 0) StopViewer(console.viewer);
}

// Output still buffered for the console reaches it first; afterwards the
// descriptors find the null device, as the system's console handles stop
// working, without leaving a writer blocked on a terminal nobody reads.
void ReleaseBindings() {
    State& state = TheState();
    std::fflush(nullptr);
    for (const Binding& binding : state.bindings) {
        struct stat info;
        if (fstat(binding.fd, &info) != 0 || info.st_dev != binding.device || info.st_ino != binding.inode) continue;
        const int null = open(kNullDevice, O_RDWR | O_CLOEXEC);
        if (null < 0) continue;
        dup2(null, binding.fd);
        close(null);
    }
    state.bindings.clear();
}

void Bind(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return;
    std::vector<Binding>& bindings = TheState().bindings;
    for (Binding& binding : bindings) {
        if (binding.fd == fd) {
            binding = {fd, info.st_dev, info.st_ino};
            return;
        }
    }
    bindings.push_back({fd, info.st_dev, info.st_ino});
}

int AccessFlags(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return update ? O_RDWR : O_RDONLY;
    case 'a':
        return (update ? O_RDWR : O_WRONLY) | O_APPEND;
    default:
        return update ? O_RDWR : O_WRONLY;
    }
}

// freopen on the null device settles the stream's mode and state and keeps
// its descriptor number; the console's terminal then goes under that number.
// Without a console the stream stays on the null device: writes are dropped
// and reads end at once.
errno_t ReopenOnConsole(FILE** stream, const char* mode, FILE* oldStream) {
    FILE* reopened = std::freopen(kNullDevice, mode, oldStream);
    if (!reopened) return errno;
    const Console* console = Current();
    if (!console) return ENXIO;
    const int target = fileno(reopened);
    const int fd = open(console->device.c_str(), AccessFlags(mode) | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    const bool moved = dup2(fd, target) == target;
    const int error = errno;
    close(fd);
    if (!moved) return error;
    Bind(target);
    *stream = reopened;
    return 0;
}

}  // namespace

PLATFORM_API BOOL WINAPI AllocConsole() {
    if (Current()) return FALSE;
    State& state = TheState();
    if (state.supplied) {
        const int fd = OpenTerminal(state.supplied->c_str());
        if (fd < 0) return FALSE;
        state.attached = NewConsole(*state.supplied, fd);
        return TRUE;
    }
    // Reached only after FreeConsole gave the controlling terminal up: it is
    // still the one place where a user started from a shell would look.
    if (HasControllingTerminal()) {
        state.attached = NewConsole(kControllingTerminal);
        return TRUE;
    }
    std::optional<Console> window = OpenWindow();
    if (!window) return FALSE;
    state.attached = std::move(window);
    return TRUE;
}

PLATFORM_API BOOL WINAPI FreeConsole() {
    Console* console = Current();
    if (!console) return FALSE;
    ReleaseBindings();
    State& state = TheState();
    if (state.attached) {
        Close(*state.attached);
        state.attached.reset();
    } else {
        state.inherited.reset();
        state.inheritedFreed = true;
    }
    return TRUE;
}

PLATFORM_API HWND WINAPI GetConsoleWindow() {
    const Console* console = Current();
    return console ? reinterpret_cast<HWND>(console->window) : nullptr;
}

namespace {

UINT ConsoleCodePage() {
    if (Current()) return CP_UTF8;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

BOOL SetConsoleCodePage(UINT codePage) {
    if (!Current()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (codePage != CP_UTF8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

PLATFORM_API UINT WINAPI GetConsoleOutputCP() { return ConsoleCodePage(); }
PLATFORM_API UINT WINAPI GetConsoleCP() { return ConsoleCodePage(); }
PLATFORM_API BOOL WINAPI SetConsoleOutputCP(UINT codePage) { return SetConsoleCodePage(codePage); }
PLATFORM_API BOOL WINAPI SetConsoleCP(UINT codePage) { return SetConsoleCodePage(codePage); }

PLATFORM_API HMENU WINAPI GetSystemMenu(HWND window, BOOL revert) {
    Console* console = FindWindow(window);
    if (!console) return nullptr;
    if (revert) {
        console->closeState = MF_ENABLED;
        return nullptr;
    }
    return MenuOf(*console);
}

PLATFORM_API BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    Console* console = FindMenu(menu);
    if (!console || (flags & MF_BYPOSITION) || item != SC_CLOSE) return -1;
    const UINT previous = console->closeState;
    console->closeState = flags & (MF_GRAYED | MF_DISABLED);
    return static_cast<BOOL>(previous);
}

PLATFORM_API BOOL WINAPI BringWindowToTop(HWND window) {
    Console* console = FindWindow(window);
    if (!console) return FALSE;
    ++console->broughtToTop;
    return TRUE;
}

PLATFORM_API errno_t freopen_s(FILE** stream, const char* fileName, const char* mode, FILE* oldStream) {
    if (!stream) return EINVAL;
    *stream = nullptr;
    if (!fileName || !mode || !oldStream) return EINVAL;
    if (strcasecmp(fileName, "conout$") == 0 || strcasecmp(fileName, "conin$") == 0)
        return ReopenOnConsole(stream, mode, oldStream);
    *stream = std::freopen(fileName, mode, oldStream);
    return *stream ? 0 : errno;
}

PLATFORM_API BOOL WINAPI SupplyConsole(const char* terminalPath) {
    State& state = TheState();
    if (!terminalPath) {
        state.supplied.reset();
        return TRUE;
    }
    const int fd = OpenTerminal(terminalPath);
    if (fd < 0) return FALSE;
    close(fd);
    state.supplied = terminalPath;
    return TRUE;
}

PLATFORM_API BOOL WINAPI GetConsoleWindowState(HWND window, CONSOLE_WINDOW_STATE* state) {
    const Console* console = FindWindow(window);
    if (!console || !state) return FALSE;
    state->closeState = console->closeState;
    state->broughtToTop = console->broughtToTop;
    return TRUE;
}
