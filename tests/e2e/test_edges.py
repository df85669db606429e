"""The edges where a client, a signal or a setting could hang the service or lock its hooks out: the
head budget and the descriptor limit, a stop with requests waiting for their turn, reloads (of
coalesced jobs, of limits, of large files, during start-up), a service manager that does not read,
time limits past the clock's end and lines that leave their process group, and many requests
sharing one large output.

Jobs that must be running at a given moment wait for a file the test creates (a bounded wait) and
note their start in a file of their own."""
import hashlib
import os
import re
import resource
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (BINARY, Service, port_accepts, proc_status_field, process_ended, send_unfinished_heads,
                     wait_until)

PREFIX = rb"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
SANITIZED = os.environ.get("JOBHOOK_SANITIZED") == "1" or os.environ.get("JOBHOOK_TSAN") == "1"
MiB = 1024 * 1024

# Notes its start, then waits up to 60 s for the file "go" in the service's directory.
HELD = """touch started.$1
i=0
while [ ! -e go ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
echo "held $1"
"""


def refusal(status, text):
    return (b"HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n%d %s" % (status, text, len(text) + 4, status, text))


def threads(pid):
    return proc_status_field(pid, "Threads")


def signals_caught(pid):
    """The SigCgt mask of /proc/PID/status."""
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("SigCgt:")).split()[1], 16)


def records(service, pattern):
    return re.findall(b"(?m)^" + PREFIX + pattern, service.stderr())


def descriptor_limit(soft, hard=None):
    """A preexec_fn that gives the service (only) this descriptor limit."""
    def apply():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, soft if hard is None else hard))
    return apply


def raise_own_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted and (hard == resource.RLIM_INFINITY or hard >= wanted):
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= wanted


class Client:
    """A request on a connection of its own, sent at once; its answer is read in the background."""

    def __init__(self, service, path):
        self.sock = socket.create_connection((service.host, service.port), timeout=120)
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        self.answer = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while chunk := self.sock.recv(1 << 20):
                self.answer += chunk
        except OSError:
            pass

    def result(self, timeout=120):
        """Everything the server sent until it closed the connection."""
        self.thread.join(timeout)
        self.sock.close()
        return self.answer

    def body(self, timeout=120):
        return self.result(timeout).partition(b"\r\n\r\n")[2]


class Edges(unittest.TestCase):
    maxDiff = None

    def service(self, config, scripts=None, **kwargs):
        return Service(config, scripts=dict({"held.sh": HELD}, **(scripts or {})), **kwargs)

    def wait_started(self, s, name):
        self.assertTrue(s.wait_for(lambda: os.path.exists(os.path.join(s.dir.name, "started." + name)), 30),
                        f"{name} did not start")

    def release(self, s):
        open(os.path.join(s.dir.name, "go"), "w").close()

    def wait_threads(self, s, count):
        """Each job request runs on a thread of its own from the moment its head is read."""
        self.assertTrue(s.wait_for(lambda: threads(s.process.pid) >= count, 30), threads(s.process.pid))

    def reload(self, s, config, jobs):
        with open(s.config_path, "w") as f:
            f.write(f'listen: "{s.listen}"\n' + config.replace("{dir}", s.dir.name))
        before = s.stderr().count(b"Reloaded: ")
        s.process.send_signal(signal.SIGHUP)
        self.assertTrue(s.wait_for(lambda: s.stderr().count(b"Reloaded: ") > before, 60), s.stderr()[-300:])
        self.assertIn(b"Reloaded: %d job" % jobs, s.stderr())


