"""The service under a service manager: readiness reported to NOTIFY_SOCKET, and a listening socket
handed over by socket activation (systemd-socket-activate), kept open across a restart."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (show_stderr_on_failure, LOG_PREFIX, BINARY, Service, free_port, read_file, read_until_closed, run_binary, wait_until,
                     write_file, write_script)

ACTIVATE = shutil.which("systemd-socket-activate")


class Readiness(unittest.TestCase):
    def test_ready_reloading_and_stopping_are_reported(self):
        with tempfile.TemporaryDirectory(prefix="jobhook-notify-") as d:
            path = os.path.join(d, "notify")
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
                manager.bind(path)
                manager.settimeout(20)
                with Service("commands:\n  job: []\n", env={"NOTIFY_SOCKET": path}) as s:
                    # Ready only once the listener is open: the harness has connected before this.
                    self.assertEqual(manager.recv(4096), b"READY=1")
                    self.assertEqual(s.get("/job")[0], 200)
                    s.process.send_signal(signal.SIGHUP)
                    self.assertEqual(manager.recv(4096), b"RELOADING=1")
                    self.assertEqual(manager.recv(4096), b"READY=1")
                    self.assertTrue(s.wait_for(lambda: b"Reloaded: 1 job" in s.stderr()))
                    s.process.send_signal(signal.SIGTERM)
                    self.assertEqual(manager.recv(4096), b"STOPPING=1")
                    self.assertEqual(s.process.wait(timeout=20), 0)


def get(port, path, timeout=30):
    """One GET on a new connection; everything answered until the server closes it."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
        c.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        return read_until_closed(c, timeout)


