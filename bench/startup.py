"""Start-up measured as processes: the smallest host (load the library, one
PyEval, exit) against `python3.X -I -S -c 1`, the Python the library is
built against (the one that runs this script), run in turn so that both meet
the machine in the same state. Each repetition times a batch of each; the
ratio of their mean times is one repetition's figure. Prints the table's lines.

Run by scripts/bench with that Python: startup.py HOST [REPETITIONS]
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
    python = [os.path.realpath(sys.executable), "-I", "-S", "-c", "1"]
    name = "python%d.%d" % sys.version_info[:2]
    ours = [host]
    for command in (ours, python):  # warm the page cache
        run_once(command)
    ratios, own_times, python_times = [], [], []
    for _ in range(repetitions):
        own = python_time = 0.0
        for i in range(BATCH):
            pair = (ours, python) if i % 2 == 0 else (python, ours)
            for command in pair:
                elapsed = run_once(command)
                if command is ours:
                    own += elapsed
                else:
                    python_time += elapsed
        ratios.append(own / python_time)
        own_times.append(own / BATCH * 1000)
        python_times.append(python_time / BATCH * 1000)
    median = statistics.median(ratios)
    print(line("9", "start-up: load, PyEval(\"1\"), exit (%.1f ms)" % statistics.median(own_times),
               "%s -I -S -c 1 (%.1f ms)" % (name, statistics.median(python_times)),
               "%.3f" % min(ratios), "%.3f" % median, "%.3f" % max(ratios), "<= %.2f" % GOAL,
               "meets" if median <= GOAL else "MISSES"))


if __name__ == "__main__":
    main()