class Connections(Edges):
    def test_a_full_head_budget_still_serves_an_ordinary_request(self):
        head = b"GET /missing?q=" + b"a" * MiB  # never ended
        config = "limits:\n  head_memory_mib: 8\ncommands:\n  deploy: [/bin/echo deployed]\n"
        with self.service(config) as s:
            clients = []
            try:
                send_unfinished_heads(s.host, s.port, head, 64, clients)
                self.assertTrue(s.wait_for(lambda: b"Refused a request head" in s.stderr()), "the budget is full")
                status, _, body = s.get("/deploy", timeout=30)
                self.assertEqual((status, body), (200, b"Command: /bin/echo deployed\nExit code: 0\nOUT: \n"
                                                      b"deployed\n---\n"))
            finally:
                for c in clients:
                    c.close()

    def test_the_soft_descriptor_limit_is_raised_for_the_service_and_kept_for_its_jobs(self):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard != resource.RLIM_INFINITY and hard < 1200:
            self.skipTest(f"the hard descriptor limit is {hard}")
        if not raise_own_descriptor_limit(1200):
            self.skipTest("the test cannot open 1,100 connections")
        config = "commands:\n  limit: [{dir}/limit.sh]\n  deploy: [/bin/echo deployed]\n"
        with self.service(config, scripts={"limit.sh": "ulimit -Sn\n"},
                          preexec_fn=descriptor_limit(1024, hard)) as s:
            with open(f"/proc/{s.process.pid}/limits") as f:
                line = next(l for l in f if l.startswith("Max open files"))
            self.assertEqual(line.split()[3], line.split()[4], "the soft limit is the hard one: " + line)
            self.assertEqual(s.get("/limit")[2].split(b"OUT: \n")[1], b"1024\n---\n", "jobs get the limit as given")

            silent = []
            try:
                for _ in range(1100):
                    silent.append(socket.create_connection((s.host, s.port), timeout=10))
                self.assertEqual(s.get("/deploy", timeout=10)[0], 200)
                self.assertNotIn(b"Too many open files", s.stderr())
            finally:
                for c in silent:
                    c.close()


