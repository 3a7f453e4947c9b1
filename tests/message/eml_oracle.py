#!/usr/bin/python3
"""What Python's email package reads from each message file given: one line
per file, tab-separated: the file, the subject in windows-1252 as hex ("?"
when it has characters outside that code page), the first From address, the
To addresses joined by ";", and the first text/plain body as bytes after its
transfer encoding, CR removed, as hex ("-" when there is none)."""
import email, email.policy, sys

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    try:
        subject = str(msg["subject"] or "").encode("cp1252").hex()
    except UnicodeEncodeError:
        subject = "?"
    try:
        sender = msg["from"].addresses[0].addr_spec if msg["from"] else ""
        to = ";".join(a.addr_spec for a in msg["to"].addresses) if msg["to"] else ""
    except Exception:
        sender, to = "?", "?"
    text = "-"
    for part in msg.walk():
        if part.get_content_type() == "text/plain" and part.get_content_disposition() != "attachment":
            text = part.get_payload(decode=True).replace(b"\r", b"").hex()
            break
    print("\t".join([path, subject, sender, to, text]))
