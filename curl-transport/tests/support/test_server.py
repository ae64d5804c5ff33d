#!/usr/bin/env python3
"""HTTP(S) server on 127.0.0.1 for the transport and upload tests.

    test_server.py [--cert PEM --key KEY] [--log FILE]
                   [--get-status N] [--get-type TYPE] [--get-body TEXT]
                   [--post-status N] [--post-type TYPE] [--post-body TEXT]
                   [--form-name NAME] [--file-name NAME]

Binds a port the system chooses, prints "PORT <n>" on standard output once it listens, and
serves until it is killed. With --cert and --key it speaks TLS only.

GET answers --get-status (200) with --get-body ('{"exists":false}', as application/json).
POST must be multipart/form-data with exactly one part whose field name is --form-name
("files") and whose file name is --file-name ("data.zip"); else it is answered 400 with the
reason as plain text. A good POST is answered --post-status (200) with --post-body (empty).

Query parameters of a request change its answer (names with "get_" or "post_" in front apply
to that method only and win over the plain ones):
    status=N            the status
    body=TEXT, type=T   the body and its Content-Type (none for an empty body unless given)
    repeat=N            the body N times
    delay=SECONDS       wait before answering
    stall=1             never answer; a POST's body is not even read
    partial=N           send the status, the headers and the first N bytes of the body, then
                        nothing more: the connection stays open, as for stall
    expect_sha256=HEX   POST: the file's SHA-256 must be this, else 422

Every request is appended to the --log file as one JSON line (keys sorted, no blanks):
method, path, headers, and for a POST form_name, file_name, part_type, size and sha256.
"""

import argparse
import hashlib
import http.server
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse


class Settings:
    def __init__(self, args):
        self.defaults = {
            "get_status": str(args.get_status),
            "get_type": args.get_type,
            "get_body": args.get_body,
            "post_status": str(args.post_status),
            "post_type": args.post_type,
            "post_body": args.post_body,
        }
        self.form_name = args.form_name
        self.file_name = args.file_name
        self.log_path = args.log
        self.log_lock = threading.Lock()

    def log(self, record):
        if not self.log_path:
            return
        line = json.dumps(record, sort_keys=True, separators=(",", ":"))
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body: (headers dict, content) pairs."""
    match = re.search(r'boundary="?([^";]+)"?', content_type or "")
    if not content_type or not content_type.startswith("multipart/form-data") or not match:
        raise ValueError("not multipart/form-data: %r" % content_type)
    delimiter = b"--" + match.group(1).encode()
    pieces = body.split(delimiter)
    if len(pieces) < 3 or not pieces[-1].startswith(b"--"):
        raise ValueError("multipart body is not closed")
    parts = []
    for piece in pieces[1:-1]:
        if not piece.startswith(b"\r\n") or not piece.endswith(b"\r\n"):
            raise ValueError("malformed multipart part")
        head, separator, content = piece[2:-2].partition(b"\r\n\r\n")
        if not separator:
            raise ValueError("multipart part without headers")
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        parts.append((headers, content))
    return parts


def disposition_parameter(disposition, name):
    match = re.search(r';\s*%s="([^"]*)"' % name, disposition)
    return match.group(1) if match else None


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "QuarantineTestServer/1"

    def log_message(self, format, *args):
        pass

    def option(self, query, name):
        method = self.command.lower()
        for key in (method + "_" + name, name):
            if key in query:
                return query[key][-1]
        return self.server.settings.defaults.get(method + "_" + name)

    def do_GET(self):
        query = self.query()
        record = self.record()
        self.server.settings.log(record)
        self.answer(query)

    def do_POST(self):
        query = self.query()
        if self.option(query, "stall"):
            self.stall()
        record = self.record()
        length = self.headers.get("Content-Length")
        if length is None:
            self.server.settings.log(record)
            return self.reply(411, "text/plain", b"Content-Length is required")
        body = self.rfile.read(int(length))
        problem = self.check_form(query, body, record)
        self.server.settings.log(record)
        if problem:
            return self.reply(problem[0], "text/plain", problem[1].encode())
        self.answer(query)

    def check_form(self, query, body, record):
        settings = self.server.settings
        try:
            parts = parse_multipart(self.headers.get("Content-Type"), body)
        except ValueError as error:
            return 400, str(error)
        if len(parts) != 1:
            return 400, "expected exactly one part, got %d" % len(parts)
        headers, content = parts[0]
        disposition = headers.get("content-disposition", "")
        record["form_name"] = disposition_parameter(disposition, "name")
        record["file_name"] = disposition_parameter(disposition, "filename")
        record["part_type"] = headers.get("content-type")
        record["size"] = len(content)
        record["sha256"] = hashlib.sha256(content).hexdigest()
        if record["form_name"] != settings.form_name:
            return 400, "unexpected form field name %r" % record["form_name"]
        if record["file_name"] != settings.file_name:
            return 400, "unexpected file name %r" % record["file_name"]
        expected = self.option(query, "expect_sha256")
        if expected and expected.lower() != record["sha256"]:
            return 422, "file content differs: sha256 %s" % record["sha256"]
        return None

    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)

    def record(self):
        return {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}

    def answer(self, query):
        if self.option(query, "stall"):
            self.stall()
        delay = self.option(query, "delay")
        if delay:
            time.sleep(float(delay))
        body = (self.option(query, "body") or "").encode() * int(self.option(query, "repeat") or 1)
        typed = any(key in query for key in ("type", self.command.lower() + "_type"))
        content_type = self.option(query, "type") if body or typed else None
        self.reply(int(self.option(query, "status")), content_type, body)

    def reply(self, status, content_type, body):
        partial = self.option(self.query(), "partial")
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        if status != 204 and not 100 <= status < 200:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if partial:
            self.wfile.write(body[:int(partial)])
            self.wfile.flush()
            self.stall()
        if body and status != 204:
            self.wfile.write(body)

    def stall(self):
        # Held until the client goes or the server is killed.
        while True:
            time.sleep(3600)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    tls = None

    def finish_request(self, request, client_address):
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return  # a client that refused the certificate
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, ssl.SSLError, socket.timeout)):
            super().handle_error(request, client_address)


def argument_parser(description=__doc__):
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--get-status", type=int, default=200)
    parser.add_argument("--get-type", default="application/json")
    parser.add_argument("--get-body", default='{"exists":false}')
    parser.add_argument("--post-status", type=int, default=200)
    parser.add_argument("--post-type", default=None)
    parser.add_argument("--post-body", default="")
    parser.add_argument("--form-name", default="files")
    parser.add_argument("--file-name", default="data.zip")
    return parser


def serve(args, handler=Handler, settings=Settings):
    """Listens on 127.0.0.1, prints "PORT <n>" and serves `handler` until killed."""
    server = Server(("127.0.0.1", 0), handler)
    server.settings = settings(args)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.tls = context
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


def main():
    serve(argument_parser().parse_args())


if __name__ == "__main__":
    main()
