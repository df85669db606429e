"""Runs kept in the runs database and the early reply of reply_within: the header and the report of a
kept run, retention, a run that outlasts its request, a service killed mid-run, a database that
cannot be written, and the two readers on the command line."""
import os
import re
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import Service, in_threads, proc_status_field, run_binary, wait_until
from support.fake_bot_api import FakeBotApi
from support.test_ca import TestCa

SANITIZED = os.environ.get("JOBHOOK_SANITIZED") == "1" or os.environ.get("JOBHOOK_TSAN") == "1"
PREFIX = rb"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
TOKEN = "123456:ABC-def_GHI"
CHAT = -100123
RUNS = "runs:\n  database: {dir}/runs.sqlite\n"
# Waits (a bounded while) until the test lets it go by creating the file "go" beside it.
HELD = 'echo "held"; i=0; while [ ! -e "$(dirname "$0")/go" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; echo released\n'
PAYLOAD = ('{"ref": "refs/heads/main", "after": "0123456789abcdef0123", "pusher": {"login": "ann"},'
           ' "commits": [{"message": "fix"}]}')


def rows(s, query="SELECT id, job, state, client, ref, after, pusher, delivery, report FROM runs ORDER BY id"):
    with sqlite3.connect(f"file:{s.dir.name}/runs.sqlite?mode=ro", uri=True) as db:
        return db.execute(query).fetchall()


def runs_command(s, *args):
    return run_binary(["--runs", s.config_path, *args], cwd=s.dir.name)


def report_command(s, run_id):
    return run_binary(["--report", s.config_path, str(run_id)], cwd=s.dir.name)


def files_of(s):
    """The database's bytes and its log's."""
    def read(name):
        with open(os.path.join(s.dir.name, name), "rb") as f:
            return f.read()
    return read("runs.sqlite"), read("runs.sqlite-wal")


def release(s):
    open(os.path.join(s.dir.name, "go"), "w").close()


class WriteLock:
    """Another program's write transaction on the service's database, for as long as it is held."""

    def __init__(self, s):
        self.db = sqlite3.connect(os.path.join(s.dir.name, "runs.sqlite"), isolation_level=None)
        self.db.execute("BEGIN IMMEDIATE")

    def release(self):
        if self.db:
            self.db.execute("COMMIT")
            self.db.close()
            self.db = None


def fault_records(s):
    return re.findall(b"(?m)^" + PREFIX + b"(Runs database: .*)\n", s.stderr())


