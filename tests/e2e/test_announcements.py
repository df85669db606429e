"""Telegram announcements end to end: the real binary talks to a fake Bot API through an HTTPS
proxy on loopback, trusting a test CA through SSL_CERT_FILE."""
import json
import os
import re
import socket
import time
import tempfile
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import quote, quote_plus, unquote_plus

from harness import LOG_PREFIX, Service, free_port
from support.fake_bot_api import REFUSED, FakeBotApi
from support.test_ca import TestCa

TOKEN = "123456:ABC-def_GHI"
CHAT = -1001234567890

_ca_dir = None
test_ca = None


def setUpModule():
    global _ca_dir, test_ca
    _ca_dir = tempfile.TemporaryDirectory(prefix="jobhook-ca-")
    test_ca = TestCa(_ca_dir.name)


def tearDownModule():
    _ca_dir.cleanup()


def config(jobs, token=TOKEN, chat=CHAT):
    return f"tg:\n  apikey: \"{token}\"\n  channel: {chat}\ncommands:\n{jobs}"


def environment(proxy_url):
    return {"HTTPS_PROXY": proxy_url, "https_proxy": proxy_url, "NO_PROXY": "", "no_proxy": "",
            "SSL_CERT_FILE": test_ca.ca_cert}


def send_message_body(text, chat=CHAT):
    """The form that sendMessage must carry for an announcement text (bytes or str)."""
    if isinstance(text, str):
        text = text.encode()
    fenced = b"```\n" + text.replace(b"\\", b"\\\\").replace(b"`", b"\\`") + b"\n```"
    return (f"chat_id={chat}&entities=null&parse_mode=MarkdownV2&text=" + quote_plus(fenced, safe="")).encode()


def payload_query(payload):
    return "payload=" + quote(json.dumps(payload), safe="")


