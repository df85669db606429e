"""Acting on a run with runs.operator_token: who may, the cross-site check, cancelling a running or
a waiting run, the answer for a run that has ended, and the command line that asks the service."""
import base64
import http.server
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Service, access_lines, run_binary, free_port, wait_until

READ = "read-t0ken"
OPERATOR = "operat0r-t0ken"
RUNS = (f"runs:\n  database: {{dir}}/runs.sqlite\n  token: \"{READ}\"\n"
        f"  operator_token: \"{OPERATOR}\"\n")
BEARER = {"Authorization": f"Bearer {OPERATOR}"}
# A line that ignores SIGTERM (as does its sleep, which inherits that), and one after it that must
# never start once the run is cancelled.
HANGS = "trap '' TERM\necho started\ntouch \"$(dirname \"$0\")/started\"\nsleep 30\n"
HANG_JOB = "commands:\n  hang: [\"{dir}/hang.sh\", \"/usr/bin/touch {dir}/later\"]\n"


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


def runs_json(s):
    status, _, body = s.get("/runs.json", headers=BEARER)
    assert status == 200, body
    return {run["id"]: run for run in json.loads(body)}


def state_of(s, run_id):
    run = runs_json(s).get(run_id)
    return run and run["state"]


def in_background(call):
    """Runs call on a thread; the returned dict gets its result under "result"."""
    box = {}
    thread = threading.Thread(target=lambda: box.update(result=call()), daemon=True)
    thread.start()
    box["thread"] = thread
    return box


