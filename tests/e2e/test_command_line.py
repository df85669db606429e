"""The command line: --help, --version and --check CONFIG beside the plain configuration path."""
import os
import re
import socket
import tempfile
import unittest

from harness import LOG_PREFIX, run_binary, strip_log_prefix, write_file

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(jobhook VERSION (\S+)", f.read()).group(1)


class HelpAndVersion(unittest.TestCase):
    def test_help(self):
        status, out, err = run_binary(["--help"])
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(b"Usage: jobhook CONFIG.yaml\n"), out)
        self.assertIn(b"--check CONFIG.yaml", out)

    def test_version(self):
        status, out, err = run_binary(["--version"])
        self.assertEqual((status, out, err), (0, f"jobhook {project_version()}\n".encode(), b""))

    def test_an_option_followed_by_more_arguments_is_a_configuration_path(self):
        for option in ["--help", "--version"]:
            with self.subTest(option=option):
                status, out, err = run_binary([option, "extra"])
                self.assertEqual((status, out), (1, b""))
                self.assertRegex(err, b"^" + LOG_PREFIX + b"open " + option.encode()
                                 + b": No such file or directory\n$")


class Check(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="jobhook-check-")
        self.addCleanup(self.dir.cleanup)

    def write(self, text, name="jobs.yaml"):
        return write_file(self.dir.name, name, text)

    def test_good_configuration_lists_the_routes_and_opens_no_port(self):
        # The test holds the configured port: a run that tried to listen would fail to bind it,
        # and one that served would never end.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
            held.bind(("127.0.0.1", 0))
            held.listen(1)
            port = held.getsockname()[1]
            path = self.write(f"listen: 127.0.0.1:{port}\n"
                              "commands:\n"
                              "  deploy: [echo one, echo two]\n"
                              "  web/build: [make]\n"
                              "  x/../tidy: [true, true, true]\n"
                              "  idle:\n"
                              "  \"\": [echo root]\n")
            expected = sorted([b"/deploy\t2 command lines", b"/web/build\t1 command line", b"/tidy\t3 command lines",
                               b"/idle\t0 command lines", b"/\t1 command line"])
            for mode in ["release", "debug", "test"]:
                with self.subTest(mode=mode):
                    status, out, err = run_binary(["--check", path], env={"JOBHOOK_MODE": mode})
                    self.assertEqual((status, err), (0, b""))
                    self.assertTrue(out.endswith(b"\n"), out)
                    self.assertEqual(sorted(out.splitlines()), expected)

    def test_configuration_without_jobs_prints_nothing(self):
        for text in ["", "# nothing yet\n", "listen: \":80\"\ncommands: {}\n"]:
            with self.subTest(text=text):
                self.assertEqual(run_binary(["--check", self.write(text)]), (0, b"", b""))

    def test_a_failure_logs_what_a_normal_start_logs(self):
        missing = os.path.join(self.dir.name, "missing.yaml")
        cases = [
            ("missing file", missing, None, b"open " + missing.encode() + b": No such file or directory"),
            ("directory", self.dir.name, None, b"read " + self.dir.name.encode() + b": Is a directory"),
            ("syntax", self.write("commands: [\n", "syntax.yaml"), None,
             b"yaml: line 2: did not find expected node content"),
            ("types", self.write("tg:\n  channel: \"12\"\ncommands:\n  a: b\n", "types.yaml"), None,
             b"yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `12` into int64\n"
             b"  line 4: cannot unmarshal !!str `b` into types.CommandsArray"),
            ("same route twice", self.write("commands:\n  deploy: [a]\n  ./deploy: [b]\n", "twice.yaml"), None,
             b"handlers are already registered for path '/deploy'"),
            ("refused pattern", self.write("commands:\n  'a\\b': [a]\n", "pattern.yaml"), None,
             b"a backslash must be followed by ':' in path '/a\\b'"),
            ("unknown mode", self.write("commands:\n  a: [b]\n", "mode.yaml"), {"JOBHOOK_MODE": "fast"}, None),
            ("malformed listen", self.write("listen: 8080\n", "listen.yaml"), None,
             b"listen tcp 8080: address 8080: missing port in address"),
        ]
        for name, path, env, expected in cases:
            with self.subTest(name):
                checked = run_binary(["--check", path], env=env)
                started = run_binary([path], env=env)
                self.assertEqual(checked[:2], (1, b""), checked)
                self.assertEqual(started[:2], (1, b""), started)
                self.assertRegex(checked[2], b"^" + LOG_PREFIX + b"[^\n]")
                self.assertEqual(strip_log_prefix(checked[2]), strip_log_prefix(started[2]))
                if expected is not None:
                    self.assertEqual(strip_log_prefix(checked[2]), expected + b"\n")

    def test_check_without_a_path(self):
        status, out, err = run_binary(["--check"])
        self.assertEqual((status, out), (1, b""))
        self.assertRegex(err, b"^" + LOG_PREFIX + b"Missing argument config file\n$")


if __name__ == "__main__":
    unittest.main()
