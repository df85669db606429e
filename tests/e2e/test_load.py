"""Load: many requests at once, mixing job runs, 404s, preflights and redirects. Nothing may fail,
every job's record must be written, and nothing may be left behind afterwards."""
import http.client
import os
import time
import unittest

from harness import Service, children_of, in_threads, proc_status_field

CONNECTIONS = 64
REQUESTS = int(os.environ.get("JOBHOOK_LOAD_REQUESTS", "50000"))
WARM_UP = 4000

# (method, path, headers, expected status); a job run every fourth request.
MIX = [("GET", "/true", {}, 200),
       ("GET", "/missing", {}, 404),
       ("OPTIONS", "/true", {"Origin": "http://other.example"}, 204),
       ("GET", "/true/", {}, 301)]


def run_load(port, total):
    """Sends total requests over CONNECTIONS keep-alive connections; returns the failures."""
    failures = []
    per_connection = total // CONNECTIONS

    def client(index):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            for i in range(per_connection):
                method, path, headers, expected = MIX[(index + i) % len(MIX)]
                conn.request(method, path, headers=headers)
                reply = conn.getresponse()
                reply.read()
                if reply.status != expected:
                    failures.append((method, path, reply.status))
        except Exception as error:  # a failed request is what this test looks for
            failures.append(repr(error))
        finally:
            conn.close()

    in_threads(CONNECTIONS, client, timeout=600)
    return failures, per_connection * CONNECTIONS


class Load(unittest.TestCase):
    def test_mixed_load_loses_nothing_and_leaks_nothing(self):
        with Service("commands:\n  true: [/bin/true]\n") as s:
            pid = s.process.pid
            open_fds = lambda: len(os.listdir(f"/proc/{pid}/fd"))
            time.sleep(0.5)
            base_threads = proc_status_field(pid, "Threads")
            if os.environ.get("JOBHOOK_TSAN") == "1":
                base_threads += 1  # ThreadSanitizer's own background thread starts on the way

            failures, sent = run_load(s.port, WARM_UP)
            self.assertEqual(failures, [])
            # The baseline: once the warm-up's connections are closed on both sides.
            time.sleep(1)
            base_fds = open_fds()
            warm_rss = proc_status_field(pid, "VmRSS")

            failures, sent_more = run_load(s.port, REQUESTS)
            self.assertEqual(failures[:5], [])
            jobs = (sent + sent_more) // len(MIX)
            record = b" OK Command: /bin/true\nExit code: 0\nOUT:\n---\n\n"
            self.assertTrue(s.wait_for(lambda: s.stderr().count(record) >= jobs, timeout=60))
            self.assertEqual(s.stderr().count(record), jobs, "one record per job run")

            # Threads that ran jobs wait a few seconds for more work before they end.
            settled = s.wait_for(lambda: (open_fds() == base_fds and proc_status_field(pid, "Threads") == base_threads
                                          and not children_of(pid)), timeout=30)
            self.assertTrue(settled, ("descriptors, threads, children", open_fds(), base_fds,
                                      proc_status_field(pid, "Threads"), base_threads, children_of(pid)))
            # Under a sanitizer, freed memory waits in its quarantine: resident memory says nothing there.
            if os.environ.get("JOBHOOK_SANITIZED") != "1" and os.environ.get("JOBHOOK_TSAN") != "1":
                rss = proc_status_field(pid, "VmRSS")
                self.assertLessEqual(rss, warm_rss * 1.10, f"resident memory {rss} KiB after warm-up {warm_rss} KiB")


if __name__ == "__main__":
    unittest.main()