class Access(unittest.TestCase):
    maxDiff = None

    def test_only_the_operator_token_from_the_service_itself_may_act(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            own = {"Origin": f"http://127.0.0.1:{s.port}"}
            forbidden = b"403 forbidden: this needs the operator token\n"
            cross_site = b"403 forbidden: cross-site request\n"
            cases = [
                ({}, 401, b"401 unauthorized\n"),
                ({"Authorization": f"Bearer {READ}"}, 403, forbidden),
                (basic("ops", READ) | own, 403, forbidden),
                ({"Authorization": "Bearer wrong"}, 403, forbidden),
                # The operator token, but from elsewhere or from nowhere told.
                (basic("ops", OPERATOR), 403, cross_site),
                (basic("ops", OPERATOR) | {"Origin": "http://evil.example"}, 403, cross_site),
                (BEARER | {"Origin": "http://evil.example"}, 403, cross_site),
                (basic("ops", OPERATOR) | {"Referer": "http://evil.example/x"}, 403, cross_site),
                (basic("ops", OPERATOR) | {"Sec-Fetch-Site": "cross-site"}, 403, cross_site),
                # Allowed: the run does not exist.
                (basic("ops", OPERATOR) | own, 404, b"404 page not found"),
                (basic("ops", OPERATOR) | {"Referer": f"http://127.0.0.1:{s.port}/runs"}, 404, b"404 page not found"),
                (basic("ops", OPERATOR) | {"Sec-Fetch-Site": "same-origin"}, 404, b"404 page not found"),
                (BEARER, 404, b"404 page not found"),
            ]
            for headers, status, body in cases:
                with self.subTest(headers=headers):
                    got_status, got_headers, got_body = s.request("POST", "/runs/7/cancel", headers=headers)
                    self.assertEqual((got_status, got_body), (status, body))
                    if status == 401:
                        self.assertEqual(got_headers["WWW-Authenticate"], 'Basic realm="jobhook runs"')
            # The operator token reads the pages too; the read token still only reads.
            self.assertEqual(s.get("/runs", headers=BEARER)[0], 200)
            self.assertEqual(s.get("/runs", headers={"Authorization": f"Bearer {READ}"})[0], 200)
            self.assertEqual(s.get("/runs/7/cancel", headers=BEARER)[0], 404)
            self.assertNotIn(OPERATOR.encode(), s.stdout() + s.stderr())

    def test_without_the_operator_token_no_action_exists(self):
        with Service(f"runs:\n  database: {{dir}}/runs.sqlite\n  token: \"{READ}\"\n"
                     "commands:\n  deploy: [/bin/true]\n") as s:
            self.assertEqual(s.get("/deploy")[0], 200)
            for path in ("/runs/1/cancel", "/runs/1/again"):
                self.assertEqual(s.request("POST", path, headers={"Authorization": f"Bearer {READ}"})[0], 404)

    def test_a_reload_takes_the_tokens_new_values_at_once(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            self.assertEqual(s.request("POST", "/runs/7/cancel", headers=BEARER)[0], 404)
            with open(s.config_path) as f:
                text = f.read()
            with open(s.config_path, "w") as f:
                f.write(text.replace(OPERATOR, "new-" + OPERATOR))
            s.process.send_signal(signal.SIGHUP)
            self.assertTrue(s.wait_for(lambda: b"Reloaded: " in s.stderr()))
            self.assertEqual(s.request("POST", "/runs/7/cancel", headers=BEARER)[0], 403)
            self.assertEqual(s.request("POST", "/runs/7/cancel",
                                       headers={"Authorization": f"Bearer new-{OPERATOR}"})[0], 404)

    def test_the_same_token_for_both_stops_the_start(self):
        with Service("commands:\n  deploy: [/bin/true]\n") as s:
            with open(s.config_path, "a") as f:
                f.write(f"runs:\n  token: \"{READ}\"\n  operator_token: \"{READ}\"\n")
            status, out, err = run_binary(["--check", s.config_path])
            self.assertEqual(status, 1)
            self.assertIn(b"runs.operator_token: must differ from runs.token", out + err)


class Cancel(unittest.TestCase):
    maxDiff = None

    def test_a_running_run_is_stopped_and_ends_cancelled(self):
        with Service(RUNS + HANG_JOB, scripts={"hang.sh": HANGS}) as s:
            caller = in_background(lambda: s.get("/hang"))
            self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(s.dir.name, "started"))))
            asked = time.monotonic()
            self.assertEqual(s.request("POST", "/runs/1/cancel", headers=BEARER)[::2], (202, b"Cancelling run 1\n"))
            caller["thread"].join(30)
            status, headers, body = caller["result"]
            # SIGTERM is ignored: the line goes at SIGKILL, the grace period later.
            self.assertGreaterEqual(time.monotonic() - asked, 4.5)
            self.assertEqual(status, 500)
            self.assertEqual(headers["X-Jobhook-Run"], "1")
            self.assertIn(b"killed: the run was cancelled", body)
            self.assertNotIn(b"touch", body)
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "later")))
            self.assertEqual(state_of(s, 1), "cancelled")
            self.assertEqual(s.get("/runs/1", headers=BEARER)[2], body)
            self.assertTrue(s.wait_for(lambda: b"Run 1 of hang was cancelled by 127.0.0.1" in s.stderr()))
            self.assertIn(b"Cancel of run 1 asked by 127.0.0.1", s.stderr())
            # Once ended, a cancel is a conflict.
            self.assertEqual(s.request("POST", "/runs/1/cancel", headers=BEARER)[::2],
                             (409, b"409 conflict: run 1 has already ended (cancelled)\n"))
            metrics = s.get("/runs/metrics", headers=BEARER)[2].decode()
            self.assertIn('jobhook_runs_total{job="hang",result="cancelled"} 1', metrics)
            self.assertIn('jobhook_actions_total{action="cancel"} 1', metrics)
            status, out, _ = run_binary(["--runs", s.config_path])
            self.assertEqual(status, 0)
            self.assertRegex(out.decode(), r"\n1 +hang +cancelled ")

    def test_a_waiting_run_ends_cancelled_and_its_callers_get_503(self):
        config = (RUNS + "commands:\n  hold: [\"{dir}/hold.sh\"]\n"
                  "job_settings:\n  hold: {overlap: coalesce}\n")
        hold = "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done\n"
        with Service(config, scripts={"hold.sh": hold}) as s:
            first = in_background(lambda: s.get("/hold"))
            self.assertTrue(wait_until(lambda: state_of(s, 1) == "running"))
            waiting = [in_background(lambda: s.get("/hold")) for _ in range(2)]
            self.assertTrue(wait_until(lambda: state_of(s, 2) == "waiting"))
            self.assertTrue(wait_until(lambda: "jobhook_requests_waiting{job=\"hold\"} 2" in
                                       s.get("/runs/metrics", headers=BEARER)[2].decode()))
            self.assertEqual(s.request("POST", "/runs/2/cancel", headers=BEARER)[::2], (202, b"Cancelling run 2\n"))
            for caller in waiting:
                caller["thread"].join(10)
                self.assertEqual(caller["result"][::2], (503, b"503 Service Unavailable"))
            self.assertEqual(state_of(s, 2), "cancelled")
            self.assertTrue(s.wait_for(lambda: b"Run 2 of hold was cancelled by 127.0.0.1" in s.stderr()))
            open(os.path.join(s.dir.name, "go"), "w").close()
            first["thread"].join(10)
            self.assertEqual(first["result"][0], 200)
            self.assertEqual(state_of(s, 1), "ok")

    def test_a_form_post_from_the_page_goes_back_to_the_run(self):
        with Service(RUNS + HANG_JOB, scripts={"hang.sh": HANGS}) as s:
            caller = in_background(lambda: s.get("/hang"))
            self.assertTrue(wait_until(lambda: state_of(s, 1) == "running"))
            page = s.get("/runs", headers=basic("ops", OPERATOR))
            self.assertIn('<form method="post" action="runs/1/cancel"><button>Cancel</button></form>', page[2].decode())
            self.assertEqual(page[1]["Content-Security-Policy"],
                             "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'")
            self.assertNotIn(b"<form", s.get("/runs", headers=basic("ops", READ))[2])
            status, headers, _ = s.request(
                "POST", "/runs/1/cancel", body=b"",
                headers=basic("ops", OPERATOR) | {"Origin": f"http://127.0.0.1:{s.port}",
                                                  "Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual((status, headers["Location"]), (303, "../1"))
            caller["thread"].join(30)
            self.assertEqual(state_of(s, 1), "cancelled")


V1_SCHEMA = ("CREATE TABLE runs (id INTEGER PRIMARY KEY, job TEXT NOT NULL, state TEXT NOT NULL,"
             " started_at INTEGER NOT NULL, ended_at INTEGER, client TEXT NOT NULL, ref TEXT, after TEXT,"
             " pusher TEXT, delivery TEXT, report BLOB NOT NULL DEFAULT x'', running_line TEXT);"
             "PRAGMA user_version = 1;")


class Again(unittest.TestCase):
    maxDiff = None
    CONFIG = (RUNS + "commands:\n  deploy: [\"{dir}/env.sh\"]\n"
              "job_settings:\n  deploy: {push_variables: true, branches: [main]}\n")
    ENV = "env | grep ^JOBHOOK_ | grep -v ^JOBHOOK_RUN= | sort\n"
    PAYLOAD = json.dumps({"ref": "refs/heads/main", "before": "b" * 40, "after": "a" * 40,
                          "repository": {"full_name": "ann/site"}, "pusher": {"login": "ann"},
                          "commits": [{"message": "fix"}]})

    def test_a_run_again_has_the_same_request_facts(self):
        with Service(self.CONFIG, scripts={"env.sh": self.ENV}) as s:
            status, headers, first = s.request("POST", "/deploy", body=self.PAYLOAD.encode(),
                                               headers={"Content-Type": "application/json",
                                                        "X-Gitea-Event": "push", "X-Gitea-Delivery": "d-1"})
            self.assertEqual(status, 200, first)
            self.assertIn(b"JOBHOOK_REPOSITORY=ann/site", first)
            status, headers, body = s.request("POST", "/runs/1/again", headers=BEARER)
            self.assertEqual((status, body, headers["X-Jobhook-Run"]), (202, b"Run: 2\n", "2"))
            self.assertTrue(wait_until(lambda: state_of(s, 2) == "ok"))
            self.assertEqual(s.get("/runs/2", headers=BEARER)[2], first)
            runs = runs_json(s)
            self.assertEqual((runs[1]["again_of"], runs[2]["again_of"]), (None, 1))
            self.assertEqual((runs[2]["ref"], runs[2]["commit"], runs[2]["delivery"]), ("refs/heads/main", "a" * 40, "d-1"))
            self.assertTrue(s.wait_for(lambda: b"Run 2 of deploy again as run 1, asked by 127.0.0.1" in s.stderr()))
            # From the page's form: to the new run's page.
            status, headers, _ = s.request(
                "POST", "/runs/1/again", body=b"",
                headers=basic("ops", OPERATOR) | {"Sec-Fetch-Site": "same-origin",
                                                  "Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual((status, headers["Location"]), (303, "../3"))
            self.assertTrue(wait_until(lambda: state_of(s, 3) == "ok"))
            self.assertIn('jobhook_actions_total{action="again"} 2', s.get("/runs/metrics", headers=BEARER)[2].decode())
            status, out, _ = run_binary(["--again", s.config_path, "1"])
            self.assertEqual((status, out), (0, b"Run: 4\n"))
            self.assertEqual(s.request("POST", "/runs/99/again", headers=BEARER)[0], 404)

    def test_a_run_kept_before_runs_kept_their_request_cannot_run_again(self):
        with Service(self.CONFIG, scripts={"env.sh": self.ENV}) as s:
            s.stop()
            os.remove(os.path.join(s.dir.name, "runs.sqlite"))
            with sqlite3.connect(os.path.join(s.dir.name, "runs.sqlite")) as db:
                db.executescript(V1_SCHEMA + "INSERT INTO runs (job, state, started_at, ended_at, client, report)"
                                 " VALUES ('deploy', 'ok', 1000, 2000, '127.0.0.1', 'old');")
            s.start()
            self.assertEqual(runs_json(s)[1]["state"], "ok")
            self.assertEqual(s.request("POST", "/runs/1/again", headers=BEARER)[::2],
                             (409, b"409 conflict: run 1 was written before runs kept their request, "
                                   b"and cannot run again\n"))


class CommandLine(unittest.TestCase):
    maxDiff = None

    def test_cancel_through_the_running_service(self):
        with Service(RUNS + HANG_JOB, scripts={"hang.sh": HANGS}) as s:
            caller = in_background(lambda: s.get("/hang"))
            self.assertTrue(wait_until(lambda: state_of(s, 1) == "running"))
            self.assertEqual(run_binary(["--cancel", s.config_path, "1"])[:2], (0, b"Cancelling run 1\n"))
            caller["thread"].join(30)
            self.assertEqual(run_binary(["--cancel", s.config_path, "1"])[:2],
                             (1, b"409 conflict: run 1 has already ended (cancelled)\n"))
            # --url names the service where `listen` does not reach it.
            with open(s.config_path) as f:
                text = f.read()
            with open(s.config_path, "w") as f:
                f.write(text.replace(s.listen, "127.0.0.1:1"))
            self.assertEqual(run_binary(["--cancel", s.config_path, "1", "--url", f"http://127.0.0.1:{s.port}"])[:2],
                             (1, b"409 conflict: run 1 has already ended (cancelled)\n"))

    def test_a_service_that_is_not_running(self):
        with Service(RUNS + "commands:\n  deploy: [/bin/true]\n") as s:
            s.stop()
            status, out, err = run_binary(["--cancel", s.config_path, "1"])
            self.assertEqual((status, out), (1, b""))
            self.assertEqual(err, f"cannot reach the service at 127.0.0.1:{s.port}: connection refused\n".encode())



CHROMIUM = shutil.which("chromium")
NOTES = os.environ.get("JOBHOOK_SCREENSHOTS")  # where the browser test also leaves its screenshots


class DevTools:
    """Headless Chromium driven over its DevTools pipe: one page, commands answered in turn."""

    def __init__(self, profile):
        to_browser, self.writer = os.pipe()
        self.reader, from_browser = os.pipe()
        command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--remote-debugging-pipe", f"--user-data-dir={profile}", "--window-size=1366,900", "about:blank"]
        # The browser reads commands on descriptor 3 and writes answers on descriptor 4.
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(3, 4), preexec_fn=lambda: (os.dup2(to_browser, 3), os.dup2(from_browser, 4)) and None)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.writer, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    if "error" in answer:
                        raise AssertionError(f"{method}: {answer['error']}")
                    return answer["result"]
            chunk = os.read(self.reader, 1 << 16)
            if not chunk:
                raise AssertionError("the browser ended")
            self.buffer += chunk
        raise AssertionError(f"{method}: no answer")

    def page(self, method, params=None):
        return self.call(method, params, self.session)

    def evaluate(self, expression):
        return self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True})["result"].get("value")

    def go(self, url):
        self.page("Page.navigate", {"url": url})
        self.wait_for(lambda: self.evaluate("document.readyState") == "complete" and
                      self.evaluate("location.href") != "about:blank")

    def wait_for(self, predicate):
        if not wait_until(predicate):
            raise AssertionError(f"the page did not get there: {self.evaluate('location.href')}")

    def screenshot(self, name):
        if NOTES:
            shot = base64.b64decode(self.page("Page.captureScreenshot", {"format": "png"})["data"])
            with open(os.path.join(NOTES, name), "wb") as f:
                f.write(shot)

    def close(self):
        self.process.kill()
        self.process.wait(10)
        os.close(self.writer)
        os.close(self.reader)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed (scripts/install-deps installs it)")
class Browser(unittest.TestCase):
    """A browser logged in with the operator token presses Cancel and Run again; a page of another
    origin that posts the same form with the browser's credentials does nothing."""
    maxDiff = None

    def test_the_buttons_in_a_real_browser(self):
        config = RUNS + HANG_JOB.replace("commands:\n", "commands:\n  quick: [/bin/echo done]\n")
        with Service(config, scripts={"hang.sh": HANGS}) as s, \
                tempfile.TemporaryDirectory(prefix="jobhook-chromium-") as profile, \
                Attacker(s.port) as attacker:
            self.assertEqual(s.get("/quick")[0], 200)  # run 1
            caller = in_background(lambda: s.get("/hang"))  # run 2
            self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(s.dir.name, "started"))))
            browser = DevTools(profile)
            try:
                base = f"http://127.0.0.1:{s.port}"
                browser.go(f"http://ops:{OPERATOR}@127.0.0.1:{s.port}/runs")
                self.assertEqual(browser.evaluate("document.querySelectorAll('form').length"), 2)

                # Another origin's page posts the cancel with the browser's credentials: refused.
                browser.go(attacker.url)
                browser.evaluate("document.forms[0].submit()")
                posted = lambda: [line for line in access_lines(s.stdout()) if re.search(rb'POST +"/runs/2/cancel"', line)]
                self.assertTrue(wait_until(posted))
                refused = posted()
                self.assertIn(b"| 403 |", refused[0])
                self.assertEqual(state_of(s, 2), "running")

                browser.go(f"{base}/runs")
                browser.screenshot("runs-operator.png")
                browser.evaluate("document.querySelector('form[action=\"runs/2/cancel\"] button').click()")
                browser.wait_for(lambda: browser.evaluate("location.href") == f"{base}/runs/2")
                caller["thread"].join(30)
                self.assertEqual(state_of(s, 2), "cancelled")

                browser.go(f"{base}/runs")
                browser.evaluate("document.querySelector('form[action=\"runs/1/again\"] button').click()")
                browser.wait_for(lambda: browser.evaluate("location.href") == f"{base}/runs/3")
                self.assertTrue(wait_until(lambda: state_of(s, 3) == "ok"))
                browser.go(f"{base}/runs/3")
                self.assertIn("done", browser.evaluate("document.body.innerText"))
                self.assertEqual(runs_json(s)[3]["again_of"], 1)
                browser.go(f"{base}/runs")
                browser.screenshot("runs-operator-after.png")
            finally:
                browser.close()


class Attacker:
    """A page on another origin (another port) with a form that posts to the service's cancel."""

    def __init__(self, service_port):
        page = (f'<form method="post" action="http://127.0.0.1:{service_port}/runs/2/cancel">'
                '<button>Win a prize</button></form>').encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    unittest.main()
