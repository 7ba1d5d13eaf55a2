"""Start-up to the first painted page: the program and a minimal WebKitGTK window, alternated.

Each launch is timed from the moment WebKitWebDriver is asked to start the program until the
page, fully loaded, has produced a frame (two animation frames after load). The driver and its
session cost the same on both sides, so the ratio of the medians is the figure to read.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from webdriver import Driver  # noqa: E402

def launch(binary, args, env):
    start = time.monotonic()
    driver = Driver(binary, args, env=env)
    try:
        driver.wait_for_paint()
        return time.monotonic() - start
    finally:
        driver.quit()


def main():
    build = os.path.join(ROOT, sys.argv[1] if len(sys.argv) > 1 else "build/release")
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    program = os.path.join(build, "tessarovine-app", "tessarovine")
    baseline = os.path.join(build, "bench", "startup_baseline")
    home = tempfile.mkdtemp(prefix="tessarovine-bench-")
    env = dict(os.environ, HOME=home)
    env.pop("LOCALAPPDATA", None)
    env.pop("TESSAROVINE_API_URL", None)
    times = {"program": [], "baseline": []}
    try:
        launch(baseline, [], env)  # warms the caches both sides share
        for _ in range(launches):
            times["baseline"].append(launch(baseline, [], env))
            times["program"].append(launch(program, ["--automation"], env))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for name, values in times.items():
        print(f"{name:9} median {statistics.median(values) * 1000:7.1f} ms  "
              f"min {min(values) * 1000:7.1f} ms  max {max(values) * 1000:7.1f} ms  ({launches} launches)")
    ratio = statistics.median(times["program"]) / statistics.median(times["baseline"])
    print(f"ratio program/baseline (medians): {ratio:.3f}")


if __name__ == "__main__":
    main()
