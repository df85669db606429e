"""POST deliveries of Gitea, GitHub and GitLab: payloads in JSON and form bodies, their signatures,
the limits on bodies, and GitHub's ping."""
import hashlib
import hmac
import json
import os
import re
import socket
import threading
import time
import unittest
from urllib.parse import quote, urlencode

from harness import Service
from support.fake_bot_api import FakeBotApi
from support.test_ca import WithTestCa

FIXTURES = os.path.join(os.path.dirname(__file__), "support", "fixtures")
SECRET = "correct horse battery staple"
COMMITS = b"Commits:\n\nFix the footer\nUpdate the changelog\n\nNotes for the release.\n"
PLAIN = "text/plain; charset=utf-8"
JOB = "commands:\n  deploy: [/usr/bin/touch {dir}/ran]\n"


def fixture(name):
    with open(os.path.join(FIXTURES, name + "_push.json"), encoding="utf-8") as f:
        return f.read()


def sign(text):
    return hmac.new(SECRET.encode(), text.encode() if isinstance(text, str) else text, hashlib.sha256).hexdigest()


# The headers each server puts on a push delivery (Gitea sends GitHub's too).
EVENT_HEADERS = {
    "gitea": {"X-Gitea-Event": "push", "X-GitHub-Event": "push", "X-Gitea-Delivery": "d-gitea"},
    "github": {"X-GitHub-Event": "push", "X-GitHub-Delivery": "d-github"},
    "gitlab": {"X-Gitlab-Event": "Push Hook", "X-Gitlab-Event-UUID": "d-gitlab"},
}


def delivery(server, form=False):
    """(headers, body) of a push delivery from one server, as JSON or as a form."""
    payload = fixture(server)
    headers = dict(EVENT_HEADERS[server])
    if form:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
        return headers, urlencode({"payload": payload}).encode()
    headers["Content-Type"] = "application/json"
    return headers, payload.encode()


