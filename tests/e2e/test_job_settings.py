"""Job settings: a job's time limit, runs that queue or coalesce instead of overlapping, and the
start-up errors and --check lines of the job_settings and limits keys."""
import base64
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (show_stderr_on_failure, LOG_PREFIX, BINARY, Service, free_port, get_from_port, in_threads,
                     port_accepts, process_ended, read_file, run_binary, wait_until, write_file)
from support.fake_bot_api import FakeBotApi
from support.test_ca import TestCa

TOKEN = "123456:ABC-def_GHI"
CHAT = -100123


class TimeLimit(unittest.TestCase):
    maxDiff = None

    def test_a_job_past_its_limit_is_stopped_and_fails(self):
        config = ("commands:\n  hang:\n    - /bin/echo first\n    - {dir}/hang.sh\n    - /usr/bin/touch {dir}/after\n"
                  "job_settings:\n  hang:\n    timeout: 1s\n")
        # The background sleep holds standard output open and would keep the run waiting.
        scripts = {"hang.sh": 'echo started; echo "$$" > "$0.pid"; sleep 30 & echo $! > "$0.bg"; sleep 30\n'}
        with Service(config, scripts=scripts) as s:
            started = time.monotonic()
            status, headers, body = s.get("/hang")
            took = time.monotonic() - started
            expected = (b"Command: /bin/echo first\nExit code: 0\nOUT: \nfirst\n---\n"
                        + f"Command: {s.dir.name}/hang.sh\nExit code: -1\nOUT: \nstarted\n".encode()
                        + b"ERR: \nkilled: the job ran past its time limit of 1s\n---\n")
            self.assertEqual((status, headers["Content-Type"], body), (500, "text/plain; charset=utf-8", expected))
            self.assertGreaterEqual(took, 1.0)
            self.assertLess(took, 5.0, "SIGTERM ends the group well before the SIGKILL")
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "after")))
            for name in ("hang.sh.pid", "hang.sh.bg"):
                self.assertTrue(process_ended(int(read_file(os.path.join(s.dir.name, name)))), name)
            self.assertTrue(s.wait_for(lambda: b"FAILED " in s.stderr()))
            self.assertRegex(s.stderr(), b"^" + LOG_PREFIX + b"FAILED " + re.escape(expected) + b"\n$")

    def test_a_job_within_its_limit_runs_as_any_other(self):
        config = "commands:\n  quick: [/bin/sleep 0.2, /bin/echo done]\njob_settings:\n  quick: {timeout: 5s}\n"
        with Service(config) as s:
            status, _, body = s.get("/quick")
            self.assertEqual((status, body), (200, b"Command: /bin/sleep 0.2\nExit code: 0\nOUT:\n---\n"
                                                   b"Command: /bin/echo done\nExit code: 0\nOUT: \ndone\n---\n"))


# Each run notes its start and end in a shared log, prints its number and takes a while.
RUN_SCRIPT = ('n=$(($(cat "$0.count" 2>/dev/null || echo 0) + 1)); echo $n > "$0.count"\n'
              'echo "start $n" >> "$0.log"; sleep {seconds}; echo "end $n" >> "$0.log"; echo "run $n"\n')


class OneAtATime(unittest.TestCase):
    maxDiff = None

    def service(self, overlap, seconds, env=None, config_prefix=""):
        config = (config_prefix + "commands:\n  job: [{dir}/run.sh]\n"
                  f"job_settings:\n  job:\n    overlap: {overlap}\n")
        return Service(config, env=env, scripts={"run.sh": RUN_SCRIPT.replace("{seconds}", str(seconds))})

    def runs(self, s):
        return read_file(os.path.join(s.dir.name, "run.sh.log")).decode().split("\n")[:-1]

    def wait_for_runs(self, s, count):
        self.assertTrue(s.wait_for(lambda: len(self.runs(s)) >= count, timeout=20), self.runs(s))

    def test_queue_runs_the_requests_one_after_another_each_its_own(self):
        with self.service("queue", 0.5) as s:
            replies = in_threads(2, lambda i: s.get("/job"))
            self.assertEqual(self.runs(s), ["start 1", "end 1", "start 2", "end 2"])
            self.assertEqual(sorted(r[2].split(b"OUT: \n")[1] for r in replies), [b"run 1\n---\n", b"run 2\n---\n"])
            self.assertEqual([r[0] for r in replies], [200, 200])
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"OK ") == 2))

    def test_allow_runs_side_by_side(self):
        with self.service("allow", 1) as s:
            replies = in_threads(2, lambda i: s.get("/job"))
            self.assertEqual([r[0] for r in replies], [200, 200])
            self.assertEqual([run.split()[0] for run in self.runs(s)], ["start", "start", "end", "end"])

    def test_coalesce_gives_the_waiting_requests_one_run(self):
        with tempfile.TemporaryDirectory(prefix="jobhook-ca-") as ca_dir:
            ca = TestCa(ca_dir)
            with FakeBotApi(ca) as fake:
                self.check_coalesce(fake, {"HTTPS_PROXY": fake.proxy_url, "https_proxy": fake.proxy_url,
                                           "NO_PROXY": "", "no_proxy": "", "SSL_CERT_FILE": ca.ca_cert})

    def check_coalesce(self, fake, env):
        tg = f"tg:\n  apikey: \"{TOKEN}\"\n  channel: {CHAT}\n"
        with self.service("coalesce", 1.5, env=env, config_prefix=tg) as s:
            first = []
            running = threading.Thread(target=lambda: first.append(s.get("/job")))
            running.start()
            self.wait_for_runs(s, 1)
            late = in_threads(3, lambda i: s.get("/job"))
            running.join(60)

            self.assertEqual(self.runs(s), ["start 1", "end 1", "start 2", "end 2"])
            self.assertEqual(first[0][0], 200)
            self.assertIn(b"run 1\n", first[0][2])
            self.assertIn(b"run 2\n", late[0][2])
            self.assertEqual([(r[0], r[2]) for r in late], [(late[0][0], late[0][2])] * 3)
            # One record and one pair of announcements per run, one access line per request.
            self.assertTrue(s.wait_for(lambda: s.stdout().count(b'"/job"') == 4), s.stdout())
            self.assertEqual(s.stderr().count(b"OK "), 2)
            messages = [r.body for r in fake.recorded() if r.method == "sendMessage"]
            self.assertEqual(len(messages), 4, messages)
            self.assertEqual(sum(b"started" in m for m in messages), 2)

    def test_a_client_that_leaves_while_it_waits_still_gets_its_run(self):
        with self.service("queue", 1) as s:
            running = threading.Thread(target=lambda: s.get("/job"))
            running.start()
            self.wait_for_runs(s, 1)
            with socket.create_connection(("127.0.0.1", s.port)) as c:
                c.sendall(b"GET /job HTTP/1.1\r\nHost: x\r\n\r\n")
            running.join(60)
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"OK ") == 2, timeout=20))
            self.assertEqual(self.runs(s), ["start 1", "end 1", "start 2", "end 2"])
            self.assertEqual(s.get("/job")[0], 200, "the turn went on")


