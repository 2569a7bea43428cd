"""End-to-end harness: the real host in a real WebKit window.

Each HostRun starts its own Xvfb display and D-Bus session bus (or none: bus=False), gives the
host a fresh HOME with its XDG folders (or a HOME kept from an earlier run), and stops all three
by PID.
"""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from webserver import SiteServer, time_scale  # noqa: E402

SITE_ROOT = os.path.join(HERE, "site")

DARK = (10, 10, 12)
LIGHT = (250, 250, 249)


def failure_dir(host_binary):
    """Where a failed run keeps its screenshot and the host's output: CORVANTA_E2E_ARTIFACTS
    (the build's tests give every build and case its own), else e2e-artifacts beside the host
    program, so that runs of two builds never mix theirs."""
    return os.environ.get("CORVANTA_E2E_ARTIFACTS") or os.path.join(
        os.path.dirname(os.path.abspath(host_binary)), "e2e-artifacts")


def run_in_own_namespace(script):
    """Runs `script` (this program, with its arguments) again inside a network namespace of its
    own with display sockets of its own (tests/printing/in_namespace.sh), unless it already runs
    in one: the build's app origin, whose port is compiled in, is then its alone, and other
    builds' test suites, benchmarks and soak runs can use the same port at the same time. It
    also gets a user runtime folder of its own, so its host never meets another's instance."""
    if os.environ.get("CORVANTA_IN_NAMESPACE") == "1":
        return
    wrapper = os.path.join(HERE, "..", "printing", "in_namespace.sh")
    command = [wrapper, sys.executable, os.path.abspath(script)] + sys.argv[1:]
    os.execve(wrapper, command, dict(os.environ, CORVANTA_PRIVATE_X11="1", CORVANTA_PRIVATE_RUNTIME="1"))


def start_site(app_url):
    """The test web application on the build's app origin, and the same pages on a second
    loopback address, which is another origin."""
    host_port = app_url.split("://", 1)[1].rstrip("/")
    host, port = host_port.rsplit(":", 1)
    return SiteServer(SITE_ROOT, host, int(port), extra_listeners=[("127.0.0.2", int(port))]).start()