class QuietClients(Edges):
    """Clients that connect and then send or read nothing more: none holds a connection, a thread or
    a stop for longer than the limits say."""
    CONFIG = ("limits:\n  head_timeout: 1s\n  idle_timeout: 1s\n"
              "commands:\n  deploy: [{dir}/mark.sh]\n  slow: [/bin/sleep 2]\n  big: [{dir}/big.sh]\n")
    SCRIPTS = {"mark.sh": 'echo ran >> "$(dirname "$0")/runs"\n',
               "big.sh": "yes 0123456789abcdef | head -c 30000000\n"}

    def ran(self, s):
        return os.path.exists(os.path.join(s.dir.name, "runs"))

    def test_a_body_must_come_within_head_timeout_of_its_head_for_every_method(self):
        with self.service(self.CONFIG, scripts=self.SCRIPTS) as s:
            # A job's POST keeps its body, within limits.body_mib; other methods' bodies are dropped.
            for method, length in (("GET", 1000000000), ("PUT", 1000000000), ("POST", 1000)):
                with self.subTest(method), socket.create_connection((s.host, s.port), timeout=30) as c:
                    c.sendall(f"{method} /deploy HTTP/1.1\r\nHost: x\r\nContent-Length: {length}\r\n\r\na"
                              .encode())
                    answer = b""
                    while chunk := c.recv(65536):
                        answer += chunk
                    self.assertEqual(answer, refusal(408, b"Request Timeout"))
            self.assertFalse(self.ran(s), "no job ran")
            self.assertEqual(s.get("/deploy")[0], 200)

    def test_a_connection_without_a_request_is_closed_after_idle_timeout(self):
        with self.service(self.CONFIG, scripts=self.SCRIPTS) as s:
            with socket.create_connection((s.host, s.port), timeout=30) as silent, \
                    socket.create_connection((s.host, s.port), timeout=30) as kept:
                kept.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(silent.recv(100), b"", "never sent a byte")
                reply = kept.recv(65536)
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), "a job longer than the limit is no idle time")
                self.assertNotIn(b"Connection: close", reply, "kept alive")
                self.assertEqual(kept.recv(100), b"", "idle after its reply")

    def test_a_client_that_never_reads_its_reply_holds_nothing(self):
        with self.service(self.CONFIG, scripts=self.SCRIPTS) as s:
            stuck = socket.create_connection((s.host, s.port), timeout=30)
            stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stuck.sendall(b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n")
            # The write is given up: the access line is written, with the failed write under it.
            self.assertTrue(s.wait_for(lambda: b'"/big"' in s.stdout(), 60), s.stdout())
            self.assertRegex(s.stdout(), rb'"/big"\nError #01: write tcp 127\.0\.0\.1: ')
            s.process.send_signal(signal.SIGTERM)
            self.assertEqual(s.process.wait(timeout=30), 0)
            self.assertEqual(records(s, b"(Stopping.*|Stopped)"),
                             [b"Stopping on SIGTERM: waiting for 0 running jobs", b"Stopped"])
            stuck.close()

    def test_a_stop_waits_for_a_reply_write_no_longer_than_head_timeout(self):
        with self.service(self.CONFIG.replace("idle_timeout: 1s", "idle_timeout: 1m"), scripts=self.SCRIPTS) as s:
            stuck = socket.create_connection((s.host, s.port), timeout=30)
            stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stuck.sendall(b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(s.wait_for(lambda: b"OK Command" in s.stderr(), 60), "the job has run")
            s.process.send_signal(signal.SIGTERM)
            self.assertEqual(s.process.wait(timeout=30), 0, "the stop ends once the write is given up")
            self.assertIn(b'"/big"\nError #01: write tcp', s.stdout())
            stuck.close()

    def test_out_of_descriptors_the_longest_idle_connections_make_room_for_a_hook(self):
        if not raise_own_descriptor_limit(1300):
            self.skipTest("the test cannot open 1,100 connections")
        config = "commands:\n  deploy: [/bin/echo deployed]\n"
        with self.service(config, preexec_fn=descriptor_limit(1024)) as s:
            with open(f"/proc/{s.process.pid}/limits") as f:
                line = next(l for l in f if l.startswith("Max open files"))
            self.assertEqual(line.split()[3:5], ["1024", "1024"], line)
            silent = []
            try:
                for _ in range(1100):
                    silent.append(socket.create_connection((s.host, s.port), timeout=10))
                status, _, body = s.get("/deploy", timeout=10)
                self.assertEqual((status, body), (200, b"Command: /bin/echo deployed\nExit code: 0\nOUT: \n"
                                                       b"deployed\n---\n"))
                # The first of them were closed to make room.
                silent[0].settimeout(10)
                self.assertEqual(silent[0].recv(100), b"")
            finally:
                for c in silent:
                    c.close()


class StopAndReload(Edges):
    def test_a_stop_refuses_the_requests_waiting_for_their_turn(self):
        for overlap in ("queue", "coalesce"):
            with self.subTest(overlap), self.service(
                    f"commands:\n  one: [{{dir}}/held.sh one]\njob_settings:\n  one: {{overlap: {overlap}}}\n") as s:
                running = Client(s, "/one")
                self.wait_started(s, "one")
                base = threads(s.process.pid)
                waiting = [Client(s, "/one") for _ in range(9)]
                self.wait_threads(s, base + 9)
                time.sleep(0.3)  # from their threads into the wait for their turn

                s.process.send_signal(signal.SIGTERM)
                self.assertTrue(s.wait_for(lambda: b"Refused 9" in s.stderr()), s.stderr())
                for client in waiting:
                    self.assertEqual(client.result(30), refusal(503, b"Service Unavailable"))
                self.assertIsNone(s.process.poll(), "the stop waits for the running job")
                self.release(s)
                self.assertEqual(s.process.wait(timeout=30), 0)
                self.assertTrue(running.result().endswith(b"held one\n---\n"))
                self.assertEqual(records(s, b"(Stopping.*|Refused.*|Stopped|OK)"),
                                 [b"Stopping on SIGTERM: waiting for 1 running job",
                                  b"Refused 9 waiting requests: the service is stopping", b"OK", b"Stopped"])
                self.assertEqual(s.stdout().count(b" 503 "), 9, "each refused request has its access line")

    def test_a_request_after_a_reload_never_runs_the_lines_before_it(self):
        old = "commands:\n  job: [{dir}/held.sh job, /bin/echo old]\njob_settings:\n  job: {overlap: coalesce}\n"
        new = "commands:\n  job: [/bin/echo new]\njob_settings:\n  job: {overlap: coalesce}\n"
        with self.service(old) as s:
            running = Client(s, "/job")
            self.wait_started(s, "job")
            base = threads(s.process.pid)
            before = Client(s, "/job")
            self.wait_threads(s, base + 1)
            self.reload(s, new, 1)
            after = [Client(s, "/job") for _ in range(2)]
            self.release(s)
            self.assertTrue(running.body().endswith(b"old\n---\n"))
            self.assertTrue(before.body().endswith(b"old\n---\n"), "routed before the reload")
            for client in after:
                self.assertEqual(client.body(), b"Command: /bin/echo new\nExit code: 0\nOUT: \nnew\n---\n")

    def test_a_reload_applies_the_limits(self):
        with self.service("commands:\n  job: [/bin/true]\n") as s:
            self.reload(s, "limits:\n  head_timeout: 1s\n  head_memory_mib: 1\n  body_mib: 1\n"
                           "commands:\n  job: [/bin/true]\n", 1)
            self.assertNotIn(b"until restart", s.stderr())
            with socket.create_connection((s.host, s.port), timeout=30) as slow:
                slow.sendall(b"GET /job HTTP/1.1\r\n")
                self.assertTrue(slow.recv(4096).startswith(b"HTTP/1.1 408 "), "the new head_timeout")
            answer = s.raw(b"GET /job?q=" + b"a" * (2 * MiB), timeout=30)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer[:100])
            self.assertIn(b"Refused a request head: unfinished heads hold 1 MiB", s.stderr())
            answer = s.raw(b"POST /job HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           b"Content-Length: %d\r\n\r\n" % (MiB + 1), timeout=30)
            self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), "the new body_mib")

    def test_a_reload_of_a_large_file_does_not_hold_up_serving(self):
        jobs = 200_000 if not SANITIZED else 50_000
        config = "commands:\n  hello: [/bin/echo hello]\n" + "".join(f"  job{i}: [/bin/true]\n" for i in range(jobs))
        with tempfile.TemporaryDirectory(prefix="jobhook-notify-") as d, \
                socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
            manager.bind(os.path.join(d, "notify"))
            manager.settimeout(60)
            with self.service(config, env={"NOTIFY_SOCKET": os.path.join(d, "notify")}) as s:
                self.assertEqual(manager.recv(4096), b"READY=1")
                s.process.send_signal(signal.SIGHUP)
                self.assertEqual(manager.recv(4096), b"RELOADING=1")
                self.assertEqual(s.get("/hello", timeout=30)[0], 200)
                manager.setblocking(False)
                with self.assertRaises(BlockingIOError, msg="answered while the file is decoded"):
                    manager.recv(4096)
                manager.settimeout(120)
                self.assertEqual(manager.recv(4096), b"READY=1")
                self.assertTrue(s.wait_for(lambda: b"Reloaded: %d jobs" % (jobs + 1) in s.stderr()))

    def test_a_reload_asked_for_during_start_up_happens_once_serving_starts(self):
        jobs = 200_000 if not SANITIZED else 50_000
        config = "commands:\n  hello: [/bin/echo hello]\n" + "".join(f"  job{i}: [/bin/true]\n" for i in range(jobs))
        s = self.service(config)
        try:
            with open(s.config_path, "w") as f:
                f.write(f'listen: "{s.listen}"\n' + config)
            with open(s.stdout_path, "wb") as out, open(s.stderr_path, "wb") as err:
                s.process = subprocess.Popen([BINARY, s.config_path], env=s.env, stdout=out, stderr=err,
                                             stdin=subprocess.DEVNULL, cwd=s.dir.name)
            # Once the program catches SIGHUP, while it still reads its file and no port is open.
            caught = lambda: signals_caught(s.process.pid) & (1 << (signal.SIGHUP - 1))
            self.assertTrue(wait_until(lambda: s.process.poll() is not None or caught(), 20))
            s.process.send_signal(signal.SIGHUP)
            self.assertTrue(s.wait_for(lambda: b"Reloaded: " in s.stderr() or s.process.poll() is not None, 60))
            self.assertIsNone(s.process.poll(), "the process goes on")
            self.assertEqual(s.get("/hello")[0], 200)
            self.assertEqual(s.stderr().count(b"Reloaded: %d jobs" % (jobs + 1)), 1)
        finally:
            s.stop()
            s.dir.cleanup()

    def test_a_closed_standard_output_in_debug_mode_is_no_end(self):
        s = self.service("commands:\n  hello: [/bin/echo hello]\n", mode="debug")
        try:
            read_end, write_end = os.pipe()
            os.close(read_end)
            with open(s.stderr_path, "wb") as err:
                s.process = subprocess.Popen([BINARY, s.config_path], env=s.env, stdout=write_end, stderr=err,
                                             stdin=subprocess.DEVNULL, cwd=s.dir.name)
            os.close(write_end)
            self.assertTrue(wait_until(lambda: s.process.poll() is not None or port_accepts(s.host, s.port), 20))
            self.assertIsNone(s.process.poll(), "no SIGPIPE")
            self.assertEqual(s.get("/hello")[0], 200)
            self.assertIsNone(s.process.poll())
        finally:
            s.stop()
            s.dir.cleanup()

    def test_a_service_manager_that_does_not_read_never_holds_up_serving(self):
        with tempfile.TemporaryDirectory(prefix="jobhook-notify-") as d, \
                socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager, \
                socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as filler:
            path = os.path.join(d, "notify")
            manager.bind(path)
            # Fill the manager's queue, as a manager that stopped reading would have it.
            filler.setblocking(False)
            for _ in range(100_000):
                try:
                    filler.sendto(b"X=1", path)
                except BlockingIOError:
                    break
            with self.service("commands:\n  hello: [/bin/echo hello]\n", env={"NOTIFY_SOCKET": path}) as s:
                self.assertEqual(s.get("/hello", timeout=10)[0], 200)
                s.process.send_signal(signal.SIGHUP)
                self.assertTrue(s.wait_for(lambda: b"Reloaded: 1 job" in s.stderr()))
                self.assertEqual(s.get("/hello", timeout=10)[0], 200)
                s.process.send_signal(signal.SIGTERM)
                self.assertEqual(s.process.wait(timeout=10), 0, "the stop is not held up")