class PostDeliveries(unittest.TestCase):
    def test_json_and_form_from_each_server_run_the_job_with_its_commits(self):
        cases = [("gitea", False), ("gitea", True), ("github", False), ("github", True), ("gitlab", False)]
        with Service(JOB) as s:
            for server, form in cases:
                with self.subTest(server=server, form=form):
                    headers, body = delivery(server, form)
                    self.assertEqual(s.request("POST", "/deploy", headers=headers, body=body)[0], 200)
            self.assertTrue(s.wait_for(lambda: s.stderr().count(COMMITS) == len(cases)))
            # Each access line is written after its reply.
            self.assertTrue(s.wait_for(lambda: s.stdout().count(b"POST") == len(cases)), s.stdout())
            self.assertNotIn(b"Error parsing payload", s.stderr())

    def test_terminal_controls_in_commit_messages_reach_the_log_escaped(self):
        message = "\x1b]0;owned\x07\x1b[2Jtitle\r\nbody\twith a tab\x9b1m"
        body = json.dumps({"commits": [{"message": message}]}).encode()
        with Service(JOB) as s:
            headers = {"Content-Type": "application/json", "X-GitHub-Event": "push"}
            self.assertEqual(s.request("POST", "/deploy", headers=headers, body=body)[0], 200)
            self.assertTrue(s.wait_for(lambda: b"Commits:" in s.stderr()))
            err = s.stderr()
            self.assertIn(b"Commits:\n\n\\x1b]0;owned\\a\\x1b[2Jtitle\\r\nbody\twith a tab\\u009b1m\n", err)
            self.assertNotIn(b"\x1b", err)
            self.assertNotIn(b"\x07", err)

    def test_a_post_replies_as_a_get_run(self):
        with Service("commands:\n  hello: [echo hi]\n") as s:
            headers, body = delivery("github")
            posted = s.request("POST", "/hello", headers=headers, body=body)
            got = s.get("/hello?payload=" + quote(fixture("gitea")))
            self.assertEqual((posted[0], posted[1]["Content-Type"], posted[2]), (got[0], got[1]["Content-Type"], got[2]))
            self.assertEqual(posted[2], b"Command: echo hi\nExit code: 0\nOUT: \nhi\n---\n")

    def test_an_empty_body_is_no_payload_and_the_query_is_not_read(self):
        with Service(JOB) as s:
            for headers in ({}, {"Content-Type": "text/plain"}, {"Content-Type": "application/json"}):
                with self.subTest(headers=headers):
                    status, _, _ = s.request("POST", "/deploy?payload=" + quote(fixture("gitea")), headers=headers, body=b"")
                    self.assertEqual(status, 200)
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b" OK Command") == 3))
            self.assertNotIn(b"Commits", s.stderr())

    def test_a_chunked_body_is_read_whole(self):
        _, body = delivery("github")
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 1000]), body[i:i + 1000]) for i in range(0, len(body), 1000))
        with Service(JOB) as s:
            head = (b"POST /deploy HTTP/1.1\r\nHost: x\r\nX-GitHub-Event: push\r\nContent-Type: application/json\r\n"
                    b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            answer = s.raw(head + chunks + b"0\r\n\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer)
            self.assertTrue(s.wait_for(lambda: COMMITS in s.stderr()))

    def test_other_content_types_get_415_and_run_nothing(self):
        with Service(JOB) as s:
            for content_type in ("text/plain", "application/xml", "multipart/form-data; boundary=x", None):
                with self.subTest(content_type=content_type):
                    headers = {"Content-Type": content_type} if content_type else {}
                    status, got, body = s.request("POST", "/deploy", headers=headers, body=fixture("gitea").encode())
                    self.assertEqual((status, got["Content-Type"], body), (415, PLAIN, b"415 Unsupported Media Type"))
            self.assertTrue(s.wait_for(lambda: s.stdout().count(b"| 415 |") == 4))
            self.assertEqual(s.stderr(), b"")
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "ran")))

    def test_a_github_ping_answers_pong_and_runs_nothing(self):
        with Service(f"secret: \"{SECRET}\"\n" + JOB) as s:
            status, got, body = s.request("POST", "/deploy", headers={"X-GitHub-Event": "ping", "Content-Type": "application/json"},
                                          body=b'{"zen": "Design for failure.", "hook_id": 1}')
            self.assertEqual((status, got["Content-Type"], body), (200, PLAIN, b"pong\n"))
            self.assertTrue(s.wait_for(lambda: b"| 200 |" in s.stdout() and b"POST" in s.stdout()))
            time.sleep(0.2)
            self.assertEqual(s.stderr(), b"", "no record")
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "ran")))


