"""Stopping on SIGTERM and SIGINT, and reloading the configuration on SIGHUP, against the real binary.

Jobs that must be running at a given moment wait for a file the test creates (a bounded wait), and
note their start in a file of their own, so the test knows when they run and ends them when it wants."""
import os
import re
import signal
import socket
import threading
import time
import unittest

from harness import LOG_PREFIX, Service, read_file


# Notes its start, waits up to 30 s for the file "go", then notes that it went on to its end. A
# signal would end it before that (and its trap notes the signal). Jobs run in the service's directory.
HELD_JOB = """trap 'echo "$1 signalled" >> signalled; exit 1' TERM INT HUP
touch started.$1
i=0
while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
echo "$1 went on" >> finished
echo "held $1"
"""


def held_config(*names, extra=""):
    jobs = "".join(f"  {name}:\n    - {{dir}}/held.sh {name}\n" for name in names)
    return f"commands:\n{jobs}  quick:\n    - /bin/echo quick\n{extra}"


def held_reply(name):
    return f"Command: {{dir}}/held.sh {name}\nExit code: 0\nOUT: \nheld {name}\n---\n"


class RawClient:
    """A request on a connection of its own, sent at once; its answer is read in the background."""

    def __init__(self, service, data):
        self.sock = socket.create_connection((service.host, service.port), timeout=60)
        self.sock.sendall(data)
        self.answer = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        # Grows as the bytes come: a kept-alive connection's first reply is read before it closes.
        try:
            while chunk := self.sock.recv(65536):
                self.answer += chunk
        except OSError:
            pass

    def result(self, timeout=60):
        """Everything the server sent until it closed the connection."""
        self.thread.join(timeout)
        self.sock.close()
        return self.answer


