"""Start-up: the mode, the argument, the configuration file and the listener, and how each fails."""
import http.client
import os
import re
import subprocess
import tempfile
import unittest

from harness import LOG_PREFIX, BINARY, Service, free_port, port_accepts, run_binary, wait_until



SCRATCH = tempfile.TemporaryDirectory(prefix="jobhook-startup-")


def write_config(text):
    f = tempfile.NamedTemporaryFile("w", suffix=".yaml", dir=SCRATCH.name, delete=False)
    f.write(text)
    f.close()
    return f.name


class StartupFailures(unittest.TestCase):
    def assert_fails_with(self, args, expected_stderr, env=None):
        status, out, err = run_binary(args, env=env)
        self.assertEqual(status, 1, err)
        self.assertRegex(err, b"^" + LOG_PREFIX + re.escape(expected_stderr) + b"\n$")
        self.assertEqual(out, b"")

    def test_no_argument(self):
        self.assert_fails_with([], b"Missing argument config file")

    def test_unknown_mode_is_refused_before_the_file_is_read(self):
        status, _, err = run_binary(["/nonexistent/jobs.yaml"], env={"JOBHOOK_MODE": "fast"})
        self.assertEqual(status, 1)
        self.assertRegex(err, b"^" + LOG_PREFIX + b".*fast.* \\(available mode: debug release test\\)\n$")
        self.assertNotIn(b"nonexistent", err)

    def test_unreadable_files(self):
        self.assert_fails_with(["/nonexistent/jobs.yaml"], b"open /nonexistent/jobs.yaml: No such file or directory")
        with tempfile.TemporaryDirectory() as d:
            self.assert_fails_with([d], f"read {d}: Is a directory".encode())

    def test_configuration_errors_are_logged_unchanged(self):
        cases = [
            ("listen: [\n", b"yaml: line 2: did not find expected node content"),
            ("tg:\n  channel: \"12\"\n", b"yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `12` into int64"),
            ("commands:\n  deploy: [a]\n  deploy: [b]\n",
             b"yaml: unmarshal errors:\n  line 3: mapping key \"deploy\" already defined at line 2"),
            ("commands:\n  deploy: [a]\n  ./deploy: [b]\n", b"handlers are already registered for path '/deploy'"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assert_fails_with([write_config(text)], expected)

    def test_listener_failures(self):
        status, _, err = run_binary([write_config("listen: 8080\n")])
        self.assertEqual(status, 1)
        self.assertRegex(err, b"^" + LOG_PREFIX + b"listen tcp 8080: .*missing port in address\n$")

        with Service("") as running:
            status, _, err = run_binary([write_config(f"listen: 127.0.0.1:{running.port}\n")])
            self.assertEqual(status, 1)
            self.assertRegex(err, b"^" + LOG_PREFIX + b"listen tcp 127.0.0.1:%d: bind: .*\n$" % running.port)


class StartupSuccess(unittest.TestCase):
    def test_a_second_argument_is_ignored(self):
        with Service("commands:\n  hello: [/bin/true]\n", extra_args=("--ignored",)) as s:
            self.assertEqual(s.get("/hello")[0], 200)

    def test_listen_is_matched_case_sensitively(self):
        # "Listen" sets nothing, so the harness's own lower-case key decides.
        with Service("Listen: 127.0.0.1:1\ncommands:\n  hello: [/bin/true]\n") as s:
            self.assertEqual(s.get("/hello")[0], 200)

    def test_ipv6_loopback(self):
        port = free_port()
        with Service("commands:\n  hello: [/bin/true]\n", listen=f"[::1]:{port}") as s:
            self.assertEqual(s.get("/hello")[0], 200)

    def test_closed_standard_streams_are_opened_on_dev_null(self):
        """A descriptor the service opens must never land on fd 0, 1 or 2 and take its lines."""
        port = free_port()
        config = write_config(f"listen: 127.0.0.1:{port}\ncommands:\n  hello: [/bin/true]\n")
        for fd in (0, 1, 2):
            with self.subTest(closed=fd):
                # The shell closes the descriptor, then becomes the service, so its pid is the service's.
                service = subprocess.Popen(["/bin/sh", "-c", f'exec "$0" "$1" {fd}>&-', BINARY, config],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, env=dict(os.environ, JOBHOOK_MODE="debug"))
                try:
                    wait_until(lambda: port_accepts("127.0.0.1", port))
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
                    conn.request("GET", "/hello")
                    self.assertEqual(conn.getresponse().status, 200)
                    conn.close()
                    self.assertEqual(os.readlink(f"/proc/{service.pid}/fd/{fd}"), "/dev/null")
                finally:
                    service.terminate()
                    service.wait(timeout=20)


if __name__ == "__main__":
    unittest.main()