class KeptRuns(unittest.TestCase):
    maxDiff = None

    def test_a_kept_run_its_header_its_fields_and_its_report(self):
        config = RUNS + "commands:\n  deploy: [/bin/echo hi, /bin/echo there]\n"
        with Service(config) as s:
            query = "?payload=" + urllib.parse.quote(PAYLOAD)
            status, headers, body = s.get("/deploy" + query, headers={"X-Gitea-Delivery": "d-77"})
            self.assertEqual((status, headers["X-Jobhook-Run"]), (200, "1"))
            self.assertEqual(body, b"Command: /bin/echo hi\nExit code: 0\nOUT: \nhi\n---\n"
                                   b"Command: /bin/echo there\nExit code: 0\nOUT: \nthere\n---\n")
            self.assertEqual(rows(s), [(1, "deploy", "ok", "127.0.0.1", "refs/heads/main", "0123456789abcdef0123",
                                        "ann", "d-77", body)])
            status, headers, _ = s.get("/deploy")
            self.assertEqual(headers["X-Jobhook-Run"], "2")
            self.assertEqual(rows(s, "SELECT ref, after, pusher, delivery FROM runs WHERE id = 2"),
                             [(None, None, None, None)])
            self.assertEqual(os.stat(os.path.join(s.dir.name, "runs.sqlite")).st_mode & 0o777, 0o640)
            self.assertEqual(rows(s, "PRAGMA user_version"), [(2,)])

            before = files_of(s)
            self.assertEqual(report_command(s, 1), (0, body, b""))
            status, out, err = runs_command(s)
            self.assertEqual(files_of(s), before, "the readers change nothing")
            self.assertEqual((status, err), (0, b""))
            lines = out.decode().splitlines()
            self.assertEqual(lines[0].split(), ["ID", "JOB", "STATE", "STARTED", "DURATION", "REF", "COMMIT"])
            self.assertRegex(lines[1], r"^2   deploy  ok     \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \d+ms\s+-\s+-$")
            self.assertRegex(lines[2], r"^1   deploy  ok     \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \d+ms\s+"
                                       r"refs/heads/main  0123456789$")
            self.assertEqual(len(lines), 3)

    def test_retention_keeps_the_newest_runs_of_each_job(self):
        config = RUNS + "  keep: 2\ncommands:\n  deploy: [/bin/true]\n  docs: [/bin/true]\n"
        with Service(config) as s:
            s.get("/docs")
            for _ in range(4):
                s.get("/deploy")
            self.assertEqual(rows(s, "SELECT id, job FROM runs ORDER BY id"), [(1, "docs"), (4, "deploy"), (5, "deploy")])
            status, out, _ = runs_command(s, "deploy")
            self.assertEqual([line.split()[0] for line in out.decode().splitlines()], ["ID", "5", "4"])

    def test_without_the_database_nothing_changes(self):
        with Service("commands:\n  deploy: [/bin/true]\njob_settings: {deploy: {reply_within: 10s}}\n") as s:
            status, headers, _ = s.get("/deploy")
            self.assertEqual(status, 200)
            self.assertNotIn("X-Jobhook-Run", headers)
            self.assertEqual(runs_command(s), (1, b"", f"runs: no runs.database in {s.config_path}\n".encode()))
            self.assertEqual(report_command(s, 1)[0], 1)

    def test_an_unknown_run(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            self.assertEqual(report_command(s, 42), (1, b"", b"no run 42\n"))


class EarlyReply(unittest.TestCase):
    maxDiff = None

    def test_a_slow_run_is_answered_early_and_goes_on(self):
        with tempfile.TemporaryDirectory(prefix="jobhook-ca-") as ca_dir:
            ca = TestCa(ca_dir)
            with FakeBotApi(ca) as fake:
                env = {"HTTPS_PROXY": fake.proxy_url, "https_proxy": fake.proxy_url, "NO_PROXY": "", "no_proxy": "",
                       "SSL_CERT_FILE": ca.ca_cert}
                self.check_slow_run(fake, env)

    def check_slow_run(self, fake, env):
        config = (RUNS + f"tg:\n  apikey: \"{TOKEN}\"\n  channel: {CHAT}\n"
                  "commands:\n  deploy: [/bin/echo first, {dir}/held.sh]\n"
                  "job_settings: {deploy: {reply_within: 200ms}}\n")
        with Service(config, env=env, scripts={"held.sh": HELD}) as s:
            status, headers, body = s.get("/deploy")
            self.assertEqual((status, headers["Content-Type"], headers["X-Jobhook-Run"], body),
                             (202, "text/plain; charset=utf-8", "1",
                              b"Still running after 200ms; the job goes on.\nRun: 1\n"))
            self.assertTrue(s.wait_for(lambda: b"| 202 |" in s.stdout()), s.stdout())

            # Read while the run goes on (on a loaded machine the first line may still be running).
            first = b"Command: /bin/echo first\nExit code: 0\nOUT: \nfirst\n---\n"
            running = (0, first + f"Running: {s.dir.name}/held.sh\n".encode())
            self.assertTrue(s.wait_for(lambda: report_command(s, 1)[:2] == running), report_command(s, 1))
            self.assertEqual(runs_command(s)[1].decode().splitlines()[1].split()[:3], ["1", "deploy", "running"])
            self.assertNotIn(b"OK ", s.stderr())

            release(s)
            self.assertTrue(s.wait_for(lambda: rows(s, "SELECT state FROM runs")[0][0] == "ok", timeout=30))
            full = first + f"Command: {s.dir.name}/held.sh\nExit code: 0\nOUT: \nheld\nreleased\n---\n".encode()
            self.assertEqual(report_command(s, 1), (0, full, b""))
            self.assertTrue(s.wait_for(lambda: b"OK " in s.stderr()))
            self.assertIn(b"OK " + full + b"\n", s.stderr())
            self.assertTrue(wait_until(lambda: len([r for r in fake.recorded() if r.method == "sendMessage"]) == 2))
            messages = [r.body for r in fake.recorded() if r.method == "sendMessage"]
            self.assertIn(b"released", messages[1])
            self.assertEqual(s.stdout().count(b'"/deploy"'), 1, "one access line, with the early reply")

    def test_output_after_an_early_reply_is_held_only_up_to_what_is_kept(self):
        size = 100_000_000
        big = f"sleep 0.5; head -c {size} /dev/zero | tr '\\0' x; echo; echo last\n"
        config = RUNS + "commands:\n  deploy: [{dir}/big.sh]\njob_settings: {deploy: {reply_within: 100ms}}\n"
        with Service(config, scripts={"big.sh": big}) as s:
            base = proc_status_field(s.process.pid, "VmHWM")
            self.assertEqual(s.get("/deploy")[0], 202)
            self.assertTrue(s.wait_for(lambda: rows(s, "SELECT state FROM runs")[0][0] == "ok", timeout=60), s.stderr())
            growth_mib = (proc_status_field(s.process.pid, "VmHWM") - base) / 1024
            if not SANITIZED:
                self.assertLess(growth_mib, 90, "16 MiB kept, twice at most while it is cut and written")
            report = rows(s, "SELECT report FROM runs")[0][0]
            self.assertLessEqual(len(report), 16 * 1024 * 1024)
            self.assertRegex(report, rb"^Command: \S+/big.sh\nExit code: 0\nOUT: \nx{8000000,}"
                                     rb"\n\[\.\.\. \d+ bytes left out \.\.\.\]\nx+\nlast\n---\n$")
            self.assertTrue(s.wait_for(lambda: b"bytes left out" in s.stderr()))

    def test_a_fast_run_answers_as_always(self):
        config = (RUNS + "commands:\n  deploy: [/bin/echo quick]\n  fails: [/bin/false]\n"
                  "job_settings: {deploy: {reply_within: 30s}, fails: {reply_within: 30s}}\n")
        with Service(config) as s:
            status, headers, body = s.get("/deploy")
            self.assertEqual((status, headers["X-Jobhook-Run"], body),
                             (200, "1", b"Command: /bin/echo quick\nExit code: 0\nOUT: \nquick\n---\n"))
            self.assertEqual(s.get("/fails")[0], 500)
            self.assertEqual(rows(s, "SELECT state FROM runs ORDER BY id"), [("ok",), ("failed",)])

    def test_requests_that_share_a_run_share_its_id(self):
        config = (RUNS + "commands:\n  deploy: [{dir}/held.sh]\n"
                  "job_settings: {deploy: {reply_within: 100ms, overlap: coalesce}}\n")
        with Service(config, scripts={"held.sh": HELD}) as s:
            first = s.get("/deploy")
            second, third = s.get("/deploy"), s.get("/deploy")
            self.assertEqual([r[0] for r in (first, second, third)], [202, 202, 202])
            self.assertEqual([r[1]["X-Jobhook-Run"] for r in (first, second, third)], ["1", "2", "2"])
            self.assertEqual(rows(s, "SELECT id, state FROM runs ORDER BY id"), [(1, "running"), (2, "waiting")],
                             s.stderr())
            release(s)
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"OK ") == 2, timeout=30))
            self.assertEqual(rows(s, "SELECT id, state FROM runs ORDER BY id"), [(1, "ok"), (2, "ok")])

    def test_a_graceful_stop_waits_for_a_run_answered_early(self):
        config = RUNS + "commands:\n  deploy: [{dir}/held.sh]\njob_settings: {deploy: {reply_within: 100ms}}\n"
        with Service(config, scripts={"held.sh": HELD}) as s:
            self.assertEqual(s.get("/deploy")[0], 202)
            s.process.send_signal(signal.SIGTERM)
            self.assertTrue(s.wait_for(lambda: b"Stopping on SIGTERM: waiting for 1 running job\n" in s.stderr()))
            self.assertIsNone(s.process.poll())
            release(s)
            self.assertEqual(s.process.wait(timeout=30), 0)
            records = re.findall(b"(?m)^" + PREFIX + b"(Stopping.*|Stopped|OK)", s.stderr())
            self.assertEqual(records, [b"Stopping on SIGTERM: waiting for 1 running job", b"OK", b"Stopped"])
            self.assertEqual(rows(s, "SELECT state FROM runs"), [("ok",)])


