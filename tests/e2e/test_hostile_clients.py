"""Clients that try to hold the service's memory or slip a second request past a proxy: the time
and memory limits on unfinished request heads, and the refusal of request framing that could
smuggle a request."""
import os
import select
import socket
import time
import unittest

from harness import Service, access_lines, proc_status_field, read_until_closed

SANITIZED = os.environ.get("JOBHOOK_SANITIZED") == "1" or os.environ.get("JOBHOOK_TSAN") == "1"
MiB = 1024 * 1024


def refusal(status):
    text = {400: "400 Bad Request", 408: "408 Request Timeout",
            503: "503 Service Unavailable"}[status].encode()
    return (b"HTTP/1.1 %d " % status + text[4:] + b"\r\nContent-Type: text/plain; charset=utf-8\r\n"
            b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(text) + text)


MARK = "commands:\n  mark: [{dir}/mark.sh]\n  slow: [/bin/sleep 2]\n"
MARK_SCRIPTS = {"mark.sh": "echo ran >> \"$(dirname \"$0\")/runs\"\n"}


class HeadTimeout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        config = "limits:\n  head_timeout: 1s\n  head_memory_mib: 8\n" + MARK
        cls.service = Service(config, scripts=MARK_SCRIPTS).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.__exit__(None, None, None)

    def connect(self):
        return socket.create_connection((self.service.host, self.service.port), timeout=10)

    def test_a_head_gets_408_when_it_is_not_whole_within_the_limit_of_its_first_byte(self):
        # Bytes that keep coming do not extend the time: it counts from the head's first byte.
        with self.connect() as c:
            start = time.monotonic()
            c.sendall(b"GET /mark HTTP/1.1\r\n")
            for piece in (b"Host: x\r\n", b"X-A: 1\r\n", b"X-B: 2\r\n", b"X-C: 3\r\n"):
                time.sleep(0.3)
                try:
                    c.sendall(piece)
                except OSError:
                    break
            reply = read_until_closed(c)
            elapsed = time.monotonic() - start
        self.assertEqual(reply, refusal(408))
        self.assertGreaterEqual(elapsed, 0.95)
        self.assertLess(elapsed, 4.0)
        self.assertFalse(os.path.exists(os.path.join(self.service.dir.name, "runs")))

    def test_an_idle_kept_alive_connection_is_left_alone(self):
        request = b"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
        with self.connect() as c:
            c.sendall(request)
            self.assertTrue(c.recv(4096).startswith(b"HTTP/1.1 404 "))
            time.sleep(2.0)
            c.sendall(request)
            self.assertTrue(c.recv(4096).startswith(b"HTTP/1.1 404 "), "served after twice the head timeout")

    def test_a_running_job_is_not_affected(self):
        with self.connect() as c:
            c.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")
            c.settimeout(15)
            reply = c.recv(4096)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)


# Each attempt is followed, in the same write, by a request for the job; a proxy that reads the
# framing otherwise would send that one on as the body. Each gets 400 and the connection closed,
# and nothing after it is read as a request.
SMUGGLING = [
    b"GET /mark HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
    b"GET /mark HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
    b"GET /mark HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
    b"GET /mark HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n",
    b"GET /mark HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
    b"POST /mark HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 32\r\n\r\n",
    b"POST /mark HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    b"GET /mark HTTP/1.1\r\n\r\n",
    b"GET /mark HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
    b"GET /mark HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n",
    b"GET /mark HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\t" + b"b" * 5000 + b"\r\n\r\n",
    b"GET /mark HTTP/1.1\r\n Host: x\r\n\r\n",
]


class Smuggling(unittest.TestCase):
    def test_framing_that_could_hide_a_second_request_is_refused(self):
        second = b"GET /mark HTTP/1.1\r\nHost: x\r\n\r\n"
        with Service(MARK, scripts=MARK_SCRIPTS) as s:
            for attempt in SMUGGLING:
                with self.subTest(attempt=attempt[:90]):
                    with socket.create_connection((s.host, s.port), timeout=10) as c:
                        c.sendall(attempt + second)
                        self.assertEqual(read_until_closed(c), refusal(400))
            time.sleep(0.3)
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "runs")), "no job ran")
            self.assertEqual(access_lines(s.stdout()), [], "no access line for a refusal")
            self.assertEqual(s.get("/mark")[0], 200, "the service still serves")


class HeadMemory(unittest.TestCase):
    # A longer head_timeout than above, so that the heads are still held while the job is served.
    CONFIG = "limits:\n  head_timeout: 30s\n  head_memory_mib: 8\n" + MARK
    CONNECTIONS = 32

    def test_unfinished_heads_hold_no_more_than_the_limit(self):
        head = b"GET /missing?q=" + b"a" * MiB  # never ended
        with Service(self.CONFIG, scripts=MARK_SCRIPTS) as s:
            pid = s.process.pid
            # The memory a complete head of that size takes, and the allocator's arenas, first.
            self.assertEqual(s.get("/missing?q=" + "a" * MiB)[0], 404)
            base = proc_status_field(pid, "VmRSS")
            clients = []
            try:
                for _ in range(self.CONNECTIONS):
                    c = socket.create_connection((s.host, s.port), timeout=10)
                    clients.append(c)
                    try:
                        c.sendall(head)
                    except OSError:
                        pass  # refused and closed before the whole head was sent
                self.assertEqual(s.get("/mark", timeout=30)[0], 200, "a job is served meanwhile")
                peak = proc_status_field(pid, "VmHWM")

                # The server may still be reading the last heads: wait until it has answered
                # all it is going to, then tell the answered connections from the held ones.
                poller = select.poll()
                for c in clients:
                    poller.register(c, select.POLLIN)
                answered, deadline = set(), time.monotonic() + 30
                while len(answered) < self.CONNECTIONS - 8 and time.monotonic() < deadline:
                    answered = {fd for fd, _ in poller.poll(100)}
                time.sleep(0.5)
                answered = {fd for fd, _ in poller.poll(0)}
                refused = [read_until_closed(c) for c in clients if c.fileno() in answered]
                self.assertTrue(all(r == refusal(503) for r in refused), refused[:1])
                self.assertGreaterEqual(len(refused), self.CONNECTIONS - 8)
                self.assertGreaterEqual(self.CONNECTIONS - len(refused), 4, "heads within the limit are held")
                if not SANITIZED:
                    self.assertLess(peak - base, (8 + 6) * 1024, f"peak RSS grew by {peak - base} KiB")
            finally:
                for c in clients:
                    c.close()

            record = b" Refused a request head: unfinished heads hold 8 MiB\n"
            self.assertEqual(s.stderr().count(record), 1, s.stderr()[-500:])
            # The clients that left gave back what their heads held.
            status = None
            deadline = time.monotonic() + 10
            while status != 404 and time.monotonic() < deadline:
                status = s.get("/missing?q=" + "a" * (6 * MiB // 10))[0]
            self.assertEqual(status, 404)


if __name__ == "__main__":
    unittest.main()
