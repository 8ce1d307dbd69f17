"""Runs one module of CPython's regression tests with unittest and writes each
test's outcome to a file, a line per test as it ends ("start ID" before it
begins, so that a test that kills its process is known): the same script runs
under the interpreter on its own and inside the library (through
quillmere-script-host), so that the two can be compared test by test.

    run_module.py MODULE RESULTS [PATTERN...] [-x ID...]

PATTERNs select tests as unittest's -k does; -x leaves out the tests whose
names match the patterns after it (those that cannot run in one of the two, and say why in the list
of differences). The tests run in a fresh temporary folder, with no optional
resources (as regrtest runs them by default). A log of failures and skips
goes to RESULTS.log.
"""
import fnmatch
import os
import sys
import tempfile
import time
import unittest


class Outcomes(unittest.TestResult):
    def __init__(self, log, out):
        super().__init__()
        self.log = log
        self.out = out
        self.outcomes = {}

    def startTest(self, test):
        super().startTest(test)
        self.out.write(f"start {test.id()}\n")
        self.out.flush()

    def stopTest(self, test):
        super().stopTest(test)
        self.out.write(f"{test.id()} {self.outcomes.get(test.id(), 'ok')}\n")
        self.out.flush()

    def _note(self, test, outcome, detail=None):
        # A test that failed in a subtest stays failed.
        if self.outcomes.get(test.id()) not in ("fail", "error"):
            self.outcomes[test.id()] = outcome
        if detail:
            print(f"=== {outcome}: {test.id()}\n{detail}", file=self.log, flush=True)

    def addSuccess(self, test):
        self._note(test, "ok")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._note(test, "fail", self.failures[-1][1])

    def addError(self, test, err):
        super().addError(test, err)
        self._note(test, "error", self.errors[-1][1])
        # A failure outside any test (setUpModule, setUpClass) has a line of
        # its own, under the name unittest gives it.
        if isinstance(test, unittest.suite._ErrorHolder):
            self.out.write(f"{test.id()} error\n")
            self.out.flush()

    def addSkip(self, test, reason):
        self._note(test, "skip", reason)

    def addExpectedFailure(self, test, err):
        self._note(test, "xfail")

    def addUnexpectedSuccess(self, test):
        self._note(test, "xpass")

    def addSubTest(self, test, subtest, err):
        # A failing subtest fails its test; the last word on a test is its worst.
        if err is not None:
            failed = issubclass(err[0], test.failureException)
            super().addSubTest(test, subtest, err)
            self._note(test, "fail" if failed else "error", self._exc_info_to_string(err, test))


def without(suite, excluded):
    kept = unittest.TestSuite()
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            kept.addTest(without(test, excluded))
        elif not any(fnmatch.fnmatchcase(test.id(), pattern) for pattern in excluded):
            kept.addTest(test)
    return kept


def main():
    arguments = sys.argv[1:]
    excluded = set()
    if "-x" in arguments:
        excluded = set(arguments[arguments.index("-x") + 1:])
        arguments = arguments[:arguments.index("-x")]
    module, result_path, *patterns = arguments
    result_path = os.path.abspath(result_path)
    from test import support
    support.use_resources = []
    support.verbose = 0
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = [p if "*" in p else f"*{p}*" for p in patterns]
    with open(result_path + ".log", "w", encoding="utf-8") as log, \
            open(result_path, "w", encoding="utf-8") as out:
        work = tempfile.mkdtemp(prefix=f"quillmere-{module}-")
        os.chdir(work)
        started = time.monotonic()
        suite = without(loader.loadTestsFromName(f"test.{module}"), excluded)
        suite.run(Outcomes(log, out))
        out.write(f"seconds {time.monotonic() - started:.1f}\n")


if __name__ == "__main__":
    main()
