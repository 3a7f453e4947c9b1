#!/usr/bin/env python3
"""Prints the MIME tree of a message file as Python's email package reads it,
one line per part with its IMAP part number, and optionally writes each leaf
part's decoded bytes to DIR/<number>.bin."""
import email
import email.policy
import os
import sys


def walk(msg, number, out, dump):
    ctype = msg.get_content_type()
    charset = msg.get_param("charset") or ""
    cte = (msg.get("Content-Transfer-Encoding") or "").strip().lower()
    disp = msg.get_content_disposition() or ""
    name = msg.get_param("name") or ""
    if isinstance(name, tuple):
        name = email.utils.collapse_rfc2231_value(name)
    filename = msg.get_filename() or ""
    line = [number or "0", ctype, charset, cte, disp, str(email.header.make_header(email.header.decode_header(name))) if name else "", filename]
    if msg.is_multipart() and ctype.startswith("multipart/"):
        out.append("\t".join(line))
        for i, part in enumerate(msg.get_payload(), 1):
            walk(part, f"{number}.{i}" if number else str(i), out, dump)
        return
    if ctype == "message/rfc822":
        out.append("\t".join(line))
        inner = msg.get_payload()[0]
        sub = f"{number}" if number else "1"
        if inner.is_multipart():
            for i, part in enumerate(inner.get_payload(), 1):
                walk(part, f"{sub}.{i}", out, dump)
        else:
            walk(inner, f"{sub}.1", out, dump)
        out.append(f"{sub}.subject\t{inner.get('Subject', '')}")
        return
    data = msg.get_payload(decode=True) or b""
    line.append(str(len(data)))
    out.append("\t".join(line))
    if dump:
        with open(os.path.join(dump, (number or "0") + ".bin"), "wb") as f:
            f.write(data)


def main():
    path = sys.argv[1]
    dump = sys.argv[2] if len(sys.argv) > 2 else None
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    defects = [type(d).__name__ for p in msg.walk() for d in p.defects]
    out = []
    walk(msg, "", out, dump)
    print("\n".join(out))
    if defects:
        print("defects\t" + ",".join(defects))


main()
