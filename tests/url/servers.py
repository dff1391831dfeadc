#!/usr/bin/python3
"""Servers on 127.0.0.1 for the URL stream tests.

servers.py KIND FOLDER PORT_FILE [CERT KEY]

KIND is http, https, ftp or silent. The server picks a free port, writes it
to PORT_FILE (written aside and renamed, so that a reader never sees half of
it), and serves FOLDER until it is killed, or until PORT_FILE.stop appears
(for callers that cannot kill it, such as a program under Wine); it then
removes PORT_FILE. It never runs longer than ten minutes. The http and https
servers add a line to PORT_FILE.log for each answer: the path asked for,
the status, and which conditional headers came ("inm", "ims", or "-"). They
also answer these special paths:
  /redirect/NAME   302 to /NAME
  /goto?to=URL     302 to URL
  /nowhere         302 without a Location
  /cut/NAME        announces NAME's length, sends half of it and hangs up
  /partial/NAME    206 with the first half of NAME
  /endless[?announce=N]
                   a 200 that never ends (64 MiB at most), announcing N bytes
                   when asked
  /drip/NAME?every=S&bytes=B
                   NAME, B bytes (default 1) every S seconds
  /NAME?v=V&cc=C   NAME with the validators V: "etag" (an ETag, and 304 to a
                   matching If-None-Match), "lastmod" (the default: a
                   Last-Modified, and 304 to an If-Modified-Since not older),
                   "none"; and with Cache-Control C when given
silent accepts connections and never answers.
"""
import email.utils
import hashlib
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ENDLESS_MOST = 64 << 20
log_lock = threading.Lock()


def announce(port_file, port):
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.replace(port_file + ".tmp", port_file)


def http_handler(folder, log_file):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, *args):
            pass

        def log_request(self, code="-", size="-"):
            asked = [name for name, header in (("inm", "If-None-Match"),
                                               ("ims", "If-Modified-Since"))
                     if self.headers.get(header) is not None]
            with log_lock, open(log_file, "a") as f:
                f.write("%s %s %s\n" % (self.path, int(code), ",".join(asked) or "-"))

        def body_of(self, name):
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    return f.read()
            except OSError:
                self.send_error(404)
                return None

        def redirect(self, location):
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def send_with_options(self, name, options):
            body = self.body_of(name)
            if body is None:
                return
            validators = options.get("v", ["lastmod"])[0]
            headers = []
            not_modified = False
            if validators == "etag":
                tag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
                headers.append(("ETag", tag))
                not_modified = self.headers.get("If-None-Match") == tag
            elif validators == "lastmod":
                mtime = int(os.stat(os.path.join(folder, name)).st_mtime)
                headers.append(("Last-Modified", email.utils.formatdate(mtime, usegmt=True)))
                since = self.headers.get("If-Modified-Since")
                if since is not None:
                    not_modified = mtime <= email.utils.parsedate_to_datetime(since).timestamp()
            if "cc" in options:
                headers.append(("Cache-Control", options["cc"][0]))
            self.send_response(304 if not_modified else 200)
            for header in headers:
                self.send_header(*header)
            self.send_header("Content-Length", "0" if not_modified else str(len(body)))
            self.end_headers()
            if not not_modified:
                self.wfile.write(body)

        def do_GET(self):
            path, _, query = self.path.partition("?")
            options = urllib.parse.parse_qs(query)
            if path.startswith("/redirect/"):
                self.redirect("/" + path[len("/redirect/"):])
            elif path == "/goto":
                self.redirect(options["to"][0])
            elif path == "/nowhere":
                self.send_response(302)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif path.startswith("/cut/"):
                body = self.body_of(path[len("/cut/"):])
                if body is None:
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif path.startswith("/partial/"):
                body = self.body_of(path[len("/partial/"):])
                if body is None:
                    return
                half = len(body) // 2
                self.send_response(206)
                self.send_header("Content-Range", "bytes 0-%d/%d" % (half - 1, len(body)))
                self.send_header("Content-Length", str(half))
                self.end_headers()
                self.wfile.write(body[:half])
            elif path == "/endless":
                self.send_response(200)
                if "announce" in options:
                    self.send_header("Content-Length", options["announce"][0])
                self.end_headers()
                piece = bytes(range(256)) * 256
                sent = 0
                try:
                    while sent < ENDLESS_MOST:
                        self.wfile.write(piece)
                        sent += len(piece)
                except OSError:
                    pass
                self.close_connection = True
            elif path.startswith("/drip/"):
                body = self.body_of(path[len("/drip/"):])
                if body is None:
                    return
                every = float(options.get("every", ["1"])[0])
                step = int(options.get("bytes", ["1"])[0])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    for at in range(0, len(body), step):
                        self.wfile.write(body[at:at + step])
                        self.wfile.flush()
                        time.sleep(every)
                except OSError:
                    pass
                self.close_connection = True
            elif query:
                self.send_with_options(path.lstrip("/"), options)
            else:
                super().do_GET()

    return Handler


def serve_http(folder, port_file, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             http_handler(folder, port_file + ".log"))
    server.daemon_threads = True
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    announce(port_file, server.server_address[1])
    server.serve_forever()


def serve_ftp(folder, port_file):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.log import config_logging
    from pyftpdlib.servers import FTPServer
    import logging

    config_logging(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(folder)
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    announce(port_file, server.address[1])
    server.serve_forever()


def serve_silent(port_file):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    announce(port_file, listener.getsockname()[1])
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def watch(port_file):
    start = time.monotonic()
    while not os.path.exists(port_file + ".stop") and time.monotonic() - start < 600:
        time.sleep(0.1)
    for name in (port_file, port_file + ".stop"):
        try:
            os.remove(name)
        except OSError:
            pass
    os._exit(0)


def main():
    kind, folder, port_file = sys.argv[1:4]
    threading.Thread(target=watch, args=(port_file,), daemon=True).start()
    if kind == "http":
        serve_http(folder, port_file)
    elif kind == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        serve_http(folder, port_file, context)
    elif kind == "ftp":
        serve_ftp(folder, port_file)
    elif kind == "silent":
        serve_silent(port_file)
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