class TimeLimits(Edges):
    def test_a_limit_past_what_the_clock_holds_is_no_limit(self):
        for timeout in ("9223372036854ms", "2562047h"):
            with self.subTest(timeout), self.service(
                    f"commands:\n  job: [/bin/sleep 0.2, /bin/echo done]\njob_settings:\n  job: {{timeout: {timeout}}}\n") as s:
                status, _, body = s.get("/job")
                self.assertEqual((status, body), (200, b"Command: /bin/sleep 0.2\nExit code: 0\nOUT:\n---\n"
                                                       b"Command: /bin/echo done\nExit code: 0\nOUT: \ndone\n---\n"))

    def test_a_line_that_leaves_its_process_group_is_killed_by_its_pid(self):
        # Moves into the service's process group, out of reach of the group's signals, ignores
        # SIGTERM and would sleep forever.
        leave = ("trap '' TERM; echo $$ > \"$0.pid\"; exec python3 -c 'import os; "
                 "os.setpgid(0, os.getpgid(os.getppid())); os.execvp(\"sleep\", [\"sleep\", \"inf\"])'\n")
        config = "commands:\n  job: [{dir}/leave.sh]\njob_settings:\n  job: {timeout: 1s}\n"
        with self.service(config, scripts={"leave.sh": leave}) as s:
            status, _, body = s.get("/job", timeout=30)
            self.assertEqual((status, body), (500, f"Command: {s.dir.name}/leave.sh\nExit code: -1\nOUT:\n".encode()
                                              + b"ERR: \nkilled: the job ran past its time limit of 1s\n---\n"))
            with open(os.path.join(s.dir.name, "leave.sh.pid")) as f:
                pid = int(f.read())
            self.assertTrue(wait_until(lambda: process_ended(pid), 10))


