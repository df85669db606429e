"""HTTPS of the service's own: a test CA made here (CA, intermediate, server certificate), clients
over TLS 1.2 and 1.3, refused old protocols and plain HTTP, certificates renewed by a reload, the
start errors of the tls keys, socket activation, and a real browser."""
import base64
import hashlib
import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import warnings

from harness import LOG_PREFIX, Service, ServiceTest, free_port, received_until_closed, run_binary, wait_until

OPENSSL = shutil.which("openssl")
CURL = shutil.which("curl")
CHROMIUM = shutil.which("chromium")
ACTIVATE = shutil.which("systemd-socket-activate")

TOKEN = "t0ken-for-the-pages"
RUNS = f"runs:\n  database: {{dir}}/runs.sqlite\n  token: \"{TOKEN}\"\n"
JOBS = "commands:\n  deploy: [/bin/echo deployed]\n"
DEPLOYED = b"Command: /bin/echo deployed\nExit code: 0\nOUT: \ndeployed\n---\n"


class TestCa:
    """A CA, an intermediate it signs, and server certificates the intermediate signs for
    127.0.0.1 and localhost; each server certificate file holds its chain (leaf, intermediate)."""

    def __init__(self):
        self.temp = tempfile.TemporaryDirectory(prefix="jobhook-tls-ca-")
        self.dir = self.temp.name
        self.ca = self.path("ca.pem")
        self.openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", self.path("ca.key"), "-out", self.ca, "-days", "3", "-subj", "/CN=jobhook test CA",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
        self.intermediate = self.signed("intermediate", self.path("ca.key"), self.ca,
                                        "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign\n")

    def path(self, name):
        return os.path.join(self.dir, name)

    def openssl(self, *args):
        subprocess.run([OPENSSL, *args], check=True, capture_output=True, timeout=60)

    def signed(self, name, issuer_key, issuer_cert, extensions, key_type=("ec", "ec_paramgen_curve:prime256v1")):
        key, request, cert, ext = (self.path(name + suffix) for suffix in (".key", ".csr", ".pem", ".ext"))
        with open(ext, "w", encoding="ascii") as f:
            f.write(extensions)
        self.openssl("req", "-newkey", key_type[0], "-pkeyopt", key_type[1], "-nodes", "-keyout", key, "-out",
                     request, "-subj", f"/CN={name}")
        self.openssl("x509", "-req", "-in", request, "-CA", issuer_cert, "-CAkey", issuer_key, "-CAcreateserial",
                     "-out", cert, "-days", "3", "-extfile", ext)
        return cert

    def server(self, name, key_type=("ec", "ec_paramgen_curve:prime256v1")):
        """A server certificate: (chain file, key file)."""
        leaf = self.signed(name, self.path("intermediate.key"), self.intermediate,
                           "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n", key_type)
        chain = self.path(name + "-chain.pem")
        with open(chain, "wb") as out:
            for part in (leaf, self.intermediate):
                with open(part, "rb") as f:
                    out.write(f.read())
        return chain, self.path(name + ".key")

    def client_context(self, version=None):
        context = ssl.create_default_context(cafile=self.ca)
        if version is not None:
            context.minimum_version = context.maximum_version = version
        return context


CA = None


def setUpModule():
    global CA
    if OPENSSL is None:
        raise unittest.SkipTest("the openssl command is not installed")
    CA = TestCa()


def tearDownModule():
    if CA is not None:
        CA.temp.cleanup()


def tls_config(chain, key, extra=""):
    return f"tls:\n  certificate: {chain}\n  key: {key}\n" + extra


def https_get(s, path, context=None, headers=None):
    """One GET over a new TLS connection: (status, body, the TLS version, the server's leaf CN)."""
    conn = http.client.HTTPSConnection(s.host, s.port, timeout=30, context=context or CA.client_context())
    try:
        conn.request("GET", path, headers=headers or {})
        reply = conn.getresponse()
        body = reply.read()
        return reply.status, body, conn.sock.version(), leaf_name(conn.sock)
    finally:
        conn.close()


