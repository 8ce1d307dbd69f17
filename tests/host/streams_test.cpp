// Python's standard streams: text streams over the process's C standard
// streams, through the exports of the loaded library.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "library.h"

using namespace testing_support;

namespace {

// The expression is added to the message, since a failure would otherwise show only False against
// True.
void ExpectTrue(OleStringView expression) { EXPECT_EQ(EvalText(expression), "True") << Utf8(expression); }

class StandardStreams : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Exec(OLESTR("import io, os, sys")), S_OK); }
};

TEST_F(StandardStreams, AreTextStreamsOverTheCStreams) {
    for (const OLECHAR* expression : {
             // Each entry is a Python expression that must come out as True; adjacent literals
             // without a comma between them are one entry.
             OLESTR("all(isinstance(s, io.TextIOBase) for s in (sys.stdin, sys.stdout, sys.stderr))"),
             OLESTR("(sys.stdin, sys.stdout, sys.stderr) == (sys.__stdin__, sys.__stdout__, sys.__stderr__)"),
             OLESTR("(sys.stdin.fileno(), sys.stdout.fileno(), sys.stderr.fileno()) == (0, 1, 2)"),
             OLESTR("[s.isatty() for s in (sys.stdin, sys.stdout)] == [os.isatty(0), os.isatty(1)]"),
             OLESTR("(sys.stdout.encoding, sys.stdout.errors, sys.stderr.errors) == ")
             OLESTR("('utf-8', 'backslashreplace', 'backslashreplace')"),
             OLESTR("(sys.stdin.mode, sys.stdout.mode, sys.stdin.readable(), sys.stdout.writable()) == ")
             OLESTR("('r', 'w', True, True)"),
             OLESTR("sys.stdout.newlines is None and not sys.stdout.closed"),
             OLESTR("isinstance(sys.stdout.buffer, io.BufferedIOBase) and sys.stdout.buffer.fileno() == 1"),
         })
        ExpectTrue(expression);
}

TEST_F(StandardStreams, WriteTakesAnyTextReturnsItsLengthAndKeepsItsPlaceAmongTheHostsOutput) {
    Redirected output(kStandardOutput), errors(kStandardError);
    // This text may still sit in stdout's C buffer when Python writes. Python's text comes after
    // it only because it goes through the same C stream; written straight to descriptor 1 it could
    // overtake it.
    std::fputs("host before\n", stdout);
    ASSERT_EQ(Exec(OLESTR("n = sys.stdout.write('a\\0b\\ud800\\xe9\\n')")), S_OK);
    ASSERT_EQ(Exec(OLESTR("print('a\\0b')")), S_OK);
    ASSERT_EQ(Exec(OLESTR("sys.stdout.writelines(['x', 'y'])")), S_OK);
    ASSERT_EQ(Exec(OLESTR("m = sys.stdout.buffer.write(b'\\xff\\n')")), S_OK);
    std::fputs("host after\n", stdout);
    ASSERT_EQ(Exec(OLESTR("print('to', 'stderr', file=sys.stderr)")), S_OK);
    // write counts characters, not the bytes they become: a, NUL, b, the lone surrogate, é and the
    // line feed make 6. The buffer counts bytes, here 2.
    EXPECT_EQ(EvalText(OLESTR("(n, m)")), "(6, 2)");
    const char expected[] = "host before\na\0b\\ud800\xc3\xa9\na\0b\nxy\xff\nhost after\n";
    EXPECT_EQ(output.Text(), std::string(expected, sizeof expected - 1));
    EXPECT_EQ(errors.Text(), "to stderr\n");
}

