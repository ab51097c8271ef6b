# A small scripted S3 server for the tests, on 127.0.0.1, with objects kept in memory. It
# checks no signature (s3rver does). It serves the one bucket "scripted", by host name
# ("scripted.<anything>") or in the path.
#   /usr/bin/python3 s3d.py PORT RECORD_FILE [quirks...]
# Every request is recorded as "METHOD PATH" followed by its header lines indented by two
# blanks (Authorization left out). Listings page as the provider does: keys and common
# prefixes both count towards max-keys, and NextMarker names the last entry of a truncated
# page listed with a delimiter. Quirks, the ways real services fail:
#   --copy-error        a copy is answered "200 OK" with an <Error> document as its body
#   --delete-200        a DELETE is answered "200 OK" instead of 204
#   --wrong-etag        an upload's ETag is not the MD5 of its body
#   --damaged-first-put the first upload's body arrives with its first byte changed, as if
#                       damaged on the way; a Content-MD5 the request declares is checked, as
#                       the provider checks it ("400 Bad Request", BadDigest, nothing stored)
#   --redirect-get      the first GET of an object is answered 307 with the same URL
#   --internal-error N  the first N uploads are answered "500 Internal Server Error"
#   --forbidden-put     every upload is answered "403 Forbidden"
#   --foreign-bucket    the account's bucket list is empty (the bucket is another's)
#   --bucket-taken      the bucket list is empty, the bucket cannot be listed (403) and its
#                       creation is answered "409 Conflict"
#   --continue-only     the first upload is answered "100 Continue" and the connection closed
#   --unsized-get       an object comes without a stated length, ended by closing the connection
#   --stuck-marker P    a listing of the prefix P comes in pages of two entries, and every page
#                       is the first one: a truncated listing names the same NextMarker again
#   --object KEY        the bucket holds KEY (content "planted") from the start, whatever it
#                       names: keys no sound client would write
import base64
import hashlib
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, RECORD = int(sys.argv[1]), sys.argv[2]
QUIRKS = sys.argv[3:]
BUCKET = "scripted"
record = open(RECORD, "a", buffering=1)
objects = {QUIRKS[i + 1]: b"planted" for i, quirk in enumerate(QUIRKS) if quirk == "--object"}
state = {"redirected": False, "internal_errors": 0, "cut": False, "damaged": False}


