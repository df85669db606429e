"""A fake Telegram Bot API on loopback, reached the way jobhook reaches the real one: through an
HTTPS proxy. The fake is itself the proxy: it takes the CONNECT request, answers 200, ends the TLS
of the tunnel with a certificate from the test CA, and answers the Bot API requests inside it.

It records every request (path, headers, body) and counts TCP connections, tunnels and completed
TLS handshakes, so tests can tell what was sent and whether connections were reused."""
import http.server
import json
import socket
import ssl
import threading
import time

OK_USER = json.dumps({"ok": True, "result": {"id": 123456, "is_bot": True, "first_name": "Jobs",
                                            "username": "jobs_bot"}}).encode()
REFUSED = json.dumps({"ok": False, "error_code": 401, "description": "Unauthorized"}).encode()
SENT = json.dumps({"ok": True, "result": {"message_id": 1, "date": 0, "chat": {"id": 1, "type": "channel"}}}).encode()


class Recorded:
    """One Bot API request as received inside the tunnel."""

    def __init__(self, method_path, headers, body):
        self.path = method_path
        self.headers = headers  # list of (name, value) in the order received
        self.body = body

    @property
    def method(self):
        """The Bot API method: the last segment of the path."""
        return self.path.rsplit("/", 1)[-1]

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if values else None

    def __repr__(self):
        return f"Recorded({self.path!r}, {self.body[:80]!r})"


class FakeBotApi:
    """Use as a context manager. `answers` maps a Bot API method to the body answered for it, with
    status 200, to a (status, body) pair, or to a (status, body, seconds) triple that answers only
    after that many seconds; an unknown method gets a 404 with a Bot API error body. The first
    request of each method in `never_answer_first` is recorded and then never answered: the fake
    holds it until it closes."""

    def __init__(self, test_ca, answers=None, never_answer_first=()):
        self.answers = {"getMe": OK_USER, "sendMessage": SENT}
        self.answers.update(answers or {})
        self._to_hold = set(never_answer_first)
        self._closing = threading.Event()
        self.requests = []
        self.tunnel_targets = []
        self.connections = 0
        self.handshakes = 0
        self._lock = threading.Lock()
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(test_ca.server_cert, test_ca.server_key)
        self._tls.set_alpn_protocols(["http/1.1"])
        self._server = _ProxyServer(("127.0.0.1", 0), _ProxyHandler, self)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)

    @property
    def proxy_url(self):
        return f"http://127.0.0.1:{self.port}"

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._closing.set()
        self._server.shutdown()
        self._server.server_close()
        self._server.close_open_sockets()
        self._thread.join(timeout=10)

    def recorded(self):
        with self._lock:
            return list(self.requests)

    def methods(self):
        return [r.method for r in self.recorded()]

    def counts(self):
        """(TCP connections, completed TLS handshakes)."""
        with self._lock:
            return self.connections, self.handshakes

    def _record(self, request):
        """Records the request; True when it is one to hold unanswered."""
        with self._lock:
            self.requests.append(request)
            hold = request.method in self._to_hold
            self._to_hold.discard(request.method)
            return hold

    def _hold(self):
        self._closing.wait(timeout=600)


class _ProxyServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, fake):
        self.fake = fake
        self._open = set()
        self._open_lock = threading.Lock()
        super().__init__(address, handler)

    def verify_request(self, request, client_address):
        with self.fake._lock:
            self.fake.connections += 1
        with self._open_lock:
            self._open.add(request)
        return True

    def close_open_sockets(self):
        """Ends the tunnels the service keeps open for reuse, so no thread outlives the fake."""
        with self._open_lock:
            for sock in self._open:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class _ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        fake = self.server.fake
        with fake._lock:
            fake.tunnel_targets.append(self.path)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        try:
            tunnel = fake._tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            return
        with fake._lock:
            fake.handshakes += 1
        tunnel.settimeout(120)
        try:
            _BotApiHandler(tunnel, self.client_address, self.server)
        except OSError:
            pass
        finally:
            try:
                tunnel.close()
            except OSError:
                pass

    def do_GET(self):
        self.send_error(405, "only CONNECT")


class _BotApiHandler(http.server.BaseHTTPRequestHandler):
    """Serves the requests of one tunnel, keeping the connection open between them."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        fake = self.server.fake
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        recorded = Recorded(self.path, list(self.headers.items()), body)
        if fake._record(recorded):
            fake._hold()
            self.close_connection = True
            return
        answer = fake.answers.get(recorded.method)
        if answer is None:
            answer = (404, json.dumps({"ok": False, "error_code": 404, "description": "Not Found"}).encode())
        status, answer, delay = (answer + (0,))[:3] if isinstance(answer, tuple) else (200, answer, 0)
        if delay:
            time.sleep(delay)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
        self.wfile.flush()
