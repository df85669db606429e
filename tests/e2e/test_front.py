"""The HTTP front: access lines, modes and debug lines, CORS, the trailing-slash redirect,
Expect: 100-continue, the request-head limit, the accept back-off and the recovery layer."""
import contextlib
import os
import pty
import resource
import select
import socket
import subprocess
import time
import unittest

from harness import ACCESS_LINE, BINARY, Service, access_lines, free_port, port_accepts, read_until_closed, wait_until

HEAD_LIMIT = 1_048_576 + 4_096
SANITIZED = os.environ.get("JOBHOOK_SANITIZED") == "1"

class AccessLines(unittest.TestCase):
    def test_one_line_per_request_with_fixed_columns(self):
        with Service("commands:\n  hello: [/bin/true]\n") as s:
            s.get("/hello?payload=secret")
            # A job's access line is written after its reply: wait for it, to keep the order.
            self.assertTrue(s.wait_for(lambda: len(access_lines(s.stdout())) == 1))
            s.request("DELETE", "/nowhere")
            self.assertTrue(s.wait_for(lambda: len(access_lines(s.stdout())) == 2))
            first, second = access_lines(s.stdout())
            m = ACCESS_LINE.match(first)
            self.assertIsNotNone(m, first)
            self.assertEqual(m["status"], b"200")
            self.assertEqual(len(m["latency"]), 13, "latency right-aligned in 13 columns")
            self.assertEqual(m["client"], b"      127.0.0.1")
            self.assertEqual(m["method"], b"GET     ", "method left-aligned in 7 columns between blanks")
            self.assertEqual(m["path"], b"/hello", "no query string in the access line")
            m = ACCESS_LINE.match(second)
            self.assertIsNotNone(m, second)
            self.assertEqual((m["status"], m["method"], m["path"]), (b"404", b"DELETE  ", b"/nowhere"))
            self.assertNotIn(b"\x1b", s.stdout(), "no colours when standard output is a file")

    def test_the_path_is_decoded_and_escaped(self):
        with Service("") as s:
            s.raw(b"GET /a%22b%5Cc%0Ad%C3%A9%FF HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.1.2.3\r\n"
                  b"Connection: close\r\n\r\n")
            self.assertTrue(s.wait_for(lambda: access_lines(s.stdout())))
            line = access_lines(s.stdout())[0]
            self.assertIn(b'"/a\\"b\\\\c\\nd\xc3\xa9\\xff"', line)
            self.assertIn(b" 127.0.0.1 |", line, "the connection's peer, never X-Forwarded-For")

    def test_colours_only_on_a_terminal_that_can_show_them(self):
        for term, coloured in (("xterm", True), ("dumb", False)):
            with self.subTest(term=term):
                port = free_port()
                master, slave = pty.openpty()
                config = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"jobhook-pty-{port}.yaml")
                with open(config, "w") as f:
                    f.write(f"listen: 127.0.0.1:{port}\n")
                env = dict(os.environ, JOBHOOK_MODE="release", TERM=term)
                process = subprocess.Popen([BINARY, config], stdout=slave, stderr=subprocess.DEVNULL, env=env)
                os.close(slave)
                try:
                    wait_until(lambda: port_accepts("127.0.0.1", port), timeout=10)
                    with socket.create_connection(("127.0.0.1", port)) as c:
                        c.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                        c.recv(4096)
                    out = b""
                    deadline = time.monotonic() + 10
                    while b"\n" not in out and time.monotonic() < deadline:
                        if select.select([master], [], [], 0.2)[0]:
                            out += os.read(master, 4096)
                    self.assertIn(b"[jobhook]", out)
                    if coloured:
                        self.assertIn(b"|\x1b[90;43m 404 \x1b[0m|", out)
                        self.assertIn(b"|\x1b[97;44m GET     \x1b[0m \"/x\"", out)
                    else:
                        self.assertNotIn(b"\x1b", out)
                finally:
                    process.terminate()
                    process.wait(10)
                    os.close(master)
                    os.unlink(config)


