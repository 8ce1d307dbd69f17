# A pool of worker processes as cluster libraries run one: the workers are
# started afresh ("spawn"), a scheduler thread runs an event loop that hands
# them work, and the cluster is closed through that loop when it is
# collected or at exit; until then the workers wait for work.
import asyncio
import multiprocessing
import os
import threading
import time
import weakref


def _serve(tasks, results):
    for value in iter(tasks.get, None):
        results.put(abs(value))


def _close(loop, tasks, results, workers):
    async def stop():
        for _ in workers:
            tasks.put(None)
        for worker in workers:
            worker.join()
    asyncio.run_coroutine_threadsafe(stop(), loop).result()
    loop.call_soon_threadsafe(loop.stop)


class Cluster:
    def __init__(self, workers):
        context = multiprocessing.get_context("spawn")
        self.tasks, self.results = context.Queue(), context.Queue()
        self.workers = [context.Process(target=_serve, args=(self.tasks, self.results)) for _ in range(workers)]
        for worker in self.workers:
            worker.start()
        self.loop = asyncio.new_event_loop()
        self.scheduler = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.scheduler.start()
        weakref.finalize(self, _close, self.loop, self.tasks, self.results, self.workers)

    def map(self, values):
        for value in values:
            self.tasks.put(value)
        return sorted(self.results.get() for _ in values)


def linger(seconds, pid_file):
    """A child that outlives its parent, its output no longer shared."""
    with open(pid_file, "w") as f:
        f.write(str(os.getpid()))
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    time.sleep(seconds)
