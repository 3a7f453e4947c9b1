#!/usr/bin/env python3
"""Checks the converter's messages with Python's email package.

For every N.eml in the folder given, N.json says what the item held: its
subject, plain text, whether it had HTML, its sender's address and its
attachments (file names and the files holding their bytes). Prints one line
per mismatch; exits 1 when there was any.
"""
import email
import email.policy
import hashlib
import json
import pathlib
import sys


def norm(text):
    return text.replace("\r\n", "\n").replace("\r", "\n").rstrip("\n\x00 ")


def leaves(part):
    if part.get_content_type() == "message/rfc822":
        yield part
    elif part.is_multipart():
        for p in part.iter_parts():
            yield from leaves(p)
    else:
        yield part


def main(folder):
    bad = 0
    for eml in sorted(pathlib.Path(folder).glob("*.eml")):
        want = json.loads(eml.with_suffix(".json").read_text(encoding="utf-8"))
        raw = eml.read_bytes()
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        problems = []
        for p in msg.walk():
            if p.defects:
                problems.append("defects %r in %s" % (p.defects, p.get_content_type()))
        if any(len(l) > 998 for l in raw.split(b"\r\n")):
            problems.append("a line over 998 bytes")
        if b"\n" in raw.replace(b"\r\n", b""):
            problems.append("a bare line feed")
        if str(msg["subject"] or "").strip() != want["subject"]:
            problems.append("subject %r != %r" % (str(msg["subject"]), want["subject"]))
        if want["from"]:
            got = [a.addr_spec for a in msg["from"].addresses] if msg["from"] else []
            if got != [want["from"]]:
                problems.append("from %r != %r" % (got, want["from"]))
        if want["text"] is not None:
            body = msg.get_body(("plain",))
            got = norm(body.get_content()) if body is not None else None
            if got != norm(want["text"]):
                problems.append("text differs: %r... != %r..." % ((got or "")[:60], norm(want["text"])[:60]))
        if want["html"] and msg.get_body(("html",)) is None:
            problems.append("no text/html part")
        names = []
        for p in leaves(msg):
            if p.get_content_maintype() == "message" or p.get_filename():
                if p.get_content_type() == "message/rfc822":
                    names.append(("message/rfc822", ""))
                else:
                    names.append((p.get_filename(), hashlib.sha256(p.get_payload(decode=True)).hexdigest()))
        expected = []
        for a in want["attachments"]:
            if a.get("embedded"):
                expected.append(("message/rfc822", ""))
            else:
                data = (eml.parent / a["file"]).read_bytes()
                expected.append((a["name"], hashlib.sha256(data).hexdigest()))
        # A part the item left unnamed gets a made-up name; its bytes still count.
        for i, (name, digest) in enumerate(expected):
            if name == "":
                expected[i] = next((n for n in names if n[1] == digest), expected[i])
        if sorted(names) != sorted(expected):
            problems.append("attachments %r != %r" % (sorted(names), sorted(expected)))
        for p in problems:
            print("%s: %s" % (eml.name, p))
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
