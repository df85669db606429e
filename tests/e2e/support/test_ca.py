"""A throw-away certificate authority, made with the openssl command, and a server certificate it
signs for the Bot API's host name."""
import os
import subprocess
import tempfile
import unittest

BOT_API_HOST = "api.telegram.org"


class TestCa:
    """Files in `directory`: ca_cert (to trust through SSL_CERT_FILE), server_cert and server_key."""

    def __init__(self, directory, host=BOT_API_HOST):
        self.ca_cert = os.path.join(directory, "ca.pem")
        self.server_cert = os.path.join(directory, "server.pem")
        self.server_key = os.path.join(directory, "server.key")
        ca_key = os.path.join(directory, "ca.key")
        request = os.path.join(directory, "server.csr")
        extensions = os.path.join(directory, "server.ext")
        with open(extensions, "w", encoding="ascii") as f:
            f.write(f"subjectAltName=DNS:{host}\nbasicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        ec_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        _openssl("req", "-x509", *ec_key, "-keyout", ca_key, "-out", self.ca_cert, "-days", "2",
                 "-subj", "/CN=jobhook test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _openssl("req", *ec_key, "-keyout", self.server_key, "-out", request, "-subj", f"/CN={host}")
        _openssl("x509", "-req", "-in", request, "-CA", self.ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                 "-out", self.server_cert, "-days", "2", "-extfile", extensions)


class WithTestCa(unittest.TestCase):
    """Test cases that talk to a fake Bot API over TLS: one test CA for the class, as cls.ca."""

    @classmethod
    def setUpClass(cls):
        cls.ca_dir = tempfile.TemporaryDirectory(prefix="jobhook-ca-")
        cls.ca = TestCa(cls.ca_dir.name)

    @classmethod
    def tearDownClass(cls):
        cls.ca_dir.cleanup()


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)
