#!/usr/bin/env python3
"""A local SMTP server for the tests: it accepts every mail, answers AUTH PLAIN with success,
and writes each mail to FOLDER/mail-N.eml, headed by the envelope and the credentials it was
given. Usage: smtp_sink.py FOLDER [PORT]; prints "listening on 127.0.0.1:PORT" when ready."""

import base64
import os
import sys
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import asyncore  # noqa: E402  (deprecated, still in Debian 12's Python 3.11)
import smtpd  # noqa: E402


class Channel(smtpd.SMTPChannel):
    def __init__(self, server, conn, addr, *args, **kwargs):
        self.auth_pending = False
        self.in_ehlo = False
        server.last_auth = ""
        super().__init__(server, conn, addr, *args, **kwargs)

    def smtp_EHLO(self, arg):
        self.in_ehlo = True
        super().smtp_EHLO(arg)
        self.in_ehlo = False

    def push(self, msg):
        if self.in_ehlo and msg == "250 HELP":
            super().push("250-AUTH PLAIN")
        super().push(msg)

    def smtp_AUTH(self, arg):
        parts = (arg or "").split()
        if not parts or parts[0].upper() != "PLAIN":
            self.push("504 5.5.4 only PLAIN")
        elif len(parts) > 1:
            self.finish_auth(parts[1].encode())
        else:
            self.auth_pending = True
            self.push("334 ")

    def finish_auth(self, line):
        fields = base64.b64decode(line).split(b"\0")
        self.smtp_server.last_auth = b":".join(fields[1:]).decode(errors="replace")
        self.push("235 2.7.0 Authentication successful")

    def found_terminator(self):
        if self.auth_pending:
            line = self._emptystring.join(self.received_lines)
            self.received_lines = []
            self.auth_pending = False
            self.finish_auth(line.strip())
            return
        super().found_terminator()


class Sink(smtpd.SMTPServer):
    channel_class = Channel

    def __init__(self, folder, port):
        super().__init__(("127.0.0.1", port), None)
        self.folder = folder
        self.count = 0
        self.last_auth = ""

    def process_message(self, peer, mailfrom, rcpttos, data, **kwargs):
        self.count += 1
        head = "X-Sink-From: %s\r\nX-Sink-To: %s\r\nX-Sink-Auth: %s\r\n" % (
            mailfrom, ",".join(rcpttos), self.last_auth)
        body = data if isinstance(data, bytes) else data.encode()
        path = os.path.join(self.folder, "mail-%d.eml" % self.count)
        with open(path + ".part", "wb") as out:
            out.write(head.encode() + body)
        os.rename(path + ".part", path)
        return None


def main():
    folder = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    sink = Sink(folder, port)
    print("listening on 127.0.0.1:%d" % sink.socket.getsockname()[1], flush=True)
    asyncore.loop(timeout=0.2)


if __name__ == "__main__":
    main()
