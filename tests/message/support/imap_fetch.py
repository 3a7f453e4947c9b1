#!/usr/bin/env python3
"""Reads one message back over IMAP with Python's imaplib: prints its UID,
flags, internal date and BODYSTRUCTURE, writes the whole message to
OUT/full.eml and each asked part's decoded bytes (BODY[n] with its BODY[n.MIME]
header) to OUT/imap-<n>.bin."""
import datetime
import email
import imaplib
import os
import re
import sys

port, mailbox, uid, out = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
parts = sys.argv[5:]
imap = imaplib.IMAP4("127.0.0.1", int(port), timeout=30)
imap.login("alice", "secret")
imap.select('"%s"' % mailbox, readonly=True)
typ, data = imap.uid("SEARCH", None, "ALL")
print("uids", data[0].decode())
typ, data = imap.uid("FETCH", uid, "(FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[])")
meta = b""
full = b""
for item in data:
    if isinstance(item, tuple):
        meta += item[0]
        full = item[1]
    elif item:
        meta += item
text = meta.decode("ascii", "replace")
flags = re.search(r"FLAGS \(([^)]*)\)", text)
date = re.search(r'INTERNALDATE "([^"]*)"', text)
print("flags", flags.group(1) if flags else "")
# The instant: a server may give it in a zone of its own.
print("internaldate", int(datetime.datetime.strptime(date.group(1).strip(),
      "%d-%b-%Y %H:%M:%S %z").timestamp()) if date else "")
bs = text.find("BODYSTRUCTURE ")
print("bodystructure", text[bs + 14:].split(" BODY[]")[0] if bs >= 0 else "")
with open(os.path.join(out, "full.eml"), "wb") as f:
    f.write(full)
for n in parts:
    typ, data = imap.uid("FETCH", uid, "(BODY.PEEK[%s.MIME] BODY.PEEK[%s])" % (n, n))
    chunks = [item[1] for item in data if isinstance(item, tuple)]
    part = email.message_from_bytes(chunks[0] + chunks[1])
    with open(os.path.join(out, "imap-%s.bin" % n), "wb") as f:
        f.write(part.get_payload(decode=True) or b"")
imap.logout()