class AtAStop(unittest.TestCase):
    """A graceful stop runs what the service accepted and ends what it refused, truthfully."""
    maxDiff = None

    def stop_while_run_1_holds(self, settings, requests, rows_after=None):
        """Starts the service and sends the requests one after another, each on its own thread once
        the one before has its row (rows_after: how many rows there are then); the replies, filled in
        as they come, in order."""
        config = RUNS + f"commands:\n  deploy: [{{dir}}/held.sh]\njob_settings: {{deploy: {{{settings}}}}}\n"
        s = Service(config, scripts={"held.sh": HELD})
        self.addCleanup(s.dir.cleanup)
        self.addCleanup(s.stop)
        s.start()
        replies = [None] * requests
        def send(i):
            replies[i] = s.get("/deploy", timeout=30)
        threads = []
        for i in range(requests):
            threads.append(threading.Thread(target=send, args=(i,), daemon=True))
            threads[-1].start()
            expected = rows_after[i] if rows_after else i + 1
            self.assertTrue(wait_until(lambda: len(rows(s, "SELECT id FROM runs")) == expected), s.stderr())
        return s, replies, threads

    def finish(self, s, threads):
        s.process.send_signal(signal.SIGTERM)
        self.assertTrue(s.wait_for(lambda: b"Stopping on SIGTERM" in s.stderr()), s.stderr())
        release(s)
        self.assertEqual(s.process.wait(timeout=30), 0, s.stderr())
        for thread in threads:
            thread.join(timeout=30)

    def test_runs_answered_early_run_in_their_turn(self):
        for overlap in ("queue", "coalesce"):
            with self.subTest(overlap=overlap):
                s, replies, threads = self.stop_while_run_1_holds(f"reply_within: 300ms, overlap: {overlap}", 3,
                                                                  [1, 2, 3] if overlap == "queue" else [1, 2, 2])
                self.assertTrue(wait_until(lambda: all(replies)), s.stderr())
                self.finish(s, threads)
                self.assertEqual([r[0] for r in replies], [202, 202, 202])
                ids = [int(r[1]["X-Jobhook-Run"]) for r in replies]
                self.assertEqual(ids, [1, 2, 3] if overlap == "queue" else [1, 2, 2])
                states = rows(s, "SELECT state FROM runs ORDER BY id")
                self.assertEqual(states, [("ok",)] * len(set(ids)), s.stderr())
                self.assertIn(f"Stopping on SIGTERM: waiting for {len(set(ids))} running jobs\n".encode(), s.stderr())
                self.assertNotIn(b"Refused", s.stderr())

    def test_requests_still_waiting_are_refused_and_their_runs_end_refused(self):
        s, replies, threads = self.stop_while_run_1_holds("overlap: queue", 3)
        self.finish(s, threads)
        self.assertEqual([r[0] for r in replies], [200, 503, 503])
        self.assertEqual([r[2] for r in replies[1:]], [b"503 Service Unavailable"] * 2)
        self.assertEqual(rows(s, "SELECT id, state, report FROM runs ORDER BY id")[1:],
                         [(2, "refused", b"503 Service Unavailable"), (3, "refused", b"503 Service Unavailable")])
        self.assertIn(b"Refused 2 waiting requests: the service is stopping\n", s.stderr())
        status, out, _ = runs_command(s)
        self.assertEqual([line.split()[2] for line in out.decode().splitlines()[1:]], ["refused", "refused", "ok"])
        # Nothing is left for the next start to call interrupted.
        s.start()
        self.assertEqual(s.get("/deploy")[0], 200)
        self.assertNotIn(b"was interrupted", s.stderr())

    def test_a_clean_stop_leaves_every_run_in_the_database_file(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            for _ in range(5):
                s.get("/deploy")
            s.stop()
            self.assertEqual(s.process.returncode, 0)
            for leftover in ("runs.sqlite-wal", "runs.sqlite-shm"):
                path = os.path.join(s.dir.name, leftover)
                if os.path.exists(path):
                    os.remove(path)
            self.assertEqual(len(rows(s, "SELECT id FROM runs")), 5)


class Faults(unittest.TestCase):
    maxDiff = None

    def test_a_run_killed_with_the_service_is_interrupted_at_the_next_start(self):
        config = RUNS + "commands:\n  deploy: [/bin/echo first, {dir}/held.sh]\n  docs: [/bin/true]\n"
        with Service(config, scripts={"held.sh": HELD}) as s:
            self.assertEqual(s.get("/docs")[0], 200)
            thread = threading.Thread(target=lambda: self.assertRaises(OSError, s.get, "/deploy", timeout=30),
                                      daemon=True)
            thread.start()
            self.assertTrue(wait_until(lambda: rows(s, "SELECT state FROM runs WHERE id = 2") == [("running",)]))
            s.process.kill()
            s.process.wait(timeout=10)
            self.assertEqual(rows(s, "SELECT id, state FROM runs ORDER BY id"), [(1, "ok"), (2, "running")])
            release(s)
            s.start()
            self.assertTrue(s.wait_for(lambda: b"Run 2 of deploy was interrupted" in s.stderr()))
            self.assertRegex(s.stderr(), b"(?m)^" + PREFIX +
                             b"Run 2 of deploy was interrupted: the service ended while it ran\n")
            self.assertEqual(s.stderr().count(b"was interrupted"), 1)
            self.assertEqual(rows(s, "SELECT id, state FROM runs ORDER BY id"), [(1, "ok"), (2, "interrupted")])
            self.assertEqual(s.get("/docs")[1]["X-Jobhook-Run"], "3")

    def test_a_removed_database_costs_no_reply(self):
        config = RUNS + "commands:\n  deploy: [/bin/echo hi]\n"
        with Service(config) as s:
            self.assertEqual(s.get("/deploy")[1]["X-Jobhook-Run"], "1")
            os.remove(os.path.join(s.dir.name, "runs.sqlite"))
            replies = [s.get("/deploy") for _ in range(3)]
            body = b"Command: /bin/echo hi\nExit code: 0\nOUT: \nhi\n---\n"
            self.assertEqual([(r[0], r[2]) for r in replies], [(200, body)] * 3)
            self.assertTrue(all("X-Jobhook-Run" not in r[1] for r in replies))
            self.assertEqual(re.findall(b"(?m)^" + PREFIX + b"(Runs database: .*)\n", s.stderr()),
                             [b"Runs database: the file was removed or replaced; runs are kept again after a restart"])

    def test_a_database_that_cannot_be_written_costs_no_reply(self):
        config = RUNS + "commands:\n  deploy: [/bin/echo hi]\n"
        with Service(config) as s:
            self.assertEqual(s.get("/deploy")[1]["X-Jobhook-Run"], "1")
            # Immutable, the log file refuses every write through the service's open descriptor,
            # root's included, as a read-only file system would.
            wal = os.path.join(s.dir.name, "runs.sqlite-wal")
            if subprocess.run(["chattr", "+i", wal], capture_output=True).returncode != 0:
                self.skipTest("this file system has no immutable flag")
            try:
                replies = [s.get("/deploy") for _ in range(3)]
            finally:
                subprocess.run(["chattr", "-i", wal], check=True)
            body = b"Command: /bin/echo hi\nExit code: 0\nOUT: \nhi\n---\n"
            self.assertEqual([(r[0], r[2]) for r in replies], [(200, body)] * 3)
            self.assertTrue(all("X-Jobhook-Run" not in r[1] for r in replies))
            self.assertEqual(s.stderr().count(b"Runs database: "), 1, s.stderr())
            self.assertRegex(s.stderr(), b"(?m)^" + PREFIX + b"Runs database: [^\n]+\n")
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"OK ") == 4))
            # Writable again, the service keeps runs again.
            self.assertIn("X-Jobhook-Run", s.get("/deploy")[1])


