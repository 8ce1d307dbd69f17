"""Start-up measured as processes: the smallest host (load the library, one
PyEval, exit) against `python3.X -I -S -c 1` (the Python the library is
built against, the one that runs this script), and against the same ending
in posix._exit (os._exit without importing os, which -S leaves unimported),
without finalising its interpreter, as the library's host ends;
all run in turn so that they meet the machine in the same state. Each
repetition times a batch of each; the ratio of their mean times is one
repetition's figure. With FLOOR, a host that starts the interpreter from its
shared library and does nothing else is timed too, for comparison. Prints the
table's lines.

Run by scripts/bench with that Python: startup.py HOST [FLOOR [REPETITIONS]]
"""
import os
import statistics
import subprocess
import sys
import time

GOAL = 1.2
BATCH = 20


def run_once(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def line(row, work, against, low, middle, high, goal, verdict):
    return "goals\t%-4s %-52s %-40s %8s %8s %8s %11s  %s" % (
        row, work, against, low, middle, high, goal, verdict)


def main():
    host = sys.argv[1]
    floor = [sys.argv[2]] if len(sys.argv) > 2 else None
    repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    interpreter = os.path.realpath(sys.executable)
    name = "python%d.%d" % sys.version_info[:2]
    ours = [host]
    finalising = [interpreter, "-I", "-S", "-c", "1"]
    ending = [interpreter, "-I", "-S", "-c", "import posix; posix._exit(0)"]
    commands = [ours, finalising, ending] + ([floor] if floor else [])
    for command in commands:  # warm the page cache
        run_once(command)
    baselines = [finalising, ending] + ([floor] if floor else [])
    ratios = {id(baseline): [] for baseline in baselines}
    times = {id(command): [] for command in commands}
    for _ in range(repetitions):
        total = {id(command): 0.0 for command in commands}
        for i in range(BATCH):
            # Each command first, second and last as often as the others.
            order = commands[i % len(commands):] + commands[:i % len(commands)]
            for command in (order if i % 2 == 0 else order[::-1]):
                total[id(command)] += run_once(command)
        for command in commands:
            times[id(command)].append(total[id(command)] / BATCH * 1000)
        for baseline in baselines:
            ratios[id(baseline)].append(total[id(ours)] / total[id(baseline)])
    rows = [
        ("9", "start-up: load, PyEval(\"1\"), exit (%.1f ms)" % statistics.median(times[id(ours)]),
         finalising, name + " -I -S -c 1 (%.1f ms)"),
        ("9", "", ending, "  ending in posix._exit (%.1f ms)"),
    ]
    if floor:
        rows.append(("9", "", floor, "  host on libpython, _exit (%.1f ms)"))
    for row, work, baseline, against in rows:
        values = ratios[id(baseline)]
        median = statistics.median(values)
        goal = baseline is not floor
        print(line(row, work, against % statistics.median(times[id(baseline)]),
                   "%.3f" % min(values), "%.3f" % median, "%.3f" % max(values), "<= %.2f" % GOAL if goal else "",
                   ("meets" if median <= GOAL else "MISSES") if goal else ""))


if __name__ == "__main__":
    main()
