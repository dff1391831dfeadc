#!/usr/bin/python3
"""Servers on 127.0.0.1 for the URL stream tests.

servers.py KIND FOLDER PORT_FILE [CERT KEY]

KIND is http, https, ftp or silent. The server picks a free port, writes it
to PORT_FILE (written aside and renamed, so that a reader never sees half of
it), and serves FOLDER until it is killed, or until PORT_FILE.stop appears
(for callers that cannot kill it, such as a program under Wine); it then
removes PORT_FILE. It never runs longer than ten minutes. The http and https servers also
answer two special paths:
  /redirect/NAME  302 to /NAME
  /cut/NAME       announces NAME's length, sends half of it and hangs up
silent accepts connections and never answers.
"""
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time


def announce(port_file, port):
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.replace(port_file + ".tmp", port_file)


def http_handler(folder):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", "/" + self.path[len("/redirect/"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if self.path.startswith("/cut/"):
                with open(os.path.join(folder, self.path[len("/cut/"):]), "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            super().do_GET()

    return Handler


def serve_http(folder, port_file, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http_handler(folder))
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
