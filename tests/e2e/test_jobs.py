"""Running jobs: the job output, the reply, the closing record, failures and concurrent runs."""
import os
import re
import socket
import unittest

from harness import LOG_PREFIX, Service, in_threads

PLAIN = "text/plain; charset=utf-8"


class JobRuns(unittest.TestCase):
    def test_a_successful_job(self):
        config = "commands:\n  hello:\n    - /bin/echo hello  world\n    - /bin/echo 100%s %d\n"
        with Service(config) as s:
            status, headers, body = s.get("/hello?other=1")
            expected = (b"Command: /bin/echo hello  world\nExit code: 0\nOUT: \nhello  world\n---\n"
                        b"Command: /bin/echo 100%s %d\nExit code: 0\nOUT: \n100%s %d\n---\n")
            self.assertEqual((status, headers["Content-Type"], body), (200, PLAIN, expected))
            self.assertTrue(s.wait_for(lambda: b"OK " in s.stderr()))
            self.assertRegex(s.stderr(), b"^" + LOG_PREFIX + b"OK " + re.escape(expected) + b"\n$")

    def test_a_failing_line_stops_the_job(self):
        config = ("commands:\n  build:\n    - /bin/echo first\n    - {dir}/fail.sh\n    - /usr/bin/touch {dir}/third\n")
        scripts = {"fail.sh": "echo out; echo err >&2; exit 3\n"}
        with Service(config, scripts=scripts) as s:
            status, headers, body = s.get("/build")
            expected = (b"Command: /bin/echo first\nExit code: 0\nOUT: \nfirst\n---\n"
                        + f"Command: {s.dir.name}/fail.sh\nExit code: 3\nOUT: \nout\nERR: \nerr\n---\n".encode())
            self.assertEqual((status, headers["Content-Type"], body), (500, PLAIN, expected))
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "third")))
            self.assertTrue(s.wait_for(lambda: b"FAILED " in s.stderr()))
            self.assertRegex(s.stderr(), b"^" + LOG_PREFIX + b"FAILED " + re.escape(expected) + b"\n$")

    def test_an_empty_job_and_a_null_job(self):
        with Service("commands:\n  nothing: []\n  null_job:\n") as s:
            for path in ("/nothing", "/null_job"):
                status, headers, body = s.get(path)
                self.assertEqual((status, headers["Content-Type"], body), (200, PLAIN, b""), path)
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"OK") == 2))
            self.assertRegex(s.stderr(), b"^(" + LOG_PREFIX + b"OK \n){2}$")

    def test_lines_that_cannot_start_fail_the_job(self):
        config = ("commands:\n"
                  "  missing: [no-such-program-here]\n"
                  "  empty: [\"\"]\n"
                  "  tab: [\"/bin/echo\\tx\"]\n"
                  "  noexec: [\"{dir}/plain.txt\"]\n")
        with Service(config) as s:
            with open(os.path.join(s.dir.name, "plain.txt"), "w") as f:
                f.write("echo never\n")
            for path in ("/missing", "/empty", "/tab", "/noexec"):
                status, _, body = s.get(path)
                self.assertEqual(status, 500, path)
                self.assertTrue(body.startswith(b"Command: "), body)
                self.assertTrue(body.endswith(b"\n---\n"), body)

    def test_no_shell_and_no_standard_input(self):
        config = "commands:\n  literal: [\"/bin/echo a | b $HOME\"]\n  cat: [/bin/cat]\n"
        with Service(config) as s:
            self.assertEqual(s.get("/literal")[2], b"Command: /bin/echo a | b $HOME\nExit code: 0\nOUT: \na | b $HOME\n---\n")
            self.assertEqual(s.get("/cat", timeout=10)[2], b"Command: /bin/cat\nExit code: 0\nOUT:\n---\n")

    def test_two_runs_of_one_job_at_once(self):
        # Each run waits until both have started, so they can only finish when run side by side.
        scripts = {"meet.sh": ('touch "$0.$$"; n=0\n'
                               'while [ $(ls "$0".* | wc -l) -lt 2 ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done\n'
                               'echo "run $$ saw $(ls "$0".* | wc -l)"\n')}
        with Service("commands:\n  meet: [{dir}/meet.sh]\n", scripts=scripts) as s:
            results = in_threads(2, lambda i: s.get("/meet"))
            self.assertNotIn(None, results)
            bodies = [r[2] for r in results]
            for status, _, body in results:
                self.assertEqual(status, 200)
                self.assertRegex(body, rb"^Command: .*meet.sh\nExit code: 0\nOUT: \nrun \d+ saw 2\n---\n$")
            self.assertNotEqual(bodies[0], bodies[1])

    def test_a_client_that_leaves_does_not_stop_its_job(self):
        scripts = {"slow.sh": "sleep 0.5; touch \"$0.done\"\n"}
        with Service("commands:\n  slow: [{dir}/slow.sh]\n", scripts=scripts) as s:
            with socket.create_connection(("127.0.0.1", s.port)) as c:
                c.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(s.wait_for(lambda: b"OK " in s.stderr(), timeout=20))
            self.assertTrue(os.path.exists(os.path.join(s.dir.name, "slow.sh.done")))
            self.assertEqual(s.get("/slow")[0], 200, "the service still serves")


if __name__ == "__main__":
    unittest.main()