class HostRun:
    def __init__(self, host_binary, home=None, name="host", args=(), prepare=None, bus=True):
        self.host_binary = host_binary
        self.bus = bus
        self.args = list(args)
        self.prepare = prepare
        self.name = name
        self.own_home = home is None
        self.root = home or tempfile.mkdtemp(prefix="corvanta-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime_dir = os.path.join(self.root, "run")
        self.processes = []
        self.display = None
        self.host = None
        self.stderr_path = os.path.join(self.root, f"{name}.stderr")

    # --- folders the host uses ---------------------------------------------------------------
    @property
    def config_dir(self):
        return os.path.join(self.home, ".config", "ai.corvanta.client")

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "ai.corvanta.client")

    # --- life cycle --------------------------------------------------------------------------
    def start(self):
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        read_fd, write_fd = os.pipe()
        # -noreset: the server otherwise resets whenever its last client leaves (a screenshot
        # taken before the host has connected), and a host connecting during the reset is cut
        # off half-way through opening the display.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            self.cleanup()
            raise AssertionError(f"Xvfb ended (status {xvfb.poll()}) without naming its display")
        self.display = ":" + number
        address = self.start_bus() if self.bus else None
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "DISPLAY": self.display,
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
        }
        if address:
            env["DBUS_SESSION_BUS_ADDRESS"] = address
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        self.env = env
        if self.prepare:
            self.prepare(self)
        self.stderr_file = open(self.stderr_path, "wb")
        self.host = subprocess.Popen([self.host_binary] + self.args, env=env, stdout=self.stderr_file,
                                     stderr=subprocess.STDOUT)
        self.processes.append(self.host)
        return self

    def start_bus(self):
        """Starts a D-Bus session bus that ends with the run, and answers its address."""
        # What the bus starts (the accessibility bus, say) keeps its sockets under the run's own
        # home and runtime folder, never shared with a run beside it.
        bus_env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime_dir)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=bus_env)
        self.processes.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            self.stop()
            self.cleanup()
            raise AssertionError(f"dbus-daemon ended (status {bus.poll()}) without naming its address")
        return address

    def run_in_session(self, command, timeout=30):
        """Runs another program in the host's desktop session (its display, bus and HOME) and
        answers its exit status."""
        return subprocess.run(command, env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def stop(self):
        """Ends the host as a user's logout would (SIGTERM) and answers its exit status."""
        status = None
        if self.host and self.host.poll() is None:
            self.host.send_signal(signal.SIGTERM)
            try:
                # A limit for a loaded machine and the sanitizer build, not a measure (the exit
                # case measures how soon the host ends).
                status = self.host.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.host.kill()
                status = self.host.wait()
        elif self.host:
            status = self.host.returncode
        for process in reversed(self.processes):
            if process is not self.host and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        if hasattr(self, "stderr_file"):
            self.stderr_file.close()
        return status

    def cleanup(self):
        if self.own_home:
            shutil.rmtree(self.root, ignore_errors=True)

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def running(self):
        return self.host is not None and self.host.poll() is None

    # --- screen ------------------------------------------------------------------------------
    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pixel(self, x, y):
        out = subprocess.run(["import", "-display", self.display, "-window", "root",
                              "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                             check=True, capture_output=True, text=True).stdout
        # "0,0: (250,250,249)  #FAFAF9  srgb(250,250,249)"
        line = out.strip().splitlines()[-1]
        values = line.split("(", 1)[1].split(")", 1)[0].split(",")
        return tuple(int(round(float(v))) for v in values[:3])

    def wait_for_pixel(self, x, y, wanted, timeout=30):
        deadline = time.monotonic() + timeout * time_scale()
        seen = None
        while time.monotonic() < deadline:
            if not self.running():
                raise AssertionError(f"host ended with {self.host.returncode}:\n{self.stderr()}")
            try:
                seen = self.pixel(x, y)
            except subprocess.CalledProcessError:
                seen = None
            if seen == wanted:
                return seen
            time.sleep(0.1)
        raise AssertionError(f"pixel ({x},{y}) is {seen}, wanted {wanted}")

    def find_colour(self, wanted, step=4):
        """A point of the screen showing `wanted`, looked for on a grid of `step` pixels, or
        None."""
        shot = subprocess.run(["import", "-display", self.display, "-window", "root", "png:-"], check=True,
                              capture_output=True).stdout
        out = subprocess.run(["convert", "png:-", "-sample", f"{100 // step}%", "-depth", "8", "txt:-"],
                             input=shot, check=True, capture_output=True).stdout.decode()
        for line in out.splitlines()[1:]:
            # "12,34: (124,58,237)  #7C3AED  srgb(124,58,237)"
            at, rest = line.split(":", 1)
            rgb = tuple(int(round(float(v))) for v in rest.split("(", 1)[1].split(")", 1)[0].split(",")[:3])
            if rgb == tuple(wanted):
                x, y = (int(v) for v in at.split(","))
                return x * step + step // 2, y * step + step // 2
        return None

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def web_processes(self):
        """The PIDs of the host's web content processes (its descendants that run the engine's
        web process)."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
        found, todo = [], list(children.get(self.host.pid, []))
        while todo:
            pid = todo.pop()
            todo.extend(children.get(pid, []))
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"WebKitWebProcess" in f.read().split(b"\0")[0]:
                        found.append(pid)
            except OSError:
                pass
        return found

    def colours(self):
        """The screen's colours as {(r, g, b): pixel count}."""
        out = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8",
                              "-format", "%c", "histogram:info:-"], check=True, capture_output=True,
                             text=True).stdout
        found = {}
        for line in out.splitlines():
            # "   1205: (124, 58,237) #7C3AED srgb(124,58,237)"
            count, rest = line.split(":", 1)
            rgb = rest.split("(", 1)[1].split(")", 1)[0].split(",")
            found[tuple(int(round(float(v))) for v in rgb[:3])] = int(count)
        return found

    def save_failure_artifacts(self, label):
        """Keeps the screen (while the host runs) and the host's output as LABEL.png and
        LABEL.stderr.txt; answers the folder."""
        folder = failure_dir(self.host_binary)
        os.makedirs(folder, exist_ok=True)
        if self.display and self.running():
            try:
                self.screenshot(os.path.join(folder, f"{label}.png"))
            except (subprocess.CalledProcessError, OSError):
                pass
        with open(os.path.join(folder, f"{label}.stderr.txt"), "w") as f:
            f.write(self.stderr())
        return folder


@contextlib.contextmanager
def host_run(host_binary, name, home=None, args=(), prepare=None, bus=True):
    """A started HostRun that is stopped and cleaned up however the block ends; on failure its
    screenshot and standard error stream are kept for the developer. `prepare` runs with the
    run once its session exists, before the host starts."""
    run = HostRun(host_binary, home=home, name=name, args=args, prepare=prepare, bus=bus).start()
    try:
        yield run
    except BaseException:
        try:
            folder = run.save_failure_artifacts(name)
            print(f"failed run {name!r}: its screenshot and the host's output are in {folder}/{name}.*",
                  file=sys.stderr, flush=True)
            # CI keeps only the log: the end of the host's output goes there too.
            tail = run.stderr().splitlines()[-40:]
            state = "still running" if run.running() else f"ended with {run.host.poll() if run.host else None}"
            print(f"the host ({state}) last wrote:\n" + "\n".join("  | " + line for line in tail),
                  file=sys.stderr, flush=True)
        except OSError as error:
            print(f"failed run {name!r}: its artifacts could not be kept: {error}", file=sys.stderr, flush=True)
        raise
    finally:
        run.stop()
        run.cleanup()
