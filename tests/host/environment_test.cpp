// quillmere.use_environment: a virtual environment's packages (a wheel's and
// an editable install's), its python for child processes, and the errors for
// an environment this interpreter cannot use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library.h"
#include "processes.h"

using namespace testing_support;
using testing::HasSubstr;

namespace {

// A raw Python literal keeps the backslashes of a Windows path as they are. The path must hold no
// single quote and must not end in a backslash.
std::string Quoted(const std::string& path) { return "r'" + path + "'"; }

// use_environment changes the one interpreter that every Exec and EvalText call shares, so the
// fixture saves four of its values before each test and puts them back after it.
class Environment : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Exec(OLESTR("import os, sys, quillmere")), S_OK);
        // list() takes a copy. Saving sys.path itself would keep the same object, which follows
        // each change made in place and could restore nothing.
        ASSERT_EQ(Exec(OLESTR("environment_saved = (list(sys.path), sys.prefix, sys.exec_prefix, sys.executable)")),
                  S_OK);
    }
    void TearDown() override {
        // The slice assignment refills the existing list instead of binding a new one, so code
        // that holds on to sys.path sees the old entries again.
        EXPECT_EQ(Exec(OLESTR("sys.path[:], sys.prefix, sys.exec_prefix, sys.executable = environment_saved")), S_OK);
        // multiprocessing.spawn keeps its own record of the executable, so this comes after
        // sys.executable is restored and copies that value. A test that never imported the module
        // skips it.
        EXPECT_EQ(Exec(OLESTR("if 'multiprocessing.spawn' in sys.modules: "
                              "sys.modules['multiprocessing.spawn'].set_executable(sys.executable)\n")),
                  S_OK);
    }
    // Runs use_environment; the description of its failure, or "" on success.
    static std::string Use(const std::string& folder) {
        // "" stands for success, so a test can compare with "" and still see the description when
        // the call fails.
        if (Exec(Utf16("quillmere.use_environment(" + Quoted(folder) + ")")) == S_OK) return "";
        return TakeErrorDescription();
    }
};

#ifndef _WIN32
// The Windows interpreter built for the tests has no venv launcher; under Wine
// an installation's folder is used (below).
TEST_F(Environment, AVirtualEnvironmentsPackagesAndPythonAreUsed) {
    Scratch scratch("venv");
    const Outcome made = RunProcess(StandalonePython(), {ENVIRONMENT_FIXTURE, scratch.Path()}, {}, {}, 120);
    ASSERT_TRUE(made.ExitedWith(0)) << made.output;
    const std::string venv = scratch / "venv";
    // A system folder already on the path, and multiprocessing imported
    // before: both must yield to the environment.
    ASSERT_EQ(Exec(OLESTR("sys.path.append('/nowhere/lib/python3/dist-packages')")), S_OK);
    // The module records its executable while it is imported, so changing sys.executable
    // afterwards would not be enough to reach it.
    ASSERT_EQ(Exec(OLESTR("import multiprocessing.spawn")), S_OK);
    ASSERT_EQ(Use(venv), "");

    EXPECT_EQ(EvalText(OLESTR("__import__('qm_wheel_pkg').VALUE")), "from the wheel");
    EXPECT_EQ(EvalText(OLESTR("__import__('qm_editable_pkg').VALUE")), "from the editable install");
    EXPECT_EQ(EvalText(OLESTR("sys.qm_pth_lines")), "1");
    EXPECT_EQ(EvalText(OLESTR("(sys.prefix, sys.exec_prefix)")), "('" + venv + "', '" + venv + "')");
    EXPECT_EQ(EvalText(OLESTR("sys.executable")), venv + "/bin/python");
    // get_executable gives bytes or text depending on the platform and Python version; os.fsdecode
    // accepts both.
    EXPECT_EQ(EvalText(OLESTR("os.fsdecode(multiprocessing.spawn.get_executable())")), venv + "/bin/python");
    // The filter matches dist-packages as well as site-packages, and [0] takes the first hit, so
    // the environment's folder has to come before the system folder appended above. For Python
    // 3.12 it ends in lib/python3.12/site-packages.
    EXPECT_EQ(EvalText(OLESTR("[p for p in sys.path if p.endswith('-packages')][0]")),
              venv + "/lib/" + EvalText(OLESTR("'python%d.%d' % sys.version_info[:2]")) + "/site-packages");
    // A child process started as Python's libraries start one imports them.
    EXPECT_EQ(EvalText(OLESTR("__import__('subprocess').run([sys.executable, '-c', "
                              "'import qm_wheel_pkg, qm_editable_pkg'], capture_output=True)")),
              "CompletedProcess(args=['" + venv +
                  "/bin/python', '-c', 'import qm_wheel_pkg, qm_editable_pkg'], returncode=0, stdout=b'', "
                  "stderr=b'')");
}
#endif

