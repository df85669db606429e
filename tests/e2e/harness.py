"""Starts the real jobhook binary with a temporary configuration and talks HTTP to it on loopback."""
import http.client
import os
import socket
import subprocess
import tempfile
import time
import unittest

BINARY = os.path.abspath(os.environ.get("JOBHOOK_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "jobhook"))

START_TIMEOUT = 20.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0):
    """Polls predicate() until it is true or the time is up; its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def run_binary(args, env=None, timeout=20, cwd=None):
    """Runs the binary to its end (for start-up failures); returns (status, stdout, stderr)."""
    full_env = dict(os.environ, JOBHOOK_MODE="release")
    full_env.update(env or {})
    done = subprocess.run([BINARY, *args], env=full_env, capture_output=True, timeout=timeout, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


class Service:
    """One running jobhook with its configuration file, its working directory and its output."""

    def __init__(self, config_text, env=None, mode="release", listen=None, extra_args=(), scripts=None,
                 preexec_fn=None):
        """config_text may name the service's own directory as {dir}; scripts maps file names in it
        to shell script bodies, made executable before the service starts; preexec_fn runs in the
        service's process before the binary (to set its own limits)."""
        self.dir = tempfile.TemporaryDirectory(prefix="jobhook-e2e-")
        for name, body in (scripts or {}).items():
            write_script(self.dir.name, name, body)
        config_text = config_text.replace("{dir}", self.dir.name)
        self.port = free_port()
        self.host = "127.0.0.1"
        if listen is not None and listen.startswith("["):
            self.host = listen[1:listen.index("]")]
            self.port = int(listen.rsplit(":", 1)[1])
        self.listen = listen if listen is not None else f"127.0.0.1:{self.port}"
        self.config_path = os.path.join(self.dir.name, "jobs.yaml")
        with open(self.config_path, "w", encoding="utf-8") as f:
            f.write(f"listen: \"{self.listen}\"\n" + config_text)
        self.stdout_path = os.path.join(self.dir.name, "stdout")
        self.stderr_path = os.path.join(self.dir.name, "stderr")
        full_env = dict(os.environ)
        if mode is None:
            full_env.pop("JOBHOOK_MODE", None)
        else:
            full_env["JOBHOOK_MODE"] = mode
        full_env.update(env or {})
        self.env = full_env
        self.extra_args = extra_args
        self.preexec_fn = preexec_fn
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self.dir.cleanup()

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([BINARY, self.config_path, *self.extra_args], env=self.env,
                                            stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                            cwd=self.dir.name, preexec_fn=self.preexec_fn)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"jobhook ended at start with {self.process.returncode}: {self.stderr()!r}")
            try:
                socket.create_connection((self.host, self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("jobhook did not start listening")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def wait_for(self, predicate, timeout=10.0):
        """Polls until predicate() is true; the log streams are written after the reply."""
        return wait_until(predicate, timeout)

    def connection(self, timeout=60):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, headers=None, body=None, timeout=60):
        """One request on a new connection; returns (status, headers as a dict, body bytes)."""
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            reply = conn.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            conn.close()

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def raw(self, data, timeout=10, read_until_close=True):
        """Sends raw bytes and returns everything the server answers until it closes (or times out)."""
        with socket.create_connection((self.host, self.port), timeout=timeout) as s:
            s.sendall(data)
            chunks = []
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
                    if not read_until_close:
                        break
            except socket.timeout:
                pass
            return b"".join(chunks)


def write_script(directory, name, body, mode=0o755):
    """An executable helper for jobs to run: a shell script the job starts by its path."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, mode)
    return path


class ServiceTest(unittest.TestCase):
    """Base for tests that share helpers."""
    maxDiff = None
