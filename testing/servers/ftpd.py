# A pyftpdlib server for the FTP tests, on 127.0.0.1.
#   /usr/bin/python3 ftpd.py PORT HOME ACCOUNT_FILE [--tls CERT_AND_KEY_PEM] [--record FILE]
#                            [--list-only]
# ACCOUNT_FILE holds the user on its first line and the password on its second, so that
# the password never shows in the process list. --record writes every command received,
# one line each (the password masked), and lets "MDTM yyyymmddhhnnss name" set the time.
# --list-only takes MLSD and MLST away, as from servers whose listings give only minutes.
import logging
import re
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def option(name):
    if name not in sys.argv:
        return None
    return sys.argv[sys.argv.index(name) + 1]


def tls_handler(cert_and_key):
    from pyftpdlib.handlers import SSLConnection, TLS_FTPHandler

    # 1.5.7 resets a TLS data connection whose client sends its hello before the
    # transfer command; later releases fixed it the same way.
    readable = SSLConnection.readable
    SSLConnection.readable = lambda self: self._ssl_accepting or readable(self)
    TLS_FTPHandler.certfile = cert_and_key
    TLS_FTPHandler.tls_control_required = False
    TLS_FTPHandler.tls_data_required = False
    return TLS_FTPHandler


def recording_handler(base, record_path):
    record = open(record_path, "a", buffering=1)
    set_time = re.compile(r"^\d{14} ")

    class RecordingHandler(base):
        def pre_process_command(self, line, cmd, arg):
            record.write(("PASS ****" if cmd == "PASS" else line) + "\n")
            if cmd == "MDTM" and set_time.match(arg):
                return super().pre_process_command("MFMT " + arg, "MFMT", arg)
            return super().pre_process_command(line, cmd, arg)

    return RecordingHandler


def main():
    port, home, account_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(account_file) as account:
        user, password = account.read().splitlines()[:2]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    handler = FTPHandler
    if option("--tls"):
        handler = tls_handler(option("--tls"))
    if option("--record"):
        handler = recording_handler(handler, option("--record"))
    if "--list-only" in sys.argv:
        handler.proto_cmds = {name: help for name, help in handler.proto_cmds.items()
                              if name not in ("MLSD", "MLST")}
    handler.authorizer = authorizer
    handler.banner = "test ftpd ready"
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
    FTPServer(("127.0.0.1", port), handler).serve_forever()


main()