class PostSignatures(unittest.TestCase):
    def test_each_servers_proof_runs_the_job_and_a_wrong_one_is_refused(self):
        gitea_json = fixture("gitea")
        gitea_form = urlencode({"payload": gitea_json}).encode()
        github_form = urlencode({"payload": fixture("github")}).encode()
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        as_json = {"Content-Type": "application/json"}
        proofs = [  # (headers, body, runs)
            ({**as_json, "X-Gitea-Event": "push", "X-Gitea-Signature": sign(gitea_json)}, gitea_json.encode(), True),
            # Gitea signs the JSON even when it sends a form.
            ({**form, "X-Gitea-Event": "push", "X-Gitea-Signature": sign(gitea_json)}, gitea_form, True),
            ({**as_json, "X-GitHub-Event": "push", "X-Hub-Signature-256": "sha256=" + sign(fixture("github"))},
             fixture("github").encode(), True),
            # GitHub signs the body as sent.
            ({**form, "X-GitHub-Event": "push", "X-Hub-Signature-256": "sha256=" + sign(github_form)}, github_form, True),
            ({**as_json, "X-Gitlab-Event": "Push Hook", "X-Gitlab-Token": SECRET}, fixture("gitlab").encode(), True),
            ({**as_json, "X-Gitlab-Event": "Push Hook", "X-Gitlab-Token": SECRET + "x"}, fixture("gitlab").encode(), False),
            ({**as_json, "X-GitHub-Event": "push", "X-Hub-Signature-256": "sha256=" + sign(b"other")},
             fixture("github").encode(), False),
            ({**as_json, "X-GitHub-Event": "push"}, fixture("github").encode(), False),
            ({**as_json}, json.dumps({"secret": SECRET, "commits": [{"message": "old"}]}).encode(), True),
        ]
        with Service(f"secret: \"{SECRET}\"\n" + JOB) as s:
            for headers, body, runs in proofs:
                with self.subTest(headers=headers):
                    status, _, reply = s.request("POST", "/deploy", headers=headers, body=body)
                    if runs:
                        self.assertEqual(status, 200)
                    else:
                        self.assertEqual((status, reply), (403, b"403 forbidden"))
            # A GET is proved as it always was: GitLab's token is no proof there.
            self.assertEqual(s.get("/deploy", headers={"X-Gitlab-Token": SECRET})[0], 403)
            ran = sum(runs for _, _, runs in proofs)
            refused = len(proofs) - ran + 1
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"Refused job deploy: ") == refused))
            self.assertIn(b"Refused job deploy: X-Gitlab-Token does not match the secret\n", s.stderr())
            self.assertEqual(s.stderr().count(b" OK Command"), ran)
            self.assertNotIn(SECRET.encode(), s.stderr() + s.stdout())


