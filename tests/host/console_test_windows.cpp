// The console on Windows: PyCall's console mode and PyShowConsole on the
// system's consoles. The "user" reads the console's screen and types Enter
// into its input, as a person at the window would.
//
// Wine without a display makes consoles that have no window and no screen to
// read, and whose input is at its end at once: the cases that read the screen
// or look at the window are skipped there.
#include <gtest/gtest.h>
#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "library.h"

using namespace testing_support;

namespace {

constexpr const char* kPrompt = "--- Press enter to close ---";
constexpr const char* kWineHeadless = "Wine without a display: its consoles have no window and no screen to read";

// Whether the process is attached to a console: only then does its output
// device open.
bool HasConsole() {
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    CloseHandle(output);
    return true;
}

// The test program starts as a windowed host does, without a console, and its
// own standard streams are put back afterwards, so the runner's output survives.
class Console : public testing::Test {
protected:
    void SetUp() override {
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) saved_[fd] = _dup(fd);
        FreeConsole();
        ASSERT_EQ(Exec(OLESTR("class Task:\n")
                       OLESTR("    def partial(self):\n")
                       OLESTR("        print('partial', end='')\n")
                       OLESTR("        return 42\n")
                       OLESTR("    def fail(self):\n")
                       OLESTR("        raise ValueError('100% %s %d')\n\n")),
                  S_OK);
        ASSERT_EQ(Eval(OLESTR("Task()"), task_), S_OK);
    }
    void TearDown() override {
        FreeConsole();
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            if (saved_[fd] < 0) continue;
            _dup2(saved_[fd], fd);
            _close(saved_[fd]);
        }
        clearerr(stdin);
    }

    // Calls `method` in console mode while the "user" reads the screen and
    // presses Enter once the prompt shows; gives what the screen showed.
    std::string CallInConsole(const OLECHAR* method, Var& result, HRESULT& hr) {
        std::string shown;
        std::atomic<bool> done = false;
        std::thread user([&] {
            while (!done) {
                Sleep(20);
                shown = Screen();
                if (shown.find(kPrompt) == std::string::npos) continue;
                PressEnter();
                break;
            }
        });
        Var missing = Var::Missing();
        hr = Quillmere().PyCall(&task_, Bstr(method), &missing, &missing, VARIANT_TRUE, &result);
        done = true;
        user.join();
        return shown;
    }

    // The console's screen as lines of text, trailing blanks dropped.
    static std::string Screen() {
        HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (output == INVALID_HANDLE_VALUE) return {};
        std::string text;
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(output, &info)) {
            for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
                std::wstring line(info.dwSize.X, L' ');
                DWORD read = 0;
                ReadConsoleOutputCharacterW(output, line.data(), info.dwSize.X, COORD{0, row}, &read);
                line.resize(line.find_last_not_of(L' ') + 1);
                if (!text.empty()) text += '\n';
                text += Utf8(OleStringView(line.data(), line.size()));
            }
        }
        CloseHandle(output);
        return text;
    }

    static void PressEnter() {
        HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        INPUT_RECORD keys[2] = {};
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
            keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
        }
        DWORD written = 0;
        WriteConsoleInputW(input, keys, 2, &written);
        CloseHandle(input);
    }

    int saved_[3] = {-1, -1, -1};
    Var task_;
};

