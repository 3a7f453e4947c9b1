#!/usr/bin/env python3
"""Compares what the export put on a Dovecot server with what Debian's
pffexport extracts from the same PST file.

The server is read only through doveadm; the PST only through pffexport (and
the TNEF part of non-mail items through ytnef). Every mismatch is one line on
standard output; the exit status is 1 when there is any.
"""

import argparse
import email
import email.header
import email.policy
import email.utils
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

MARKER = "X-Telvane-Folder-Class"
# The characters the export replaces in folder names.
FOLDER_NAME_CHARS = '/\\[]()*?"<>|'
# pffexport's item folders, and the classes their items carry.
ITEM_DIR = re.compile(r"^(Message|Appointment|Contact|DistributionList|Activity|Task|Note|Meeting)\d{5}$")
KIND_CLASS = {
    "Appointment": "IPM.Appointment",
    "Contact": "IPM.Contact",
    "DistributionList": "IPM.DistList",
    "Activity": "IPM.Activity",
    "Task": "IPM.Task",
    "Note": "IPM.StickyNote",
}

problems = []

# Faults reported to their owners, not yet mended: shown, not failing.
# (fixture, mismatch line): who has it.
KNOWN_FAULTS = {}
# Where QB_KEEP_STATE keeps what the server gave back.
DUMP = ""


def problem(where, text):
    problems.append("%s: %s" % (where, text))


# --- pffexport's side


def read_fields(path):
    """The "Key:\t\tValue" lines of a pffexport text file."""
    fields = {}
    if not os.path.exists(path):
        return fields
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition(":")
            if sep and value.startswith("\t"):
                fields.setdefault(key.strip(), value.lstrip("\t"))
    return fields


def read_recipients(path):
    out = []
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8", errors="replace") as f:
        blocks = f.read().split("\n\n")
    for block in blocks:
        fields = {}
        for line in block.splitlines():
            key, sep, value = line.partition(":")
            if sep:
                fields[key.strip()] = value.strip()
        if fields:
            out.append(fields)
    return out