def leaf_name(tls_socket):
    subject = dict(item[0] for item in tls_socket.getpeercert()["subject"])
    return subject["commonName"]


def refused_count(s, status):
    """jobhook_requests_refused_total{status} from the metrics page, read over TLS."""
    page = https_get(s, "/runs/metrics", headers={"Authorization": f"Bearer {TOKEN}"})[1].decode()
    found = re.search(r'^jobhook_requests_refused_total\{status="%d"\} (\d+)' % status, page, re.M)
    return int(found.group(1)) if found else 0


class Https(ServiceTest):
    @classmethod
    def setUpClass(cls):
        cls.chain, cls.key = CA.server("server")

    def service(self, extra="", **kwargs):
        return Service(tls_config(self.chain, self.key, extra) + RUNS + JOBS, **kwargs)

    def test_python_and_curl_over_tls_1_2_and_1_3(self):
        with self.service() as s:
            for version, name in ((ssl.TLSVersion.TLSv1_2, "TLSv1.2"), (ssl.TLSVersion.TLSv1_3, "TLSv1.3")):
                # Only the CA is trusted: the intermediate must come from the service.
                self.assertEqual(https_get(s, "/deploy", CA.client_context(version)), (200, DEPLOYED, name, "server"))
            if CURL:
                for flags in (["--tlsv1.2", "--tls-max", "1.2"], ["--tlsv1.3"]):
                    done = subprocess.run([CURL, "-sS", "--cacert", CA.ca, *flags, "-w", "%{http_code}",
                                           f"https://127.0.0.1:{s.port}/deploy"], capture_output=True, timeout=60)
                    self.assertEqual((done.returncode, done.stdout), (0, DEPLOYED + b"200"), done.stderr)

    def test_one_connection_serves_jobs_and_pages_in_turn_and_resumes_its_session(self):
        with self.service() as s:
            context = CA.client_context()
            conn = http.client.HTTPSConnection(s.host, s.port, timeout=30, context=context)
            for path, status in (("/deploy", 200), ("/missing", 404), ("/deploy", 200), ("/deploy?x=1", 200)):
                conn.request("GET", path)
                reply = conn.getresponse()
                self.assertEqual(reply.status, status, path)
                reply.read()
            session = conn.sock.session
            conn.close()
            self.assertEqual(len(re.findall(rb'"/deploy', s.stdout())), 3)
            # A returning client skips the full handshake.
            with socket.create_connection((s.host, s.port), timeout=30) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1", session=session) as again:
                    self.assertTrue(again.session_reused)

    def test_old_protocols_and_plain_http_are_refused_and_counted(self):
        with self.service(extra="limits:\n  head_timeout: 1s\n") as s:
            old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            old.check_hostname, old.verify_mode = False, ssl.CERT_NONE
            old.set_ciphers("ALL:@SECLEVEL=0")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                old.minimum_version, old.maximum_version = ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1
            with socket.create_connection((s.host, s.port), timeout=30) as raw:
                with self.assertRaises(ssl.SSLError):
                    old.wrap_socket(raw).close()

            answer = s.raw(b"GET /deploy HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 400 Bad Request\r\n"), answer)
            self.assertNotIn(b"deployed", s.stderr())

            # A handshake has head_timeout to end.
            with socket.create_connection((s.host, s.port), timeout=30) as silent:
                started = time.monotonic()
                silent.sendall(b"\x16\x03\x01")
                self.assertEqual(received_until_closed(silent)[0], b"")
                self.assertLess(time.monotonic() - started, 10)

            self.assertEqual(refused_count(s, 400), 2, "the old protocol and the plain request")
            self.assertEqual(refused_count(s, 408), 1)
            self.assertEqual(https_get(s, "/deploy")[0], 200)

    def test_debug_mode_says_https(self):
        with self.service(mode="debug") as s:
            self.assertIn(b"Listening and serving HTTPS on 127.0.0.1:%d\n" % s.port, s.stdout())

    def test_check_names_the_files(self):
        with self.service() as s:
            status, out, err = run_binary(["--check", s.config_path])
            self.assertEqual(status, 0, err)
            self.assertEqual(out.decode().splitlines()[:2],
                             [f"tls\tcertificate {self.chain}, key {self.key}", "/deploy\t1 command line"])


