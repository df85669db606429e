"""Signed hooks: with a secret configured, only requests that prove they come from the git server
run their job; every other one gets 403 and runs, logs and announces nothing else."""
import hashlib
import hmac
import json
import os
import re
import unittest
from urllib.parse import quote

from harness import LOG_PREFIX, Service
from support.fake_bot_api import FakeBotApi
from support.test_ca import WithTestCa

SECRET = "correct horse battery staple"
CONFIG = (f"secret: \"{SECRET}\"\n"
          "tg:\n  apikey: \"123:abc\"\n  channel: 42\n"
          "commands:\n  deploy: [/usr/bin/touch {dir}/ran]\n")


def signature(payload):
    return hmac.new(SECRET.encode(), payload.encode(), hashlib.sha256).hexdigest()


class SignedHooks(WithTestCa):
    def serve(self, fake):
        env = {"HTTPS_PROXY": fake.proxy_url, "https_proxy": fake.proxy_url, "SSL_CERT_FILE": self.ca.ca_cert}
        return Service(CONFIG, env=env)

    def test_requests_without_proof_are_refused(self):
        payload = json.dumps({"commits": [{"message": "sneaky"}]})
        cases = [("/deploy", {}, "no signature header and no payload"),
                 ("/deploy?payload=" + quote(payload), {}, "no signature header and no secret in the payload"),
                 ("/deploy?payload=" + quote(json.dumps({"secret": "guess"})), {}, "the payload's secret does not match"),
                 ("/deploy?payload=" + quote(payload), {"X-Gitea-Signature": "0" * 64},
                  "X-Gitea-Signature does not match the payload")]
        with FakeBotApi(self.ca) as fake, self.serve(fake) as s:
            for path, headers, reason in cases:
                with self.subTest(reason=reason):
                    status, got, body = s.get(path, headers=headers)
                    self.assertEqual((status, got["Content-Type"], body),
                                     (403, "text/plain; charset=utf-8", b"403 forbidden"))
                    self.assertTrue(s.wait_for(lambda: reason.encode() in s.stderr()))
            self.assertTrue(s.wait_for(lambda: s.stdout().count(b"| 403 |") == len(cases)))
            self.assertRegex(s.stderr(), b"^(" + LOG_PREFIX + b"Refused job deploy: [^\n]+\n){4}$")
            self.assertNotIn(SECRET.encode(), s.stderr() + s.stdout())
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "ran")))
            self.assertEqual(fake.counts(), (0, 0), "nothing announced")

    def test_each_proof_runs_the_job(self):
        payload = json.dumps({"commits": [{"message": "signed"}]})
        proofs = [("/deploy?payload=" + quote(payload), {"X-Gitea-Signature": signature(payload)}),
                  ("/deploy?payload=" + quote(payload), {"X-Hub-Signature-256": "sha256=" + signature(payload)}),
                  ("/deploy?payload=" + quote(json.dumps({"secret": SECRET, "commits": [{"message": "old"}]})), {})]
        with FakeBotApi(self.ca) as fake, self.serve(fake) as s:
            for path, headers in proofs:
                with self.subTest(headers=headers):
                    self.assertEqual(s.get(path, headers=headers)[0], 200)
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b" OK ") == 3))
            self.assertEqual(len(re.findall(rb"Commits:\n\n(signed|old)\n", s.stderr())), 3)
            self.assertNotIn(b"Refused", s.stderr())


if __name__ == "__main__":
    unittest.main()
