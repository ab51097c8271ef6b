# A small scripted WebDAV server for the tests, on 127.0.0.1, serving ROOT under "/dav/".
#   /usr/bin/python3 davd.py PORT ROOT ACCOUNT_FILE RECORD_FILE [quirks...]
# ACCOUNT_FILE holds the user and the password on two lines (Basic log-on). Every request
# is recorded as "METHOD PATH" followed by its header lines indented by two blanks
# (Authorization left out). Quirks, the ways real servers differ:
#   --refuse-mkcol-slash   MKCOL of a path ending in "/" is answered 400
#   --empty-allprop        PROPFIND for all properties gets an empty multistatus
#   --display-names        a file stored as "id-NAME" is listed with the display name NAME
#   --relative-move        a MOVE whose Destination holds "://" is answered 400
#   --short-upload N       a PUT is answered 201 after N bytes of its body, and the
#                          connection is closed
#   --failed-propstats     every property of a folder's listing (Depth 1) comes with
#                          status 404
#   --accept-proppatch     PROPPATCH is answered as done (else 403); its body is recorded
#                          as a line "  body: ..."
#   --protected-property   PROPPATCH is answered 207 with the property's status 409
#   --bare-folder-href     a listed folder's own href comes without its trailing "/"
#   --moved                a request below "/dav/moved/" is answered 301 with the same path
#                          without "moved/" as its Location
#   --silent               a request below "/dav/silent/" is never answered: the connection
#                          stays open for 30 seconds
#   --canned FILE          PROPFIND answers the test wrote into FILE (read at each request,
#                          JSON): {"DEPTH PATH": [STATUS, BODY]} for Depth 0 or 1, or "*" for
#                          either; PATH is the decoded path, a trailing "/" ignored. A third
#                          item "broken-chunks" sends BODY chunked, with a chunk size that is
#                          no number after its first half; "cut-short" sends its first half
#                          and closes the connection
#   --hostile              a GET below "/dav/hostile/" is answered with what no server sends:
#                          "endless-header" one header line that never ends, "many-headers"
#                          header lines without end (each stops after 256 MB, or when the
#                          client goes)
import base64
import json
import email.utils
import html
import os
import shutil
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, ROOT, ACCOUNT, RECORD = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
QUIRKS = sys.argv[5:]
with open(ACCOUNT) as account:
    USER, PASSWORD = account.read().split("\n")[:2]
EXPECTED = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
record = open(RECORD, "a", buffering=1)


def quirk_value(name):
    return int(QUIRKS[QUIRKS.index(name) + 1]) if name in QUIRKS else None


def option_value(name):
    return QUIRKS[QUIRKS.index(name) + 1] if name in QUIRKS else None


def canned_answer(url_path, depth):
    canned = option_value("--canned")
    if canned is None or not os.path.exists(canned):
        return None
    with open(canned) as file:
        answers = json.load(file)
    path = urllib.parse.unquote(urllib.parse.urlsplit(url_path).path).rstrip("/")
    for key in ("%s %s" % (depth, path), "* %s" % path):
        for stored, answer in answers.items():
            if stored.rstrip("/") == key:
                return answer
    return None


def local_path(url_path):
    path = urllib.parse.unquote(urllib.parse.urlsplit(url_path).path)
    if not path.startswith("/dav"):
        return None
    relative = path[len("/dav"):].strip("/")
    full = os.path.normpath(os.path.join(ROOT, relative))
    return full if full == ROOT or full.startswith(ROOT + "/") else None


def href_of(full):
    relative = os.path.relpath(full, ROOT)
    path = "/dav/" + ("" if relative == "." else relative)
    if os.path.isdir(full) and not path.endswith("/"):
        path += "/"
    return urllib.parse.quote(path)