class Announcements(unittest.TestCase):
    maxDiff = None

    def run_job(self, jobs, path, answers=None, token=TOKEN, chat=CHAT, scripts=None):
        """Runs one request against a service announcing to a fresh fake; returns (reply, fake, service
        log streams)."""
        with FakeBotApi(test_ca, answers) as fake:
            with Service(config(jobs, token, chat), env=environment(fake.proxy_url), scripts=scripts) as s:
                reply = s.get(path)
                s.wait_for(lambda: b"OK " in s.stderr() or b"FAILED " in s.stderr())
                return reply, fake, s.stdout(), s.stderr()

    def test_commits_start_and_success_in_order_with_exact_requests(self):
        payload = {"commits": [{"message": "one\n"}, {"message": "two\n"}]}
        (status, _, body), fake, _, stderr = self.run_job(
            "  deploy:\n    - /bin/echo hello\n", "/deploy?" + payload_query(payload))
        self.assertEqual(status, 200)
        requests = fake.recorded()
        self.assertEqual([r.path for r in requests],
                         [f"/bot{TOKEN}/getMe", f"/bot{TOKEN}/sendMessage"] * 3)
        for r in requests:
            self.assertEqual(r.header("Content-Type"), "application/x-www-form-urlencoded")
            self.assertEqual(r.header("Host"), "api.telegram.org")
        self.assertEqual([r.body for r in requests if r.method == "getMe"], [b""] * 3)
        self.assertEqual([r.body for r in requests if r.method == "sendMessage"], [
            send_message_body("🍥 Commits:\n\none\n\ntwo\n"),
            send_message_body("🍥 JOB deploy started"),
            send_message_body(b"\xe2\x9c\x85 JOB deploy succeeded\n" + body),
        ])
        self.assertEqual(set(fake.tunnel_targets), {"api.telegram.org:443"})
        # Nothing about a delivery is logged: the commit record and the closing record only.
        self.assertRegex(stderr, b"^" + LOG_PREFIX + b"Commits:\n\none\n\ntwo\n\n"
                         + LOG_PREFIX + b"OK " + re.escape(body) + b"\n$")

    def test_failure_announcement_carries_the_output_up_to_the_failed_line(self):
        jobs = "  build:\n    - /bin/echo first\n    - {dir}/fail.sh\n    - /bin/echo never\n"
        (status, _, body), fake, _, _ = self.run_job(jobs, "/build", scripts={"fail.sh": "echo oops >&2; exit 2\n"})
        self.assertEqual(status, 500)
        self.assertEqual(fake.methods(), ["getMe", "sendMessage"] * 2)
        self.assertEqual([r.body for r in fake.recorded() if r.method == "sendMessage"], [
            send_message_body("🍥 JOB build started"),
            send_message_body(b"\xe2\x9d\x8c JOB build failed\n" + body),
        ])
        self.assertNotIn(b"never", body)

    def test_grave_accents_backslashes_and_odd_bytes_are_sent_escaped(self):
        jobs = "  fence:\n    - {dir}/fence.sh\n"
        script = r"printf '```sh\nrm -rf \\ `x`\n```\n\377\n'" + "\n"
        (status, _, body), fake, _, _ = self.run_job(jobs, "/fence", scripts={"fence.sh": script})
        self.assertEqual(status, 200)
        self.assertIn(b"```sh\nrm -rf \\ `x`\n```\n\xff\n", body)
        last = fake.recorded()[-1]
        self.assertEqual(last.body, send_message_body(b"\xe2\x9c\x85 JOB fence succeeded\n" + body))
        self.assertIn(b"%5C%60%5C%60%5C%60sh", last.body)  # \`\`\`sh
        self.assertIn(b"rm+-rf+%5C%5C+%5C%60x%5C%60", last.body)
        self.assertIn(b"%FF", last.body)

    def test_no_token_or_no_chat_makes_no_connection(self):
        for token, chat in (("", CHAT), (TOKEN, 0), ("", 0)):
            with self.subTest(token=token, chat=chat):
                payload = {"commits": [{"message": "x"}]}
                (status, _, body), fake, _, stderr = self.run_job(
                    "  quiet:\n    - /bin/echo hi\n", "/quiet?" + payload_query(payload), token=token, chat=chat)
                self.assertEqual((status, fake.counts()), (200, (0, 0)))
                self.assertIn(b"Commits:\n\nx\n", stderr)

    def test_a_refused_token_stops_each_delivery_after_get_me(self):
        answers = {
            "ok false": REFUSED,
            "not json": b"<html>502 Bad Gateway</html>",
            "result not a user": json.dumps({"ok": True, "result": {"id": "me"}}).encode(),
            "no result": json.dumps({"ok": True}).encode(),
        }
        for name, answer in answers.items():
            with self.subTest(name):
                (status, _, body), fake, _, stderr = self.run_job(
                    "  job:\n    - /bin/echo hi\n", "/job", answers={"getMe": answer})
                self.assertEqual(status, 200)
                self.assertEqual(fake.methods(), ["getMe", "getMe"])
                self.assertRegex(stderr, b"^" + LOG_PREFIX + b"OK " + re.escape(body) + b"\n$")

    def test_the_http_status_of_an_answer_plays_no_part(self):
        answers = {"getMe": (401, b'{"ok":true,"result":{"id":1}}'),
                   "sendMessage": (400, b'{"ok":false,"error_code":400,"description":"Bad Request"}')}
        (status, _, _), fake, _, _ = self.run_job("  job: []\n", "/job", answers=answers)
        self.assertEqual(status, 200)
        self.assertEqual(fake.methods(), ["getMe", "sendMessage"] * 2)

    def test_an_unreachable_bot_api_leaves_the_job_alone(self):
        closed = f"http://127.0.0.1:{free_port()}"
        with Service(config("  job:\n    - /bin/echo hi\n"), env=environment(closed)) as s:
            status, _, body = s.get("/job?" + payload_query({"commits": []}))
            self.assertEqual((status, body), (200, b"Command: /bin/echo hi\nExit code: 0\nOUT: \nhi\n---\n"))
            self.assertTrue(s.wait_for(lambda: b"OK " in s.stderr()))
            self.assertRegex(s.stderr(), b"^" + LOG_PREFIX + b"Commits:\n\n\n"
                             + LOG_PREFIX + b"OK " + re.escape(body) + b"\n$")
            self.assertNotIn(TOKEN.encode(), s.stdout() + s.stderr())

    def test_a_slow_bot_api_only_makes_the_job_wait(self):
        answers = {"sendMessage": (200, b'{"ok":true,"result":{"message_id":1}}', 5)}
        start = time.monotonic()
        (status, _, body), fake, _, stderr = self.run_job("  job:\n    - /bin/echo hi\n", "/job", answers=answers)
        self.assertGreaterEqual(time.monotonic() - start, 10, "two announcements, each answered after 5 s")
        self.assertEqual((status, body), (200, b"Command: /bin/echo hi\nExit code: 0\nOUT: \nhi\n---\n"))
        self.assertEqual(fake.methods(), ["getMe", "sendMessage"] * 2)
        self.assertRegex(stderr, b"^" + LOG_PREFIX + b"OK " + re.escape(body) + b"\n$")

    def test_a_bot_api_that_never_answers_holds_an_exchange_30_seconds_at_most(self):
        # Two jobs at once: the first getMe and the first sendMessage that reach the fake are never
        # answered, so one job loses its start announcement (token check failed) and the other's start
        # announcement counts as sent. Both pay the limit once, side by side.
        jobs = "  a:\n    - /bin/echo a\n  b:\n    - /bin/echo b\n"
        with FakeBotApi(test_ca, never_answer_first={"getMe", "sendMessage"}) as fake:
            with Service(config(jobs), env=environment(fake.proxy_url)) as s:
                start = time.monotonic()
                with ThreadPoolExecutor(max_workers=2) as pool:
                    replies = list(pool.map(lambda path: s.get(path, timeout=120), ["/a", "/b"]))
                elapsed = time.monotonic() - start
                self.assertEqual([(status, body) for status, _, body in replies],
                                 [(200, f"Command: /bin/echo {n}\nExit code: 0\nOUT: \n{n}\n---\n".encode())
                                  for n in "ab"])
                self.assertGreaterEqual(elapsed, 29, "the unanswered exchanges are given 30 s")
                self.assertLess(elapsed, 50, "and no more")
                texts = [r.body for r in fake.recorded() if r.method == "sendMessage"]
                self.assertEqual(len(texts), 3, fake.recorded())
                self.assertEqual(sum(b"started" in t for t in texts), 1)
                self.assertEqual(sum(b"succeeded" in t for t in texts), 2)
                self.assertEqual(fake.methods().count("getMe"), 4)

                # The stalled connections are not reused: the next job is not held up.
                start = time.monotonic()
                self.assertEqual(s.get("/a", timeout=120)[0], 200)
                self.assertLess(time.monotonic() - start, 10)
                self.assertEqual(len(fake.recorded()), 11)
                self.assertTrue(s.wait_for(lambda: s.stderr().count(b" OK ") == 3))
                self.assertRegex(s.stderr(), b"^(" + LOG_PREFIX
                                 + b"OK Command: /bin/echo [ab]\nExit code: 0\nOUT: \n[ab]\n---\n\n){3}$")

    def test_a_client_that_leaves_mid_job_still_gets_its_job_logged_and_announced(self):
        with FakeBotApi(test_ca) as fake:
            with Service(config("  slow:\n    - /bin/sleep 0.5\n"), env=environment(fake.proxy_url)) as s:
                with socket.create_connection(("127.0.0.1", s.port)) as c:
                    c.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(s.wait_for(lambda: b"OK " in s.stderr(), timeout=30))
                self.assertTrue(s.wait_for(lambda: fake.methods().count("sendMessage") == 2, timeout=30))
                self.assertEqual(fake.recorded()[-1].body,
                                 send_message_body(b"\xe2\x9c\x85 JOB slow succeeded\nCommand: /bin/sleep 0.5\n"
                                                   b"Exit code: 0\nOUT:\n---\n"))

    def test_the_token_never_reaches_the_service_output(self):
        _, fake, stdout, stderr = self.run_job("  job:\n    - /bin/echo hi\n", "/job")
        self.assertEqual(len(fake.recorded()), 4)
        self.assertNotIn(TOKEN.encode(), stdout + stderr)

    def test_connections_are_reused_across_announcements(self):
        with FakeBotApi(test_ca) as fake:
            with Service(config("  job: []\n"), env=environment(fake.proxy_url)) as s:
                for _ in range(10):  # 20 announcements, 40 exchanges, one after another
                    self.assertEqual(s.get("/job")[0], 200)
                self.assertEqual(len(fake.recorded()), 40)
                self.assertEqual(fake.counts(), (1, 1))

    def test_concurrent_announcements_each_deliver_and_reuse_idle_connections(self):
        with FakeBotApi(test_ca) as fake:
            with Service(config("  slow:\n    - /bin/sleep 0.2\n"), env=environment(fake.proxy_url)) as s:
                for _ in range(2):
                    with ThreadPoolExecutor(max_workers=4) as pool:
                        statuses = list(pool.map(lambda _: s.get("/slow")[0], range(4)))
                    self.assertEqual(statuses, [200] * 4)
                self.assertEqual(fake.methods().count("sendMessage"), 16)
                self.assertEqual(fake.methods().count("getMe"), 16)
                # At most one connection for each delivery under way at once, kept for the next round.
                connections, handshakes = fake.counts()
                self.assertLessEqual(handshakes, 4)