class UnderALock(unittest.TestCase):
    """Another program holds the database's write lock: the replies do not wait for it, and what
    could not be written is written once it has gone."""
    maxDiff = None

    def test_the_early_reply_does_not_wait_for_the_database(self):
        config = RUNS + "commands:\n  deploy: [{dir}/held.sh]\njob_settings: {deploy: {reply_within: 300ms}}\n"
        with Service(config, scripts={"held.sh": HELD}) as s:
            self.assertEqual(s.get("/deploy")[0], 202)
            lock = WriteLock(s)
            self.addCleanup(lock.release)
            # Each write waits 2 s for the lock before it fails; the reply comes at its 300ms.
            for clients in (1, 40):
                with self.subTest(clients=clients):
                    def timed(_):
                        began = time.monotonic()
                        reply = s.get("/deploy")
                        return reply, time.monotonic() - began
                    answers = in_threads(clients, timed)
                    self.assertEqual({(r[0], r[2]) for r, _ in answers},
                                     {(202, b"Still running after 300ms; the job goes on.\n")})
                    # Waiting for the database took 2 s alone and about 4 s in the burst.
                    if clients == 1 or not SANITIZED:
                        self.assertLess(max(t for _, t in answers), 1.9, s.stderr())
            release(s)

    def test_ends_written_once_the_lock_has_gone(self):
        config = RUNS + "commands:\n  deploy: [{dir}/held.sh]\n"
        with Service(config, scripts={"held.sh": HELD}) as s:
            replies = []
            threads = [threading.Thread(target=lambda: replies.append(s.get("/deploy", timeout=30)), daemon=True)
                       for _ in range(3)]
            for thread in threads:
                thread.start()
            self.assertTrue(wait_until(lambda: rows(s, "SELECT state FROM runs") == [("running",)] * 3))
            lock = WriteLock(s)
            self.addCleanup(lock.release)
            release(s)
            for thread in threads:
                thread.join(timeout=30)
            self.assertEqual([r[0] for r in replies], [200] * 3)
            self.assertEqual(rows(s, "SELECT state FROM runs"), [("running",)] * 3)
            self.assertEqual(fault_records(s), [b"Runs database: database is locked"])
            lock.release()
            self.assertTrue(s.wait_for(lambda: rows(s, "SELECT state FROM runs") == [("ok",)] * 3), s.stderr())
            self.assertEqual(rows(s, "SELECT report FROM runs")[0][0],
                             f"Command: {s.dir.name}/held.sh\nExit code: 0\nOUT: \nheld\nreleased\n---\n".encode())
            self.assertEqual(len(fault_records(s)), 1, "at most one record a minute")

    def test_leftovers_are_marked_once_the_lock_has_gone(self):
        config = RUNS + "commands:\n  deploy: [{dir}/held.sh]\n  docs: [/bin/true]\n"
        with Service(config, scripts={"held.sh": HELD}) as s:
            threading.Thread(target=lambda: self.assertRaises(OSError, s.get, "/deploy", timeout=30),
                             daemon=True).start()
            self.assertTrue(wait_until(lambda: rows(s, "SELECT state FROM runs") == [("running",)]))
            s.process.kill()
            s.process.wait(timeout=10)
            release(s)
            lock = WriteLock(s)
            self.addCleanup(lock.release)
            s.start()
            self.assertTrue(s.wait_for(lambda: fault_records(s)), s.stderr())
            self.assertEqual(s.get("/docs")[0], 200)
            self.assertEqual(fault_records(s), [b"Runs database: database is locked"], "at most one a minute")
            lock.release()
            self.assertTrue(s.wait_for(lambda: b"Run 1 of deploy was interrupted" in s.stderr()), s.stderr())
            self.assertEqual(rows(s, "SELECT id, state FROM runs"), [(1, "interrupted")])
            self.assertEqual(s.get("/docs")[1]["X-Jobhook-Run"], "2")
            self.assertEqual(s.stderr().count(b"was interrupted"), 1)


