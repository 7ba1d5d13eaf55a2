"""Start-up to the first painted page: the program and a minimal WebKitGTK window, alternated.

Each launch is timed from the moment WebKitWebDriver is asked to start the process until the
finished page has been painted: the page marks, on its own performance timeline, the frame after
the first frame that shows it finished (that next frame starts once the first one has been
composited). The baseline's static page is finished once parsed; the program's page builds its
rail and its tool from two commands at boot, so its mark follows the boot. The end comes from the
page's timeline, so the driver's later polling does not count. Both processes are started with
--startup-marks=FILE and write the times of their own steps there; the page marks its boot on
its timeline. All clocks are the wall clock, so native marks and page marks fall on one time
line. The ratio of the medians is the figure to read; the breakdown says where the program's
time goes.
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


class TimedDriver(Driver):
    """Notes the wall-clock time at which the session, and with it the process, is asked for."""

    def _call(self, method, path, body=None):
        if method == "POST" and path == "/session":
            self.requested = time.time() * 1000
        return super()._call(method, path, body)


# Waits for the finished page, then gives its timeline: wall-clock milliseconds of navigation
# start, load end, first contentful paint and every mark.
TIMELINE = """
const done = arguments[arguments.length - 1];
const marks = () => Object.fromEntries(
  performance.getEntriesByType('mark').map(m => [m.name, performance.timeOrigin + m.startTime]));
const check = () => {
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  const nav = performance.getEntriesByType('navigation')[0];
  const m = marks();
  const painted = 'boot:painted' in m || 'page:painted' in m;
  if (document.readyState !== 'complete' || paint === undefined || !painted) {
    setTimeout(check, 5);
    return;
  }
  const origin = performance.timeOrigin;
  done({
    'page:navigation-start': origin,
    'page:load-end': origin + (nav ? nav.loadEventEnd : 0),
    'page:first-paint': origin + paint.startTime,
    ...m,
  });
};
check();
"""


def read_marks(path):
    """The process's marks, in milliseconds; a name marked twice keeps its first time."""
    marks = {}
    with open(path) as f:
        for line in f:
            name, _, micros = line.rstrip("\n").rpartition(" ")
            marks.setdefault(name, int(micros) / 1000)
    return marks


def launch(binary, args, env, marks_file):
    if os.path.exists(marks_file):
        os.remove(marks_file)  # a launch that writes none must not read the last one's
    driver = TimedDriver(binary, [*args, f"--startup-marks={marks_file}"], env=env)
    try:
        timeline = driver.execute_async(TIMELINE)
    finally:
        driver.quit()
    points = {**read_marks(marks_file), **timeline}
    points["first painted page"] = points.get("boot:painted", points.get("page:painted"))
    return {name: t - driver.requested for name, t in points.items()}


# The points both processes reach, in order.
SHARED = ["main", "gtk-ready", "view-created", "page-requested", "window-presented",
          "page:navigation-start", "page:load-end", "page:first-paint", "first painted page"]

# The program's steps, each named by the point that ends it; a step runs from the point before
# it in time, so the breakdown follows the order in which the build takes them.
STEPS = {
    "main": "before main (exec, libraries)",
    "store-read": "store read",
    "store-saved": "start-up save",
    "startup-line": "start-up line",
    "context-built": "context thread",
    "gtk-ready": "GTK init",
    "view-created": "web view",
    "page-requested": "page load asked for",
    "shell-built": "window made",
    "window-presented": "window shown",
    "page:navigation-start": "web process start",
    "request /index.html": "page request",
    "boot:start": "page parse, script and style",
    "boot:app_status": "boot: app_status answered",
    "boot:list_tools": "boot: list_tools answered",
    "boot:done": "boot: rail and bodies",
    "boot:frame": "boot: to its frame",
    "boot:painted": "boot: that frame drawn",
}


def steps(run):
    """The program's steps in one launch: (name, milliseconds), in time order."""
    points = sorted((run[p], p) for p in STEPS if p in run)
    durations, before = [], 0.0
    for t, p in points:
        durations.append((STEPS[p], t - before))
        before = t
    return durations


def asset_decompression(points):
    """Milliseconds spent serving the page's files (each one found and decompressed)."""
    total = 0.0
    for name, t in points.items():
        if name.startswith("request "):
            total += points.get("served " + name[len("request "):], t) - t
    return total


def median_of(runs, name):
    values = [run[name] for run in runs if name in run]
    return statistics.median(values) if values else None


def main():
    build = os.path.join(ROOT, sys.argv[1] if len(sys.argv) > 1 else "build/release")
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    program = os.path.join(build, "tessarovine-app", "tessarovine")
    baseline = os.path.join(build, "bench", "startup_baseline")
    home = tempfile.mkdtemp(prefix="tessarovine-bench-")
    marks_file = os.path.join(home, "marks")
    env = dict(os.environ, HOME=home)
    for name in ("LOCALAPPDATA", "TESSAROVINE_API_URL", "XDG_DATA_HOME"):
        env.pop(name, None)
    runs = {"program": [], "baseline": []}
    try:
        launch(baseline, [], env, marks_file)  # warms the caches both sides share
        launch(program, ["--automation"], env, marks_file)  # and writes the program's store
        for _ in range(launches):
            runs["baseline"].append(launch(baseline, [], env, marks_file))
            runs["program"].append(launch(program, ["--automation"], env, marks_file))
    finally:
        shutil.rmtree(home, ignore_errors=True)

    print(f"median ms from the request to start the process ({launches} launches each)")
    print(f"  {'point':32} {'program':>9} {'baseline':>9}")
    for name in SHARED:
        cells = [median_of(runs[side], name) for side in ("program", "baseline")]
        print(f"  {name:32} " + " ".join(f"{c:9.1f}" if c is not None else f"{'-':>9}"
                                         for c in cells))
    print("program steps, median ms")
    per_step = {}
    for run in runs["program"]:
        for name, ms in steps(run):
            per_step.setdefault(name, []).append(ms)
    for name, values in per_step.items():
        print(f"  {name:32} {statistics.median(values):9.1f}")
    decompression = statistics.median(asset_decompression(run) for run in runs["program"])
    print(f"  {'page files served (decompressed)':32} {decompression:9.1f}")
    for side in ("program", "baseline"):
        values = [run["first painted page"] for run in runs[side]]
        print(f"{side:9} median {statistics.median(values):7.1f} ms  min {min(values):7.1f} ms  "
              f"max {max(values):7.1f} ms")
    first_paints = (median_of(runs["program"], "page:first-paint")
                    / median_of(runs["baseline"], "page:first-paint"))
    print(f"first contentful paint, program/baseline (medians): {first_paints:.3f}")
    ratio = (median_of(runs["program"], "first painted page")
             / median_of(runs["baseline"], "first painted page"))
    print(f"ratio program/baseline (medians): {ratio:.3f}")


if __name__ == "__main__":
    main()
