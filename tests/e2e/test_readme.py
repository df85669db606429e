"""The README's examples: every configuration it shows passes --check, and the report it shows is
what the example configuration really answers."""
import os
import re
import tempfile
import unittest

from harness import Service, run_binary

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def examples(kind):
    """The fenced blocks that follow an "<!-- example: KIND ... -->" marker, with the marker's rest."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    pattern = re.compile(r"<!-- example: " + kind + r"(?P<args>[^>]*)-->\n```[a-z]*\n(?P<body>.*?)```", re.S)
    return [(m["args"].strip(), m["body"]) for m in pattern.finditer(text)]


def example_config_without_listen():
    with open(os.path.join(ROOT, "examples", "jobs.yaml"), encoding="utf-8") as f:
        return "".join(line for line in f if not line.startswith("listen:"))


class Readme(unittest.TestCase):
    def test_every_configuration_shown_passes_check(self):
        blocks = examples("check")
        self.assertGreaterEqual(len(blocks), 3)
        with tempfile.TemporaryDirectory() as d:
            for _, body in blocks:
                path = os.path.join(d, "example.yaml")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(body)
                status, out, err = run_binary(["--check", path])
                self.assertEqual(status, 0, (body, err))
                # The jobs' lines, after the lines of the service-wide settings when there are any.
                self.assertIn(b"\n/", b"\n" + out, out)

    def test_the_example_configuration_passes_check(self):
        status, out, err = run_binary(["--check", os.path.join(ROOT, "examples", "jobs.yaml")])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"/broken\t3 command lines\n/hello\t1 command line\n/status\t3 command lines\n")

    def test_the_report_shown_is_the_real_one(self):
        [(path, shown)] = examples("report")
        head, _, body = shown.partition("\n\n")
        s = Service(example_config_without_listen())
        os.mkdir(os.path.join(s.dir.name, "build"))  # where the example keeps its runs
        with s:
            status, headers, got = s.get(path)
        lines = head.split("\n")
        self.assertEqual(lines[0], f"HTTP/1.1 {status} Internal Server Error")
        self.assertIn(f"Content-Type: {headers['Content-Type']}", lines)
        self.assertIn(f"Content-Length: {headers['Content-Length']}", lines)
        self.assertEqual(body.encode(), got)

    def test_the_example_configuration_serves_its_runs_on_loopback(self):
        with open(os.path.join(ROOT, "examples", "jobs.yaml"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("listen: 127.0.0.1:", text)
        token = re.search(r"(?m)^  token: (\S+)$", text)[1]
        self.assertIn(f'"Authorization: Bearer {token}"', text, "the comment shows how to use it")
        s = Service(example_config_without_listen())
        os.mkdir(os.path.join(s.dir.name, "build"))
        with s:
            s.get("/hello")
            status, _, page = s.get("/runs", headers={"Authorization": f"Bearer {token}"})
            self.assertEqual(status, 200)
            self.assertIn(b"hello", page)

    def test_the_announcements_shown_start_as_the_real_ones(self):
        blocks = [body for _, body in examples("announcements")]
        first_lines = [body.split("\n")[0] for body in blocks]
        self.assertEqual(first_lines[0], "🍥 Commits:")
        self.assertRegex(first_lines[1], r"^🍥 JOB \S+ started$")
        self.assertRegex(first_lines[2], r"^✅ JOB \S+ succeeded$")
        self.assertRegex(first_lines[3], r"^❌ JOB \S+ failed$")


if __name__ == "__main__":
    unittest.main()