def quirk_value(name):
    return int(QUIRKS[QUIRKS.index(name) + 1]) if name in QUIRKS else 0


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def listing(query):
    prefix = query.get("prefix", [""])[0]
    marker = query.get("marker", [""])[0]
    delimiter = query.get("delimiter", [""])[0]
    limit = int(query.get("max-keys", ["1000"])[0])
    if "--stuck-marker" in QUIRKS and prefix == QUIRKS[QUIRKS.index("--stuck-marker") + 1]:
        marker, limit = "", 2
    entries = []  # (name, is_prefix)
    truncated = False
    for key in sorted(objects):
        if key <= marker or not key.startswith(prefix):
            continue
        rest = key[len(prefix):]
        if delimiter and delimiter in rest:
            common = prefix + rest[: rest.index(delimiter) + 1]
            if common <= marker or (entries and entries[-1] == (common, True)):
                continue
            entry = (common, True)
        else:
            entry = (key, False)
        if len(entries) == limit:
            truncated = True
            break
        entries.append(entry)
    body = ['<?xml version="1.0" encoding="UTF-8"?>',
            '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">',
            f"<Name>{BUCKET}</Name><Prefix>{escape(prefix)}</Prefix><Marker>{escape(marker)}</Marker>",
            f"<MaxKeys>{limit}</MaxKeys><IsTruncated>{'true' if truncated else 'false'}</IsTruncated>"]
    if truncated and delimiter and entries:
        body.append(f"<NextMarker>{escape(entries[-1][0])}</NextMarker>")
    for name, is_prefix in entries:
        if is_prefix:
            body.append(f"<CommonPrefixes><Prefix>{escape(name)}</Prefix></CommonPrefixes>")
        else:
            body.append(f"<Contents><Key>{escape(name)}</Key>"
                        "<LastModified>2026-12-17T12:00:00.000Z</LastModified>"
                        f"<Size>{len(objects[name])}</Size></Contents>")
    body.append("</ListBucketResult>")
    return "".join(body).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record_request(self):
        lines = [f"{self.command} {self.path}"]
        lines += [f"  {name}: {value}" for name, value in self.headers.items()
                  if name.lower() != "authorization"]
        record.write("\n".join(lines) + "\n")

    def target(self):
        split = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(split.path)
        host = self.headers.get("Host", "")
        if host.startswith(BUCKET + "."):
            key = path[1:]
        else:
            key = path[len("/" + BUCKET) + 1:] if path.startswith("/" + BUCKET) else None
        return key, urllib.parse.parse_qs(split.query)

    def reply(self, status, reason, body=b"", headers=()):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # "Expect: 100-continue" is answered by the base class before a method runs.
    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_GET(self):
        self.record_request()
        key, query = self.target()
        if self.path == "/" and not self.headers.get("Host", "").startswith(BUCKET + "."):
            own = "" if "--foreign-bucket" in QUIRKS or "--bucket-taken" in QUIRKS else f"<Bucket><Name>{BUCKET}</Name></Bucket>"
            return self.reply(200, "OK", (
                '<?xml version="1.0" encoding="UTF-8"?><ListAllMyBucketsResult><Buckets>'
                f"{own}</Buckets></ListAllMyBucketsResult>").encode())
        if not key:
            if "--bucket-taken" in QUIRKS:
                return self.reply(403, "Forbidden", b"<Error><Code>AccessDenied</Code></Error>")
            return self.reply(200, "OK", listing(query))
        if "--redirect-get" in QUIRKS and not state["redirected"]:
            state["redirected"] = True
            location = f"http://127.0.0.1:{PORT}/{BUCKET}/{urllib.parse.quote(key)}"
            return self.reply(307, "Temporary Redirect",
                              b"<Error><Code>TemporaryRedirect</Code><Message>Please re-send this "
                              b"request to the specified temporary endpoint.</Message></Error>",
                              headers=[("Location", location)])
        if key not in objects:
            return self.reply(404, "Not Found", b"<Error><Code>NoSuchKey</Code></Error>")
        if "--unsized-get" in QUIRKS:
            self.send_response(200, "OK")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(objects[key])
            self.close_connection = True
            return
        self.reply(200, "OK", objects[key])

    def do_PUT(self):
        self.record_request()
        key, _ = self.target()
        if "--continue-only" in QUIRKS and not state["cut"]:
            state["cut"] = True
            self.close_connection = True
            return
        data = self.body()
        if not key:
            if "--bucket-taken" in QUIRKS:
                return self.reply(409, "Conflict", b"<Error><Code>BucketAlreadyExists</Code></Error>")
            return self.reply(200, "OK")
        source = self.headers.get("x-amz-copy-source")
        if source:
            if "--copy-error" in QUIRKS:
                return self.reply(200, "OK", b'<?xml version="1.0" encoding="UTF-8"?>'
                                  b"<Error><Code>InternalError</Code></Error>")
            name = urllib.parse.unquote(source).split("/", 2)[2]
            if name not in objects:
                return self.reply(404, "Not Found", b"<Error><Code>NoSuchKey</Code></Error>")
            objects[key] = objects[name]
            return self.reply(200, "OK", b"<CopyObjectResult><ETag>&quot;"
                              + hashlib.md5(objects[key]).hexdigest().encode()
                              + b"&quot;</ETag></CopyObjectResult>")
        if "--forbidden-put" in QUIRKS:
            return self.reply(403, "Forbidden", b"<Error><Code>AccessDenied</Code></Error>")
        if state["internal_errors"] < quirk_value("--internal-error"):
            state["internal_errors"] += 1
            return self.reply(500, "Internal Server Error")
        if "--damaged-first-put" in QUIRKS and not state["damaged"] and data:
            state["damaged"] = True
            data = bytes([data[0] ^ 1]) + data[1:]
        declared = self.headers.get("Content-MD5")
        if declared and base64.b64decode(declared) != hashlib.md5(data).digest():
            return self.reply(400, "Bad Request", b"<Error><Code>BadDigest</Code></Error>")
        objects[key] = data
        digest = hashlib.md5(b"x" + data if "--wrong-etag" in QUIRKS else data).hexdigest()
        self.reply(200, "OK", headers=[("ETag", f'"{digest}"')])

    def do_DELETE(self):
        self.record_request()
        key, _ = self.target()
        objects.pop(key, None)
        if "--delete-200" in QUIRKS:
            return self.reply(200, "OK")
        self.reply(204, "No Content")


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
