"""Start-up measured as processes: the smallest host (load the library, one
PyEval, exit) against `python3.11 -I -S -c 1`, and against the same ending
in posix._exit (os._exit without importing os, which -S leaves unimported),
without finalising its interpreter, as the library's host ends;
all run in turn so that they meet the machine in the same state. Each
repetition times a batch of each; the ratio of their mean times is one
repetition's figure. Prints the table's lines.

Run by scripts/bench with Debian's python3.11: startup.py HOST [REPETITIONS]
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
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    interpreter = os.path.realpath("/usr/bin/python3.11")
    ours = [host]
    finalising = [interpreter, "-I", "-S", "-c", "1"]
    ending = [interpreter, "-I", "-S", "-c", "import posix; posix._exit(0)"]
    commands = [ours, finalising, ending]
    for command in commands:  # warm the page cache
        run_once(command)
    ratios = {id(finalising): [], id(ending): []}
    times = {id(command): [] for command in commands}
    for _ in range(repetitions):
        total = {id(command): 0.0 for command in commands}
        for i in range(BATCH):
            # Each command first, second and last as often as the others.
            order = commands[i % 3:] + commands[:i % 3]
            for command in (order if i % 2 == 0 else order[::-1]):
                total[id(command)] += run_once(command)
        for command in commands:
            times[id(command)].append(total[id(command)] / BATCH * 1000)
        for baseline in (finalising, ending):
            ratios[id(baseline)].append(total[id(ours)] / total[id(baseline)])
    rows = [
        ("9", "start-up: load, PyEval(\"1\"), exit (%.1f ms)" % statistics.median(times[id(ours)]),
         finalising, "python3.11 -I -S -c 1 (%.1f ms)"),
        ("9", "", ending, "  the same ending in posix._exit (%.1f ms)"),
    ]
    for row, work, baseline, against in rows:
        values = ratios[id(baseline)]
        median = statistics.median(values)
        print(line(row, work, against % statistics.median(times[id(baseline)]),
                   "%.3f" % min(values), "%.3f" % median, "%.3f" % max(values), "<= %.2f" % GOAL,
                   "meets" if median <= GOAL else "MISSES"))


if __name__ == "__main__":
    main()