class Configuration(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="jobhook-settings-")
        self.addCleanup(self.dir.cleanup)

    def write(self, text):
        return write_file(self.dir.name, "jobs.yaml", text)

    def test_check_lists_the_settings(self):
        path = self.write("commands:\n  deploy: [a, b]\n  docs: [c]\n  plain: [d]\n  open: [e]\n"
                          "job_settings:\n  deploy: {timeout: 10m, overlap: coalesce}\n  docs: {overlap: queue}\n"
                          "  open: {overlap: allow}\n")
        status, out, err = run_binary(["--check", path])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(sorted(out.splitlines()), [b"/deploy\t2 command lines, timeout 10m, coalesce",
                                                    b"/docs\t1 command line, queue", b"/open\t1 command line",
                                                    b"/plain\t1 command line"])

    def test_bad_settings_stop_the_start_with_one_line(self):
        jobs = "commands:\n  deploy: [a]\n"
        cases = [
            (jobs + "job_settings:\n  deplyo: {timeout: 1s}\n", b'job_settings: no job named "deplyo"'),
            (jobs + "job_settings:\n  deploy:\n    timeout: 10 minutes\n",
             b'job_settings.deploy.timeout: invalid duration "10 minutes"'),
            (jobs + "job_settings:\n  deploy:\n    overlap: sometimes\n",
             b'job_settings.deploy.overlap: "sometimes" is not one of allow, queue, coalesce'),
            ("limits:\n  head_timeout: soon\n", b'limits.head_timeout: invalid duration "soon"'),
            ("limits:\n  head_memory_mib: 0\n", b"limits.head_memory_mib: must be at least 1"),
            ("listen: !!binary 'MTI3*'\n", b"yaml: !!binary value contains invalid base64 data"),
            ("commands: 1_000\n", b"yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1_000` into types.Commands"),
        ]
        for text, expected in cases:
            path = self.write(text)
            for args in ([path], ["--check", path]):
                with self.subTest(text=text, args=args[0]):
                    status, out, err = run_binary(args)
                    self.assertEqual((status, out), (1, b""))
                    self.assertRegex(err, b"^" + LOG_PREFIX + re.escape(expected) + b"\n$")

    def test_binary_values_and_numbers_with_underscores(self):
        port = free_port()
        address = base64.b64encode(f"127.0.0.1:{port}".encode()).decode()
        line = base64.b64encode(b"/bin/echo from base64").decode()
        path = self.write(f"listen: !!binary {address}\ncommands:\n  b64: [!!binary {line}]\n  1_000: [/bin/true]\n")
        stderr_path = os.path.join(self.dir.name, "stderr")
        with open(stderr_path, "wb") as err:
            service = subprocess.Popen([BINARY, path], env=dict(os.environ, JOBHOOK_MODE="release"),
                                       stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        show_stderr_on_failure(path, lambda: read_file(stderr_path))
        self.addCleanup(service.wait, 10)
        self.addCleanup(service.terminate)
        wait_until(lambda: service.poll() is not None or port_accepts("127.0.0.1", port))

        def get(path):
            return get_from_port(port, path)

        self.assertEqual(get("/b64"), (200, b"Command: /bin/echo from base64\nExit code: 0\nOUT: \nfrom base64\n---\n"))
        self.assertEqual(get("/1_000")[0], 200)


if __name__ == "__main__":
    unittest.main()