def split_reply(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = dict(line.split(b": ", 1) for line in lines[1:])
    return lines[0], headers, body


class HeldJobs(unittest.TestCase):
    maxDiff = None

    def service(self, config_text, **kwargs):
        return Service(config_text, scripts={"held.sh": HELD_JOB}, **kwargs)

    def wait_started(self, s, *names):
        self.assertTrue(s.wait_for(lambda: all(os.path.exists(os.path.join(s.dir.name, "started." + n))
                                               for n in names)), f"jobs {names} did not start")

    def release(self, s):
        open(os.path.join(s.dir.name, "go"), "w").close()

    def read_file(self, s, name):
        return read_file(os.path.join(s.dir.name, name))

    def wait_exit(self, s, timeout=20):
        return s.process.wait(timeout=timeout)


class GracefulStop(HeldJobs):
    def test_running_jobs_finish_and_are_answered_while_everything_else_is_closed(self):
        with self.service(held_config("one", "two")) as s:
            one = RawClient(s, b"GET /one HTTP/1.1\r\nHost: x\r\n\r\n")
            two = RawClient(s, b"GET /two HTTP/1.1\r\nHost: x\r\n\r\n")
            # A kept-alive connection, idle after its first reply, and one whose head is half read.
            idle = socket.create_connection((s.host, s.port), timeout=30)
            self.addCleanup(idle.close)
            idle.sendall(b"GET /quick HTTP/1.1\r\nHost: x\r\n\r\n")
            first = idle.recv(65536)
            self.assertTrue(first.startswith(b"HTTP/1.1 200 OK\r\n"), first)
            half = socket.create_connection((s.host, s.port), timeout=30)
            self.addCleanup(half.close)
            half.sendall(b"GET /quick HTTP/1.1\r\nHost:")
            self.wait_started(s, "one", "two")

            s.process.send_signal(signal.SIGTERM)
            self.assertTrue(s.wait_for(lambda: b"Stopping on SIGTERM" in s.stderr()))
            self.assertEqual(idle.recv(65536), b"", "the idle connection is closed at once")
            self.assertEqual(half.recv(65536), b"", "the half-read head is dropped without an answer")
            with self.assertRaises(ConnectionRefusedError, msg="the listener is closed at once"):
                socket.create_connection((s.host, s.port), timeout=5)
            self.assertIsNone(s.process.poll(), "the service waits for its jobs")

            self.release(s)
            self.assertEqual(self.wait_exit(s), 0)
            for client, name in ((one, "one"), (two, "two")):
                status, headers, body = split_reply(client.result())
                self.assertEqual(status, b"HTTP/1.1 200 OK")
                self.assertEqual(headers.get(b"Connection"), b"close")
                self.assertEqual(body, held_reply(name).replace("{dir}", s.dir.name).encode())
            self.assertEqual(self.read_file(s, "signalled"), b"", "no child is signalled by the stop")
            self.assertEqual(sorted(self.read_file(s, "finished").splitlines()), [b"one went on", b"two went on"])

            records = re.findall(b"(?m)^" + LOG_PREFIX + b"(Stopping.*|Stopped|OK|FAILED)", s.stderr())
            self.assertEqual(records, [b"OK", b"Stopping on SIGTERM: waiting for 2 running jobs", b"OK", b"OK",
                                       b"Stopped"])
            self.assertTrue(s.stderr().endswith(b" Stopped\n"))
            self.assertEqual(s.stdout().count(b"\"/one\""), 1)
            self.assertEqual(s.stdout().count(b"\"/two\""), 1)

    def test_an_idle_service_stops_at_once_on_either_signal(self):
        for sig, name in ((signal.SIGTERM, b"SIGTERM"), (signal.SIGINT, b"SIGINT")):
            with self.subTest(name), self.service(held_config()) as s:
                self.assertEqual(s.get("/quick")[0], 200)
                s.process.send_signal(sig)
                self.assertEqual(self.wait_exit(s), 0)
                self.assertRegex(s.stderr(), b"\n" + LOG_PREFIX + b"Stopping on " + name +
                                 b": waiting for 0 running jobs\n" + LOG_PREFIX + b"Stopped\n$")

    def test_one_running_job_is_counted_alone(self):
        with self.service(held_config("one")) as s:
            client = RawClient(s, b"GET /one HTTP/1.0\r\n\r\n")
            self.wait_started(s, "one")
            s.process.send_signal(signal.SIGINT)
            self.assertTrue(s.wait_for(lambda: b"Stopping on SIGINT: waiting for 1 running job\n" in s.stderr()))
            self.release(s)
            self.assertEqual(self.wait_exit(s), 0)
            status, headers, _ = split_reply(client.result())
            self.assertEqual((status, headers.get(b"Connection")), (b"HTTP/1.1 200 OK", b"close"))

    def test_a_second_signal_ends_the_wait_at_once_and_leaves_the_children_alone(self):
        with self.service(held_config("one", "two")) as s:
            clients = [RawClient(s, f"GET /{n} HTTP/1.1\r\nHost: x\r\n\r\n".encode()) for n in ("one", "two")]
            self.wait_started(s, "one", "two")
            s.process.send_signal(signal.SIGTERM)
            self.assertTrue(s.wait_for(lambda: b"waiting for 2 running jobs" in s.stderr()))
            s.process.send_signal(signal.SIGINT)
            self.assertEqual(self.wait_exit(s), 1)
            self.assertTrue(s.stderr().endswith(b" Stopping at once: 2 jobs still running\n"), s.stderr())
            self.assertEqual([c.result() for c in clients], [b"", b""], "their requests get no answer")

            # The children were not signalled: released now, they go on to their end on their own.
            self.release(s)
            self.assertTrue(s.wait_for(lambda: self.read_file(s, "finished").count(b"went on") == 2))
            self.assertEqual(self.read_file(s, "signalled"), b"")


def write_config(s, text):
    """Replaces the service's configuration file, keeping its listen line unless the text has one."""
    text = text.replace("{dir}", s.dir.name)
    if not text.startswith("listen:"):
        text = f"listen: \"{s.listen}\"\n" + text
    with open(s.config_path, "w", encoding="utf-8") as f:
        f.write(text)


class Reload(HeldJobs):
    def reload(self, s, record):
        """Sends SIGHUP and waits for the record that ends the reload; returns the new log lines."""
        before = len(s.stderr())
        s.process.send_signal(signal.SIGHUP)
        self.assertTrue(s.wait_for(lambda: record in s.stderr()[before:]), s.stderr())
        return s.stderr()[before:]

    def test_a_good_configuration_replaces_the_job_table(self):
        with self.service("commands:\n  old: [/bin/echo old]\n", mode="debug") as s:
            write_config(s, "commands:\n  new: [/bin/echo new]\n  web/build: []\n  x: [/bin/true]\n")
            logged = self.reload(s, b"Reloaded: 3 jobs\n")
            self.assertRegex(logged, b"^" + LOG_PREFIX + b"Reloaded: 3 jobs\n$")
            self.assertEqual(s.get("/old")[0], 404)
            self.assertEqual(s.get("/new")[:3:2], (200, b"Command: /bin/echo new\nExit code: 0\nOUT: \nnew\n---\n"))
            self.assertEqual(s.get("/web/build")[0], 200)
            # Debug mode prints the route lines of the new table.
            routes = re.findall(rb"\[jobhook-debug\] GET    (\S+) ", s.stdout())
            self.assertEqual(routes[0], b"/old")
            self.assertEqual(sorted(routes[1:]), [b"/new", b"/web/build", b"/x"])

            write_config(s, "commands:\n  only: []\n")
            self.assertRegex(self.reload(s, b"Reloaded: 1 job\n"), b"^" + LOG_PREFIX + b"Reloaded: 1 job\n$")
            self.assertEqual(s.get("/new")[0], 404)
            self.assertEqual(s.get("/only")[0], 200)

    def test_a_bad_configuration_is_logged_and_the_old_one_kept(self):
        cases = [
            ("commands: [\n", b"yaml: line 3: did not find expected node content"),
            ("tg:\n  channel: \"12\"\ncommands:\n  a: [x]\n  a: [y]\n",
             b"yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `12` into int64\n"
             b"  line 6: mapping key \"a\" already defined at line 5"),
            ("commands:\n  deploy: [a]\n  ./deploy: [b]\n", b"handlers are already registered for path '/deploy'"),
        ]
        with self.service(held_config()) as s:
            for text, error in cases:
                with self.subTest(error=error):
                    write_config(s, text)
                    logged = self.reload(s, b"Reload failed")
                    self.assertRegex(logged, b"^" + LOG_PREFIX + b"Reload failed: " + re.escape(error) + b"\n$")
                    self.assertEqual(s.get("/quick")[0], 200)
            os.rename(s.config_path, s.config_path + ".gone")
            logged = self.reload(s, b"Reload failed")
            self.assertEqual(logged[20:], b"Reload failed: open " + s.config_path.encode() + b": No such file or directory\n")
            self.assertEqual(s.get("/quick")[0], 200)

    def test_a_running_request_finishes_with_what_it_started_with(self):
        with self.service(held_config("one")) as s:
            client = RawClient(s, b"GET /one HTTP/1.1\r\nHost: x\r\n\r\n")
            self.addCleanup(client.sock.close)
            self.wait_started(s, "one")
            # The new table changes the job's lines and asks every request for a proof.
            write_config(s, "secret: s3cret\ncommands:\n  one: [/bin/echo new one]\n")
            self.reload(s, b"Reloaded: 1 job\n")
            self.assertEqual(s.get("/one")[0], 403)
            self.release(s)
            status, _, body = split_reply(self.first_reply(client))
            self.assertEqual(status, b"HTTP/1.1 200 OK")
            self.assertEqual(body, held_reply("one").replace("{dir}", s.dir.name).encode())

    def first_reply(self, client, timeout=30):
        """The first whole reply on a kept-alive connection, read by its Content-Length."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            head, sep, body = client.answer.partition(b"\r\n\r\n")
            if sep:
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                if len(body) >= length:
                    return head + sep + body[:length]
            time.sleep(0.02)
        self.fail(f"no whole reply: {client.answer!r}")

    def test_a_changed_listen_is_kept_until_a_restart(self):
        with self.service(held_config()) as s:
            other = f"127.0.0.1:{s.port + 1 if s.port < 65535 else s.port - 1}"
            write_config(s, f"listen: \"{other}\"\ncommands:\n  quick: [/bin/echo again]\n")
            logged = self.reload(s, b"until restart\n")
            self.assertRegex(logged, b"^" + LOG_PREFIX + b"Reloaded: 1 job\n" + LOG_PREFIX + b"Reload: listen stays "
                             + re.escape(s.listen.encode()) + b" until restart\n$")
            self.assertEqual(s.get("/quick")[2], b"Command: /bin/echo again\nExit code: 0\nOUT: \nagain\n---\n")


if __name__ == "__main__":
    unittest.main()