class Reload(ServiceTest):
    def reload(self, s, record):
        before = len(s.stderr())
        s.process.send_signal(signal.SIGHUP)
        self.assertTrue(s.wait_for(lambda: record in s.stderr()[before:]), s.stderr())
        return s.stderr()[before:]

    def test_a_renewed_certificate_is_served_and_a_bad_one_kept_out(self):
        first_chain, first_key = CA.server("first")
        renewed_chain, renewed_key = CA.server("renewed", key_type=("rsa", "rsa_keygen_bits:2048"))
        with tempfile.TemporaryDirectory(prefix="jobhook-tls-files-") as files:
            chain, key = os.path.join(files, "chain.pem"), os.path.join(files, "key.pem")
            shutil.copy(first_chain, chain)
            shutil.copy(first_key, key)
            with Service(tls_config(chain, key) + JOBS) as s:
                kept = http.client.HTTPSConnection(s.host, s.port, timeout=30, context=CA.client_context())
                kept.request("GET", "/deploy")
                self.assertEqual(kept.getresponse().read(), DEPLOYED)
                self.assertEqual(https_get(s, "/deploy")[3], "first")

                shutil.copy(renewed_chain, chain)
                shutil.copy(renewed_key, key)
                self.assertRegex(self.reload(s, b"Reloaded: 1 job\n"), b"^" + LOG_PREFIX + b"Reloaded: 1 job\n$")
                self.assertEqual(https_get(s, "/deploy")[::3], (200, "renewed"))
                # A connection open before goes on as it began.
                kept.request("GET", "/deploy")
                self.assertEqual(kept.getresponse().read(), DEPLOYED)
                self.assertEqual(leaf_name(kept.sock), "first")
                kept.close()

                shutil.copy(first_key, key)  # the key of another certificate
                logged = self.reload(s, b"Reload: tls stays")
                self.assertRegex(logged, b"^" + LOG_PREFIX + b"Reloaded: 1 job\n" + LOG_PREFIX +
                                 b"Reload: tls stays as it was: tls: the key does not match the certificate\n$")
                self.assertEqual(https_get(s, "/deploy")[::3], (200, "renewed"))

                os.remove(chain)
                logged = self.reload(s, b"Reload: tls stays")
                self.assertIn(b"Reload: tls stays as it was: tls.certificate: cannot read \"%s\": No such file or "
                              b"directory\n" % chain.encode(), logged)

                with open(s.config_path, "w", encoding="utf-8") as f:
                    f.write(f"listen: \"{s.listen}\"\n" + JOBS)
                logged = self.reload(s, b"Reload: tls stays")
                self.assertIn(b"Reload: tls stays as it was: the listener turns to HTTP or HTTPS only on restart\n",
                              logged)
                self.assertEqual(https_get(s, "/deploy")[::3], (200, "renewed"))