def digest_of_reply_body(sock):
    """Reads a reply to its end without keeping it: the body's length and SHA-256."""
    digest, length, head, in_body = hashlib.sha256(), 0, b"", False
    sock.settimeout(120)
    while chunk := sock.recv(1 << 20):
        if not in_body:
            head += chunk
            if b"\r\n\r\n" not in head:
                continue
            in_body, chunk = True, head.partition(b"\r\n\r\n")[2]
        digest.update(chunk)
        length += len(chunk)
    sock.close()
    return length, digest.hexdigest()


class SharedOutput(Edges):
    def test_coalesced_requests_share_one_copy_of_a_large_output(self):
        size, waiters = 20_000_000, 30
        big = ('[ -e "$0.first" ] || { touch "$0.first"; exec ./held.sh first; }\n'
               f'yes 0123456789abcdef | head -c {size}\n')
        config = "commands:\n  big: [{dir}/big.sh]\njob_settings:\n  big: {overlap: coalesce}\n"
        with self.service(config, scripts={"big.sh": big}) as s:
            pid = s.process.pid
            running = Client(s, "/big")
            self.wait_started(s, "first")
            base_threads = threads(pid)
            waiting = []
            for _ in range(waiters):
                c = socket.create_connection((s.host, s.port), timeout=120)
                c.sendall(b"GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                waiting.append(c)
            self.wait_threads(s, base_threads + waiters)
            base = proc_status_field(pid, "VmRSS")
            self.release(s)
            self.assertTrue(running.body().endswith(b"held first\n---\n"))
            digests = [None] * waiters
            readers = [threading.Thread(target=lambda i=i: digests.__setitem__(i, digest_of_reply_body(waiting[i])))
                       for i in range(waiters)]
            for reader in readers:
                reader.start()
            for reader in readers:
                reader.join(120)
            self.assertEqual(len(set(digests)), 1, "one shared reply")
            self.assertEqual(digests[0][0], size + len(f"Command: {s.dir.name}/big.sh\nExit code: 0\nOUT: \n\n---\n"))
            growth = proc_status_field(pid, "VmHWM") - base
            if not SANITIZED:
                # The capture, the record and the replies' one copy: a few times the output, never
                # one per waiter.
                self.assertLess(growth * 1024, 4 * size, f"peak grew by {growth} KiB")


if __name__ == "__main__":
    unittest.main()
