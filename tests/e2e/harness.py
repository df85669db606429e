"""Starts the real jobhook binary with a temporary configuration and talks HTTP to it on loopback."""
import http.client
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.path.abspath(os.environ.get("JOBHOOK_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "jobhook"))

START_TIMEOUT = 20.0

# How much of a service's standard error a failing test shows.
STDERR_TAIL_BYTES = 8192


# The date and time at the start of every record on standard error.
LOG_PREFIX = rb"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "

# One access line on standard output, taken apart into its columns.
ACCESS_LINE = re.compile(
    rb'^\[jobhook\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| (?P<status>[ \d]{3}) \| '
    rb'(?P<latency>[ \d.]{0,12}\d(?:ns|\xc2\xb5s|ms|s|m\d+s|h\d+m\d+s)|[ ]*\d+m[\d.]+s) \| '
    rb'(?P<client>[ \d.:a-f]{15,}) \| (?P<method>\S+ *) "(?P<path>[^"]*)"\n$')


def strip_log_prefix(record):
    """A record on standard error without the date and time it starts with."""
    return re.sub(b"^" + LOG_PREFIX, b"", record)


def access_lines(stdout):
    """The access lines in what the service wrote to standard output, each with its newline."""
    return [line + b"\n" for line in stdout.split(b"\n") if line.startswith(b"[jobhook] ")]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0):
    """Polls predicate() until it is true or the time is up; its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def port_accepts(host, port):
    """Whether something accepts connections on host:port now."""
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False


def received_until_closed(sock):
    """(everything the peer sent, True) once it closes its side; (what came before, False) when the
    socket's timeout runs out or the connection breaks first."""
    chunks = []
    try:
        while chunk := sock.recv(65536):
            chunks.append(chunk)
        return b"".join(chunks), True
    except OSError:
        return b"".join(chunks), False


def send_unfinished_heads(host, port, head, count, clients):
    """Opens count connections that each send head, which never ends, appending each to clients
    (which the caller closes). A connection refused before its whole head was sent is kept too."""
    for _ in range(count):
        c = socket.create_connection((host, port), timeout=10)
        clients.append(c)
        try:
            c.sendall(head)
        except OSError:
            pass  # refused and closed before the whole head was sent


def read_until_closed(sock, limit=10.0):
    """Everything the server sends until it closes its side; None if it does not within limit."""
    sock.settimeout(limit)
    answer, closed = received_until_closed(sock)
    return answer if closed else None


def in_threads(count, call, timeout=60):
    """Runs call(i) on `count` threads at once; returns the results in order (None for a call that
    raised or had not returned within timeout)."""
    results = [None] * count

    def one(i):
        results[i] = call(i)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    return results


def proc_status_field(pid, name):
    """A number from /proc/PID/status: "VmRSS", "VmHWM" (both KiB), "Threads"."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise KeyError(name)


def process_ended(pid):
    """No such process, or one that has ended and waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b") ", 1)[1].startswith(b"Z")
    except FileNotFoundError:
        return True


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def run_binary(args, env=None, timeout=20, cwd=None):
    """Runs the binary to its end (for start-up failures); returns (status, stdout, stderr)."""
    full_env = dict(os.environ, JOBHOOK_MODE="release")
    full_env.update(env or {})
    done = subprocess.run([BINARY, *args], env=full_env, capture_output=True, timeout=timeout, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def get_from_port(port, path, timeout=30):
    """One GET on loopback to a service started without the Service class; (status, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        reply = conn.getresponse()
        return reply.status, reply.read()
    finally:
        conn.close()


class Service:
    """One running jobhook with its configuration file, its working directory and its output."""

    def __init__(self, config_text, env=None, mode="release", listen=None, extra_args=(), scripts=None,
                 preexec_fn=None):
        """config_text may name the service's own directory as {dir}; scripts maps file names in it
        to shell script bodies, made executable before the service starts; preexec_fn runs in the
        service's process before the binary (to set its own limits)."""
        self.dir = tempfile.TemporaryDirectory(prefix="jobhook-e2e-")
        for name, body in (scripts or {}).items():
            write_script(self.dir.name, name, body)
        config_text = config_text.replace("{dir}", self.dir.name)
        self.port = free_port()
        self.host = "127.0.0.1"
        if listen is not None and listen.startswith("["):
            self.host = listen[1:listen.index("]")]
            self.port = int(listen.rsplit(":", 1)[1])
        self.listen = listen if listen is not None else f"127.0.0.1:{self.port}"
        self.config_path = os.path.join(self.dir.name, "jobs.yaml")
        with open(self.config_path, "w", encoding="utf-8") as f:
            f.write(f"listen: \"{self.listen}\"\n" + config_text)
        self.stdout_path = os.path.join(self.dir.name, "stdout")
        self.stderr_path = os.path.join(self.dir.name, "stderr")
        full_env = dict(os.environ)
        if mode is None:
            full_env.pop("JOBHOOK_MODE", None)
        else:
            full_env["JOBHOOK_MODE"] = mode
        full_env.update(env or {})
        self.env = full_env
        self.extra_args = extra_args
        self.preexec_fn = preexec_fn
        self.process = None
        self.final_stderr = None  # kept once it has stopped, for when its directory is gone
        show_stderr_on_failure(self.config_path, self.stderr, self.running)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self.dir.cleanup()

    def start(self):
        self.final_stderr = None
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([BINARY, self.config_path, *self.extra_args], env=self.env,
                                            stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                            cwd=self.dir.name, preexec_fn=self.preexec_fn)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"jobhook ended at start with {self.process.returncode}: {self.stderr()!r}")
            if port_accepts(self.host, self.port):
                return
            time.sleep(0.05)
        raise AssertionError("jobhook did not start listening")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.final_stderr = read_file(self.stderr_path)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        if self.final_stderr is not None:
            return self.final_stderr
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def wait_for(self, predicate, timeout=10.0):
        """Polls until predicate() is true; the log streams are written after the reply."""
        return wait_until(predicate, timeout)

    def connection(self, timeout=60):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, headers=None, body=None, timeout=60):
        """One request on a new connection; returns (status, headers as a dict, body bytes)."""
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            reply = conn.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            conn.close()

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def raw(self, data, timeout=10, read_until_close=True):
        """Sends raw bytes and returns everything the server answers until it closes (or times out)."""
        with socket.create_connection((self.host, self.port), timeout=timeout) as s:
            s.sendall(data)
            if not read_until_close:
                try:
                    return s.recv(65536)
                except socket.timeout:
                    return b""
            return received_until_closed(s)[0]