def response_xml(full, failed, bare=False):
    stat = os.stat(full)
    name = os.path.basename(full)
    props = "<D:getlastmodified>%s</D:getlastmodified>" % email.utils.formatdate(
        stat.st_mtime, usegmt=True)
    if os.path.isdir(full):
        props += "<D:resourcetype><D:collection/></D:resourcetype>"
    else:
        props += "<D:resourcetype/><D:getcontentlength>%d</D:getcontentlength>" % stat.st_size
    if "--display-names" in QUIRKS and name.startswith("id-"):
        props += "<D:displayname>%s</D:displayname>" % html.escape(name[3:])
    status = "404 Not Found" if failed else "200 OK"
    href = href_of(full).rstrip("/") if bare else href_of(full)
    return ("<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
            "<D:status>HTTP/1.1 %s</D:status></D:propstat></D:response>"
            % (href, props, status))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def canned(self, answer):
        status, body = answer[0], answer[1].encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        half = len(body) // 2
        if answer[2:] != ["broken-chunks"]:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:half] if answer[2:] == ["cut-short"] else body)
            self.close_connection = answer[2:] == ["cut-short"]
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.write(b"%x\r\n%s\r\nzz\r\n%s\r\n0\r\n\r\n" % (half, body[:half], body[half:]))
        self.close_connection = True

    def hostile(self, case):
        self.wfile.write(b"HTTP/1.1 200 OK\r\n")
        piece = b"a" * 65536 if case == "endless-header" else b"X-More: header\r\n" * 4096
        if case == "endless-header":
            self.wfile.write(b"X-Endless: ")
        try:
            for _ in range((256 << 20) // len(piece)):
                self.wfile.write(piece)
        except OSError:
            pass
        self.close_connection = True

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def parse_request(self):
        if not super().parse_request():
            return False
        record.write("%s %s\n" % (self.command, self.path))
        for name, value in self.headers.items():
            if name.lower() != "authorization":
                record.write("  %s: %s\n" % (name, value))
        if self.headers.get("Authorization") != EXPECTED:
            self.body()
            self.answer(401, headers=[("WWW-Authenticate", 'Basic realm="dav"')])
            return False
        if "--silent" in QUIRKS and self.path.startswith("/dav/silent/"):
            time.sleep(30)
            self.close_connection = True
            return False
        if "--moved" in QUIRKS and self.path.startswith("/dav/moved/"):
            self.body()
            self.answer(301, headers=[("Location", "/dav/" + self.path[len("/dav/moved/"):])])
            return False
        return True

    def do_PROPFIND(self):
        request = self.body()
        answer = canned_answer(self.path, self.headers.get("Depth", "infinity"))
        if answer is not None:
            return self.canned(answer)
        full = local_path(self.path)
        if full is None or not os.path.exists(full):
            return self.answer(404)
        items = [full]
        listing = self.headers.get("Depth", "infinity") != "0"
        failed = listing and "--failed-propstats" in QUIRKS
        if listing and os.path.isdir(full):
            items += [os.path.join(full, name) for name in sorted(os.listdir(full))]
        if "--empty-allprop" in QUIRKS and b"allprop" in request:
            items = []
        xml = ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">%s'
               "</D:multistatus>" % "".join(response_xml(item, failed, item == full and "--bare-folder-href" in QUIRKS)
                        for item in items))
        self.answer(207, xml.encode(), [("Content-Type", "application/xml; charset=utf-8")])

    def do_GET(self):
        if "--hostile" in QUIRKS and self.path.startswith("/dav/hostile/"):
            return self.hostile(self.path[len("/dav/hostile/"):])
        full = local_path(self.path)
        if full is None or not os.path.isfile(full):
            return self.answer(404)
        with open(full, "rb") as file:
            self.answer(200, file.read())

    def do_PUT(self):
        full = local_path(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        short = quirk_value("--short-upload")
        if full is None:
            self.body()
            return self.answer(403)
        if short is not None and length > short:
            data = self.rfile.read(short)
            with open(full, "wb") as file:
                file.write(data)
            self.close_connection = True
            return self.answer(201, headers=[("Connection", "close")])
        data = self.rfile.read(length)
        with open(full, "wb") as file:
            file.write(data)
        self.answer(201)

    def do_MKCOL(self):
        self.body()
        full = local_path(self.path)
        if "--refuse-mkcol-slash" in QUIRKS and urllib.parse.urlsplit(self.path).path.endswith("/"):
            return self.answer(400)
        if full is None:
            return self.answer(403)
        if os.path.exists(full):
            return self.answer(405)
        if not os.path.isdir(os.path.dirname(full)):
            return self.answer(409)
        os.mkdir(full)
        self.answer(201)

    def do_DELETE(self):
        self.body()
        full = local_path(self.path)
        if full is None or not os.path.exists(full):
            return self.answer(404)
        if os.path.isdir(full):
            shutil.rmtree(full)
        else:
            os.remove(full)
        self.answer(204)

    def do_MOVE(self):
        self.body()
        destination = self.headers.get("Destination", "")
        if "--relative-move" in QUIRKS and "://" in destination:
            return self.answer(400)
        source, target = local_path(self.path), local_path(destination)
        if source is None or target is None or not os.path.exists(source):
            return self.answer(404)
        existed = os.path.exists(target)
        if existed and self.headers.get("Overwrite", "T").upper() == "F":
            return self.answer(412)
        os.replace(source, target)
        self.answer(204 if existed else 201)

    def do_PROPPATCH(self):
        body = self.body()
        protected = "--protected-property" in QUIRKS
        if "--accept-proppatch" not in QUIRKS and not protected:
            return self.answer(403)
        record.write("  body: %s\n" % body.decode())
        status = "409 Conflict" if protected else "200 OK"
        xml = ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response>'
               "<D:href>%s</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 %s</D:status>"
               "</D:propstat></D:response></D:multistatus>" % (self.path, status))
        self.answer(207, xml.encode(), [("Content-Type", "application/xml; charset=utf-8")])


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