class Modes(unittest.TestCase):
    def test_debug_mode_writes_its_lines(self):
        for mode in (None, "", "debug"):
            with self.subTest(mode=mode), Service("commands:\n  deploy: [/bin/true]\n", mode=mode,
                                                  env={"JOBHOOK_MODE": mode} if mode is not None else None) as s:
                s.get("/deploy/")
                self.assertTrue(s.wait_for(lambda: b"redirecting" in s.stdout()))
                out = s.stdout().decode()
                self.assertTrue(out.startswith(
                    "[jobhook-debug] [WARNING] Creating an Engine instance with the Logger and Recovery middleware "
                    "already attached.\n\n[jobhook-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" "
                    "mode in production.\n - using env:\texport JOBHOOK_MODE=release\n - using code:\t"), out)
                self.assertIn("\n[jobhook-debug] GET    /deploy                   --> jobhook::run_job (4 handlers)\n",
                              out)
                self.assertIn(f"[jobhook-debug] Listening and serving HTTP on 127.0.0.1:{s.port}\n", out)
                self.assertIn("[jobhook-debug] redirecting request 301: /deploy --> /deploy\n", out)

    def test_debug_lines_escape_what_a_request_or_the_file_brings(self):
        config = 'commands:\n  "hook/:name": [/bin/true]\n  "odd\\x1b[31mjob": [/bin/true]\n'
        with Service(config, mode=None, env={"JOBHOOK_MODE": "debug"}) as s:
            s.raw(b"GET /hook/x%0a%1b[31m[jobhook-debug]%20FORGED%0d/ HTTP/1.1\r\nHost: a\r\n"
                  b"Connection: close\r\n\r\n")
            self.assertTrue(s.wait_for(lambda: b"redirecting" in s.stdout()))
            out = s.stdout()
            self.assertNotIn(b"\x1b", out)
            self.assertNotIn(b"\r", out)
            self.assertFalse([line for line in out.split(b"\n") if line.startswith(b"[jobhook-debug] FORGED")], out)
            self.assertIn(b'[jobhook-debug] redirecting request 301: "/hook/x\\n\\x1b[31m[jobhook-debug] FORGED\\r" --> ',
                          out)
            self.assertIn(b'[jobhook-debug] GET    "/odd\\x1b[31mjob"', out)

    def test_release_and_test_modes_are_quiet(self):
        for mode in ("release", "test"):
            with self.subTest(mode=mode), Service("commands:\n  deploy: [/bin/true]\n", mode=mode) as s:
                s.get("/deploy/")
                s.get("/deploy")
                self.assertTrue(s.wait_for(lambda: access_lines(s.stdout())))
                self.assertNotIn(b"[jobhook-debug]", s.stdout() + s.stderr())

    def test_debug_mode_reports_a_listener_failure_on_standard_error(self):
        with Service("") as running:
            port_taken = Service("", mode=None, listen=f"127.0.0.1:{running.port}")
            with self.assertRaises(AssertionError):
                port_taken.start()
            err = port_taken.stderr()
            self.assertRegex(err, rb"^\[jobhook-debug\] \[ERROR\] listen tcp 127.0.0.1:\d+: bind: .*\n"
                                  rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp 127.0.0.1:\d+: bind: .*\n$")
            port_taken.dir.cleanup()


class Cors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("commands:\n  deploy: [/bin/true]\n").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.__exit__(None, None, None)

    def test_preflight_on_any_path(self):
        for path in ("/deploy", "/anything"):
            status, headers, body = self.service.request("OPTIONS", path, headers={"Origin": "http://other.example"})
            self.assertEqual((status, body), (204, b""))
            self.assertEqual(headers["Access-Control-Allow-Origin"], "*")
            self.assertEqual(headers["Access-Control-Allow-Methods"], "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS")
            self.assertEqual(headers["Access-Control-Allow-Headers"], "Origin,Content-Length,Content-Type")
            self.assertEqual(headers["Access-Control-Max-Age"], "43200")
            self.assertNotIn("Vary", headers)
            self.assertNotIn("Access-Control-Allow-Credentials", headers)
        self.assertEqual(self.service.request("OPTIONS", "/deploy")[0], 404, "no Origin: no preflight")

    def test_simple_cross_origin_requests(self):
        host = f"127.0.0.1:{self.service.port}"
        cases = [("/deploy", "http://other.example", 200, "*"), ("/missing", "http://other.example", 404, "*"),
                 ("/deploy", f"http://{host}", 200, None), ("/deploy", f"https://{host}", 200, None),
                 ("/deploy", "", 200, None)]
        for path, origin, status, allowed in cases:
            with self.subTest(path=path, origin=origin):
                got, headers, _ = self.service.get(path, headers={"Origin": origin, "Host": host})
                self.assertEqual(got, status)
                self.assertEqual(headers.get("Access-Control-Allow-Origin"), allowed)


class Redirect(unittest.TestCase):
    def test_trailing_slash_redirects_without_running_anything(self):
        config = "commands:\n  deploy: [/usr/bin/touch {dir}/ran]\n  site/: [/bin/true]\n"
        with Service(config) as s:
            cases = [("/deploy/", {}, "/deploy"), ("/deploy/?a=1&b=%20", {}, "/deploy?a=1&b=%20"),
                     ("/site", {}, "/site/"),
                     ("/deploy/", {"X-Forwarded-Prefix": "/base/../proxy//x<y>"}, "/proxy/xy/deploy"),
                     ("/deploy/", {"Origin": "http://other.example"}, "/deploy")]
            for path, headers, location in cases:
                with self.subTest(path=path, headers=headers):
                    status, got, body = s.get(path, headers=headers)
                    self.assertEqual(status, 301)
                    self.assertEqual(got["Location"], location)
                    self.assertEqual(got["Content-Type"], "text/html; charset=utf-8")
                    self.assertEqual(body, f'<a href="{location.replace("&", "&amp;")}">Moved Permanently</a>.\n\n'.encode())
                    self.assertNotIn("Access-Control-Allow-Origin", got)
            time.sleep(0.2)
            self.assertEqual(access_lines(s.stdout()), [], "no access line for a redirect")
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "ran")))


