"""Secrets: a job's own secret or none instead of the top-level one, and every secret read from a
file of its own (a systemd credential) at start and at each reload, never shown."""
import json
import os
import signal
import tempfile
import unittest
from urllib.parse import quote

from harness import LOG_PREFIX, Service, run_binary, strip_log_prefix, write_file

PAYLOAD = json.dumps({"commits": []})


def with_secret(secret):
    """A GET whose payload carries the secret, the proof every git server can give."""
    payload = json.dumps({"secret": secret, "commits": []}) if secret is not None else PAYLOAD
    return "?payload=" + quote(payload)


class JobSecrets(unittest.TestCase):
    def test_each_job_proves_with_its_own_secret_none_or_the_top_level_one(self):
        config = ("secret: top\n"
                  "commands: {own: [/bin/true], none: [/bin/true], top: [/bin/true]}\n"
                  "job_settings:\n  own: {secret: mine}\n  none: {secret: ''}\n")
        cases = [("own", "mine", 200), ("own", "top", 403), ("own", None, 403),
                 ("none", None, 200), ("none", "anything", 200),
                 ("top", "top", 200), ("top", "mine", 403), ("top", None, 403)]
        with Service(config) as s:
            for job, secret, status in cases:
                with self.subTest(job=job, secret=secret):
                    self.assertEqual(s.get(f"/{job}" + with_secret(secret))[0], status)
            self.assertNotIn(b"mine", s.stderr() + s.stdout())

    def test_check_says_which_jobs_have_a_secret_of_their_own_never_its_text(self):
        with tempfile.TemporaryDirectory() as d:
            path = write_file(d, "jobs.yaml", "secret: top\ncommands: {own: [a], none: [a], top: [a]}\n"
                                              "job_settings:\n  own: {secret: mine}\n  none: {secret: ''}\n")
            status, out, err = run_binary(["--check", path])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(sorted(out.splitlines()), [b"/none\t1 command line, no secret",
                                                    b"/own\t1 command line, own secret", b"/top\t1 command line"])


class SecretFiles(unittest.TestCase):
    def setUp(self):
        # Stands in for /run/credentials/jobhook.service/, where LoadCredential= puts them.
        self.credentials = tempfile.TemporaryDirectory(prefix="jobhook-credentials-")
        self.addCleanup(self.credentials.cleanup)

    def credential(self, name, text):
        return write_file(self.credentials.name, name, text, mode=0o400)

    def test_secrets_come_from_their_files_without_trailing_white_space(self):
        secret = self.credential("secret", "from the file \n")
        own = self.credential("deploy", "own one\n\n")
        token = self.credential("runs", "pages\n")
        config = (f"secret_file: {secret}\n"
                  f"runs: {{database: '{{dir}}/runs.sqlite', token_file: {token}}}\n"
                  "commands: {top: [/bin/true], deploy: [/bin/true]}\n"
                  f"job_settings:\n  deploy: {{secret_file: {own}}}\n")
        with Service(config) as s:
            self.assertEqual(s.get("/top" + with_secret("from the file"))[0], 200)
            self.assertEqual(s.get("/top" + with_secret("from the file "))[0], 403)
            self.assertEqual(s.get("/deploy" + with_secret("own one"))[0], 200)
            self.assertEqual(s.get("/runs", headers={"Authorization": "Bearer pages"})[0], 200)
            self.assertNotIn(b"from the file", s.stderr() + s.stdout())

            # A reload reads the files again.
            write_file(self.credentials.name, "secret", "renewed\n", mode=0o600)
            s.process.send_signal(signal.SIGHUP)
            self.assertTrue(s.wait_for(lambda: b"Reloaded" in s.stderr()), s.stderr())
            self.assertEqual(s.get("/top" + with_secret("renewed"))[0], 200)
            self.assertEqual(s.get("/top" + with_secret("from the file"))[0], 403)

            # One that cannot be read keeps the configuration as it was.
            os.remove(secret)
            s.process.send_signal(signal.SIGHUP)
            self.assertTrue(s.wait_for(lambda: b"Reload failed: " in s.stderr()), s.stderr())
            self.assertIn(f'Reload failed: secret_file: cannot read "{secret}": No such file or directory\n'.encode(),
                          s.stderr())
            self.assertEqual(s.get("/top" + with_secret("renewed"))[0], 200)
            self.assertNotIn(b"renewed", s.stderr() + s.stdout())

            # Listing the runs needs no secret: a credential out of reach stops nothing.
            status, out, err = run_binary(["--runs", s.config_path], cwd=s.dir.name)
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(out.count(b" top "), 3, out)

    def test_both_forms_or_an_unreadable_file_stop_the_start_with_one_line(self):
        readable = self.credential("secret", "s3cret\n")
        missing = os.path.join(self.credentials.name, "missing")
        cases = [(f"secret: s3cret\nsecret_file: {readable}\n", "secret: give secret or secret_file, not both"),
                 (f"secret_file: {missing}\n", f'secret_file: cannot read "{missing}": No such file or directory'),
                 (f"tg: {{apikey_file: {self.credentials.name}}}\n",
                  f'tg.apikey_file: cannot read "{self.credentials.name}": Is a directory'),
                 (f"runs: {{token: t, token_file: {readable}}}\n", "runs.token: give token or token_file, not both"),
                 (f"commands: {{deploy: [a]}}\njob_settings: {{deploy: {{secret_file: {missing}}}}}\n",
                  f'job_settings.deploy.secret_file: cannot read "{missing}": No such file or directory')]
        with tempfile.TemporaryDirectory() as d:
            for text, line in cases:
                with self.subTest(line=line):
                    path = write_file(d, "jobs.yaml", text)
                    for args in (["--check", path], [path]):
                        status, out, err = run_binary(args)
                        self.assertEqual((status, out), (1, b""), err)
                        self.assertRegex(err, b"^" + LOG_PREFIX)
                        self.assertEqual(strip_log_prefix(err), line.encode() + b"\n")


if __name__ == "__main__":
    unittest.main()