@unittest.skipUnless(ACTIVATE, "systemd-socket-activate is not installed")
class SocketActivation(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="jobhook-activation-")
        self.addCleanup(self.dir.cleanup)
        self.port = free_port()
        # `listen` names a port that the test holds itself: opening it would fail.
        self.taken = socket.socket()
        self.taken.bind(("127.0.0.1", 0))
        self.taken.listen()
        self.addCleanup(self.taken.close)
        self.config = write_file(self.dir.name, "jobs.yaml",
                                 f"listen: 127.0.0.1:{self.taken.getsockname()[1]}\n"
                                 "commands:\n  job: [/bin/echo served]\n  held: [./held.sh]\n")
        write_script(self.dir.name, "held.sh", "touch started\ni=0\n"
                     "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\necho held\n")
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)

    def activate(self, program, *args, listen=(), datagram=False, mode="release"):
        """Starts systemd-socket-activate, which opens the sockets, waits for the first connection
        (or datagram) on one, and then execs the program with them."""
        command = [ACTIVATE, *(["--datagram"] if datagram else [])]
        for address in listen or [f"127.0.0.1:{self.port}"]:
            command += ["-l", address]
        command += ["-E", f"JOBHOOK_MODE={mode}", "-E", "PATH=/usr/bin:/bin", program, *args]
        self.out = open(os.path.join(self.dir.name, "stdout"), "wb")
        self.err = open(os.path.join(self.dir.name, "stderr"), "wb")
        self.addCleanup(self.out.close)
        self.addCleanup(self.err.close)
        p = subprocess.Popen(command, stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL, cwd=self.dir.name)
        self.processes.append(p)
        show_stderr_on_failure(program, lambda: self.output("stderr"))
        # It names each socket once it is open.
        opened = lambda: self.output("stderr").count(b"Listening on ") == len(listen or [None])
        self.assertTrue(wait_until(opened), self.output("stderr"))
        return p

    def output(self, name):
        return read_file(os.path.join(self.dir.name, name))

    def test_the_passed_socket_is_served_and_listen_is_not_opened(self):
        p = self.activate(BINARY, self.config, mode="debug")
        # Sent before the service runs: the connection waits in the socket's queue.
        self.assertTrue(get(self.port, "/job").endswith(b"\r\n\r\nCommand: /bin/echo served\nExit code: 0\nOUT: \nserved\n---\n"))
        self.assertIn(f"[jobhook-debug] Listening and serving HTTP on 127.0.0.1:{self.port}\n".encode(),
                      self.output("stdout"))
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=20), 0)

    def test_a_request_sent_during_a_restart_waits_for_the_next_process(self):
        # Stands in for the service manager: keeps the socket it was given, and starts the service
        # twice on it (the second time once the test asks), each time as a process of its own whose
        # pid it names in LISTEN_PID.
        supervisor = write_file(self.dir.name, "supervisor.sh", f"""
sh -c 'echo $$ > first.pid; LISTEN_PID=$$ exec "$0" "$1"' {BINARY} {self.config}
echo $? > first.status
i=0
while [ ! -e restart ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
sh -c 'echo $$ > second.pid; LISTEN_PID=$$ exec "$0" "$1"' {BINARY} {self.config}
echo $? > second.status
""")
        p = self.activate("/bin/sh", supervisor)
        self.assertIn(b"served", get(self.port, "/job"))
        first = int(self.output("first.pid"))

        # A job is running when the stop comes; it finishes and is answered.
        held = {}
        held_thread = threading.Thread(target=lambda: held.update(answer=get(self.port, "/held")))
        held_thread.start()
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.dir.name, "started"))))
        os.kill(first, signal.SIGTERM)
        self.assertTrue(wait_until(lambda: b"Stopping on SIGTERM: waiting for 1 running job" in self.output("stderr")))

        # Sent while the old process finishes its job and before the next one starts.
        waiting = {}
        waiting_thread = threading.Thread(target=lambda: waiting.update(answer=get(self.port, "/job")))
        waiting_thread.start()
        write_file(self.dir.name, "go", "")
        held_thread.join(30)
        self.assertIn(b"\r\nConnection: close\r\n", held["answer"])
        self.assertTrue(held["answer"].endswith(b"OUT: \nheld\n---\n"))
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.dir.name, "first.status"))))
        self.assertEqual(self.output("first.status"), b"0\n")
        time.sleep(0.3)
        self.assertTrue(waiting_thread.is_alive(), "nothing serves the socket now")

        write_file(self.dir.name, "restart", "")
        waiting_thread.join(30)
        self.assertTrue(waiting.get("answer", b"").startswith(b"HTTP/1.1 200 OK\r\n"), waiting)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.dir.name, "second.pid"))))
        os.kill(int(self.output("second.pid")), signal.SIGTERM)
        self.assertEqual(p.wait(timeout=20), 0)
        self.assertEqual(self.output("second.status"), b"0\n")
        self.assertEqual(len(re.findall(b"(?m)^" + LOG_PREFIX + b"Stopped$", self.output("stderr"))), 2)

    def test_sockets_that_cannot_be_served_stop_the_start(self):
        cases = [
            ({"listen": [f"127.0.0.1:{self.port}", f"127.0.0.1:{free_port()}"]},
             b"socket activation: 2 sockets passed; jobhook serves exactly one listening TCP socket"),
            ({"listen": [f"127.0.0.1:{self.port}"], "datagram": True},
             b"socket activation: the passed socket is not a listening TCP socket"),
        ]
        for options, error in cases:
            with self.subTest(error=error):
                p = self.activate(BINARY, self.config, **options)
                # The program starts on the first connection or datagram.
                kind = socket.SOCK_DGRAM if options.get("datagram") else socket.SOCK_STREAM
                with socket.socket(socket.AF_INET, kind) as c:
                    c.connect(("127.0.0.1", self.port))
                    c.send(b"x")
                    self.assertEqual(p.wait(timeout=20), 1)
                self.assertRegex(self.output("stderr"), b"(?m)^" + LOG_PREFIX + re.escape(error) + b"\n\\Z")

    def test_a_socket_meant_for_another_process_is_ignored(self):
        # LISTEN_PID names another process: the service opens `listen` as usual.
        status, _, err = run_binary([self.config], env={"LISTEN_FDS": "1", "LISTEN_PID": "1"})
        self.assertEqual(status, 1)
        self.assertRegex(err, b"^" + LOG_PREFIX + b"listen tcp 127.0.0.1:\\d+: bind: Address already in use\n$")


if __name__ == "__main__":
    unittest.main()