TEST_F(Console, ShowsPrintedTextThenThePromptAndWaitsForEnter) {
    if (UnderWine()) GTEST_SKIP() << kWineHeadless;
    Var result;
    HRESULT hr = E_FAIL;
    const std::string shown = CallInConsole(OLESTR("partial"), result, hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(shown, std::string("partial") + kPrompt);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
    EXPECT_FALSE(HasConsole());
}

TEST_F(Console, ShowsAFailureThereAndTellsTheHostNothing) {
    if (UnderWine()) GTEST_SKIP() << kWineHeadless;
    Var result = Var::I4(7);
    HRESULT hr = E_FAIL;
    const std::string shown = CallInConsole(OLESTR("fail"), result, hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(shown, std::string("--- Error ---\nValueError: 100% %s %d\n  File \"<string>\", line 6, in fail\n\n") + kPrompt);
    EXPECT_EQ(result.lVal, 7);
    IErrorInfo* info = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_FALSE(HasConsole());
}

TEST_F(Console, WithoutTheFlagAFailureGoesToTheHostAndNoConsoleOpens) {
    Var missing = Var::Missing(), result;
    EXPECT_EQ(Quillmere().PyCall(&task_, Bstr(OLESTR("fail")), &missing, &missing, VARIANT_FALSE, &result),
              DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription().rfind("ValueError: 100% %s %d\n", 0), 0u);
    EXPECT_FALSE(HasConsole());
    // Only the lowest byte of the flag is read.
    EXPECT_EQ(Quillmere().PyCall(&task_, Bstr(OLESTR("fail")), &missing, &missing, 0x0100, &result),
              DISP_E_EXCEPTION);
    TakeErrorDescription();
    EXPECT_FALSE(HasConsole());
}

TEST_F(Console, ShowConsoleOpensWithoutRebindingAndFrees) {
    LONG show = 1, hide = 0;
    EXPECT_EQ(Quillmere().PyShowConsole(&hide), S_OK);  // no console: nothing to do
    EXPECT_FALSE(HasConsole());
    EXPECT_EQ(Quillmere().PyShowConsole(&show), S_OK);
    EXPECT_TRUE(HasConsole());
    // Python's streams write UTF-8, and so the console of our own reads it.
    // Wine's consoles without a display answer code page 0 or 65001 from one
    // run to the next, whatever was set.
    if (!UnderWine()) {
        EXPECT_EQ(GetConsoleOutputCP(), UINT(CP_UTF8));
        EXPECT_EQ(GetConsoleCP(), UINT(CP_UTF8));
    }
    const HWND window = GetConsoleWindow();
    if (window) {
        // The Close command is greyed and does nothing.
        const UINT state = GetMenuState(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND);
        EXPECT_EQ(state & (MF_DISABLED | MF_GRAYED), UINT(MF_DISABLED | MF_GRAYED));
    }

    // Shown again, the same console stays.
    EXPECT_EQ(Quillmere().PyShowConsole(&show), S_OK);
    EXPECT_EQ(GetConsoleWindow(), window);

    // Python's output still goes where it went before.
    const std::string before = Screen();
    {
        Redirected output(kStandardOutput);
        ASSERT_EQ(Exec(OLESTR("print('not on the console')")), S_OK);
        EXPECT_EQ(output.Text(), "not on the console\n");
    }
    EXPECT_EQ(Screen(), before);

    EXPECT_EQ(Quillmere().PyShowConsole(&hide), S_OK);
    EXPECT_FALSE(HasConsole());
}

TEST(HeadlessConsole, ConsoleModeNeverWaits) {
    // Only Wine without a display is headless here: on a desktop the console
    // would show and wait for Enter.
    if (!UnderWine() || std::getenv("DISPLAY")) GTEST_SKIP() << "a desktop shows the console and waits for Enter";
    Var task;
    ASSERT_EQ(Exec(OLESTR("class Quiet:\n    def run(self):\n        return 5\n\n")), S_OK);
    ASSERT_EQ(Eval(OLESTR("Quiet()"), task), S_OK);
    std::fflush(nullptr);
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) saved[fd] = _dup(fd);
    FreeConsole();
    Var missing = Var::Missing(), result;
    const HRESULT hr = Quillmere().PyCall(&task, Bstr(OLESTR("run")), &missing, &missing, VARIANT_TRUE, &result);
    std::fflush(nullptr);
    for (int fd = 0; fd < 3; ++fd) {
        _dup2(saved[fd], fd);
        _close(saved[fd]);
    }
    clearerr(stdin);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);
}

TEST(DesktopConsole, ShowConsoleOpensAConsoleWindow) {
    if (UnderWine()) GTEST_SKIP() << kWineHeadless;
    FreeConsole();
    LONG show = 1, hide = 0;
    ASSERT_EQ(Quillmere().PyShowConsole(&show), S_OK);
    const HWND window = GetConsoleWindow();
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    ASSERT_EQ(Quillmere().PyShowConsole(&hide), S_OK);
    EXPECT_EQ(GetConsoleWindow(), nullptr);
}

}  // namespace
