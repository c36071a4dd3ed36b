#!/usr/bin/python3
"""A loopback HTTP(S) stand-in for the desktop's download tests.

Serves the files of a folder, answers scripted statuses per path, can hold requests open without
answering, and appends every request line to a log file. Prints its port on the first line of
standard output once it listens.

  http-file-server.py ROOT LOG [--tls CERT KEY] [--status PATH CODE [LOCATION]]... [--hold PATH]...
                                [--hold-all]
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading


def main():
    root, log_path = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    tls = None
    statuses = {}
    held = set()
    hold_all = False
    while args:
        option = args.pop(0)
        if option == "--tls":
            tls = (args.pop(0), args.pop(0))
        elif option == "--status":
            path, code = args.pop(0), int(args.pop(0))
            location = args.pop(0) if code in (301, 302, 303, 307, 308) else None
            statuses[path] = (code, location)
        elif option == "--hold":
            held.add(args.pop(0))
        elif option == "--hold-all":
            hold_all = True
        else:
            raise SystemExit("unknown option " + option)
    log_lock = threading.Lock()
    release = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def answer(self, code, body, location=None):
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Content-Type", "application/octet-stream")
            if location:
                self.send_header("Location", location)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            with log_lock, open(log_path, "a") as log:
                log.write(self.requestline + "\n")
            path = self.path.split("?", 1)[0]
            if hold_all or path in held:
                release.wait(60)
                return
            if path in statuses:
                code, location = statuses[path]
                self.answer(code, ("scripted %d for %s" % (code, path)).encode(), location)
                return
            file_path = os.path.join(root, path.lstrip("/"))
            if os.path.isfile(file_path):
                with open(file_path, "rb") as f:
                    self.answer(200, f.read())
            else:
                self.answer(404, b"not found")

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
