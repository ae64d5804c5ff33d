#!/usr/bin/env python3
"""A small analysis server for trying sample uploads, on 127.0.0.1 over HTTP(S).

    analysis_server.py [--cert PEM --key KEY] [--store DIR] [--known DIGEST]... [--known-file FILE]
                       [--log FILE] [the options of test_server.py]

Configure the add-on's upload URL as  https://127.0.0.1:<port>/samples/{sha256}?client={client_id}
(or {md5}, {sha1}, matching the upload method): the last piece of the path is the sample's digest.

GET of such a URL answers {"exists": true} for a digest in the table of known digests (from
--known, --known-file and every upload received so far) and {"exists": false} otherwise.
POST of such a URL stores the uploaded file as DIR/<sha256 of the content>.zip (mode 0600) and
adds the URL's digest to the table, so that the next status query says the sample exists.
Everything else, the query parameters that change an answer (status=500, delay=2, ...) and the
--log file, is as in curl-transport/tests/support/test_server.py.
"""

import hashlib
import json
import os
import re
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "curl-transport", "tests",
                                "support"))
import test_server  # noqa: E402

DIGEST = re.compile(r"[0-9A-Fa-f]{32}|[0-9A-Fa-f]{40}|[0-9A-Fa-f]{64}")


class AnalysisSettings(test_server.Settings):
    def __init__(self, args):
        super().__init__(args)
        self.store = args.store
        self.lock = threading.Lock()
        self.known = {digest.upper() for digest in args.known}
        if args.known_file:
            with open(args.known_file, encoding="utf-8") as lines:
                self.known.update(line.strip().upper() for line in lines if DIGEST.fullmatch(line.strip()))

    def is_known(self, digest):
        with self.lock:
            return digest in self.known

    def keep(self, digest, content):
        """Stores the content under its own SHA-256, never under a name the client chose."""
        name = hashlib.sha256(content).hexdigest() + ".zip"
        if self.store:
            os.makedirs(self.store, mode=0o700, exist_ok=True)
            temporary = os.path.join(self.store, "." + name + ".tmp")
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
            with os.fdopen(descriptor, "wb") as out:
                out.write(content)
            os.replace(temporary, os.path.join(self.store, name))
        with self.lock:
            self.known.add(digest)
        return name


class AnalysisHandler(test_server.Handler):
    server_version = "QuarantineAnalysisServer/1"

    def sample_digest(self):
        path = urllib.parse.urlsplit(self.path).path
        name = path.rstrip("/").rsplit("/", 1)[-1]
        return name.upper() if DIGEST.fullmatch(name) else None

    def option(self, query, name):
        overridden = any(key in query for key in (name, self.command.lower() + "_" + name))
        digest = self.sample_digest()
        if self.command == "GET" and name in ("body", "type") and digest and not overridden:
            if name == "type":
                return "application/json"
            return json.dumps({"exists": self.server.settings.is_known(digest)})
        return super().option(query, name)

    def check_form(self, query, body, record):
        problem = super().check_form(query, body, record)
        digest = self.sample_digest()
        if problem is None and digest:
            _, content = test_server.parse_multipart(self.headers.get("Content-Type"), body)[0]
            record["stored"] = self.server.settings.keep(digest, content)
        return problem


def main():
    parser = test_server.argument_parser(__doc__)
    parser.add_argument("--store", help="directory for the uploaded samples")
    parser.add_argument("--known", action="append", default=[], help="a digest the server already has")
    parser.add_argument("--known-file", help="more known digests, one a line")
    test_server.serve(parser.parse_args(), AnalysisHandler, AnalysisSettings)


if __name__ == "__main__":
    main()
