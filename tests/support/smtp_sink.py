#!/usr/bin/python3
"""SMTP sink for the tests: python3 smtp_sink.py HOST PORT DIR

Accepts every message on HOST:PORT and stores each one as one file in DIR:

    HELO <name the client gave with EHLO or HELO>\r\n
    MAIL FROM:<sender>\r\n
    RCPT TO:<recipient>\r\n          (one line per recipient, in order)
    DATA\r\n
    <the message data exactly as received, dots unstuffed>

A file appears under its final name (*.eml) only when complete, before the
server confirms the message, so a client that got its 250 finds the file.
Runs until killed.
"""
import os
import sys

try:
    from aiosmtpd.controller import Controller
except ImportError:
    # A python3 ahead of Debian's on PATH (pyenv and the like) lacks the
    # Debian package; run again under the system interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

import itertools
import signal
import threading
import time


class StoreHandler:
    def __init__(self, folder):
        self.folder = folder
        self.counter = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        head = "HELO %s\r\nMAIL FROM:<%s>\r\n" % (session.host_name or "", envelope.mail_from or "")
        head += "".join("RCPT TO:<%s>\r\n" % r for r in envelope.rcpt_tos)
        head += "DATA\r\n"
        name = "%d-%d-%d" % (time.time_ns(), os.getpid(), next(self.counter))
        part = os.path.join(self.folder, name + ".part")
        with open(part, "wb") as f:
            f.write(head.encode("utf-8", "surrogateescape"))
            f.write(envelope.original_content or b"")
        os.rename(part, os.path.join(self.folder, name + ".eml"))
        return "250 OK stored as " + name


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: smtp_sink.py HOST PORT DIR\n")
        return 2
    host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(folder, exist_ok=True)
    controller = Controller(StoreHandler(folder), hostname=host, port=port)
    controller.start()
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    print("smtp sink on %s:%d storing in %s" % (host, port, folder), flush=True)
    while not stop.wait(3600):
        pass
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
