"""The client behind a reverse proxy, and allow lists: which address the access line, the runs
database and the allow lists take, what a forged forwarding header changes (nothing), and the
settings' errors at start and at a reload."""
import json
import os
import re
import signal
import socket
import sqlite3
import tempfile
import unittest

from harness import LOG_PREFIX, Service, access_lines, run_binary, write_file

RUNS = "runs:\n  database: {dir}/runs.sqlite\n"
JOB = "commands:\n  deploy: [/usr/bin/touch {dir}/ran]\n"


def clients_kept(s):
    """The client of each kept run, oldest first."""
    with sqlite3.connect(f"file:{s.dir.name}/runs.sqlite?mode=ro", uri=True) as db:
        return [row[0] for row in db.execute("SELECT client FROM runs ORDER BY id")]


def access_clients(s):
    """The client column of each access line, without its padding."""
    return [re.search(rb"\| +([^ |]+) \| (GET|POST) ", line).group(1).decode() for line in access_lines(s.stdout())]


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class TrustedProxies(unittest.TestCase):
    def test_forwarding_headers_from_an_untrusted_peer_are_ignored(self):
        # The only trusted proxy is elsewhere; the forged headers even name an allowed client.
        config = "trusted_proxies: [10.0.0.1]\nallow_from: [203.0.113.9]\n" + RUNS + JOB
        forged = {"X-Forwarded-For": "203.0.113.9", "Forwarded": "for=203.0.113.9"}
        with Service(config) as s:
            status, _, body = s.get("/deploy", headers=forged)
            self.assertEqual((status, body), (403, b"403 forbidden\n"))
            self.assertTrue(s.wait_for(lambda: b"Refused" in s.stderr()))
            self.assertRegex(s.stderr(), b"^" + LOG_PREFIX + b"Refused job deploy: 127.0.0.1 is not in allow_from\n$")
            self.assertTrue(s.wait_for(lambda: len(access_lines(s.stdout())) == 1))
            self.assertEqual(access_clients(s), ["127.0.0.1"])
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "ran")))

    def test_a_trusted_proxy_names_the_client(self):
        config = "trusted_proxies: [127.0.0.1, 10.0.0.0/8]\n" + RUNS + "  token: t0ken\n" + JOB
        cases = [
            ("one proxy", {"X-Forwarded-For": "203.0.113.9"}, "203.0.113.9"),
            ("a forged entry left of the client", {"X-Forwarded-For": "1.2.3.4, 203.0.113.9"}, "203.0.113.9"),
            ("two proxies", {"X-Forwarded-For": "1.2.3.4, 203.0.113.9, 10.0.0.2"}, "203.0.113.9"),
            ("every address trusted", {"X-Forwarded-For": "10.0.0.3, 10.0.0.2"}, "10.0.0.3"),
            ("Forwarded through two proxies", {"Forwarded": 'for=1.2.3.4, for="[2001:db8::7]:4711";proto=https, '
                                                            'for=10.0.0.2'}, "2001:db8::7"),
            ("a node that is no address", {"X-Forwarded-For": "unknown"}, "127.0.0.1"),
            ("no forwarding header", {}, "127.0.0.1"),
        ]
        with Service(config) as s:
            for what, headers, _ in cases:
                with self.subTest(what):
                    self.assertEqual(s.get("/deploy", headers=headers)[0], 200)
            expected = [client for _, _, client in cases]
            self.assertEqual(clients_kept(s), expected)
            self.assertTrue(s.wait_for(lambda: len(access_lines(s.stdout())) == len(cases)))
            self.assertEqual(access_clients(s), expected)
            # The pages show what the database keeps.
            status, _, body = s.get("/runs.json", headers={"Authorization": "Bearer t0ken"})
            self.assertEqual(status, 200)
            self.assertEqual([run["client"] for run in reversed(json.loads(body))], expected)

    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback on this machine")
    def test_an_ipv6_listener_and_proxy(self):
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
            port = probe.getsockname()[1]
        config = "trusted_proxies: [\"::1\"]\n" + RUNS + JOB
        with Service(config, listen=f"[::1]:{port}") as s:
            self.assertEqual(s.get("/deploy", headers={"X-Forwarded-For": "2001:db8::1:0:0:1"})[0], 200)
            self.assertEqual(s.get("/deploy", headers={"X-Forwarded-For": "198.51.100.7"})[0], 200)
            self.assertEqual(clients_kept(s), ["2001:db8::1:0:0:1", "198.51.100.7"])
        # Untrusted, the IPv6 peer is the client.
        with Service("trusted_proxies: [127.0.0.1]\n" + RUNS + JOB, listen=f"[::1]:{port}") as s:
            self.assertEqual(s.get("/deploy", headers={"X-Forwarded-For": "198.51.100.7"})[0], 200)
            self.assertEqual(clients_kept(s), ["::1"])


