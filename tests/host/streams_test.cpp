// Python's standard streams: text streams over the process's C standard
// streams, through the exports of the loaded library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "library.h"

using namespace testing_support;

namespace {

// One of descriptors 0 to 2 on a file of its own while the object lives: for
// output, what was written there; for input, the given bytes to read.
class Redirected {
public:
    explicit Redirected(int descriptor, std::string_view input = {}) : descriptor_(descriptor) {
        std::fflush(nullptr);
        const int file = mkstemp(path_);
        (void)!write(file, input.data(), input.size());
        lseek(file, 0, SEEK_SET);
        saved_ = dup(descriptor);
        dup2(file, descriptor);
        close(file);
    }
    ~Redirected() {
        Restore();
        unlink(path_);
    }
    std::string Text() {
        Restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        // Input the C stream read ahead from the file is dropped with it.
        std::fflush(descriptor_ == 0 ? stdin : nullptr);
        dup2(saved_, descriptor_);
        close(saved_);
        saved_ = -1;
        clearerr(stdin);
    }
    int descriptor_;
    int saved_ = -1;
    char path_[32] = "/tmp/quillmere-stream-XXXXXX";
};

void ExpectTrue(std::u16string_view expression) { EXPECT_EQ(EvalText(expression), "True") << Utf8(expression); }

class StandardStreams : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Exec(u"import io, os, sys"), S_OK); }
};

TEST_F(StandardStreams, AreTextStreamsOverTheCStreams) {
    for (const char16_t* expression : {
             u"all(isinstance(s, io.TextIOBase) for s in (sys.stdin, sys.stdout, sys.stderr))",
             u"(sys.stdin, sys.stdout, sys.stderr) == (sys.__stdin__, sys.__stdout__, sys.__stderr__)",
             u"(sys.stdin.fileno(), sys.stdout.fileno(), sys.stderr.fileno()) == (0, 1, 2)",
             u"[s.isatty() for s in (sys.stdin, sys.stdout)] == [os.isatty(0), os.isatty(1)]",
             u"(sys.stdout.encoding, sys.stdout.errors, sys.stderr.errors) == "
             u"('utf-8', 'backslashreplace', 'backslashreplace')",
             u"(sys.stdin.mode, sys.stdout.mode, sys.stdin.readable(), sys.stdout.writable()) == "
             u"('r', 'w', True, True)",
             u"sys.stdout.newlines is None and not sys.stdout.closed",
             u"isinstance(sys.stdout.buffer, io.BufferedIOBase) and sys.stdout.buffer.fileno() == 1",
         })
        ExpectTrue(expression);
}

TEST_F(StandardStreams, WriteTakesAnyTextReturnsItsLengthAndKeepsItsPlaceAmongTheHostsOutput) {
    Redirected output(STDOUT_FILENO), errors(STDERR_FILENO);
    std::fputs("host before\n", stdout);
    ASSERT_EQ(Exec(u"n = sys.stdout.write('a\\0b\\ud800\\xe9\\n')"), S_OK);
    ASSERT_EQ(Exec(u"print('a\\0b')"), S_OK);
    ASSERT_EQ(Exec(u"sys.stdout.writelines(['x', 'y'])"), S_OK);
    ASSERT_EQ(Exec(u"m = sys.stdout.buffer.write(b'\\xff\\n')"), S_OK);
    std::fputs("host after\n", stdout);
    ASSERT_EQ(Exec(u"print('to', 'stderr', file=sys.stderr)"), S_OK);
    EXPECT_EQ(EvalText(u"(n, m)"), "(6, 2)");
    const char expected[] = "host before\na\0b\\ud800\xc3\xa9\na\0b\nxy\xff\nhost after\n";
    EXPECT_EQ(output.Text(), std::string(expected, sizeof expected - 1));
    EXPECT_EQ(errors.Text(), "to stderr\n");
}

TEST_F(StandardStreams, CloseFlushesAndTheStreamStaysUsable) {
    Redirected output(STDOUT_FILENO), input(STDIN_FILENO, "first\nsecond\n");
    ASSERT_EQ(Exec(u"print('before', end=''); sys.stdout.close(); print(' after', sys.stdout.closed)"), S_OK);
    ASSERT_EQ(Exec(u"first = sys.stdin.readline(); sys.stdin.close(); second = sys.stdin.readline()"), S_OK);
    ASSERT_EQ(Exec(u"with sys.stdout.buffer as b:\n    _ = b.write(b'in with\\n')\n\n"), S_OK);
    ASSERT_EQ(Exec(u"print('after with')"), S_OK);
    EXPECT_EQ(EvalText(u"(first, second, sys.stdin.closed)"), "('first\\n', 'second\\n', False)");
    EXPECT_EQ(output.Text(), "before after False\nin with\nafter with\n");
}

