"""Branch and tag filters of jobs, deletion pushes, and the push's fields for scripts."""
import json
import re
import unittest
from urllib.parse import quote

from harness import Service, run_binary

PREFIX = rb"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
COMMIT = "1" * 40
ZEROS = "0" * 40
FILTERED = """commands:
  deploy: []
  docs: []
  everything: []
  plain: []
job_settings:
  deploy: {branches: [main, "release/*"], tags: ["v*"]}
  docs: {branches: ["docs/**", "fix-?"]}
  everything: {branches: ["**"], tags: []}
"""


def push(ref, **fields):
    return json.dumps({"ref": ref, "before": "2" * 40, "after": COMMIT, **fields}).encode()


def post(s, job, body, headers=None):
    return s.request("POST", "/" + job, headers={"Content-Type": "application/json", **(headers or {})}, body=body)


def skipped(ref):
    return b"Skipped: " + ref.encode() + b" is not a ref this job runs for\n"


class RefFilters(unittest.TestCase):
    def test_refs_against_patterns(self):
        runs = {  # ref: the jobs that run for it
            "refs/heads/main": {"deploy", "everything", "plain"},
            "refs/heads/release/1.2": {"deploy", "everything", "plain"},
            "refs/heads/release/1.2/hotfix": {"everything", "plain"},
            "refs/heads/release/": {"deploy", "everything", "plain"},
            "refs/heads/mainline": {"everything", "plain"},
            "refs/heads/dev": {"everything", "plain"},
            "refs/tags/v1.0": {"deploy", "plain"},
            "refs/tags/1.0": {"plain"},
            "refs/heads/v1.0": {"everything", "plain"},
            "refs/heads/docs/a/b/c": {"docs", "everything", "plain"},
            "refs/heads/docs": {"everything", "plain"},
            "refs/heads/fix-1": {"docs", "everything", "plain"},
            "refs/heads/fix-é": {"docs", "everything", "plain"},
            "refs/heads/fix-12": {"everything", "plain"},
            "refs/heads/fix-/": {"everything", "plain"},
            "refs/pull/1/head": {"plain"},
            "main": {"plain"},
        }
        with Service(FILTERED) as s:
            for ref, jobs in runs.items():
                for job in ("deploy", "docs", "everything", "plain"):
                    with self.subTest(ref=ref, job=job):
                        status, headers, body = post(s, job, push(ref))
                        self.assertEqual(status, 200)
                        self.assertEqual(body, b"" if job in jobs else skipped(ref))
                        self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")

    def test_the_skip_record_and_what_does_not_happen(self):
        with Service(FILTERED) as s:
            self.assertEqual(post(s, "deploy", push("refs/heads/dev", commits=[{"message": "x"}]))[2],
                             skipped("refs/heads/dev"))
            self.assertEqual(s.get("/deploy?payload=" + quote(push("refs/heads/dev").decode()))[2],
                             skipped("refs/heads/dev"))
            self.assertTrue(s.wait_for(lambda: s.stdout().count(b"| 200 |") == 2))
            self.assertRegex(s.stderr(), b"^(" + PREFIX + rb"Skipped job deploy: refs/heads/dev is not a ref it runs for\n){2}$")

    def test_deletion_pushes(self):
        with Service(FILTERED) as s:
            for fields in ({"deleted": True, "after": COMMIT}, {"after": ZEROS}):
                with self.subTest(fields=fields):
                    self.assertEqual(post(s, "deploy", push("refs/heads/main", **fields))[2],
                                     b"Skipped: refs/heads/main was deleted\n")
                    self.assertEqual(post(s, "deploy", push("refs/heads/dev", **fields))[2], skipped("refs/heads/dev"))
                    self.assertEqual(post(s, "plain", push("refs/heads/main", **fields))[2], b"")
            # A Gitea GET of a deletion, and a GitHub delivery with `deleted`.
            self.assertEqual(s.get("/deploy?payload=" + quote(push("refs/tags/v2", after=ZEROS).decode()))[2],
                             b"Skipped: refs/tags/v2 was deleted\n")
            self.assertEqual(post(s, "deploy", push("refs/tags/v2", deleted=True), {"X-GitHub-Event": "push"})[2],
                             b"Skipped: refs/tags/v2 was deleted\n")
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b"Skipped job deploy: refs/heads/main was deleted\n") == 2))

    def test_requests_without_a_payload_or_a_ref_are_not_filtered(self):
        with Service(FILTERED) as s:
            for body in (b"", b"{}", b'{"commits": []}', b"[not json"):
                with self.subTest(body=body):
                    self.assertEqual(post(s, "deploy", body)[:1], (200,))
            self.assertEqual(s.get("/deploy")[0], 200)
            self.assertTrue(s.wait_for(lambda: s.stderr().count(b" OK \n") == 5))
            self.assertNotIn(b"Skipped", s.stderr())

    def test_the_secret_is_checked_before_the_filter(self):
        with Service('secret: "s3cret"\n' + FILTERED) as s:
            self.assertEqual(post(s, "deploy", push("refs/heads/dev"))[:3:2], (403, b"403 forbidden"))
            self.assertEqual(post(s, "deploy", push("refs/heads/dev", secret="s3cret"))[2], skipped("refs/heads/dev"))