class AllowLists(unittest.TestCase):
    CONFIG = ("trusted_proxies: [127.0.0.1]\nallow_from: [203.0.113.0/24]\n"
              "secret: \"s3cret\"\n"
              "commands:\n  deploy: [/usr/bin/touch {dir}/deploy]\n  docs: [/usr/bin/touch {dir}/docs]\n"
              "job_settings:\n  docs: {allow_from: [198.51.100.7, \"2001:db8::/32\"]}\n")

    def test_a_client_outside_the_list_is_refused_before_the_secret(self):
        # A request with the right secret from the wrong client, one with a wrong secret from the right
        # one: the allow list answers first, and each job's list is its own.
        cases = [
            ("/deploy", "198.51.100.7", "s3cret", 403, b"Refused job deploy: 198.51.100.7 is not in allow_from\n"),
            ("/docs", "203.0.113.9", "s3cret", 403, b"Refused job docs: 203.0.113.9 is not in allow_from\n"),
            ("/deploy", "203.0.113.9", "wrong", 403, b"Refused job deploy: the payload's secret does not match\n"),
            ("/docs", "2001:db8::5", "s3cret", 200, None),
            ("/deploy", "203.0.113.9", "s3cret", 200, None),
        ]
        with Service(self.CONFIG) as s:
            for path, client, secret, status, record in cases:
                with self.subTest(path=path, client=client, secret=secret):
                    before = len(s.stderr())
                    body = f'{{"secret": "{secret}"}}'
                    got = s.request("POST", path, headers={"X-Forwarded-For": client,
                                                           "Content-Type": "application/json"}, body=body)
                    self.assertEqual(got[0], status)
                    if record:
                        if b"allow_from" in record:
                            self.assertEqual(got[2], b"403 forbidden\n")
                        self.assertTrue(s.wait_for(lambda: b"Refused" in s.stderr()[before:]))
                        self.assertRegex(s.stderr()[before:], b"^" + LOG_PREFIX + re.escape(record) + b"$")
            self.assertTrue(os.path.exists(os.path.join(s.dir.name, "docs")))

    def test_a_ping_from_outside_is_refused_too(self):
        with Service(self.CONFIG) as s:
            status, _, body = s.request("POST", "/deploy", body="{}", headers={
                "X-GitHub-Event": "ping", "X-Forwarded-For": "192.0.2.1", "Content-Type": "application/json"})
            self.assertEqual((status, body), (403, b"403 forbidden\n"))

    def test_a_reload_applies_new_lists_and_a_bad_one_keeps_the_old(self):
        with Service("allow_from: [127.0.0.1]\n" + JOB) as s:
            self.assertEqual(s.get("/deploy")[0], 200)
            reload(s, "allow_from: [192.0.2.0/24]\n" + JOB, b"Reloaded: 1 job\n")
            self.assertEqual(s.get("/deploy")[:3:2], (403, b"403 forbidden\n"))
            reload(s, "allow_from: [127.0.0.0/8, 10.0.0.0/33]\n" + JOB, b"Reload failed")
            self.assertIn(b"Reload failed: allow_from: \"10.0.0.0/33\" is not an address or range\n", s.stderr())
            self.assertEqual(s.get("/deploy")[0], 403, "the list before the failed reload")
            reload(s, "trusted_proxies: [127.0.0.1]\nallow_from: [192.0.2.0/24]\n" + JOB, b"Reloaded: 1 job\n")
            self.assertEqual(s.get("/deploy", headers={"X-Forwarded-For": "192.0.2.8"})[0], 200)


def reload(s, config, record):
    with open(s.config_path, "w", encoding="utf-8") as f:
        f.write(f'listen: "{s.listen}"\n' + config.replace("{dir}", s.dir.name))
    before = len(s.stderr())
    s.process.send_signal(signal.SIGHUP)
    assert s.wait_for(lambda: record in s.stderr()[before:], 30), s.stderr()


class Settings(unittest.TestCase):
    def test_an_entry_that_is_no_address_or_range_stops_the_start(self):
        cases = [
            ("trusted_proxies: [10.0.0.0/33]\n", b'trusted_proxies: "10.0.0.0/33" is not an address or range\n'),
            ("allow_from: [10.0.0.1, proxy.example.com]\n",
             b'allow_from: "proxy.example.com" is not an address or range\n'),
            ("commands:\n  deploy: [a]\njob_settings:\n  deploy:\n    allow_from: [\"2001:db8::/129\"]\n",
             b'job_settings.deploy.allow_from: "2001:db8::/129" is not an address or range\n'),
        ]
        with tempfile.TemporaryDirectory(prefix="jobhook-e2e-") as directory:
            for text, error in cases:
                with self.subTest(error=error):
                    path = write_file(directory, "bad.yaml", text)
                    for args in ([path], ["--check", path]):
                        status, out, err = run_binary(args)
                        self.assertEqual((status, out), (1, b""))
                        self.assertRegex(err, b"^" + LOG_PREFIX + re.escape(error) + b"$")

    def test_check_shows_the_lists(self):
        config = ("trusted_proxies: [10.0.0.1, \"2001:db8::/32\"]\nallow_from: [192.0.2.0/24]\n"
                  "commands:\n  deploy: [a]\n  docs: [b]\njob_settings:\n  docs: {allow_from: [198.51.100.7]}\n")
        with tempfile.TemporaryDirectory(prefix="jobhook-e2e-") as directory:
            status, out, _ = run_binary(["--check", write_file(directory, "check.yaml", config)])
        self.assertEqual((status, out), (0, b"trusted_proxies\t10.0.0.1 2001:db8::/32\nallow_from\t192.0.2.0/24\n"
                                            b"/deploy\t1 command line\n/docs\t1 command line, allow_from 198.51.100.7\n"))


if __name__ == "__main__":
    unittest.main()
