#!/usr/bin/python3
"""A throwaway RFC 3161 time-stamping server for the tests, on 127.0.0.1.

It makes a time-stamping authority of its own in DIR (DIR/tsa.crt, its
certificate, self-signed, valid 30 days; its key beside it), writes the
port it listens on to DIR/port, and answers each request that osslsigncode
posts with the reply of `openssl ts -reply`, until it is killed.

usage: timestamp-server.py DIR
"""

import http.server
import os
import subprocess
import sys

CONFIG = """[tsa]
default_tsa = test
[test]
serial = {dir}/serial
signer_cert = {dir}/tsa.crt
certs = {dir}/tsa.crt
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def make_authority(folder):
    """The authority's key, certificate, serial and configuration in folder."""
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
         "-keyout", os.path.join(folder, "tsa.key"), "-out", os.path.join(folder, "tsa.crt"),
         "-subj", "/CN=square-sum-windows test time-stamping authority",
         "-addext", "keyUsage=critical,digitalSignature",
         "-addext", "extendedKeyUsage=critical,timeStamping"],
        check=True, capture_output=True)
    with open(os.path.join(folder, "serial"), "w", encoding="ascii") as serial:
        serial.write("01\n")
    with open(os.path.join(folder, "tsa.conf"), "w", encoding="ascii") as config:
        config.write(CONFIG.format(dir=folder))


def handler(folder):
    """A request handler that answers time-stamp queries from folder's authority."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):  # pylint: disable=invalid-name
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            reply = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.conf"),
                 "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                input=query, capture_output=True, check=False)
            if reply.returncode != 0 or not reply.stdout:
                self.send_error(400, "not a time-stamp query")
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply.stdout)))
            self.end_headers()
            self.wfile.write(reply.stdout)

        def log_message(self, format, *args):  # pylint: disable=redefined-builtin
            pass

    return Handler


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: timestamp-server.py DIR")
    folder = os.path.abspath(sys.argv[1])
    make_authority(folder)
    server = http.server.HTTPServer(("127.0.0.1", 0), handler(folder))
    with open(os.path.join(folder, "port.new"), "w", encoding="ascii") as port:
        port.write(f"{server.server_address[1]}\n")
    os.rename(os.path.join(folder, "port.new"), os.path.join(folder, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
