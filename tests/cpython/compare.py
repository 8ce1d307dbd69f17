"""Runs the selection of CPython's regression tests both ways, in parallel
processes: under the Python that runs this script on its own (the one the
library was built against), and inside the library through
quillmere-script-host. Then compares the outcomes test by test, runs each
unexplained difference once more both ways (timing-bound tests vary from run
to run), and prints the table. Exits 1 if a difference is neither explained
in the differences list of this version (differences-3.X.txt, or
differences.txt for the default build's version) nor gone when run again.

    compare.py SCRIPT_HOST OUTPUT_FOLDER [JOBS]
"""
import collections
import concurrent.futures
import fnmatch
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_module.py")
STANDALONE = [sys.executable, "-I", "-S", "-X", "utf8"]
MODULE_TIMEOUT = 1800


def read_selection():
    with open(os.path.join(HERE, "selection.txt"), encoding="utf-8") as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


class Difference:
    def __init__(self, line):
        fields = [field.strip() for field in line.split("|")]
        self.pattern, self.standalone, self.inside, self.cause = fields

    def matches(self, test, standalone, inside):
        return fnmatch.fnmatchcase(test, self.pattern) and standalone == self.standalone and inside == self.inside


def differences_path():
    versioned = os.path.join(HERE, "differences-%d.%d.txt" % sys.version_info[:2])
    return versioned if os.path.exists(versioned) else os.path.join(HERE, "differences.txt")


def read_differences():
    with open(differences_path(), encoding="utf-8") as f:
        return [Difference(line) for line in f if line.strip() and not line.startswith("#")]


def run(command, results):
    started = time.monotonic()
    with open(results + ".out", "w") as out:
        try:
            status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=MODULE_TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
    return status, time.monotonic() - started


def outcomes(results, status):
    """Each test's outcome; a test that was started and never ended "crashed"
    (with the status the process ended with)."""
    found, started = {}, None
    try:
        with open(results, encoding="utf-8") as f:
            for line in f:
                word, _, rest = line.rstrip("\n").partition(" ")
                if word == "start":
                    started = rest
                elif word != "seconds":
                    found[word] = rest
                    if word == started:
                        started = None
    except FileNotFoundError:
        pass
    if started is not None:
        found[started] = f"crashed({status})"
    return found


def summary(found):
    counts = collections.Counter(outcome.split("(")[0] for outcome in found.values())
    return ", ".join(f"{n} {outcome}" for outcome, n in sorted(counts.items(), key=lambda item: -item[1]))


def main():
    host, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    # Most of these tests wait on timers and children rather than compute.
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else max(4, 3 * os.cpu_count())
    os.makedirs(folder, exist_ok=True)
    selection = read_selection()
    differences = read_differences()
    excluded = [d.pattern for d in differences if d.inside == "excluded"]

    def commands(module, patterns, tag, leave_out=()):
        base = os.path.join(folder, f"{module}.{tag}")
        alone, inside = base + ".standalone", base + ".inside"
        extra = ["-x", *leave_out] if leave_out else []
        return ((STANDALONE + [RUNNER, module, alone, *patterns], alone),
                ([host, RUNNER, module, inside, *patterns, *extra], inside))

    started = time.monotonic()
    runs = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for module, *patterns in selection:
            standalone, inside = commands(module, patterns, "first", excluded)
            runs[module] = (pool.submit(run, *standalone), pool.submit(run, *inside), standalone[1], inside[1])
    first_seconds = time.monotonic() - started

    table, unexplained, again = [], [], []
    for module, *patterns in selection:
        alone_run, inside_run, alone_path, inside_path = runs[module]
        (alone_status, alone_seconds), (inside_status, inside_seconds) = alone_run.result(), inside_run.result()
        alone, inside = outcomes(alone_path, alone_status), outcomes(inside_path, inside_status)
        for test in sorted(set(alone) | set(inside)):
            a, b = alone.get(test, "not run"), inside.get(test, "not run")
            if b == "not run" and any(fnmatch.fnmatchcase(test, pattern) for pattern in excluded):
                b = "excluded"
            if a == b:
                continue
            explained = next((d for d in differences if d.matches(test, a, b)), None)
            if explained:
                table.append((module, test, a, b, explained.cause))
            else:
                again.append((module, test, a, b))
        # A process that ends differently (a crash once the tests are done) is
        # a difference of the module's own.
        if alone_status != inside_status:
            test, a, b = f"{module} (exit status)", str(alone_status), str(inside_status)
            explained = next((d for d in differences if d.matches(test, a, b)), None)
            if explained:
                table.append((module, test, a, b, explained.cause))
            else:
                unexplained.append((module, test, a, b))
        table.append((module, None, (summary(alone), alone_status, alone_seconds),
                      (summary(inside), inside_status, inside_seconds), None))

    # Differences once more, each test on its own both ways.
    if again:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            reruns = []
            for module, test, a, b in again:
                tag = "again." + test
                standalone, inside = commands(module, [test], tag)
                reruns.append((module, test, a, b, pool.submit(run, *standalone), pool.submit(run, *inside),
                               standalone[1], inside[1]))
            for module, test, a, b, alone_run, inside_run, alone_path, inside_path in reruns:
                a2 = outcomes(alone_path, alone_run.result()[0]).get(test, "not run")
                b2 = outcomes(inside_path, inside_run.result()[0]).get(test, "not run")
                if a2 == b2:
                    print(f"varied, the same when run again: {test} ({a} / {b}, then {a2})")
                else:
                    unexplained.append((module, test, a2, b2))

    print(f"\nCPython {sys.version.split()[0]}'s tests ({os.path.basename(differences_path())}): {len(selection)} modules in {first_seconds:.0f} s ({jobs} parallel processes)\n")
    print("| module | standalone | inside the library |")
    print("|---|---|---|")
    for module, test, a, b, cause in table:
        if test is None:
            print(f"| {module} | {a[0]} (exit {a[1]}, {a[2]:.0f} s) | {b[0]} (exit {b[1]}, {b[2]:.0f} s) |")
    print("\n| test | standalone | inside the library | cause |")
    print("|---|---|---|---|")
    for module, test, a, b, cause in table:
        if test is not None:
            print(f"| {test} | {a} | {b} | {cause} |")
    for module, test, a, b in unexplained:
        print(f"| {test} | {a} | {b} | UNEXPLAINED (see {folder}) |")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