class ExpectContinue(unittest.TestCase):
    def test_a_client_that_holds_back_its_body_is_told_to_send_it(self):
        interim = b"HTTP/1.1 100 Continue\r\n\r\n"
        with Service("commands:\n  hello: [/bin/echo hello]\n") as s:
            with socket.create_connection((s.host, s.port), timeout=10) as c:
                c.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n"
                          b"Connection: close\r\n\r\n")
                first = b""
                while len(first) < len(interim) and (chunk := c.recv(len(interim) - len(first))):
                    first += chunk
                self.assertEqual(first, interim)
                c.sendall(b"hello")
                reply = read_until_closed(c)
            self.assertIsNotNone(reply, "the connection was not closed after the reply")
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
            self.assertTrue(reply.endswith(b"\r\n\r\nCommand: /bin/echo hello\nExit code: 0\nOUT: \nhello\n---\n"),
                            reply)


class HeadLimit(unittest.TestCase):
    def head_of_size(self, size, path="/x"):
        start = f"GET {path}?q=".encode()
        end = b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        return start + b"a" * (size - len(start) - len(end)) + end

    def test_heads_up_to_the_limit_are_served(self):
        with Service("") as s:
            reply = s.raw(self.head_of_size(HEAD_LIMIT), timeout=30)
            self.assertTrue(reply.startswith(b"HTTP/1.1 404 "), reply[:100])
            reply = s.raw(self.head_of_size(HEAD_LIMIT + 1), timeout=30)
            self.assertTrue(reply.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n"), reply[:200])
            head, _, body = reply.partition(b"\r\n\r\n")
            self.assertIn(b"Content-Type: text/plain; charset=utf-8", head)
            self.assertIn(b"Connection: close", head)
            self.assertEqual(body, b"431 Request Header Fields Too Large")
            time.sleep(0.2)
            self.assertEqual(len(access_lines(s.stdout())), 1, "no access line for the refused head")


class AcceptBackOff(unittest.TestCase):
    LIMIT = 64

    def test_running_out_of_descriptors_pauses_accepting(self):
        # Every connection is a request waiting for its turn: none can be closed to make room.
        config = "commands:\n  hold: [/bin/sleep 2]\n  hello: [/bin/true]\njob_settings:\n  hold: {overlap: queue}\n"
        with Service(config) as s:
            resource.prlimit(s.process.pid, resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))
            clients = []
            try:
                for _ in range(self.LIMIT + 8):
                    c = socket.create_connection(("127.0.0.1", s.port), timeout=5)
                    c.sendall(b"GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")
                    clients.append(c)
                self.assertTrue(s.wait_for(lambda: b"; retrying in 5ms" in s.stderr()))
                self.assertRegex(s.stderr(), rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: .*[Tt]oo many "
                                             rb"open files; retrying in 5ms\n")
                self.assertTrue(s.wait_for(lambda: b"; retrying in 10ms\n" in s.stderr()), "the pause doubles")
            finally:
                for c in clients:
                    c.close()

    def test_near_the_descriptor_limit_the_longest_idle_connections_make_room(self):
        with Service("commands:\n  hello: [/bin/true]\n") as s:
            resource.prlimit(s.process.pid, resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))
            clients = []
            try:
                for _ in range(self.LIMIT + 8):
                    clients.append(socket.create_connection(("127.0.0.1", s.port), timeout=5))
                self.assertEqual(s.get("/hello", timeout=30)[0], 200, "room is kept for a hook and its job")
                self.assertEqual(clients[0].recv(100), b"", "the longest idle was closed")
            finally:
                for c in clients:
                    c.close()
            self.assertEqual(s.get("/hello", timeout=30)[0], 200, "serving goes on")


