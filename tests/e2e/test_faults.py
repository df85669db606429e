"""Faults from outside: children that die, clients that leave, malformed HTTP. Each must end in a
defined answer, and the service must keep serving."""
import socket
import unittest

from harness import Service

CONFIG = ("commands:\n"
          "  killed: [{dir}/killed.sh]\n"
          "  big: [{dir}/big.sh]\n"
          "  hello: [/bin/echo hello]\n")
SCRIPTS = {"killed.sh": "echo before; echo dying >&2; kill -9 $$\n",
           "big.sh": "sleep 0.5; head -c 8000000 /dev/zero | tr '\\0' x\n"}


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(CONFIG, scripts=SCRIPTS).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.__exit__(None, None, None)

    def test_a_child_killed_by_a_signal(self):
        status, _, body = self.service.get("/killed")
        self.assertEqual(status, 500)
        self.assertRegex(body, rb"^Command: .*killed.sh\nExit code: -1\nOUT: \nbefore\nERR: \ndying\n---\n$")

    def test_a_reply_written_to_a_closed_connection(self):
        with socket.create_connection(("127.0.0.1", self.service.port)) as c:
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            c.sendall(b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n")
        # The job still runs to its end; writing its 8 MB reply then fails, and the access line
        # carries the error.
        self.assertTrue(self.service.wait_for(lambda: b"Error #01: " in self.service.stdout(), timeout=30))
        self.assertRegex(self.service.stdout(), rb'GET +"/big"\nError #01: write tcp 127\.0\.0\.1: [^\n]+\n')
        self.assertEqual(self.service.get("/hello")[0], 200)

    def test_malformed_http_is_refused_or_served_safely(self):
        many_headers = b"".join(b"X-H%d: v\r\n" % i for i in range(5000))
        cases = [
            (b"GET\r\n\r\n", b"400"),
            (b"GET / HTTP/9.9\r\n\r\n", b"400"),
            (b"GET /hello HTTP/1.1\r\nHost x\r\n\r\n", b"400"),
            (b"GET /hello HTTP/1.1\r\nHost: x\r\n" + many_headers + b"Connection: close\r\n\r\n", b"200"),
            (b"GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", b"400"),
            (b"GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", b"200"),
            (b"GET /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
             b"5\r\nhello\r\n0\r\n\r\n", b"200"),
            (b"GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", b"400"),
            (b"\x00\x01\x02\xff\r\n\r\n", b"400"),
        ]
        for data, status in cases:
            with self.subTest(data=data[:60]):
                reply = self.service.raw(data, timeout=20)
                self.assertTrue(reply.startswith(b"HTTP/1.1 " + status), reply[:200])
        self.assertEqual(self.service.get("/hello")[0], 200)

    def test_a_client_that_sends_half_a_head_and_leaves(self):
        for partial in (b"GET /hel", b"GET /hello HTTP/1.1\r\nHost: x\r\n"):
            with socket.create_connection(("127.0.0.1", self.service.port)) as c:
                c.sendall(partial)
        self.assertEqual(self.service.get("/hello")[0], 200)


if __name__ == "__main__":
    unittest.main()
