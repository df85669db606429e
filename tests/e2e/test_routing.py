"""Which request reaches which job, the 404 reply, and the protocol around them."""
import unittest

from harness import Service

CONFIG = ("commands:\n"
          "  deploy: [/bin/echo deployed]\n"
          "  web/build: [/bin/echo built]\n"
          "  \"\": [/bin/echo root]\n")


class Routing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(CONFIG).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.__exit__(None, None, None)

    def test_paths_that_run_jobs(self):
        for path, word in [("/deploy", b"deployed"), ("/dep%6Coy", b"deployed"), ("/web/build", b"built"),
                           ("/", b"root"), ("/deploy?x=1&y", b"deployed")]:
            status, _, body = self.service.get(path)
            self.assertEqual(status, 200, path)
            self.assertIn(word, body, path)

    def test_everything_else_is_404(self):
        # POST runs a job (the push hooks of git servers post); with a "/" too many it is no job's.
        for method, path in [("GET", "/Deploy"), ("GET", "//deploy"), ("GET", "/web"), ("POST", "/deploy/"),
                             ("PUT", "/deploy"), ("PATCH", "/deploy"), ("DELETE", "/deploy"), ("GET", "/nothing/here"),
                             ("OPTIONS", "/deploy")]:
            status, headers, body = self.service.request(method, path, body=b"x" if method == "POST" else None)
            self.assertEqual((status, headers.get("Content-Type"), body), (404, "text/plain", b"404 page not found"),
                             f"{method} {path}")
            self.assertNotIn("Allow", headers)

    def test_head_gets_no_body(self):
        reply = self.service.raw(b"HEAD /deploy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 404 Not Found\r\n"), head)
        self.assertIn(b"Content-Length: 18", head)
        self.assertEqual(body, b"")

    def test_keep_alive_and_pipelining(self):
        conn = self.service.connection()
        for path in ["/deploy", "/missing", "/deploy"]:
            conn.request("GET", path)
            reply = conn.getresponse()
            reply.read()
            self.assertIn(reply.status, (200, 404))
        conn.close()
        two = self.service.raw(b"GET /missing HTTP/1.1\r\nHost: x\r\n\r\nGET /deploy HTTP/1.1\r\nHost: x\r\n"
                               b"Connection: close\r\n\r\n")
        self.assertEqual(two.count(b"HTTP/1.1 "), 2, two)
        self.assertIn(b"deployed", two)

    def test_http_1_0(self):
        reply = self.service.raw(b"GET /deploy HTTP/1.0\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertTrue(reply.endswith(b"deployed\n---\n"))

    def test_a_body_is_read_and_dropped(self):
        reply = self.service.raw(b"PUT /deploy HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /deploy HTTP/1.1\r\n"
                                 b"Host: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 404"), reply)
        self.assertIn(b"HTTP/1.1 200 OK", reply)

    def test_malformed_requests_get_400_and_close(self):
        for data in [b"NOT A REQUEST\r\n\r\n", b"GET /deploy HTTP/1.1\r\nNo colon here\r\n\r\n",
                     b"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", b"GET deploy HTTP/1.1\r\nHost: x\r\n\r\n",
                     b"GET /deploy HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"]:
            reply = self.service.raw(data)
            self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), (data, reply))
            self.assertIn(b"Connection: close", reply)
        self.assertEqual(self.service.get("/deploy")[0], 200, "the service still serves")


if __name__ == "__main__":
    unittest.main()