TEST_F(StandardStreams, ReadingNeverCutsACharacter) {
    std::string long_line;
    for (int i = 0; i < 5000; ++i) long_line += "\xc3\xa9";  // é, longer than any read of the C stream
    const std::string text = long_line + "\nab" + std::string(1, '\0') + "cd\nline3\nline4\nrest \xff";
    Redirected input(STDIN_FILENO, text), output(STDOUT_FILENO);
    ASSERT_EQ(Exec(u"a = input('prompt: ')"), S_OK);
    ASSERT_EQ(Exec(u"b = sys.stdin.readline(3); c = sys.stdin.readline(); d = sys.stdin.read(2)"), S_OK);
    ASSERT_EQ(Exec(u"e = next(iter(sys.stdin)); f = sys.stdin.readlines(); g = sys.stdin.read()"), S_OK);
    ExpectTrue(u"a == '\\xe9' * 5000");
    EXPECT_EQ(EvalText(u"(b, c, d, e, f, g)"), "('ab\\x00', 'cd\\n', 'li', 'ne3\\n', ['line4\\n', 'rest \\udcff'], '')");
    EXPECT_EQ(output.Text(), "prompt: ");
}

TEST_F(StandardStreams, ServeLibrariesThatNeedARealStream) {
    Redirected output(STDOUT_FILENO), errors(STDERR_FILENO);
    ASSERT_EQ(Exec(u"import argparse, faulthandler, subprocess"), S_OK);
    ASSERT_EQ(Exec(u"faulthandler.enable(); enabled = faulthandler.is_enabled(); _ = faulthandler.disable()"), S_OK);
    ASSERT_EQ(Exec(u"print('parent', flush=True)"), S_OK);
    ASSERT_EQ(Exec(u"done = subprocess.run(['sh', '-c', 'echo child; echo oops >&2'], "
                   u"stdout=sys.stdout, stderr=sys.stderr).returncode"),
              S_OK);
    ASSERT_EQ(Exec(u"parser = argparse.ArgumentParser(); _ = parser.add_argument('i', type=argparse.FileType('r'));"
                   u"_ = parser.add_argument('o', type=argparse.FileType('wb'))"),
              S_OK);
    ASSERT_EQ(Exec(u"parsed = parser.parse_args(['-', '-'])"), S_OK);
    EXPECT_EQ(EvalText(u"(enabled, done, parsed.i is sys.stdin, parsed.o is sys.stdout.buffer)"),
              "(True, 0, True, True)");
    EXPECT_EQ(output.Text(), "parent\nchild\n");
    EXPECT_EQ(errors.Text(), "oops\n");
}

// A host may have no standard descriptors at all (a desktop program on
// Windows): output is dropped and input ends, as with the null device.
TEST_F(StandardStreams, WithoutDescriptorsOutputIsDroppedAndInputEnds) {
    std::fflush(nullptr);
    int saved[2] = {dup(STDIN_FILENO), dup(STDOUT_FILENO)};
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    const HRESULT printed = Exec(u"print('nowhere'); sys.stdout.flush()");
    const HRESULT read = Exec(u"nothing = (sys.stdin.readline(), sys.stdin.read())");
    dup2(saved[0], STDIN_FILENO);
    dup2(saved[1], STDOUT_FILENO);
    close(saved[0]);
    close(saved[1]);
    clearerr(stdin);
    clearerr(stdout);
    EXPECT_EQ(printed, S_OK) << TakeErrorDescription();
    EXPECT_EQ(read, S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(u"nothing"), "('', '')");
}

// A forked child closes its standard input and replaces it, then flushes the
// output streams on its way out.
TEST_F(StandardStreams, MultiprocessingChildrenStartAndPoolsAnswer) {
    ASSERT_EQ(Exec(u"import multiprocessing, operator\n"), S_OK);
    ASSERT_EQ(Exec(u"context = multiprocessing.get_context('fork')"), S_OK);
    // The child's work is seen by its effect: its exit status is not its own
    // under valgrind, which checks the child too.
    ASSERT_EQ(Exec(u"import functools; done = context.Value('i', 0)"), S_OK);
    ASSERT_EQ(Exec(u"child = context.Process(target=functools.partial(setattr, done, 'value', 7))"), S_OK);
    ASSERT_EQ(Exec(u"child.start(); child.join(30)"), S_OK);
    ASSERT_EQ(Exec(u"with context.Pool(2) as pool:\n"
                   u"    squares = pool.map_async(operator.neg, range(6)).get(timeout=30)\n\n"),
              S_OK)
        << TakeErrorDescription();
    EXPECT_EQ(EvalText(u"(done.value, squares)"), "(7, [0, -1, -2, -3, -4, -5])");
}

}  // namespace