class FilterSettings(unittest.TestCase):
    def check(self, settings):
        return run_binary(["--check", self.path(settings)])

    def path(self, settings):
        import tempfile, os
        directory = tempfile.mkdtemp(prefix="jobhook-filters-")
        path = os.path.join(directory, "jobs.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write("commands:\n  deploy: [a, b]\njob_settings:\n  deploy:\n" + settings)
        return path

    def test_check_line_and_errors(self):
        status, out, _ = self.check('    timeout: 10m\n    branches: [main, "release/*"]\n    tags: ["v*"]\n')
        self.assertEqual((status, out), (0, b"/deploy\t2 command lines, timeout 10m, branches main release/*, tags v*\n"))
        status, out, _ = self.check("    push_variables: true\n    tags: [v*]\n")
        self.assertEqual((status, out), (0, b"/deploy\t2 command lines, push variables, tags v*\n"))
        cases = {
            '    branches: [main, ""]\n': b'job_settings.deploy.branches: "" is not a pattern',
            '    tags: [""]\n': b'job_settings.deploy.tags: "" is not a pattern',
            "    branches: main\n": b"yaml: unmarshal errors:\n  line 5: cannot unmarshal !!str `main` into []string",
            "    tags: {a: b}\n": b"yaml: unmarshal errors:\n  line 5: cannot unmarshal !!map into []string",
            "    push_variables: yes please\n":
                b"yaml: unmarshal errors:\n  line 5: cannot unmarshal !!str `yes please` into bool",
        }
        for settings, error in cases.items():
            with self.subTest(settings=settings):
                status, _, err = self.check(settings)
                self.assertEqual(status, 1)
                self.assertRegex(err, b"^" + PREFIX + re.escape(error) + b"\n$")

    def test_body_mib_must_be_at_least_1(self):
        import tempfile, os
        directory = tempfile.mkdtemp(prefix="jobhook-filters-")
        path = os.path.join(directory, "jobs.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write("limits:\n  body_mib: 0\n")
        status, _, err = run_binary(["--check", path])
        self.assertEqual(status, 1)
        self.assertRegex(err, b"^" + PREFIX + b"limits.body_mib: must be at least 1\n$")


class PushVariables(unittest.TestCase):
    CONFIG = """commands:
  shown: [/usr/bin/env]
  hidden: [/usr/bin/env]
job_settings:
  shown: {push_variables: true}
"""

    NAMES = {"JOBHOOK_JOB", "JOBHOOK_RUN", "JOBHOOK_EVENT", "JOBHOOK_DELIVERY", "JOBHOOK_REF", "JOBHOOK_BRANCH",
             "JOBHOOK_TAG", "JOBHOOK_BEFORE", "JOBHOOK_COMMIT", "JOBHOOK_REPOSITORY", "JOBHOOK_PUSHER", "JOBHOOK_OTHER"}

    def variables(self, output):
        """The push variables (and JOBHOOK_OTHER) in the output of env."""
        pairs = (line.split("=", 1) for line in output.decode().splitlines() if "=" in line)
        return {name: value for name, value in pairs if name in self.NAMES}

    def test_a_script_sees_the_push_and_a_job_without_the_setting_does_not(self):
        body = push("refs/heads/main", pusher={"login": "alice"}, repository={"full_name": "team/site"})
        headers = {"X-Gitea-Event": "push", "X-Gitea-Delivery": "d-1"}
        with Service(self.CONFIG, env={"JOBHOOK_COMMIT": "stale", "JOBHOOK_OTHER": "kept"}) as s:
            self.assertEqual(self.variables(post(s, "shown", body, headers)[2]), {
                "JOBHOOK_JOB": "shown", "JOBHOOK_EVENT": "push", "JOBHOOK_DELIVERY": "d-1",
                "JOBHOOK_REF": "refs/heads/main", "JOBHOOK_BRANCH": "main", "JOBHOOK_BEFORE": "2" * 40,
                "JOBHOOK_COMMIT": COMMIT, "JOBHOOK_REPOSITORY": "team/site", "JOBHOOK_PUSHER": "alice",
                "JOBHOOK_OTHER": "kept"})
            self.assertEqual(self.variables(post(s, "hidden", body, headers)[2]),
                             {"JOBHOOK_COMMIT": "stale", "JOBHOOK_OTHER": "kept"})
            # GitHub and GitLab name the pusher and the repository their own way.
            github = json.dumps({"ref": "refs/tags/v1", "after": COMMIT, "pusher": {"name": "bob"},
                                 "repository": {"full_name": "o/r", "created_at": 1557933565}}).encode()
            got = self.variables(post(s, "shown", github, {"X-GitHub-Event": "push", "X-GitHub-Delivery": "g-1"})[2])
            self.assertEqual({k: got.get(k) for k in ("JOBHOOK_TAG", "JOBHOOK_PUSHER", "JOBHOOK_REPOSITORY",
                                                      "JOBHOOK_DELIVERY", "JOBHOOK_BRANCH")},
                             {"JOBHOOK_TAG": "v1", "JOBHOOK_PUSHER": "bob", "JOBHOOK_REPOSITORY": "o/r",
                              "JOBHOOK_DELIVERY": "g-1", "JOBHOOK_BRANCH": None})
            gitlab = json.dumps({"ref": "refs/heads/x", "user_username": "carol",
                                 "project": {"path_with_namespace": "g/p"}}).encode()
            got = self.variables(post(s, "shown", gitlab, {"X-Gitlab-Event": "Push Hook"})[2])
            self.assertEqual((got["JOBHOOK_PUSHER"], got["JOBHOOK_REPOSITORY"], got["JOBHOOK_EVENT"]),
                             ("carol", "g/p", "Push Hook"))
            # Without a payload only the job's name is known.
            self.assertEqual(self.variables(s.get("/shown")[2]), {"JOBHOOK_JOB": "shown", "JOBHOOK_OTHER": "kept"})

    def test_a_kept_run_tells_its_id(self):
        config = "runs:\n  database: {dir}/runs.sqlite\n" + self.CONFIG.replace(
            "shown: {push_variables: true}", "shown: {push_variables: true}\n  queued: {push_variables: true, overlap: queue}"
        ).replace("  hidden: [/usr/bin/env]\n", "  hidden: [/usr/bin/env]\n  queued: [/usr/bin/env]\n")
        with Service(config) as s:
            runs = set()
            for job in ("shown", "queued", "shown"):
                with self.subTest(job=job):
                    status, headers, body = post(s, job, push("refs/heads/main"))
                    self.assertEqual(status, 200)
                    self.assertEqual(self.variables(body).get("JOBHOOK_RUN"), headers["X-Jobhook-Run"])
                    runs.add(headers["X-Jobhook-Run"])
            self.assertEqual(len(runs), 3)
            status, headers, body = post(s, "hidden", push("refs/heads/main"))
            self.assertIn("X-Jobhook-Run", headers)
            self.assertNotIn("JOBHOOK_RUN", self.variables(body))

    def test_values_with_a_nul_byte_or_over_4_kib_are_left_out(self):
        body = push("refs/heads/" + "b" * (4096 - 11), pusher={"login": "a\u0000b"},
                    repository={"full_name": "r" * 4097})
        with Service(self.CONFIG) as s:
            got = self.variables(post(s, "shown", body)[2])
        self.assertEqual(len(got["JOBHOOK_REF"]), 4096)
        self.assertEqual(len(got["JOBHOOK_BRANCH"]), 4085)
        for absent in ("JOBHOOK_PUSHER", "JOBHOOK_REPOSITORY"):
            self.assertNotIn(absent, got)


if __name__ == "__main__":
    unittest.main()