class BodyLimits(unittest.TestCase):
    def test_a_body_over_body_mib_gets_413(self):
        config = "limits:\n  body_mib: 1\n" + JOB
        with Service(config) as s:
            exact = b'{"commits": []' + b" " * (1024 * 1024 - 15) + b"}"
            self.assertEqual(s.request("POST", "/deploy", headers={"Content-Type": "application/json"}, body=exact)[0], 200)
            over = exact + b" "
            for framing in ("length", "chunked"):
                with self.subTest(framing=framing):
                    head = b"POST /deploy HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    if framing == "length":
                        data = head + b"Content-Length: %d\r\n\r\n" % len(over) + over
                    else:
                        data = head + b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n%s\r\n0\r\n\r\n" % (len(over), over)
                    answer = s.raw(data)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 413 Content Too Large\r\n"), answer[:100])
                    self.assertIn(b"Connection: close\r\n", answer)
                    self.assertTrue(answer.endswith(b"\r\n\r\n413 Content Too Large"), answer[-100:])
            self.assertEqual(s.stderr().count(b" OK "), 1)

    def test_a_body_of_25_mib_runs_within_the_default_limits(self):
        start = b'{"commits": [{"message": "big"}]'
        body = start + b" " * (25 * 1024 * 1024 - len(start) - 1) + b"}"
        self.assertEqual(len(body), 25 * 1024 * 1024)
        with Service(JOB) as s:
            status, _, _ = s.request("POST", "/deploy", headers={"Content-Type": "application/json"}, body=body)
            self.assertEqual(status, 200)
            self.assertTrue(s.wait_for(lambda: b"Commits:\n\nbig\n" in s.stderr()))

    def test_a_body_that_does_not_come_whole_in_time_gets_408(self):
        with Service("limits:\n  head_timeout: 1s\n" + JOB) as s:
            with socket.create_connection((s.host, s.port), timeout=10) as c:
                c.sendall(b"POST /deploy HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"Content-Length: 100\r\n\r\n{\"commits\"")
                answer = b""
                while not answer.endswith(b"408 Request Timeout"):
                    chunk = c.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
            self.assertTrue(answer.startswith(b"HTTP/1.1 408 Request Timeout\r\n"), answer)
            self.assertIn(b"Connection: close\r\n", answer)
            self.assertFalse(os.path.exists(os.path.join(s.dir.name, "ran")))
            self.assertNotIn(b"POST", s.stdout(), "a refusal gets no access line")

    def test_unfinished_bodies_count_against_head_memory(self):
        with Service("limits:\n  head_memory_mib: 1\n  body_mib: 4\n" + JOB) as s:
            with socket.create_connection((s.host, s.port), timeout=10) as c:
                c.sendall(b"POST /deploy HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"Content-Length: 2000000\r\n\r\n{")
                answer = c.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), answer)
            self.assertTrue(s.wait_for(lambda: b"Refused a request head: unfinished heads hold 1 MiB" in s.stderr()))
            # A body within the budget is served.
            self.assertEqual(s.request("POST", "/deploy", headers={"Content-Type": "application/json"},
                                       body=b"{}" + b" " * 500000)[0], 200)


    def test_a_body_counts_against_head_memory_until_its_payload_is_read(self):
        """Reading a body may cost more than the body itself; the budget of heads and bodies bounds
        that as well, and a running job holds no body at all."""
        held = ('touch "$(dirname "$0")/started"; i=0\n'
                'while [ ! -e "$(dirname "$0")/go" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n')
        config = ("limits:\n  head_memory_mib: 8\n  body_mib: 8\n"
                  "commands:\n  deploy: [/usr/bin/touch {dir}/ran]\n  slow: [{dir}/held.sh]\n")
        start = b'{"commits": [{"message": "'
        big = start + b"x" * (3 * 1024 * 1024 - len(start) - 4) + b'"}]}'
        gitea = {"Content-Type": "application/json", "X-Gitea-Event": "push"}
        github = {"Content-Type": "application/json", "X-GitHub-Event": "push"}
        # Some 1.5 MB of tiny values: a document of them takes several times the text.
        tiny = b'{"commits": [' + b"0," * 750000 + b'0]}'
        with Service(config, scripts={"held.sh": held}) as s:
            ran = os.path.join(s.dir.name, "ran")
            status, _, body = s.request("POST", "/deploy", headers=github, body=tiny)
            self.assertEqual((status, body), (503, b"503 Service Unavailable"))
            self.assertFalse(os.path.exists(ran), "a refused body runs nothing")

            # The body of a running job is gone: another as large is read beside it.
            outcome = []
            slow = threading.Thread(target=lambda: outcome.append(s.request("POST", "/slow", headers=gitea, body=big)))
            slow.start()
            try:
                self.assertTrue(s.wait_for(lambda: os.path.exists(os.path.join(s.dir.name, "started")), timeout=30))
                self.assertEqual(s.request("POST", "/deploy", headers=gitea, body=big)[0], 200)
                self.assertTrue(os.path.exists(ran))
            finally:
                open(os.path.join(s.dir.name, "go"), "w").close()
                slow.join(timeout=60)
            self.assertEqual(outcome[0][0], 200)
            # Every share of the budget was given back.
            self.assertEqual(s.request("POST", "/deploy", headers=gitea, body=big)[0], 200)


class PostAnnouncements(WithTestCa):
    def test_each_server_announces_the_same_commit_list_as_a_gitea_get(self):
        config = "tg:\n  apikey: \"123:abc\"\n  channel: 42\ncommands:\n  deploy: []\n"
        with FakeBotApi(self.ca) as fake:
            env = {"HTTPS_PROXY": fake.proxy_url, "https_proxy": fake.proxy_url, "SSL_CERT_FILE": self.ca.ca_cert}
            with Service(config, env=env) as s:
                self.assertEqual(s.get("/deploy?payload=" + quote(fixture("gitea")))[0], 200)
                for server in ("github", "gitlab"):
                    headers, body = delivery(server)
                    self.assertEqual(s.request("POST", "/deploy", headers=headers, body=body)[0], 200)
            texts = [r.body for r in fake.recorded() if r.method == "sendMessage" and b"Commits" in r.body]
            self.assertEqual(len(texts), 3, fake.recorded())
            self.assertEqual(len(set(texts)), 1, texts)
            self.assertRegex(texts[0], rb"Fix\+the\+footer")


if __name__ == "__main__":
    unittest.main()
