"""What the benchmarks share: the network lab (its lock, bringing it up and
tearing it down on every exit, commands inside its client), timed and
CPU-counted runs, medians and checks of the machine.

A benchmark script adds bench/ to its path and imports this module:

    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    import benchlib
"""
import fcntl
import os
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(BENCH)
LAB = os.path.join(REPO, "tests", "lab", "lab")
CLIENT_NS = "kv-client"


def name():
    """The running benchmark's name, for messages: bench/NAME/run."""
    return "bench/" + os.path.basename(os.path.dirname(os.path.realpath(sys.argv[0])))


def die(msg):
    print(f"{name()}: {msg}", file=sys.stderr)
    sys.exit(1)


def build_dir(usage_args=""):
    """The build folder given as the only argument, made absolute."""
    if len(sys.argv) != 2:
        die(f"usage: {name()}/run BUILD_DIR {usage_args}".rstrip())
    return os.path.realpath(sys.argv[1])


def program(build, prog):
    path = os.path.join(build, "bin", prog)
    if not os.access(path, os.X_OK):
        die(f"{path} not built")
    return path


def need_tools(*tools):
    for tool in tools:
        if subprocess.run(["sh", "-c", f"command -v {tool}"],
                          stdout=subprocess.DEVNULL).returncode:
            die(f"{tool} is missing (./scripts/install-deps)")


def median(xs):
    return statistics.median(xs) if xs else float("nan")


# ---------------------------------------------------------------- the lab
def lab(*args, timeout=120):
    return subprocess.run([LAB, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=timeout)


def in_client(cmd):
    """cmd straight inside the lab's client namespace: no shell between, so
    the CPU time and the wall time are the tool's own."""
    return ["ip", "netns", "exec", CLIENT_NS, *cmd]


def client(cmd, timeout):
    """Runs cmd in the lab client: (exit status, stdout, wall seconds)."""
    t0 = time.monotonic()
    p = subprocess.run(in_client(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=timeout)
    return p.returncode, p.stdout, time.monotonic() - t0


def run_in_lab(main, preset="healthy"):
    """Holds the lab's lock for the whole session (the lab is one per
    machine; calibration and scenarios take turns with us), brings it up
    with preset, runs main() and tears the lab down on every exit,
    signals included."""
    if os.geteuid() != 0:
        die("the lab needs root")

    def stop(*_):
        raise SystemExit(130)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)
    lockfile = subprocess.run([LAB, "lockfile"], stdout=subprocess.PIPE, text=True,
                              check=True).stdout.strip()
    with open(lockfile, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            up = lab("up", preset, timeout=180)
            if up.returncode != 0:
                die("lab up failed:\n" + up.stderr)
            main()
        finally:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            lab("down", timeout=60)


# ---------------------------------------------------------------- costs
def _machine_ticks():
    with open("/proc/stat") as f:
        ticks = [int(x) for x in f.readline().split()[1:]]
    idle = ticks[3] + ticks[4]  # idle and waiting for I/O
    return sum(ticks[:8]) - idle, sum(ticks[:8])


def measured(cmd, timeout):
    """Runs cmd: (exit status, stdout, CPU seconds of it and its children,
    the share of the whole machine's CPU time that was busy meanwhile (0..1):
    near 1, the cores set the pace)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    busy0, all0 = _machine_ticks()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=timeout)
    busy1, all1 = _machine_ticks()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    busy = (busy1 - busy0) / (all1 - all0) if all1 > all0 else float("nan")
    return p.returncode, p.stdout, cpu, busy


def peak_rss(cmd, timeout):
    """Runs cmd: (exit status, stdout, stderr, wall seconds, peak resident
    KB). The peak comes from /usr/bin/time, whose child starts small: a
    child of this interpreter would count the interpreter's pages too. In
    the lab, give in_client(...) as cmd: the timer then measures the tool
    itself inside the namespace."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        if cmd[:3] == ["ip", "netns", "exec"]:  # time the tool, not ip
            cmd = cmd[:4] + ["/usr/bin/time", "-o", peak.name, "-f", "%M"] + cmd[4:]
        else:
            cmd = ["/usr/bin/time", "-o", peak.name, "-f", "%M"] + cmd
        start = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=timeout)
        wall = time.perf_counter() - start
        text = peak.read().split()
        return p.returncode, p.stdout, p.stderr, wall, int(text[-1]) if text else 0
