# An aiosmtpd server for the e-mail tests, on 127.0.0.1; AUTH (LOGIN, PLAIN) is required.
#   /usr/bin/python3 smtpd.py PORT MAIL_FOLDER CERT KEY ACCOUNT_FILE starttls|implicit|plain
# ACCOUNT_FILE holds the user on its first line and the password on its second, so that
# the password never shows in the process list. Each mail is stored whole as
# MAIL_FOLDER/NNNN.eml, after a first line "X-Envelope-To: " + the recipients.
import itertools
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

port, folder, cert, key, account, mode = int(sys.argv[1]), *sys.argv[2:7]
with open(account) as f:
    user, password = f.read().split("\n")[:2]
counter = itertools.count(1)


class Store:
    async def handle_DATA(self, server, session, envelope):
        path = os.path.join(folder, "%04d.eml" % next(counter))
        with open(path + ".tmp", "wb") as f:
            f.write(("X-Envelope-To: %s\r\n" % ",".join(envelope.rcpt_tos)).encode())
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)  # appears complete
        return "250 OK stored"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == user.encode() and auth_data.password == password.encode()
    return AuthResult(success=ok, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
options = dict(hostname="127.0.0.1", port=port, authenticator=authenticator, auth_required=True)
if mode == "starttls":
    options.update(tls_context=context, require_starttls=True)
elif mode == "plain":
    options.update(auth_require_tls=False)
else:
    # Implicit TLS does not count as TLS for aiosmtpd's AUTH check.
    options.update(ssl_context=context, auth_require_tls=False)
controller = Controller(Store(), **options)
controller.start()
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
stop.wait()
controller.stop()
