"""An HTTPS server on 127.0.0.1 for the end-to-end tests, with a certificate from a CA made for the test
with the openssl command, so that a test build told to trust that CA (BRIMLA_TEST_CA_FILE) talks to it as
it would to the real service."""

import http.server
import json
import os
import ssl
import subprocess
import threading


def make_test_ca(folder):
    """Writes ca.pem and a 127.0.0.1 server certificate signed by it (server.pem, server.key) into
    `folder`; answers the three paths."""
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, request, cert = (os.path.join(folder, name) for name in ("server.key", "server.csr", "server.pem"))
    extensions = os.path.join(folder, "server.ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key,
            "-out", ca_cert, "-days", "2", "-subj", "/CN=Brimla end-to-end test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
            "-out", request, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial", "1", "-days", "2",
            "-extfile", extensions, "-out", cert)
    return ca_cert, cert, key


class Request:
    def __init__(self, method, path, headers, body):
        self.method, self.path, self.headers, self.body = method, path, headers, body

    def json_pairs(self):
        """The body's members as (name, value) pairs in the order they were sent."""
        return json.loads(self.body, object_pairs_hook=list)


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that stalls in it holds up no other.
        with self.context.wrap_socket(request, server_side=True) as tls:
            super().finish_request(tls, client_address)


class HttpsServer:
    """Answers each request through `reply(request) -> (status, body text)`, one thread per connection, and
    keeps a record of the requests. `origin` is the address to hand to the application."""

    def __init__(self, folder, reply):
        self.ca_file, cert, key = make_test_ca(folder)
        self.requests = []
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                request = Request(self.command, self.path, dict(self.headers.items()), self.rfile.read(length))
                with server._lock:
                    server.requests.append(request)
                    status, body = reply(request)
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = _answer

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._httpd = _TlsServer(("127.0.0.1", 0), Handler, context)
        self.origin = f"https://127.0.0.1:{self._httpd.server_address[1]}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def env(self):
        """The test-build settings that send the application's service requests here."""
        return {"BRIMLA_TEST_API_ORIGIN": self.origin, "BRIMLA_TEST_CA_FILE": self.ca_file}

    def taken(self):
        """The requests so far, and forgets them."""
        with self._lock:
            taken, self.requests = self.requests, []
        return taken

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()