def write_file(directory, name, text, mode=0o644):
    """Writes a text file with the given permission bits; its path."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def read_file(path):
    """The bytes of a file; b"" when there is none."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def write_script(directory, name, body, mode=0o755):
    """An executable helper for jobs to run: a shell script the job starts by its path."""
    return write_file(directory, name, "#!/bin/sh\n" + body, mode)


# What the services of the current test wrote to standard error, and that of those still running
# from before it (a class's shared service): a failing test shows the tail of each, since it holds
# the service's own account of the fault (a sanitizer's report, a recovery block).
_stderr_sources = []


def show_stderr_on_failure(label, read, running=lambda: False):
    """Makes a failure of the current test show the tail of read(), the bytes a service wrote to
    standard error; running() tells whether it still runs (then later tests show it too)."""
    _stderr_sources.append((label, read, running))


def _stderr_tails():
    parts = []
    for label, read, _ in _stderr_sources:
        try:
            text = read()
        except OSError:
            continue  # never started
        tail = text[-STDERR_TAIL_BYTES:]
        cut = "" if len(tail) == len(text) else f", its last {len(tail)} of {len(text)} bytes"
        parts.append(f"\n--- jobhook {label}: standard error{cut} ---\n" + tail.decode("utf-8", "backslashreplace"))
    return "".join(parts)


def _start_test(original):
    def start_test(self, test):
        _stderr_sources[:] = [source for source in _stderr_sources if source[2]()]
        return original(self, test)
    return start_test


def _with_stderr_tails(original, outcomes):
    def add(self, test, err):
        original(self, test, err)
        entries = getattr(self, outcomes)
        if entries and entries[-1][0] is test:
            entries[-1] = (test, entries[-1][1] + _stderr_tails())
    return add


unittest.TestResult.startTest = _start_test(unittest.TestResult.startTest)
unittest.TestResult.addFailure = _with_stderr_tails(unittest.TestResult.addFailure, "failures")
unittest.TestResult.addError = _with_stderr_tails(unittest.TestResult.addError, "errors")


class ServiceTest(unittest.TestCase):
    """Base for tests that share helpers."""
    maxDiff = None