class Recovery(unittest.TestCase):
    @contextlib.contextmanager
    def short_of_memory(self, config, mode="release"):
        """A service whose job flood.sh prints 1 GiB, more than the service may hold."""
        env = {}
        if SANITIZED:
            env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1:max_allocation_size_mb=256"
        with Service(config, scripts={"flood.sh": "head -c 1073741824 /dev/zero\n"}, env=env, mode=mode) as s:
            if not SANITIZED:
                resource.prlimit(s.process.pid, resource.RLIMIT_AS, (768 * 1024 * 1024, resource.RLIM_INFINITY))
            yield s

    def test_memory_exhaustion_is_answered_with_500_and_serving_goes_on(self):
        with self.short_of_memory("commands:\n  flood: [{dir}/flood.sh]\n  hello: [/bin/echo hi]\n") as s:
            status, _, body = s.get("/flood", timeout=120)
            self.assertEqual((status, body), (500, b""))
            self.assertTrue(s.wait_for(lambda: b"[Recovery]" in s.stderr()))
            err = s.stderr()
            self.assertRegex(err, rb"\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Recovery\] \d{4}/\d\d/\d\d - "
                                  rb"\d\d:\d\d:\d\d [^\n]*:\n")
            self.assertIn(b"\x1b[0m\n", err)
            self.assertEqual(s.get("/hello")[0], 200)
            self.assertTrue(s.wait_for(lambda: any(ACCESS_LINE.match(l)["status"] == b"500"
                                                   for l in access_lines(s.stdout()))), s.stdout())

    def test_in_debug_mode_the_block_shows_the_head_with_every_secret_masked(self):
        config = "secret: gl-hook-secret\ncommands:\n  flood: [{dir}/flood.sh]\n"
        headers = {"X-Gitlab-Event": "Push Hook", "X-Gitlab-Token": "gl-hook-secret", "Content-Type": "application/json",
                   "Authorization": "Bearer bearer-secret", "X-Auth-Token": "proxy-secret"}
        with self.short_of_memory(config, mode="debug") as s:
            status, _, _ = s.request("POST", "/flood", headers=headers, body=b"{}", timeout=120)
            self.assertEqual(status, 500)
            self.assertTrue(s.wait_for(lambda: b"[Recovery]" in s.stderr()))
            err = s.stderr()
            self.assertIn(b"failure caught while serving:\nPOST /flood HTTP/1.1\r\n", err)
            for masked in (b"X-Gitlab-Token: *\r\n", b"Authorization: *\r\n", b"X-Auth-Token: *\r\n"):
                self.assertIn(masked, err)
            self.assertIn(b"X-Gitlab-Event: Push Hook\r\n", err)
            for secret in (b"gl-hook-secret", b"bearer-secret", b"proxy-secret"):
                self.assertNotIn(secret, err + s.stdout())


if __name__ == "__main__":
    unittest.main()
