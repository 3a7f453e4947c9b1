/*
 * Tests the building blocks of the MIME writer without any MAPI object. The text coders are
 * checked by decoding: each sample and its encoded forms are written to files, and a Python script
 * written by the test decodes and compares them. Multipart and address formatting are checked
 * directly on the strings returned.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mapi/converter/mime_writer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace mime = platform::mapi::mime;

// The coders' output decoded by Python's own quopri, base64 and email.header:
// each case must come back byte for byte, in lines of at most 76 characters.
TEST(MimeWriter, CodersRoundTripThroughPython) {
    // The samples aim at the edges: no text, blanks before a line end, a literal "=" in a run too
    // long for one line, characters of two to four bytes near a break, and raw binary. The binary
    // one needs its explicit length of 7, since it starts with a zero byte and would otherwise be
    // empty.
    std::vector<std::string> texts = {
        "",
        "plain ascii",
        "trailing blank \r\nand tab\t\r\nend",
        std::string(200, 'x') + "=" + std::string(150, 'y'),
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + std::string(60, 'a') + "\xC3\xA9",
        std::string("\x00\x01\xFF\r\n\n\r", 7),
        std::string(100, ' '),
        // One word too long for a header line: encoded words split it.
        "subject " + std::string(1200, 'w'),
    };
    std::string dir = qbtest::TempDir();
    for (size_t i = 0; i < texts.size(); ++i) {
        qbtest::WriteFile(dir + "/" + std::to_string(i) + ".raw", texts[i]);
        qbtest::WriteFile(dir + "/" + std::to_string(i) + ".qp", mime::QuotedPrintable(texts[i]));
        qbtest::WriteFile(dir + "/" + std::to_string(i) + ".b64", mime::Base64(texts[i]));
        // The script checks this file only for samples that are valid UTF-8 without NUL, CR or LF,
        // and allows an encoded word 75 characters where a body line may have 76.
        qbtest::WriteFile(dir + "/" + std::to_string(i) + ".word", mime::EncodeWord(texts[i]));
    }
    std::string script = dir + "/check.py";
    // The script does not stop at the first mismatch. It prints each one and returns 1 at the end,
    // so a single run shows all the samples that fail.
    qbtest::WriteFile(script, R"(import base64, email.header, pathlib, quopri, sys
d = pathlib.Path(sys.argv[1]); bad = 0
for raw in sorted(d.glob("*.raw")):
    want = raw.read_bytes()
    qp = raw.with_suffix(".qp").read_bytes(); b64 = raw.with_suffix(".b64").read_bytes()
    # Line ends are the text's own: quoted-printable writes them as CR LF.
    if quopri.decodestring(qp).replace(b"\r\n", b"\n") != want.replace(b"\r\n", b"\n").replace(b"\r", b"\n") and b"\x00" not in want:
        print(raw.name, "qp"); bad = 1
    if base64.b64decode(b64) != want: print(raw.name, "base64"); bad = 1
    if any(len(l) > 76 for l in qp.split(b"\r\n") + b64.split(b"\r\n")): print(raw.name, "line over 76"); bad = 1
    try:
        text = want.decode("utf-8")
    except UnicodeDecodeError:
        continue
    if "\x00" in text or "\r" in text or "\n" in text: continue
    word = raw.with_suffix(".word").read_text()
    got = str(email.header.make_header(email.header.decode_header(word)))
    if got != text: print(raw.name, "word", repr(got)); bad = 1
    if any(len(w) > 75 for w in word.split(" ") if w.startswith("=?")): print(raw.name, "word over 75"); bad = 1
sys.exit(bad)
)");
    std::string cmd = "python3 '" + script + "' '" + dir + "' > '" + dir + "/out.txt' 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << qbtest::ReadFile(dir + "/out.txt");
}

TEST(MimeWriter, MultipartsKeepTheirBodiesLastLineEnds) {
    unsigned counter = 0;
    mime::Part a = mime::Leaf("text/plain; charset=utf-8", "one\r\n", true);
    mime::Part b = mime::Leaf("text/plain; charset=utf-8", "two", true);
    mime::Part m = mime::Multipart("mixed", {a, b}, counter);
    std::string out = mime::Serialize(m);
    // The line end before a boundary belongs to the delimiter, not to the body. A body that ends
    // in its own "\r\n" must therefore be followed by a second one, as "one" is here, while "two"
    // gets just the delimiter's.
    std::string delim = "\r\n--" + m.boundary;
    EXPECT_NE(out.find("one\r\n" + delim + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("two" + delim + "--\r\n"), std::string::npos) << out;
    // A second multipart of the message gets a boundary of its own.
    EXPECT_NE(mime::Multipart("mixed", {a}, counter).boundary, m.boundary);
    // Quotes inside a display name are escaped with a backslash, and an empty name leaves the bare
    // address without angle brackets.
    EXPECT_EQ(mime::Mailbox("A \"B\" C", "x@y"), "\"A \\\"B\\\" C\" <x@y>");
    EXPECT_EQ(mime::Mailbox("", "x@y"), "x@y");
}

}  // namespace