def read_text(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def pff_time(text):
    """'Jun 21, 2011 23:51:07.703125000 UTC' to whole seconds since 1970."""
    if not text or text in ("Not set", "Unknown"):
        return None
    m = re.match(r"(\w{3} \d\d, \d{4} \d\d:\d\d:\d\d)", text)
    if not m:
        return None
    return int(datetime.strptime(m.group(1), "%b %d, %Y %H:%M:%S").replace(tzinfo=timezone.utc).timestamp())


class PffItem:
    def __init__(self, path):
        self.path = path
        self.kind = ITEM_DIR.match(os.path.basename(path)).group(1)
        self.headers = read_fields(os.path.join(path, "OutlookHeaders.txt"))
        if self.kind != "Message":
            self.headers = read_fields(os.path.join(path, self.kind + ".txt"))
        self.recipients = read_recipients(os.path.join(path, "Recipients.txt"))
        self.internet = read_text(os.path.join(path, "InternetHeaders.txt"))
        self.plain = read_text(os.path.join(path, "Message.txt"))
        self.html = read_text(os.path.join(path, "Message.html"))
        self.rtf = read_text(os.path.join(path, "Message.rtf"))
        self.attachments = []  # (name, sha256)
        self.embedded = []  # PffItem
        adir = os.path.join(path, "Attachments")
        if os.path.isdir(adir):
            for entry in sorted(os.listdir(adir), key=attachment_order):
                full = os.path.join(adir, entry)
                if os.path.isdir(full):
                    for sub in sorted(os.listdir(full)):
                        if ITEM_DIR.match(sub):
                            self.embedded.append(PffItem(os.path.join(full, sub)))
                else:
                    name = entry.split("_", 1)[1] if "_" in entry else entry
                    with open(full, "rb") as f:
                        self.attachments.append((name, hashlib.sha256(f.read()).hexdigest()))

    def subject(self):
        return self.headers.get("Subject", "")


def attachment_order(entry):
    m = re.match(r"(\d+)_|Attachment(\d+)", entry)
    return int(m.group(1) or m.group(2)) if m else 0


def pff_folders(top):
    """{relative folder path: [PffItem]} below the top folder ('' is the top)."""
    folders = {}
    for dirpath, dirnames, filenames in os.walk(top):
        rel = os.path.relpath(dirpath, top)
        if rel == ".":
            rel = ""
        items = [d for d in dirnames if ITEM_DIR.match(d) and os.listdir(os.path.join(dirpath, d))]
        folders[rel] = [PffItem(os.path.join(dirpath, d)) for d in sorted(items)]
        dirnames[:] = [d for d in dirnames if d not in items]
    return folders


def server_name(rel, inbox="Inbox"):
    """The mailbox a PST folder becomes: the Inbox and the top folder are
    INBOX, the other names with the export's character replacements."""
    if rel == "":
        return "INBOX"
    parts = rel.split(os.sep)
    out = []
    for i, part in enumerate(parts):
        if i == 0 and part == inbox:
            out.append("INBOX")
        else:
            out.append("".join("_" if c in FOLDER_NAME_CHARS else c for c in part))
    return "/".join(out)


# --- the server's side


def doveadm(conf, *args):
    r = subprocess.run(["doveadm", "-c", conf] + list(args), capture_output=True, timeout=30)
    if r.returncode != 0:
        problem("doveadm", " ".join(args) + ": " + r.stderr.decode("utf-8", "replace").strip())
    return r.stdout


def server_mail(conf, user):
    """{mailbox: [email.message.Message]} with the class markers apart."""
    boxes = doveadm(conf, "mailbox", "list", "-u", user).decode("utf-8").split("\n")
    mail, markers = {}, {}
    for box in filter(None, boxes):
        mail[box], markers[box] = [], []
        out = doveadm(conf, "-f", "json", "fetch", "-u", user, "text", "mailbox", box, "ALL")
        for n, rec in enumerate(json.loads(out.decode("utf-8", "surrogateescape") or "[]")):
            raw = rec["text"].encode("utf-8", "surrogateescape")
            if os.environ.get("QB_KEEP_STATE"):
                dump = os.path.join(DUMP, box.replace("/", "_"))
                os.makedirs(dump, exist_ok=True)
                with open(os.path.join(dump, "%d.eml" % n), "wb") as f:
                    f.write(raw)
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            (markers if msg[MARKER] is not None else mail)[box].append(msg)
    return mail, markers


# --- comparing


def norm_text(data, charset="utf-8"):
    if data is None:
        return None
    if isinstance(data, bytes):
        data = data.decode(charset, "replace")
    # Line ends differ between the store (CRLF) and what IMAP gives back; the
    # converter ends a body with its own line end, pffexport with none.
    text = data.replace("\r\n", "\n").replace("\r", "\n").replace("\x00", "")
    return "\n".join(line.rstrip() for line in text.split("\n")).strip()


def decoded_parts(msg):
    """The text bodies and attachments of a converted mail (not descending
    into attached messages)."""
    plain = html = None
    attachments, embedded, tnef = [], [], None
    stack = [msg]
    while stack:
        part = stack.pop(0)
        ctype = part.get_content_type()
        if ctype == "message/rfc822":
            embedded.append(part.get_payload()[0] if part.is_multipart() else part.get_payload())
            continue
        if part.is_multipart():
            stack[0:0] = part.get_payload()
            continue
        name = part.get_filename()
        if ctype == "application/ms-tnef":
            tnef = part.get_payload(decode=True)
        elif name is not None or part.get_content_disposition() == "attachment":
            data = part.get_payload(decode=True) or b""
            attachments.append((name or "", hashlib.sha256(data).hexdigest()))
        elif ctype == "text/plain" and plain is None:
            plain = part.get_content()
        elif ctype == "text/html" and html is None:
            html = part.get_content()
    return plain, html, attachments, embedded, tnef


def raw_header(msg, header):
    """The header's lines, RFC 2047 words decoded (without the slow parse of
    the email package's address headers)."""
    values = [v for k, v in msg.raw_items() if k.lower() == header.lower()]
    return [str(email.header.make_header(email.header.decode_header(v.replace("\r\n", "").replace("\n", "")))) for v in values]


def address_set(msg, header):
    return email.utils.getaddresses(raw_header(msg, header))


def addr_matches(found, name, address):
    """A recipient or sender as the converter writes it: the SMTP address
    where the item has one, else the display name alone."""
    if "@" in (address or ""):
        return address.lower() in {a.lower() for _, a in found}
    return any(n == name or a == name for n, a in found)


def compare_date(where, pff, msg, order):
    expected = None
    for key in order:
        expected = pff_time(pff.headers.get(key))
        if expected is not None:
            break
    date = raw_header(msg, "Date")
    got = None
    if date:
        try:
            got = int(email.utils.parsedate_to_datetime(date[0]).timestamp())
        except (TypeError, ValueError):
            pass
    if expected is not None and got != expected:
        problem(where, "Date %r, pffexport %s" % (date[0] if date else None, datetime.fromtimestamp(expected, timezone.utc)))


def compare_mail(where, pff, msg, attached=False):
    subject = str(msg["Subject"] or "")
    if subject != pff.subject():
        problem(where, "subject %r, pffexport %r" % (subject, pff.subject()))

    name = pff.headers.get("Sent representing name") or pff.headers.get("Sender name")
    address = pff.headers.get("Sent representing email address") or pff.headers.get("Sender email address")
    if name and name != "Unknown":
        if not addr_matches(address_set(msg, "From"), name, address):
            problem(where, "From %r, pffexport %r <%s>" % (str(msg["From"]), name, address))

    by_type = {"To": "To", "CC": "Cc", "BCC": "Bcc"}
    addresses = {h: address_set(msg, h) for h in by_type.values()}
    for r in pff.recipients:
        header = by_type.get(r.get("Recipient type", ""), "To")
        if not addr_matches(addresses[header], r.get("Display name"), r.get("Email address")):
            problem(where, "%s lacks %r <%s>" % (header, r.get("Display name"), r.get("Email address")))
    want = len(pff.recipients)
    got = sum(len(v) for v in addresses.values())
    if got != want:
        problem(where, "%d recipients, pffexport %d" % (got, want))

    # The converter's date: the client submit time, else the delivery time,
    # else the creation time.
    compare_date(where, pff, msg, ("Client submit time", "Delivery time", "Creation time"))

    # pffexport shows a Message-ID only inside the transport headers; the
    # export merges these into a mail, but an attached message keeps its own
    # PR_INTERNET_MESSAGE_ID, which may differ from its old headers.
    if pff.internet and not attached:
        want_id = email.message_from_bytes(pff.internet, policy=email.policy.compat32)["Message-ID"]
        if want_id and str(msg["Message-ID"] or "").strip() != want_id.strip():
            problem(where, "Message-ID %r, pffexport %r" % (str(msg["Message-ID"]), want_id.strip()))

    plain, html, attachments, embedded, tnef = decoded_parts(msg)
    if tnef is not None:
        problem(where, "a mail arrived with a TNEF part")
    if pff.plain is not None and norm_text(plain) != norm_text(pff.plain):
        problem(where, "plain body differs (%d characters, pffexport %d)" % (len(norm_text(plain) or ""), len(norm_text(pff.plain))))
    if pff.plain is None and norm_text(plain) and pff.rtf is None and pff.html is None:
        problem(where, "a plain body the item does not have")
    if pff.html is not None:
        if html is None:
            problem(where, "no HTML body; pffexport has one")
        elif norm_text(html) != norm_text(pff.html, html_charset(pff.html)):
            problem(where, "HTML body differs")
    elif html is not None and pff.rtf is None:
        # Only an RTF body that encapsulates HTML may become text/html.
        problem(where, "an HTML body the item does not have")
    compare_attachments(where, pff.attachments, attachments)
    if len(embedded) != len(pff.embedded):
        problem(where, "%d attached messages, pffexport %d" % (len(embedded), len(pff.embedded)))
    for i, (e, p) in enumerate(zip(embedded, pff.embedded)):
        compare_mail("%s, attached message %d" % (where, i + 1), p, e, attached=True)


def html_charset(data):
    m = re.search(rb"charset=[\"']?([-\w]+)", data[:2048], re.I)
    charset = m.group(1).decode() if m else "utf-8"
    try:
        "".encode(charset)
    except LookupError:
        charset = "utf-8"
    return charset


def file_name(name):
    # pffexport writes names as file names: characters a file system may
    # refuse (such as "@") become "_".
    return re.sub(r"[^\w .,()\[\]{}+=~#&'!$%-]", "_", name)


def compare_attachments(where, want, got):
    want = [(file_name(n), h) for n, h in want]
    got = [(file_name(n), h) for n, h in got]
    if sorted(want) != sorted(got):
        problem(where, "attachments %s, pffexport %s" % (sorted(got), sorted(want)))


def tnef_attributes(data):
    """The attributes of a TNEF stream as (id, bytes), in order."""
    out, at = [], 6
    while at + 9 <= len(data):
        ident = int.from_bytes(data[at + 1 : at + 5], "little")
        size = int.from_bytes(data[at + 5 : at + 9], "little")
        out.append((ident, data[at + 9 : at + 9 + size]))
        at += 9 + size + 2
    return out


ATT_MESSAGE_CLASS, ATT_SUBJECT = 0x00078008, 0x00018004
ATT_RENDDATA, ATT_TITLE, ATT_DATA = 0x00069002, 0x00018010, 0x0006800F


def compare_other(where, pff, msg, work):
    """A non-mail item: its TNEF part decoded by ytnef."""
    _, _, attachments, _, tnef = decoded_parts(msg)
    if tnef is None:
        problem(where, "no winmail.dat part")
        return
    # A rebuilt item is dated by its delivery, else its last change, else
    # its creation.
    compare_date(where, pff, msg, ("Delivery time", "Modification time", "Creation time"))
    d = tempfile.mkdtemp(dir=work)
    path = os.path.join(d, "winmail.dat")
    with open(path, "wb") as f:
        f.write(tnef)
    r = subprocess.run(["ytnef", "-v", "-v", "-v", path], capture_output=True, timeout=20)
    listing = (r.stdout + r.stderr).decode("utf-8", "replace")
    complaints = [l for l in listing.splitlines() if l.startswith(("ERROR", "WARNING"))]
    # ytnef gives up on a named property whose name has 50 characters or
    # more, which the format allows (Outlook's contacts carry such names).
    long_name = any("suspected corruption (exceeded 100 bytes)" in l for l in complaints)
    if (r.returncode != 0 or complaints) and not long_name:
        problem(where, "ytnef complains about the winmail.dat: %s" % complaints)

    def prop(name):
        m = re.search(r"Code: \[%s\]\s*\n\s*Size: \d+\s+Value: \[(.*?)\]$" % name, listing, re.M | re.S)
        return m.group(1) if m else None

    attributes = tnef_attributes(tnef)
    legacy = {i: v.rstrip(b"\0").decode("cp1252", "replace") for i, v in attributes if i in (ATT_MESSAGE_CLASS, ATT_SUBJECT)}
    cls = prop("PR_MESSAGE_CLASS")
    subject = prop("PR_SUBJECT")
    if long_name:
        cls = cls or legacy.get(ATT_MESSAGE_CLASS)
        subject = subject or legacy.get(ATT_SUBJECT)
    want = KIND_CLASS.get(pff.kind)
    if want and not (cls or "").startswith(want):
        problem(where, "class %r, pffexport's item is a %s" % (cls, pff.kind))
    if (subject or "") != pff.subject():
        problem(where, "TNEF subject %r, pffexport %r" % (subject, pff.subject()))

    # The attachments' bytes straight from the stream: ytnef cannot save an
    # attachment that has no file name. Names are compared where pffexport
    # shows the item's own (it calls a nameless one "Attachment").
    got = []
    for ident, value in attributes:
        if ident == ATT_RENDDATA:
            got.append(["", b""])
        elif ident == ATT_TITLE and got:
            got[-1][0] = value.rstrip(b"\0").decode("cp1252", "replace")
        elif ident == ATT_DATA and got:
            got[-1][1] = value
    if pff.kind == "Appointment" and not pff.attachments:
        # pffexport writes no attachments of appointments (their exceptions).
        return
    got_digests = sorted(hashlib.sha256(d).hexdigest() for _, d in got)
    want_digests = sorted(h for _, h in pff.attachments)
    if got_digests != want_digests:
        problem(where, "TNEF attachments %s, pffexport %s" % ([n for n, _ in got], [n for n, _ in pff.attachments]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pst", required=True)
    ap.add_argument("--doveadm-config", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--result", type=int, required=True)
    ap.add_argument("--summary", required=True)
    o = ap.parse_args()

    global DUMP
    DUMP = os.path.join(o.work, "server")
    target = os.path.join(o.work, "pff")
    r = subprocess.run(["pffexport", "-m", "all", "-f", "all", "-q", "-t", target, o.pst], capture_output=True, timeout=60)
    log = (r.stdout + r.stderr).decode("utf-8", "replace")
    if r.returncode != 0:
        print("pffexport cannot read the file:\n" + log)
        return 1
    # The items libpff cannot read in the tree itself (not the recovered ones).
    main_part = log.split("Exporting recovered items.")[0]
    unreadable = main_part.count("unable to retrieve item type")

    tops = [d for d in os.listdir(target + ".export") if d.startswith("Top of ")]
    if len(tops) != 1:
        print("pffexport shows no single top folder: %s" % tops)
        return 1
    folders = pff_folders(os.path.join(target + ".export", tops[0]))
    mail, markers = server_mail(o.doveadm_config, o.user)

    # pffexport does not show which folder is the store's receive folder:
    # where none is called "Inbox", it is the one first-level folder that
    # did not arrive under its own name.
    inbox = "Inbox"
    first = [rel for rel in folders if rel and os.sep not in rel]
    if inbox not in first:
        missing = [rel for rel in first if server_name(rel) not in mail]
        if len(missing) == 1:
            inbox = missing[0]
    expected = {}
    for rel, items in folders.items():
        expected.setdefault(server_name(rel, inbox), []).extend(items)
    for box in sorted(set(expected) | set(mail)):
        if box not in mail:
            # pffexport names a folder without a name FolderNNNNN; the export
            # skips such a folder, and counts its items as not exported.
            if re.search(r"(^|/)Folder\d{5}$", box) and not expected[box]:
                continue
            problem(box, "folder missing on the server")
            continue
        if box not in expected:
            problem(box, "folder on the server that the PST does not have")
            continue
        if len(markers[box]) > 1:
            problem(box, "%d class markers" % len(markers[box]))
        for m in markers[box]:
            if not str(m[MARKER]).startswith("IPF."):
                problem(box, "class marker %r" % str(m[MARKER]))
        want, got = expected[box], mail[box]
        if len(want) != len(got):
            problem(box, "%d items, pffexport %d" % (len(got), len(want)))
        # Matched by subject, in the order of the folder.
        left = list(got)
        for pff in want:
            match = next((g for g in left if str(g["Subject"] or "") == pff.subject()), None)
            if match is None:
                tnefs = [g for g in left if decoded_parts(g)[4] is not None]
                match = tnefs[0] if (pff.kind != "Message" and tnefs) else (left[0] if left else None)
            if match is None:
                problem(box, "item %r did not arrive" % pff.subject())
                continue
            left.remove(match)
            where = "%s, %s %r" % (box, os.path.basename(pff.path), pff.subject())
            if decoded_parts(match)[4] is not None:
                compare_other(where, pff, match, o.work)
            elif pff.kind != "Message":
                problem(where, "arrived without its winmail.dat")
            else:
                compare_mail(where, pff, match)

    total = sum(len(v) for v in expected.values())
    if unreadable:
        want_summary = "%d items exported, %d not exported (see the log)" % (total, unreadable)
        if o.result == 0:
            problem("export", "succeeded although %d items cannot be read" % unreadable)
    else:
        want_summary = "exported %d items" % total
        if o.result != 0:
            problem("export", "failed with 0x%08x" % (o.result & 0xFFFFFFFF))
    if o.summary != want_summary:
        problem("export", "summary %r, expected %r" % (o.summary, want_summary))

    name = os.path.basename(o.pst)
    failing = 0
    for line in problems:
        known = KNOWN_FAULTS.get((name, line))
        if known:
            print("known (%s): %s" % (known, line))
        else:
            print(line)
            failing += 1
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
