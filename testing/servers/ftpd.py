# A pyftpdlib server for the FTP tests, on 127.0.0.1.
#   /usr/bin/python3 ftpd.py PORT HOME ACCOUNT_FILE [--tls CERT_AND_KEY_PEM [--tls-required]]
#                            [--record FILE] [--list-only]
# ACCOUNT_FILE holds the user on its first line and the password on its second, so that
# the password never shows in the process list. --tls-required refuses a log-on or transfer in
# clear text. --record writes every command received, one line each (the password masked),
# and lets "MDTM yyyymmddhhnnss name" set the time.
# --fault NAME[,NAME...] --fault-log FILE adds answers a sound server does not give:
#   torn-resume      the first download of a file breaks off with 426 after 100,000 bytes;
#                    REST is answered "350 Restarting at 0." and the download that follows
#                    sends the file's first bytes again, as many as were left to send
#   short-store      the first upload to a name loses 4 KiB from its middle, "226" all the same
#   endless-listing  LIST or MLSD of a folder holding "ENDLESS-LISTING" sends one line without end
#   endless-reply    CWD into a folder holding "ENDLESS-REPLY" answers "250-" lines without end
#   vanishing-folder a folder holding "VANISHING-FOLDER" is listed in its parent, but CWD into
#                    it answers "550 No such file or directory.", as if it went in between
#   empty-listing-550 LIST or MLSD of an empty folder answers "550 No files found." (as some
#                    servers do)
# An endless answer stops after 256 MiB; FILE holds the most bytes one of them produced.
# --list-only takes MLSD and MLST away, as from servers whose listings give only minutes.
import logging
import os
import re
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def option(name):
    if name not in sys.argv:
        return None
    return sys.argv[sys.argv.index(name) + 1]


def tls_handler(cert_and_key, required):
    from pyftpdlib.handlers import SSLConnection, TLS_FTPHandler

    # 1.5.7 resets a TLS data connection whose client sends its hello before the
    # transfer command; later releases fixed it the same way.
    readable = SSLConnection.readable
    SSLConnection.readable = lambda self: self._ssl_accepting or readable(self)
    TLS_FTPHandler.certfile = cert_and_key
    TLS_FTPHandler.tls_control_required = required
    TLS_FTPHandler.tls_data_required = required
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


ENDLESS_LIMIT = 256 * 1024 * 1024
CUT_AFTER = 100000


class Endless(object):
    """A producer of the same piece again and again, up to ENDLESS_LIMIT, then `last`."""

    largest = 0
    log_path = None

    def __init__(self, piece, last=b""):
        self.piece = piece * max(1, 65536 // len(piece))
        self.last = last
        self.total = 0

    def more(self):
        if self.total >= ENDLESS_LIMIT:
            last, self.last = self.last, b""
            return last
        self.total += len(self.piece)
        if self.total > Endless.largest:
            Endless.largest = self.total
            with open(Endless.log_path, "w") as log:
                log.write("%d\n" % Endless.largest)
        return self.piece


class Prefix(object):
    """The first `count` bytes of a file; with `then_fail` the transfer breaks off after them."""

    def __init__(self, file, count, then_fail):
        self.file, self.left, self.then_fail = file, count, then_fail

    def more(self):
        if self.left <= 0:
            self.file.close()
            if self.then_fail:
                raise OSError("cut on purpose")
            return b""
        data = self.file.read(min(65536, self.left))
        self.left -= len(data)
        return data


class ShortOnClose(object):
    """An upload's file that loses 4 KiB from its middle when it is closed."""

    def __init__(self, file):
        self._file = file

    def __getattr__(self, name):
        return getattr(self._file, name)

    def close(self):
        self._file.close()
        with open(self._file.name, "r+b") as stored:
            data = stored.read()
            if len(data) > 8192:
                stored.seek(0)
                stored.write(data[:4096] + data[8192:])
                stored.truncate()


def faulty_handler(base, faults):
    from pyftpdlib.filesystems import AbstractedFS

    class FaultyFS(AbstractedFS):
        shortened = set()

        def open(self, filename, mode):
            opened = super().open(filename, mode)
            if "short-store" in faults and mode == "wb" and filename not in FaultyFS.shortened:
                FaultyFS.shortened.add(filename)
                return ShortOnClose(opened)
            return opened

    class FaultyHandler(base):
        abstracted_fs = FaultyFS
        cut = set()

        def ftp_REST(self, line):
            if "torn-resume" not in faults:
                return super().ftp_REST(line)
            self._restart_position = int(line)
            self.respond("350 Restarting at 0.")

        def ftp_RETR(self, file):
            if "torn-resume" not in faults:
                return super().ftp_RETR(file)
            restart = self._restart_position
            self._restart_position = 0
            size = os.path.getsize(file)
            fd = open(file, "rb")
            if restart:
                producer = Prefix(fd, size - restart, False)
            elif file not in FaultyHandler.cut and size > CUT_AFTER:
                FaultyHandler.cut.add(file)
                producer = Prefix(fd, CUT_AFTER, True)
            else:
                producer = Prefix(fd, size, False)
            # Without the file, pyftpdlib cannot bypass the producer with sendfile().
            self.push_dtp_data(producer, isproducer=True, cmd="RETR")
            return file

        # The listing faults hold for either listing command a client chooses.
        def faulty_listing(self, path, command, listing):
            if "empty-listing-550" in faults and os.path.isdir(path) and not os.listdir(path):
                self.respond("550 No files found.")
                return
            marker = os.path.join(path, "ENDLESS-LISTING")
            if "endless-listing" in faults and os.path.exists(marker):
                self.push_dtp_data(Endless(b"-"), isproducer=True, cmd=command)
                return path
            return listing(path)

        def ftp_LIST(self, path):
            return self.faulty_listing(path, "LIST", super().ftp_LIST)

        def ftp_MLSD(self, path):
            return self.faulty_listing(path, "MLSD", super().ftp_MLSD)

        def ftp_CWD(self, path):
            if "vanishing-folder" in faults and os.path.exists(
                os.path.join(path, "VANISHING-FOLDER")
            ):
                self.respond("550 No such file or directory.")
                return
            marker = os.path.join(path, "ENDLESS-REPLY")
            if "endless-reply" in faults and os.path.exists(marker):
                line = b"250-" + b"x" * 60 + b"\r\n"
                self.push_with_producer(Endless(line, b"250 done\r\n"))
                return path
            return super().ftp_CWD(path)

    return FaultyHandler


def main():
    port, home, account_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(account_file) as account:
        user, password = account.read().splitlines()[:2]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    handler = FTPHandler
    if option("--tls"):
        handler = tls_handler(option("--tls"), "--tls-required" in sys.argv)
    if option("--record"):
        handler = recording_handler(handler, option("--record"))
    if option("--fault"):
        Endless.log_path = option("--fault-log")
        handler = faulty_handler(handler, option("--fault").split(","))
    if "--list-only" in sys.argv:
        handler.proto_cmds = {name: help for name, help in handler.proto_cmds.items()
                              if name not in ("MLSD", "MLST")}
    handler.authorizer = authorizer
    handler.banner = "test ftpd ready"
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
    FTPServer(("127.0.0.1", port), handler).serve_forever()


main()