class Configuration(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="jobhook-runs-")
        self.addCleanup(self.dir.cleanup)

    def write(self, text):
        path = os.path.join(self.dir.name, "jobs.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_start_up_errors(self):
        missing = os.path.join(self.dir.name, "no-such-dir", "runs.sqlite")
        cases = [
            ("runs: {keep: 0}\n", b"runs.keep: must be at least 1\n"),
            ("commands: {deploy: [a]}\njob_settings: {deploy: {reply_within: soon}}\n",
             b'job_settings.deploy.reply_within: invalid duration "soon"\n'),
            (f"listen: 127.0.0.1:0\nruns: {{database: {missing}}}\n",
             f'runs.database: cannot open "{missing}": No such file or directory\n'.encode()),
            (f"listen: 127.0.0.1:0\nruns: {{database: {self.dir.name}}}\n",
             f'runs.database: cannot open "{self.dir.name}": '.encode()),
        ]
        for config, record in cases:
            status, out, err = run_binary([self.write(config)])
            self.assertEqual(status, 1, config)
            self.assertRegex(err, b"^" + PREFIX + re.escape(record), config)
            self.assertEqual(err.count(b"\n"), 1, err)

    def test_a_database_it_cannot_use(self):
        other = os.path.join(self.dir.name, "accounts.sqlite")
        with sqlite3.connect(other) as db:
            db.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, owner TEXT)")
        with open(other, "rb") as f:
            before = f.read()
        cases = [
            (other, f'runs.database: "{other}" holds another program\'s data\n'),
            (self.dir.name, f'runs.database: cannot open "{self.dir.name}": Is a directory\n'),
        ]
        for path, record in cases:
            status, out, err = run_binary([self.write(f"listen: 127.0.0.1:0\nruns: {{database: {path}}}\n")])
            self.assertEqual(status, 1, err)
            self.assertRegex(err, b"^" + PREFIX + re.escape(record.encode()) + b"$")
        with open(other, "rb") as f:
            self.assertEqual(f.read(), before, "the other program's file is left as it was")
        self.assertRegex(run_binary(["--check", self.write("runs: {keep: 1.5}\n")])[2],
                         b"^" + PREFIX + b"yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1.5` into int64\n$")

    def test_a_huge_reply_within_saturates(self):
        with Service("commands:\n  deploy: [/bin/sleep 0.3]\njob_settings: {deploy: {reply_within: 9223372030s}}\n") as s:
            status, _, body = s.get("/deploy")
            self.assertEqual((status, body[:28]), (200, b"Command: /bin/sleep 0.3\nExit"))

    def test_check_shows_reply_within(self):
        path = self.write("commands:\n  deploy: [a, b]\n"
                          "job_settings: {deploy: {timeout: 10m, reply_within: 4s, overlap: coalesce}}\n")
        self.assertEqual(run_binary(["--check", path]),
                         (0, b"/deploy\t2 command lines, timeout 10m, reply within 4s, coalesce\n", b""))

    def test_a_reload_changes_keep_but_not_the_database(self):
        config = RUNS + "  keep: 5\ncommands:\n  deploy: [/bin/true]\n"
        with Service(config) as s:
            for _ in range(3):
                s.get("/deploy")
            with open(s.config_path, "w", encoding="utf-8") as f:
                f.write(f'listen: "{s.listen}"\nruns:\n  database: {s.dir.name}/other.sqlite\n  keep: 1\n'
                        "commands:\n  deploy: [/bin/true]\n")
            s.process.send_signal(signal.SIGHUP)
            # The record follows "Reloaded" from the reload's thread: waited for, not raced.
            self.assertTrue(s.wait_for(lambda: b"Reload: runs.database stays" in s.stderr()))
            self.assertRegex(s.stderr(), b"(?m)^" + PREFIX + b"Reload: runs.database stays " +
                             re.escape(f"{s.dir.name}/runs.sqlite".encode()) + b" until restart\n")
            s.get("/deploy")
            self.assertEqual(rows(s, "SELECT id FROM runs"), [(4,)])
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "other.sqlite")))


if __name__ == "__main__":
    unittest.main()