TEST_F(StandardStreams, CloseFlushesAndTheStreamStaysUsable) {
    Redirected output(kStandardOutput), input(kStandardInput, "first\nsecond\n");
    ASSERT_EQ(Exec(OLESTR("print('before', end=''); sys.stdout.close(); print(' after', sys.stdout.closed)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("first = sys.stdin.readline(); sys.stdin.close(); second = sys.stdin.readline()")), S_OK);
    ASSERT_EQ(Exec(OLESTR("with sys.stdout.buffer as b:\n    _ = b.write(b'in with\\n')\n\n")), S_OK);
    ASSERT_EQ(Exec(OLESTR("print('after with')")), S_OK);
    EXPECT_EQ(EvalText(OLESTR("(first, second, sys.stdin.closed)")), "('first\\n', 'second\\n', False)");
    EXPECT_EQ(output.Text(), "before after False\nin with\nafter with\n");
}

TEST_F(StandardStreams, ReadingNeverCutsACharacter) {
    std::string long_line;
    for (int i = 0; i < 5000; ++i) long_line += "\xc3\xa9";  // é, longer than any read of the C stream
    // The NUL is added as a string of its own, since a literal would end at it. The last line has
    // no line feed and ends in a byte that is not UTF-8.
    const std::string text = long_line + "\nab" + std::string(1, '\0') + "cd\nline3\nline4\nrest \xff";
    Redirected input(kStandardInput, text), output(kStandardOutput);
    ASSERT_EQ(Exec(OLESTR("a = input('prompt: ')")), S_OK);
    ASSERT_EQ(Exec(OLESTR("b = sys.stdin.readline(3); c = sys.stdin.readline(); d = sys.stdin.read(2)")), S_OK);
    ASSERT_EQ(Exec(OLESTR("e = next(iter(sys.stdin)); f = sys.stdin.readlines(); g = sys.stdin.read()")), S_OK);
    ExpectTrue(OLESTR("a == '\\xe9' * 5000"));
    EXPECT_EQ(EvalText(OLESTR("(b, c, d, e, f, g)")), "('ab\\x00', 'cd\\n', 'li', 'ne3\\n', ['line4\\n', 'rest \\udcff'], '')");
    EXPECT_EQ(output.Text(), "prompt: ");
}

TEST_F(StandardStreams, ServeLibrariesThatNeedARealStream) {
    Redirected output(kStandardOutput), errors(kStandardError);
    ASSERT_EQ(Exec(OLESTR("import argparse, faulthandler, subprocess")), S_OK);
    // enable asks sys.stderr for its fileno, so it works only with a stream that has a descriptor.
    ASSERT_EQ(Exec(OLESTR("faulthandler.enable(); enabled = faulthandler.is_enabled(); _ = faulthandler.disable()")), S_OK);
    // The flush empties the C buffer before the child writes to the same descriptor; without it
    // parent could come after child.
    ASSERT_EQ(Exec(OLESTR("print('parent', flush=True)")), S_OK);
    // A child of the platform's shell writes to the descriptors it inherits.
    ASSERT_EQ(Exec(OLESTR("shell = ['cmd', '/c', 'echo child&echo oops>&2'] if sys.platform == 'win32' else ")
                   OLESTR("['sh', '-c', 'echo child; echo oops >&2']; ")
                   OLESTR("done = subprocess.run(shell, stdout=sys.stdout, stderr=sys.stderr).returncode")),
              S_OK);
    // FileType turns - into sys.stdin for r and into sys.stdout.buffer for wb.
    ASSERT_EQ(Exec(OLESTR("parser = argparse.ArgumentParser(); _ = parser.add_argument('i', type=argparse.FileType('r'));")
                   OLESTR("_ = parser.add_argument('o', type=argparse.FileType('wb'))")),
              S_OK);
    ASSERT_EQ(Exec(OLESTR("parsed = parser.parse_args(['-', '-'])")), S_OK);
    EXPECT_EQ(EvalText(OLESTR("(enabled, done, parsed.i is sys.stdin, parsed.o is sys.stdout.buffer)")),
              "(True, 0, True, True)");
    EXPECT_EQ(output.Text(), "parent\nchild\n");
    EXPECT_EQ(errors.Text(), "oops\n");
}

// A host may have no standard descriptors at all (a desktop program on
// Windows): output is dropped and input ends, as with the null device.
TEST_F(StandardStreams, WithoutDescriptorsOutputIsDroppedAndInputEnds) {
    // Pending output goes out while the descriptors are still open.
    std::fflush(nullptr);
    int saved[2] = {DuplicateDescriptor(kStandardInput), DuplicateDescriptor(kStandardOutput)};
    CloseDescriptor(kStandardInput);
    CloseDescriptor(kStandardOutput);
    // Only the results are kept here; they are checked after the descriptors are back, as gtest
    // reports failures on stdout.
    const HRESULT printed = Exec(OLESTR("print('nowhere'); sys.stdout.flush()"));
    const HRESULT read = Exec(OLESTR("nothing = (sys.stdin.readline(), sys.stdin.read())"));
    RestoreDescriptor(saved[0], kStandardInput);
    RestoreDescriptor(saved[1], kStandardOutput);
    // Failed reads and writes leave the C streams' error and end-of-file flags set, which would
    // outlast the restored descriptors.
    clearerr(stdin);
    clearerr(stdout);
    EXPECT_EQ(printed, S_OK) << TakeErrorDescription();
    EXPECT_EQ(read, S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("nothing")), "('', '')");
}

// A forked child closes its standard input and replaces it, then flushes the
// output streams on its way out.
TEST_F(StandardStreams, MultiprocessingChildrenStartAndPoolsAnswer) {
    // Windows has no fork: its children are new interpreters, apart from the library.
    if (EvalText(OLESTR("sys.platform")) == "win32") GTEST_SKIP() << "no fork on Windows";
    ASSERT_EQ(Exec(OLESTR("import multiprocessing, operator\n")), S_OK);
    ASSERT_EQ(Exec(OLESTR("context = multiprocessing.get_context('fork')")), S_OK);
    // The child's work is seen by its effect: its exit status is not its own
    // under valgrind, which checks the child too.
    ASSERT_EQ(Exec(OLESTR("import functools; done = context.Value('i', 0)")), S_OK);
    // done lives in shared memory, so the 7 that the child stores is seen here. A partial of
    // setattr does it without a function defined for it.
    ASSERT_EQ(Exec(OLESTR("child = context.Process(target=functools.partial(setattr, done, 'value', 7))")), S_OK);
    ASSERT_EQ(Exec(OLESTR("child.start(); child.join(30)")), S_OK);
    // get gives up after 30 seconds with an error, where map would wait without end for workers
    // that never answer.
    ASSERT_EQ(Exec(OLESTR("with context.Pool(2) as pool:\n")
                   OLESTR("    squares = pool.map_async(operator.neg, range(6)).get(timeout=30)\n\n")),
              S_OK)
        << TakeErrorDescription();
    EXPECT_EQ(EvalText(OLESTR("(done.value, squares)")), "(7, [0, -1, -2, -3, -4, -5])");
}

}  // namespace
