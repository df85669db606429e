"""Standard Webhooks signatures (GitLab's signing tokens): a delivery is proved by the HMAC of its
id, time and body, only within five minutes of its time, and only once."""
import base64
import hashlib
import hmac
import json
import os
import time
import unittest

from harness import LOG_PREFIX, Service, in_threads

KEY = os.urandom(24)
SECRET = "whsec_" + base64.b64encode(KEY).decode()
RAN = b"Command: /bin/echo deployed\nExit code: 0\nOUT: \ndeployed\n---\n"
BODY = json.dumps({"ref": "refs/heads/main", "commits": []}).encode()


def config(runs=False):
    return (f"secret: \"{SECRET}\"\n"
            "commands:\n  deploy: [/bin/echo deployed]\n"
            + ("runs: {database: '{dir}/runs.sqlite'}\n" if runs else ""))


def signed(msg_id, at=None, key=KEY, body=BODY, extra=()):
    at = str(int(time.time()) if at is None else at)
    digest = hmac.new(key, f"{msg_id}.{at}.".encode() + body, hashlib.sha256).digest()
    signatures = [*extra, "v1," + base64.b64encode(digest).decode()]
    return {"Content-Type": "application/json", "X-Gitlab-Event": "Push Hook", "webhook-id": msg_id,
            "webhook-timestamp": at, "webhook-signature": " ".join(signatures)}


class StandardWebhooks(unittest.TestCase):
    maxDiff = None

    def post(self, s, headers, body=BODY):
        return s.request("POST", "/deploy", headers=headers, body=body)

    def test_proved_deliveries_run_and_failed_ones_get_the_same_403(self):
        wrong = "v1," + base64.b64encode(b"\0" * 32).decode()
        now = int(time.time())
        with Service(config()) as s:
            accepted = [("one signature", signed("msg_one")),
                        ("one of several", signed("msg_several", extra=[wrong, "v2,abc"]))]
            for label, headers in accepted:
                with self.subTest(label):
                    status, _, body = self.post(s, headers)
                    self.assertEqual((status, body), (200, RAN))
            refused = [("a wrong signature", signed("msg_wrong", key=b"other"),
                        "webhook-signature does not match the payload"),
                       ("another body", signed("msg_body", body=b"{}"), "webhook-signature does not match the payload"),
                       ("stale", signed("msg_stale", at=now - 420), "the signature's time is 7 minutes off"),
                       ("future", signed("msg_future", at=now + 420), "the signature's time is 7 minutes off")]
            for label, headers, reason in refused:
                with self.subTest(label):
                    status, got, body = self.post(s, headers)
                    self.assertEqual((status, got["Content-Type"], body),
                                     (403, "text/plain; charset=utf-8", b"403 forbidden"))
                    self.assertTrue(s.wait_for(lambda: f"Refused job deploy: {reason}\n".encode() in s.stderr()))
            self.assertEqual(s.stderr().count(b"OK Command"), 2)
            self.assertNotIn(SECRET.encode(), s.stderr() + s.stdout())

    def test_a_delivery_runs_once_and_its_retry_names_the_run(self):
        with Service(config(runs=True)) as s:
            headers = signed("msg_2a9f")
            self.assertEqual(self.post(s, headers)[0], 200)
            # A retry, and a capture replayed with its very headers: nothing runs again.
            for _ in range(2):
                status, _, body = self.post(s, headers)
                self.assertEqual((status, body), (200, b"Already received: delivery msg_2a9f (run 1)\n"))
            self.assertTrue(s.wait_for(
                lambda: s.stderr().count(b"Skipped job deploy: delivery msg_2a9f was already received\n") == 2))
            self.assertEqual(s.stderr().count(b"OK Command"), 1)
            # Another delivery of the same push runs.
            self.assertEqual(self.post(s, signed("msg_2a9g"))[2], RAN)

    def test_without_runs_kept_the_answer_names_no_run(self):
        with Service(config()) as s:
            headers = signed("msg_plain")
            self.assertEqual(self.post(s, headers)[0], 200)
            self.assertEqual(self.post(s, headers)[2], b"Already received: delivery msg_plain\n")
            self.assertTrue(s.wait_for(lambda: b"delivery msg_plain was already received" in s.stderr()))
            self.assertRegex(s.stderr(), LOG_PREFIX + b"Skipped job deploy: delivery msg_plain was already received\n")

    def test_a_delivery_sent_many_times_at_once_runs_once(self):
        with Service(config()) as s:
            headers = signed("msg_burst")
            replies = in_threads(8, lambda i: self.post(s, headers))
            bodies = sorted(body for _, _, body in replies)
            self.assertEqual(bodies, [b"Already received: delivery msg_burst\n"] * 7 + [RAN])
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"was already received") == 7))
            self.assertEqual(s.stderr().count(b"OK Command"), 1)


if __name__ == "__main__":
    unittest.main()
