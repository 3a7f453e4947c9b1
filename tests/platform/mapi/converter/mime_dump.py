#!/usr/bin/env python3
"""Prints what Python's email package reads in a message file: the decoded
address and subject headers, the part tree, and the text of the bodies."""
import email
import email.policy
import sys


def tree(part, depth, out):
    line = "  " * depth + part.get_content_type()
    if part.get_content_charset():
        line += " charset=" + part.get_content_charset()
    if part.get_filename():
        line += " name=" + part.get_filename()
    if part["content-id"]:
        line += " cid=" + part["content-id"]
    if part.defects:
        line += " DEFECTS=%r" % part.defects
    out.append(line)
    if part.get_content_type() == "message/rfc822":
        inner = part.get_payload()[0]
        out.append("  " * (depth + 1) + "subject=" + str(inner["subject"]))
        return
    if part.is_multipart():
        for p in part.iter_parts():
            tree(p, depth + 1, out)


msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
out = []
for h in ("from", "sender", "to", "cc", "bcc", "subject", "date", "message-id", "in-reply-to",
          "references", "x-priority", "importance", "sensitivity"):
    if msg[h] is not None:
        out.append("%s: %s" % (h, msg[h]))
tree(msg, 0, out)
for kind in ("plain", "html"):
    body = msg.get_body((kind,))
    if body is not None:
        out.append("%s: %r" % (kind, body.get_content().replace("\r\n", "\n")))
print("\n".join(out))