class OperatorActions(unittest.TestCase):
    maxDiff = None

    def test_a_cancelled_run_and_a_run_again_are_announced_as_such(self):
        runs = 'runs:\n  database: "{dir}/runs.sqlite"\n  operator_token: op\n'
        bearer = {"Authorization": "Bearer op"}
        hang = 'touch "$(dirname "$0")/started$JOBHOOK_RUN"\nexec sleep 30\n'
        with FakeBotApi(test_ca) as fake:
            with Service(runs + config('  hang: ["{dir}/hang.sh"]\njob_settings:\n  hang: {push_variables: true}\n'),
                         env=environment(fake.proxy_url), scripts={"hang.sh": hang}) as s:
                for run in (1, 2):
                    if run == 1:
                        caller = threading.Thread(target=lambda: s.get("/hang"))
                        caller.start()
                    else:
                        self.assertEqual(s.request("POST", "/runs/1/again", headers=bearer)[::2], (202, b"Run: 2\n"))
                    self.assertTrue(s.wait_for(lambda: os.path.exists(os.path.join(s.dir.name, f"started{run}"))))
                    self.assertEqual(s.request("POST", f"/runs/{run}/cancel", headers=bearer)[0], 202)
                    self.assertTrue(s.wait_for(lambda: f"Run {run} of hang was cancelled by".encode() in s.stderr()))
                caller.join(30)
                self.assertTrue(s.wait_for(lambda: len(fake.recorded()) >= 8))
        texts = [unquote_plus(r.body.decode()) for r in fake.recorded() if r.path.endswith("/sendMessage")]
        self.assertEqual(len(texts), 4, texts)
        self.assertIn("🍥 JOB hang started", texts[0])
        self.assertIn("⛔ JOB hang cancelled\nCommand: ", texts[1])
        self.assertIn("Run 2 of hang again as run 1, started by 127.0.0.1", texts[2])
        self.assertIn("⛔ JOB hang cancelled\nCommand: ", texts[3])


if __name__ == "__main__":
    unittest.main()
