"""The pages under /runs: access by runs.token, the HTML page, a run's report, the JSON list and the
metrics, read by a real Prometheus text parser and by a real browser."""
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from prometheus_client.parser import text_string_to_metric_families

from harness import Service, access_lines, run_binary, wait_until
from support.fake_bot_api import FakeBotApi
from support.test_ca import TestCa

TOKEN = "t0ken-for-the-pages"
RUNS = f"runs:\n  database: {{dir}}/runs.sqlite\n  token: \"{TOKEN}\"\n"
BEARER = {"Authorization": f"Bearer {TOKEN}"}
POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data:"
PAYLOAD = ('{"ref": "refs/heads/main", "after": "0123456789abcdef0123", "pusher": {"login": "ann"},'
           ' "commits": [{"message": "fix"}]}')
NOTES = os.environ.get("JOBHOOK_SCREENSHOTS")  # where the browser test also leaves its screenshots


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


class Access(unittest.TestCase):
    maxDiff = None

    def test_only_a_request_that_carries_the_token_gets_a_page(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            refused = [{}, {"Authorization": "Bearer wrong"}, basic("ops", "wrong"), basic(TOKEN, "x"),
                       {"Authorization": f"Token {TOKEN}"}]
            for path in ("/runs", "/runs/metrics", "/runs.json", "/runs/1", "/runs/nothing"):
                for headers in refused:
                    with self.subTest(path=path, headers=headers):
                        status, reply_headers, body = s.get(path, headers=headers)
                        self.assertEqual((status, body), (401, b"401 unauthorized\n"))
                        self.assertEqual(reply_headers["WWW-Authenticate"], 'Basic realm="jobhook runs"')
                        self.assertEqual(reply_headers["Cache-Control"], "no-store")
                        self.assertEqual(reply_headers["X-Content-Type-Options"], "nosniff")
            for headers in (BEARER, basic("ops", TOKEN), basic("", TOKEN)):
                with self.subTest(headers=headers):
                    self.assertEqual(s.get("/runs", headers=headers)[0], 200)
                    self.assertEqual(s.get("/runs/metrics", headers=headers)[0], 200)
            self.assertTrue(wait_until(lambda: len(access_lines(s.stdout())) == 5 * 5 + 3 * 2))
            self.assertEqual(sum(b"| 401 |" in line for line in access_lines(s.stdout())), 25)
            self.assertNotIn(TOKEN.encode(), s.stdout() + s.stderr())
            # Other methods, and paths that only look alike, are not the pages.
            self.assertEqual(s.request("POST", "/runs", headers=BEARER)[0], 404)
            self.assertEqual(s.get("/runsx", headers=BEARER)[0], 404)

    def test_without_a_token_every_path_is_a_404_as_before(self):
        with Service("runs:\n  database: {dir}/runs.sqlite\ncommands:\n  deploy: [/bin/true]\n") as s:
            for path in ("/runs", "/runs/metrics", "/runs.json", "/runs/1"):
                self.assertEqual(s.get(path, headers=BEARER)[:3:2], (404, b"404 page not found"), path)

    def assert_refused_at_start(self, config_text, record):
        """The service does not start with this configuration, nor does --check pass it; the one
        record of the start names why."""
        with tempfile.TemporaryDirectory() as d:
            config = os.path.join(d, "jobs.yaml")
            with open(config, "w") as f:
                f.write(config_text)
            status, _, err = run_binary([config])
            self.assertEqual(status, 1)
            self.assertRegex(err.decode(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + re.escape(record) + "\n$")
            status, out, err = run_binary(["--check", config])
            self.assertEqual(status, 1)
            self.assertIn(record.encode(), out + err)

    def test_a_job_on_the_pages_paths_stops_the_start(self):
        # A job named by a pattern takes every path the pattern fits.
        for name, path in (("runs", "/runs"), ("runs/deploy", "/runs/deploy"), ("x/../runs/", "/runs/"),
                           ("runs.json", "/runs.json"), (":seg", "/:seg"), ("*all", "/*all"),
                           ("r:x/deploy", "/r:x/deploy"), ("runs/*rest", "/runs/*rest")):
            with self.subTest(name=name):
                self.assert_refused_at_start(f"runs: {{token: abc}}\ncommands:\n  {json.dumps(name)}: [/bin/true]\n",
                                             f"runs.token: the job {json.dumps(name)} takes the path {path}")
        # Without the token, a job may be called runs.
        with Service("commands:\n  runs: [/bin/echo mine]\n") as s:
            self.assertEqual(s.get("/runs")[0], 200)
        # A pattern that fits none of them stays with its job, the pages beside it.
        with Service(RUNS + "commands:\n  \"hooks/:name\": [/bin/echo mine]\n") as s:
            self.assertIn(b"\nmine\n", s.request("POST", "/hooks/deploy")[2])
            self.assertEqual(s.get("/runs", headers=BEARER)[0], 200)

    def test_a_token_with_white_space_at_an_end_stops_the_start(self):
        # A Bearer value loses it on the way, so only Basic could ever carry such a token.
        for token in (" abc", "abc ", "abc\\t"):
            with self.subTest(token=token):
                self.assert_refused_at_start(f"runs: {{token: \"{token}\"}}\ncommands:\n  deploy: [/bin/true]\n",
                                             "runs.token: must not begin or end with white space")


class Pages(unittest.TestCase):
    maxDiff = None

    def test_each_page_its_status_and_its_type(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/echo hi]\n  broken: [/bin/false]\n") as s:
            _, _, report = s.get("/deploy")
            self.assertEqual(s.get("/broken")[0], 500)
            cases = [
                ("/runs", 200, "text/html; charset=utf-8"),
                ("/runs?job=deploy", 200, "text/html; charset=utf-8"),
                ("/runs/1", 200, "text/plain; charset=utf-8"),
                ("/runs/2", 200, "text/plain; charset=utf-8"),  # a failed run's report is still a 200
                ("/runs/3", 404, "text/plain"),
                ("/runs/01", 404, "text/plain"),
                ("/runs/x/y", 404, "text/plain"),
                ("/runs.json", 200, "application/json"),
                ("/runs/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"),
            ]
            for path, status, content_type in cases:
                with self.subTest(path=path):
                    got_status, headers, _ = s.get(path, headers=BEARER)
                    self.assertEqual((got_status, headers["Content-Type"]), (status, content_type))
                    self.assertEqual(headers["Cache-Control"], "no-store")
                    self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                    self.assertEqual(headers.get("Content-Security-Policy"),
                                     POLICY if content_type.startswith("text/html") else None)
            self.assertEqual(s.get("/runs/1", headers=BEARER)[2], report)
            self.assertEqual(s.get("/runs/2", headers=BEARER)[2],
                             run_binary(["--report", s.config_path, "2"], cwd=s.dir.name)[1])

    def test_without_a_database_only_the_metrics(self):
        with Service(f"runs: {{token: {TOKEN}}}\ncommands:\n  deploy: [/bin/true]\n") as s:
            s.get("/deploy")
            for path in ("/runs", "/runs.json", "/runs/1"):
                self.assertEqual(s.get(path, headers=BEARER)[:3:2], (404, b"404 page not found"), path)
            self.assertEqual(s.get("/runs/metrics", headers=BEARER)[0], 200)

    def test_texts_of_runs_are_escaped_in_html(self):
        config = (RUNS + "commands:\n  \"<b>x</b>\": [/bin/true]\n"
                  "  shout: [\"/bin/echo </pre><script>alert(1)</script>\"]\n")
        with Service(config) as s:
            self.assertEqual(s.get("/%3Cb%3Ex%3C/b%3E")[0], 200)
            payload = PAYLOAD.replace("ann", "<img src=x onerror=alert(1)>").replace("main", "<i>m</i>")
            self.assertEqual(s.get("/shout?payload=" + urllib.parse.quote(payload))[0], 200)
            _, _, page = s.get("/runs", headers=BEARER)
            for raw in (b"<b>x</b>", b"<script", b"<img", b"<i>m</i>"):
                self.assertNotIn(raw, page)
            self.assertIn(b"&lt;b&gt;x&lt;/b&gt;", page)
            self.assertIn(b"&lt;img src=x onerror=alert(1)&gt;", page)
            # The report is served as plain text, which the browser may not take for anything else.
            status, headers, report = s.get("/runs/2", headers=BEARER)
            self.assertEqual((headers["Content-Type"], headers["X-Content-Type-Options"]),
                             ("text/plain; charset=utf-8", "nosniff"))
            self.assertIn(b"</pre><script>alert(1)</script>", report)

    def test_the_page_refreshes_itself_while_a_run_is_going(self):
        held = 'i=0; while [ ! -e "$(dirname "$0")/go" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n'
        with Service(RUNS + "commands:\n  slow: [{dir}/held.sh]\n", scripts={"held.sh": held}) as s:
            refresh = b'<meta http-equiv="refresh" content="5">'
            thread = threading.Thread(target=s.get, args=("/slow",), daemon=True)
            thread.start()
            self.assertTrue(wait_until(lambda: b">running<" in s.get("/runs", headers=BEARER)[2]))
            self.assertIn(refresh, s.get("/runs", headers=BEARER)[2])
            open(os.path.join(s.dir.name, "go"), "w").close()
            thread.join(timeout=30)
            self.assertTrue(wait_until(lambda: b">ok<" in s.get("/runs", headers=BEARER)[2]))
            self.assertNotIn(refresh, s.get("/runs", headers=BEARER)[2])


class Json(unittest.TestCase):
    maxDiff = None

    def test_keys_types_order_and_the_job_filter(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n  docs: [/bin/true]\n") as s:
            s.get("/deploy?payload=" + urllib.parse.quote(PAYLOAD), headers={"X-Gitea-Delivery": "d-9"})
            s.get("/docs")
            s.get("/deploy")
            status, _, body = s.get("/runs.json", headers=BEARER)
            runs = json.loads(body)
            self.assertEqual([run["id"] for run in runs], [3, 2, 1])
            keys = ["id", "job", "state", "started", "ended", "duration_seconds", "ref", "commit", "pusher",
                    "delivery", "client", "again_of"]
            for run in runs:
                self.assertEqual(list(run), keys)
                self.assertIsInstance(run["id"], int)
                self.assertIsInstance(run["duration_seconds"], float)
                for key in ("started", "ended"):
                    self.assertRegex(run[key], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            first = runs[2]
            self.assertEqual((first["job"], first["state"], first["ref"], first["commit"], first["pusher"],
                              first["delivery"], first["client"]),
                             ("deploy", "ok", "refs/heads/main", "0123456789abcdef0123", "ann", "d-9", "127.0.0.1"))
            self.assertEqual([runs[0][key] for key in ("ref", "commit", "pusher", "delivery")], [None] * 4)

            self.assertEqual([r["id"] for r in json.loads(s.get("/runs.json?job=deploy", headers=BEARER)[2])], [3, 1])
            self.assertEqual([r["id"] for r in json.loads(s.get("/runs.json?limit=1", headers=BEARER)[2])], [3])
            self.assertEqual(json.loads(s.get("/runs.json?job=nobody", headers=BEARER)[2]), [])

    def test_texts_of_any_length_or_bytes_stay_short_and_valid(self):
        huge = "x" * (2 * 1024 * 1024)
        payload = json.dumps({"ref": "refs/heads/" + huge, "after": huge, "pusher": {"name": "\u00e9" * 1024 * 1024},
                              "commits": []}).encode()
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            for _ in range(3):
                answer = s.raw(b"POST /deploy HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                               b"X-GitHub-Event: push\r\nX-GitHub-Delivery: \xc3\x28\xff\r\nConnection: close\r\n"
                               b"Content-Length: %d\r\n\r\n" % len(payload) + payload)
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:200])
            body = s.get("/runs.json", headers=BEARER)[2]
            runs = json.loads(body)  # every text in it is UTF-8
            self.assertEqual(len(runs), 3)
            self.assertLess(len(body), 16 * 1024)
            for run in runs:
                self.assertEqual(run["delivery"], "\ufffd(\ufffd")
                for key in ("ref", "commit", "pusher"):
                    self.assertLessEqual(len(run[key].encode()), 1024, key)
                    self.assertTrue(run[key].endswith("\u2026"), key)
                self.assertTrue(run["ref"].startswith("refs/heads/xxx"))
                self.assertEqual(set(run["pusher"][:-1]), {"\u00e9"}, "cut between characters")
            page = s.get("/runs", headers=BEARER)[2]
            self.assertLess(len(page), 64 * 1024)
            page.decode("utf-8")

    def test_a_bad_limit_is_a_400_with_one_line(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            for limit in ("0", "1001", "ten", "", "-1", "2.5"):
                with self.subTest(limit=limit):
                    status, headers, body = s.get("/runs.json?limit=" + limit, headers=BEARER)
                    self.assertEqual(status, 400)
                    self.assertEqual(body, b'400 bad request: limit must be a whole number from 1 to 1000, not "' +
                                     limit.encode() + b'"\n')
                    self.assertEqual(headers["Cache-Control"], "no-store")
            self.assertEqual(s.get("/runs.json?limit=1000", headers=BEARER)[0], 200)


def metric_samples(text):
    """{(name, frozenset(labels)): value} of every sample, as the Prometheus parser reads them."""
    samples = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            samples[(sample.name, frozenset(sample.labels.items()))] = sample.value
    return samples


def sample(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())))


class Metrics(unittest.TestCase):
    maxDiff = None

    def test_counts_after_a_known_sequence(self):
        odd = 'say "hi"\nthere'
        config = (f"runs: {{token: {TOKEN}}}\nsecret: s3cret\n"
                  "commands:\n  deploy: [/bin/true]\n  broken: [/bin/false]\n"
                  f"  {json.dumps(odd)}: [/bin/true]\n  idle: [/bin/true]\n")
        with Service(config) as s:
            for path in ("/deploy", "/deploy", "/broken"):
                s.get(path + "?payload=" + urllib.parse.quote('{"secret": "s3cret"}'))
            s.get("/say%20%22hi%22%0Athere?payload=" + urllib.parse.quote('{"secret": "s3cret"}'))
            self.assertEqual(s.get("/deploy")[0], 403)  # no proof
            s.raw(b"GET /deploy HTTP/1.1\r\n\r\n")  # no Host: refused before routing
            s.raw(b"GET /" + b"x" * (1_048_576 + 4_096) + b" HTTP/1.1\r\nHost: x\r\n\r\n")

            status, headers, body = s.get("/runs/metrics", headers=BEARER)
            samples = metric_samples(body.decode())
            self.assertEqual(sample(samples, "jobhook_runs_total", job="deploy", result="ok"), 2)
            self.assertEqual(sample(samples, "jobhook_runs_total", job="broken", result="failed"), 1)
            self.assertEqual(sample(samples, "jobhook_runs_total", job=odd, result="ok"), 1)
            self.assertEqual(sample(samples, "jobhook_runs_total", job="idle", result="ok"), 0)
            self.assertEqual(sample(samples, "jobhook_runs_total", job="deploy", result="interrupted"), 0)
            self.assertEqual(sample(samples, "jobhook_run_duration_seconds_count", job="deploy"), 2)
            self.assertEqual(sample(samples, "jobhook_run_duration_seconds_bucket", job="deploy", le="+Inf"), 2)
            buckets = {float(dict(labels)["le"]): value for (name, labels), value in samples.items()
                       if name == "jobhook_run_duration_seconds_bucket" and dict(labels)["job"] == "deploy"}
            self.assertEqual((min(buckets), max(b for b in buckets if b != float("inf"))), (0.1, 3600))
            self.assertEqual(buckets[3600], 2)
            self.assertEqual(sample(samples, "jobhook_runs_running", job="deploy"), 0)
            self.assertEqual(sample(samples, "jobhook_requests_waiting", job="deploy"), 0)
            self.assertEqual(sample(samples, "jobhook_requests_refused_total", status="403"), 1)
            self.assertEqual(sample(samples, "jobhook_requests_refused_total", status="400"), 1)
            self.assertEqual(sample(samples, "jobhook_requests_refused_total", status="431"), 1)
            self.assertEqual(sample(samples, "jobhook_announcements_failed_total"), 0)
            version = run_binary(["--version"])[1].decode().split()[1]
            self.assertEqual(sample(samples, "jobhook_build_info", version=version), 1)
            self.assertGreater(sample(samples, "process_resident_memory_bytes"), 1_000_000)
            self.assertLess(abs(sample(samples, "process_start_time_seconds") - time.time()), 120)

    def test_running_and_waiting_while_runs_take_turns(self):
        held = 'i=0; while [ ! -e "$(dirname "$0")/go" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n'
        config = (f"runs: {{token: {TOKEN}}}\ncommands:\n  slow: [{{dir}}/held.sh]\n"
                  "job_settings: {slow: {overlap: queue}}\n")
        with Service(config, scripts={"held.sh": held}) as s:
            threads = [threading.Thread(target=s.get, args=("/slow",), daemon=True) for _ in range(3)]
            for thread in threads:
                thread.start()

            def gauges():
                samples = metric_samples(s.get("/runs/metrics", headers=BEARER)[2].decode())
                return (sample(samples, "jobhook_runs_running", job="slow"),
                        sample(samples, "jobhook_requests_waiting", job="slow"))
            self.assertTrue(wait_until(lambda: gauges() == (1, 2)), gauges())
            open(os.path.join(s.dir.name, "go"), "w").close()
            for thread in threads:
                thread.join(timeout=30)
            self.assertEqual(gauges(), (0, 0))

    def test_announcements_that_the_bot_api_refuses_are_counted(self):
        refused = json.dumps({"ok": False, "error_code": 400, "description": "Bad Request: message is too long"})
        with tempfile.TemporaryDirectory(prefix="jobhook-ca-") as ca_dir:
            ca = TestCa(ca_dir)
            with FakeBotApi(ca, answers={"sendMessage": (400, refused.encode())}) as fake:
                env = {"HTTPS_PROXY": fake.proxy_url, "https_proxy": fake.proxy_url, "NO_PROXY": "",
                       "no_proxy": "", "SSL_CERT_FILE": ca.ca_cert}
                config = (f"runs: {{token: {TOKEN}}}\ntg:\n  apikey: \"123456:ABC\"\n  channel: -100\n"
                          "commands:\n  deploy: [/bin/true]\n")
                with Service(config, env=env) as s:
                    self.assertEqual(s.get("/deploy")[0], 200)
                    samples = metric_samples(s.get("/runs/metrics", headers=BEARER)[2].decode())
                    # The start and the success announcement.
                    self.assertEqual(sample(samples, "jobhook_announcements_failed_total"), 2)


CHROMIUM = shutil.which("chromium")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed (scripts/install-deps installs it)")
class Browser(unittest.TestCase):
    """Debian's headless Chromium logs in with Basic credentials, shows the table, and blocks
    nothing under the page's security policy."""
    maxDiff = None

    def chromium(self, s, profile, *args):
        url = f"http://ops:{TOKEN}@127.0.0.1:{s.port}/runs"
        command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--hide-scrollbars", "--force-device-scale-factor=1", "--enable-logging=stderr", "--v=0",
                   f"--user-data-dir={profile}", *args, url]
        done = subprocess.run(command, capture_output=True, timeout=120, cwd=profile)
        return done.returncode, done.stdout, done.stderr

    def test_the_page_in_a_real_browser(self):
        config = (RUNS + "commands:\n  deploy: [/bin/echo deployed]\n  docs: [/bin/echo built]\n"
                  "  tests: [/bin/true, /bin/false]\n")
        with Service(config) as s, tempfile.TemporaryDirectory(prefix="jobhook-chromium-") as profile:
            pushers = ["ann", "bob", "carla"]
            for i in range(12):
                job = ["deploy", "docs", "tests"][i % 3]
                payload = PAYLOAD.replace("ann", pushers[i % 3]).replace("0123456789", f"{i:02d}a7c3e91b")
                s.get(f"/{job}?payload=" + urllib.parse.quote(payload))

            status, out, err = self.chromium(s, profile, "--dump-dom")
            self.assertEqual(status, 0, err[-2000:])
            dom = out.decode()
            self.assertIn("<table>", dom)
            self.assertEqual(len(re.findall(r'<a href="runs/\d+"', dom)), 12)
            self.assertIn(">failed</span>", dom)
            self.assertEqual(dom.count("<svg"), 3, "a chart per job")
            self.assertNotRegex(err.decode(errors="replace"), r"(?i)content security policy|refused to")

            for name, size in (("phone", "390,844"), ("desktop", "1366,900")):
                shot = os.path.join(profile, f"runs-{name}.png")
                status, _, err = self.chromium(s, profile, f"--screenshot={shot}", f"--window-size={size}")
                self.assertEqual(status, 0, err[-2000:])
                self.assertNotRegex(err.decode(errors="replace"), r"(?i)content security policy|refused to")
                with open(shot, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                if NOTES:
                    shutil.copy(shot, os.path.join(NOTES, f"runs-{name}.png"))


if __name__ == "__main__":
    unittest.main()