TEST_F(Environment, AnInstallationsFolderGivesItsPython) {
    const std::string python = StandalonePython();
    // The installation's folder: python.exe's on Windows, the prefix above bin/ elsewhere.
    ASSERT_EQ(Exec(Utf16("python_folder = os.path.dirname(os.path.abspath(" + Quoted(python) + "))")), S_OK);
    // For /opt/py/bin/python3 the first dirname gave /opt/py/bin and this one gives /opt/py. On
    // Windows python.exe lies directly in the folder, so one step is enough.
    ASSERT_EQ(Exec(OLESTR("if os.name != 'nt': python_folder = os.path.dirname(python_folder)\n")), S_OK);
    ASSERT_EQ(Exec(OLESTR("quillmere.use_environment(python_folder)")), S_OK) << TakeErrorDescription();
    EXPECT_EQ(EvalText(Utf16("sys.executable == os.path.abspath(" + Quoted(python) + ")")), "True");
    EXPECT_EQ(EvalText(OLESTR("sys.prefix == sys.exec_prefix == python_folder")), "True");
    // Elsewhere than on Windows the first operand is already True, so the search for
    // Lib\site-packages counts on Windows only.
    EXPECT_EQ(EvalText(OLESTR("os.name != 'nt' or os.path.join(python_folder, 'Lib', 'site-packages') in sys.path")),
              "True");
}

TEST_F(Environment, AnEnvironmentThisInterpreterCannotUseIsAClearError) {
    Scratch scratch("unusable");
    // A python of the other bitness: an executable header says which.
    ASSERT_EQ(Exec(OLESTR("import struct")), S_OK);
    // sys.maxsize is 2**63 - 1 in a 64-bit Python and 2**31 - 1 in a 32-bit one.
    ASSERT_EQ(Exec(OLESTR("other_bits = 32 if sys.maxsize > 2**32 else 64")), S_OK);
    // On Windows, 2 + 0x3a bytes reach offset 0x3c, where the value 0x40 points just past itself
    // to the PE signature and the machine type. In an ELF file the fifth byte gives the class, 1
    // for 32-bit and 2 for 64-bit.
    ASSERT_EQ(Exec(OLESTR("other_header = (b'MZ' + bytes(0x3a) + struct.pack('<I', 0x40) + b'PE\\0\\0' + "
                          "struct.pack('<H', 0x14c if other_bits == 32 else 0x8664)) if os.name == 'nt' else "
                          "(b'\\x7fELF' + bytes([1 if other_bits == 32 else 2]))")),
              S_OK);
    ASSERT_EQ(Exec(Utf16("def make_venv(folder, version, header):\n"
                         "    python = os.path.join(folder, 'Scripts', 'python.exe') if os.name == 'nt' else "
                         "os.path.join(folder, 'bin', 'python')\n"
                         "    os.makedirs(os.path.dirname(python))\n"
                         "    open(os.path.join(folder, 'pyvenv.cfg'), 'w').write('home = x\\nversion = ' + version + "
                         "'\\n')\n"
                         "    open(python, 'wb').write(header)\n")),
              S_OK);
    const std::string old = scratch / "old", bits = scratch / "bits", empty = scratch / "empty";
    ASSERT_EQ(Exec(Utf16("make_venv(" + Quoted(old) + ", '3.9.18', b'')")), S_OK);
    // The version is the interpreter's own, so only the bitness is left to object to.
    ASSERT_EQ(Exec(Utf16("make_venv(" + Quoted(bits) + ", '%d.%d.0' % sys.version_info[:2], other_header)")), S_OK);
    // This folder exists but holds nothing, while the "missing" one in the table is never made;
    // the two must give different errors.
    MakeFolders(empty);
    const std::string version = EvalText(OLESTR("'%d.%d' % sys.version_info[:2]"));
    const std::string ownBits = EvalText(OLESTR("64 if sys.maxsize > 2**32 else 32"));
    const std::string otherBits = ownBits == "64" ? "32" : "64";
    const struct {
        std::string folder, error;
    } cases[] = {
        {old, "is a virtual environment of Python 3.9.18; this interpreter is Python " + version},
        {bits, "is a " + otherBits + "-bit Python; this interpreter is " + ownBits + "-bit"},
        {empty, "is neither a virtual environment (it has no pyvenv.cfg) nor an installation of Python " + version},
        {scratch / "missing", "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_THAT(Use(c.folder), HasSubstr(c.error));
        // A refused environment must leave no half-made change behind, so all four values are
        // compared after each failure.
        EXPECT_EQ(EvalText(OLESTR("(list(sys.path), sys.prefix, sys.exec_prefix, sys.executable) == environment_saved")),
                  "True");
    }
}

}  // namespace