class StartErrors(ServiceTest):
    def test_each_fault_of_the_tls_files_stops_the_start_with_one_line(self):
        chain, key = CA.server("errors")
        other_key = CA.path("intermediate.key")
        with tempfile.TemporaryDirectory(prefix="jobhook-tls-errors-") as d:
            missing = os.path.join(d, "missing.pem")
            encrypted = os.path.join(d, "encrypted.pem")
            CA.openssl("pkey", "-in", key, "-out", encrypted, "-aes256", "-passout", "pass:secret")
            cases = [
                (f"tls:\n  key: {key}\n", "tls.key: needs tls.certificate"),
                (f"tls:\n  certificate: {chain}\n", "tls.certificate: needs tls.key"),
                (tls_config(chain, missing), f'tls.key: cannot read "{missing}": No such file or directory'),
                (tls_config(d, key), f'tls.certificate: cannot read "{d}": Is a directory'),
                (tls_config(key, key), f'tls.certificate: "{key}" holds no PEM certificate'),
                (tls_config(chain, chain), f'tls.key: "{chain}" holds no unencrypted PEM private key'),
                (tls_config(chain, encrypted), f'tls.key: "{encrypted}" holds no unencrypted PEM private key'),
                (tls_config(chain, other_key), "tls: the key does not match the certificate"),
            ]
            config = os.path.join(d, "jobs.yaml")
            for text, line in cases:
                with open(config, "w", encoding="utf-8") as f:
                    f.write(f"listen: 127.0.0.1:{free_port()}\n" + text + JOBS)
                for args in ([config], ["--check", config]):
                    status, out, err = run_binary(args)
                    self.assertEqual(status, 1, (args, err))
                    self.assertRegex(err, b"^" + LOG_PREFIX + re.escape(line.encode()) + b"\n$", args)
                    self.assertNotIn(b"PRIVATE KEY", out + err)


@unittest.skipUnless(ACTIVATE, "systemd-socket-activate is not installed")
class SocketActivation(ServiceTest):
    def test_a_passed_socket_speaks_tls(self):
        chain, key = CA.server("activated")
        port = free_port()
        with tempfile.TemporaryDirectory(prefix="jobhook-tls-activation-") as d:
            config = os.path.join(d, "jobs.yaml")
            with open(config, "w", encoding="utf-8") as f:
                f.write(tls_config(chain, key) + JOBS)
            with open(os.path.join(d, "err"), "wb") as err:
                activator = subprocess.Popen([ACTIVATE, "-l", f"127.0.0.1:{port}", "-E", "JOBHOOK_MODE=release",
                                              os.environ.get("JOBHOOK_BIN", "jobhook"), config],
                                             stdout=subprocess.DEVNULL, stderr=err)
            try:
                self.assertTrue(wait_until(lambda: _accepts(port)), "the activator listens")
                conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=30, context=CA.client_context())
                conn.request("GET", "/deploy")
                reply = conn.getresponse()
                self.assertEqual((reply.status, reply.read()), (200, DEPLOYED))
                self.assertEqual(leaf_name(conn.sock), "activated")
                conn.close()
            finally:
                activator.terminate()
                activator.wait(timeout=20)


def _accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


@unittest.skipIf(CHROMIUM is None, "chromium is not installed (scripts/install-deps installs it)")
class Browser(ServiceTest):
    def test_headless_chromium_loads_the_runs_page_over_https(self):
        chain, key = CA.server("browser")
        # Chromium trusts this one certificate by the hash of its public key.
        der = subprocess.run([OPENSSL, "x509", "-in", chain, "-pubkey", "-noout"], capture_output=True, check=True)
        spki = subprocess.run([OPENSSL, "pkey", "-pubin", "-outform", "der"], input=der.stdout, capture_output=True,
                              check=True).stdout
        pin = base64.b64encode(hashlib.sha256(spki).digest()).decode()
        with Service(tls_config(chain, key) + RUNS + JOBS) as s, \
                tempfile.TemporaryDirectory(prefix="jobhook-chromium-") as profile:
            self.assertEqual(https_get(s, "/deploy")[0], 200)
            command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       f"--ignore-certificate-errors-spki-list={pin}", f"--user-data-dir={profile}", "--dump-dom",
                       f"https://ops:{TOKEN}@127.0.0.1:{s.port}/runs"]
            done = subprocess.run(command, capture_output=True, timeout=120, cwd=profile)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            dom = done.stdout.decode()
            self.assertIn("<table>", dom)
            self.assertEqual(len(re.findall(r'<a href="runs/\d+"', dom)), 1)


if __name__ == "__main__":
    unittest.main()
