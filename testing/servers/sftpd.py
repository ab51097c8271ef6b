# A scripted SFTP server for the log-on tests, on 127.0.0.1 (asyncssh).
#   /usr/bin/python3 sftpd.py PORT ROOT HOST_KEY ACCOUNT_FILE METHODS RECORD_FILE
# ACCOUNT_FILE holds the user on its first line and the password on its second. METHODS is a
# comma list of "password" and "kbdint": the log-on methods the server offers. RECORD_FILE
# gets one line per connection that logs on ("connect") and per log-on try ("password", "kbdint").
# --fault NAME[,NAME...] adds answers a sound server does not give:
#   vanishing-folder  a folder holding "VANISHING-FOLDER" is listed in its parent, but opening
#                     it answers "no such file", as if it went in between
#   failing-folder    opening a folder holding "FAILING-FOLDER" answers a plain failure
import asyncio
import os
import sys

import asyncssh

port, root, host_key, account_file, methods, record_file = sys.argv[1:7]
methods = methods.split(",")
faults = sys.argv[sys.argv.index("--fault") + 1].split(",") if "--fault" in sys.argv else []
with open(account_file) as account:
    user, password = account.read().splitlines()[:2]


def record(line):
    with open(record_file, "a") as out:
        out.write(line + "\n")


class Server(asyncssh.SSHServer):
    # A connection counts once its client begins to log on: readiness probes do not.
    def begin_auth(self, username):
        record("connect")
        return True

    def password_auth_supported(self):
        return "password" in methods

    def validate_password(self, username, given):
        record("password")
        return username == user and given == password

    def kbdint_auth_supported(self):
        return "kbdint" in methods

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        record("kbdint")
        return username == user and list(responses) == [password]


class Root(asyncssh.SFTPServer):
    def __init__(self, chan):
        super().__init__(chan, chroot=root.encode())

    def listdir(self, path):
        def marked(name):
            return os.path.exists(os.path.join(self.map_path(path), name))

        if "vanishing-folder" in faults and marked(b"VANISHING-FOLDER"):
            raise asyncssh.SFTPNoSuchFile("No such file")
        if "failing-folder" in faults and marked(b"FAILING-FOLDER"):
            raise asyncssh.SFTPFailure("Failure")
        return super().listdir(path)


async def main():
    await asyncssh.listen("127.0.0.1", int(port), server_host_keys=[host_key],
                          server_factory=Server, sftp_factory=Root, allow_scp=False)
    await asyncio.Event().wait()


asyncio.run(main())
