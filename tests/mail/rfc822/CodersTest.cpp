// Base64 and quoted-printable: RFC 2045's rules as tables, then Python's
// base64 and quopri as oracles on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mail/rfc822/rfc822.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/CodecOracle.h"
#include "tests/support/TestSupport.h"

namespace {

using Coder = unsigned char* (*)(const unsigned char*, unsigned long, unsigned long*);

unsigned char* binary(const unsigned char* s, unsigned long n, unsigned long* len) {
    return rfc822_binary(s, n, len);
}

// The coder's result as a string; "<null>" for a null result. Checks the
// NUL after the counted bytes.
std::string Code(Coder coder, const std::string& in) {
    unsigned long len = 12345;
    unsigned char* out = coder(reinterpret_cast<const unsigned char*>(in.data()), in.size(), &len);
    if (!out) {
        EXPECT_EQ(len, 0u);
        return "<null>";
    }
    EXPECT_EQ(out[len], '\0');
    std::string s(reinterpret_cast<char*>(out), len);
    fs_give(&out);
    return s;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0, nl;
    while ((nl = text.find("\r\n", pos)) != std::string::npos) {
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 2;
    }
    lines.push_back(text.substr(pos));
    return lines;
}

std::string Random(std::mt19937& rng, size_t n, const std::string& alphabet = "") {
    std::string s(n, '\0');
    for (char& c : s)
        c = alphabet.empty() ? static_cast<char>(rng() & 0xff) : alphabet[rng() % alphabet.size()];
    return s;
}

struct Case {
    std::string in, out;
};

// Each case starts with nothing recorded, also when the cases share a process.
class Base64Test : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }
};
class QuotedPrintableTest : public Base64Test {};
class CoderOracleTest : public Base64Test {};

// ---------------------------------------------------------------------------
// Base64

TEST_F(Base64Test, EncodesWithPaddingAndLineEnds) {
    const Case cases[] = {
        {"", "\r\n"},
        {"f", "Zg==\r\n"},
        {"fo", "Zm8=\r\n"},
        {"foo", "Zm9v\r\n"},
        {"foob", "Zm9vYg==\r\n"},
        {"fooba", "Zm9vYmE=\r\n"},
        {"foobar", "Zm9vYmFy\r\n"},
        {std::string("\0\xff\xfe", 3), "AP/+\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code(binary, c.in), c.out) << c.in;
    // 45 bytes fill one line of 60 characters: an empty line follows.
    std::string full = Code(binary, std::string(45, '\0'));
    EXPECT_EQ(full, std::string(60, 'A') + "\r\n\r\n");
    std::string more = Code(binary, std::string(46, '\0'));
    EXPECT_EQ(more, std::string(60, 'A') + "\r\nAA==\r\n");
}

TEST_F(Base64Test, LinesHoldSixtyCharactersAndTheLengthIsExact) {
    std::mt19937 rng(7);
    for (size_t n : {1, 2, 3, 44, 45, 46, 89, 90, 91, 135, 1000, 4096}) {
        std::string text = Code(binary, Random(rng, n));
        size_t chars = (n + 2) / 3 * 4;
        EXPECT_EQ(text.size(), chars + 2 * (chars / 60 + 1)) << n;
        std::vector<std::string> lines = Lines(text);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "");  // the text ends with CR LF
        for (size_t i = 0; i + 2 < lines.size(); ++i)
            EXPECT_EQ(lines[i].size(), 60u) << n;
        EXPECT_LE(lines[lines.size() - 2].size(), 60u);
    }
}

TEST_F(Base64Test, DecodesSkippingWhiteSpace) {
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {std::string("Zm 9v\tYm\fFy\0", 12), "foobar"},
        {"Zm9vYg",
         "foo"
         "b"},  // an open group keeps what it completed
        {"AP/+", std::string("\0\xff\xfe", 3)},
        {"Zg=\r\n=", "<null>"},  // the second "=" must follow at once
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code(rfc822_base64, c.in), c.out) << c.in;
    EXPECT_TRUE(mailtest::Record().logs.empty());
}

TEST_F(Base64Test, RefusesForeignCharactersAndMisplacedPadding) {
    for (const char* in : {"Zm9v!mFy", "Zm9v-", "=Zm9", "Z===", "Zm=v", "Zm9vY=Fy", "Zm9v\x80"})
        EXPECT_EQ(Code(rfc822_base64, in), "<null>") << in;
}

TEST_F(Base64Test, DataAfterPaddingIsReportedOnceAndDropped) {
    EXPECT_EQ(Code(rfc822_base64, "Zg==Zm9v\r\nmore\r\nZg==Zg=="), "f");
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE),
              std::vector<std::string>{"Possible data truncation in rfc822_base64(): Zm9v"});
    mailtest::Reset();
    EXPECT_EQ(Code(rfc822_base64, "Zm8=Zm8="), "fo");
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE),
              std::vector<std::string>{"Possible data truncation in rfc822_base64(): Zm8="});
    mailtest::Reset();
    // The report is cut to 80 characters of an input that need not end in NUL.
    std::string tail(200, 'Q');
    EXPECT_EQ(Code(rfc822_base64, "Zg==" + tail), "f");
    EXPECT_TRUE(mailtest::Logged(
        "Possible data truncation in rfc822_base64(): " + tail.substr(0, 80), MM_PARSE));
}

// ---------------------------------------------------------------------------
// Quoted-printable

TEST_F(QuotedPrintableTest, EncodesByRfc2045) {
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a=b", "a=3Db"},
        {"tab\there", "tab=09here"},
        {"caf\xe9 \x7f", "caf=E9 =7F"},
        {"line\r\nnext\r\n", "line\r\nnext\r\n"},
        {"bare\nlf", "bare=0Alf"},
        {"bare\rcr", "bare=0Dcr"},
        {"end\r", "end=0D"},
        // Blanks that would end a line or the text are encoded.
        {"a \r\nb", "a=20\r\nb"},
        {"a  \r\n", "a =20\r\n"},
        {"trailing ", "trailing=20"},
        {" ", "=20"},
        {"a \rb", "a=20=0Db"},
        {"a b", "a b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code(rfc822_8bit, c.in), c.out) << c.in;
}

TEST_F(QuotedPrintableTest, SoftBreaksKeepLinesWithinSeventySixCharacters) {
    std::string eighty(80, 'x');
    EXPECT_EQ(Code(rfc822_8bit, eighty), std::string(75, 'x') + "=\r\n" + std::string(5, 'x'));
    EXPECT_EQ(Code(rfc822_8bit, std::string(75, 'x')), std::string(75, 'x'));
    // An escape that would pass 75 moves to the next line whole.
    EXPECT_EQ(Code(rfc822_8bit, std::string(73, 'x') + "="), std::string(73, 'x') + "=\r\n=3D");
    EXPECT_EQ(Code(rfc822_8bit, std::string(72, 'x') + "="), std::string(72, 'x') + "=3D");
    // A hard line end starts the count again.
    std::string lines = std::string(75, 'a') + "\r\n" + std::string(75, 'b');
    EXPECT_EQ(Code(rfc822_8bit, lines), lines);
    // After a soft break before an escape the new line holds three characters.
    EXPECT_EQ(Code(rfc822_8bit, std::string(74, 'x') + "\x01" + std::string(73, 'y')),
              std::string(74, 'x') + "=\r\n=01" + std::string(72, 'y') + "=\r\ny");
}

TEST_F(QuotedPrintableTest, NoLineEndsInABlankOrRunsLong) {
    std::mt19937 rng(11);
    for (const std::string& in :
         {Random(rng, 5000), Random(rng, 5000, " \t\r\nab"), Random(rng, 5000, "  \r\n")}) {
        std::string text = Code(rfc822_8bit, in);
        for (const std::string& line : Lines(text)) {
            EXPECT_LE(line.size(), 76u);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
            EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
        }
    }
}

TEST_F(QuotedPrintableTest, Decodes) {
    const Case cases[] = {
        {"", ""},
        {"=41=\r\nB", "AB"},
        {"=41=\nB", "AB"},
        {"=41=\rB", "AB"},
        {"caf=e9=E9", "caf\xe9\xe9"},
        {"a=20\r\n", "a \r\n"},
        {"end=", "end"},
        // Blanks before a line end were added in transport; at the end they stay.
        {"a  \r\nb  \nc  ", "a\r\nb\nc  "},
        {"keep  =\r\nnext", "keep  next"},
        {"a =20 \r\n", "a  \r\n"},
        {std::string("x=\0y", 4), std::string("x\0y", 3)},
        {"tab\there", "tab\there"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code(rfc822_qprint, c.in), c.out) << c.in;
    EXPECT_TRUE(mailtest::Record().logs.empty());
}

TEST_F(QuotedPrintableTest, BrokenEscapesKeepEveryCharacterAndAreReportedOnce) {
    EXPECT_EQ(Code(rfc822_qprint, "=4G and =ZZ, =4"), "=4G and =ZZ, =4");
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE),
              std::vector<std::string>{"Invalid quoted-printable sequence: =4G and =ZZ, =4"});
    mailtest::Reset();
    // What follows a broken "=" is decoded as usual.
    EXPECT_EQ(Code(rfc822_qprint, "==41 \r\n"), "=A\r\n");
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE).size(), 1u);
}

// ---------------------------------------------------------------------------
// Python's codecs as oracles

// Runs program with one hex line per input on its standard input file and
// returns its output lines, decoded from hex ("!" for a refusal).
std::vector<std::string> Oracle(const std::string& body, const std::vector<std::string>& inputs) {
    std::string path = qbtest::TempDir() + "/inputs.txt";
    std::string data;
    for (const std::string& in : inputs)
        data += qbtest::ToHex(in) + "\n";
    qbtest::WriteFile(path, data);
    std::string out = qbtest::RunPython(
        "import base64, binascii, quopri\n"
        "for line in open('" +
        path +
        "'):\n"
        " b = bytes.fromhex(line.strip())\n"
        " try:\n"
        "  r = " +
        body +
        "\n"
        "  print(r.hex())\n"
        " except Exception:\n"
        "  print('!')\n");
    std::vector<std::string> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        results.push_back(line == "!" ? "!" : qbtest::FromHex(line));
    return results;
}

std::vector<std::string> RandomInputs(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> inputs;
    // Binary data, and text whose blanks, tabs and line ends fall at line ends.
    for (size_t n : {0, 1, 2, 3, 57, 58, 59, 60, 61, 75, 76, 77, 300, 2000})
        inputs.push_back(Random(rng, n));
    for (int i = 0; i < 20; ++i)
        inputs.push_back(Random(rng, rng() % 400, "ab =\t\r\n\xe9x.-"));
    return inputs;
}

TEST_F(CoderOracleTest, Base64AgreesWithPython) {
    std::vector<std::string> inputs = RandomInputs(1);
    std::vector<std::string> encoded = Oracle("base64.b64encode(b)", inputs);
    std::vector<std::string> mime = Oracle("base64.encodebytes(b)", inputs);
    ASSERT_EQ(encoded.size(), inputs.size());
    ASSERT_EQ(mime.size(), inputs.size());
    std::vector<std::string> ours;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string text = Code(binary, inputs[i]);
        std::string flat;
        for (char c : text)
            if (c != '\r' && c != '\n')
                flat += c;
        EXPECT_EQ(flat, encoded[i]) << i;
        EXPECT_EQ(Code(rfc822_base64, mime[i]), inputs[i]) << i;
        ours.push_back(text);
    }
    std::vector<std::string> decoded = Oracle("base64.b64decode(b.replace(b'\\r\\n', b''))", ours);
    ASSERT_EQ(decoded.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(decoded[i], inputs[i]) << i;
}

TEST_F(CoderOracleTest, QuotedPrintableAgreesWithPython) {
    std::vector<std::string> inputs = RandomInputs(2);
    std::vector<std::string> ours;
    for (const std::string& in : inputs)
        ours.push_back(Code(rfc822_8bit, in));
    // Python reads our text back byte for byte, so nothing was left to a
    // decoder's whims (trailing blanks, long lines).
    std::vector<std::string> decoded = Oracle("quopri.decodestring(b)", ours);
    ASSERT_EQ(decoded.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(decoded[i], inputs[i]) << i;
    // And we read Python's encodings back: binary data with its line ends
    // encoded, and texts with LF line ends and blanks before them.
    std::vector<std::string> theirs = Oracle("binascii.b2a_qp(b, False, False, False)", inputs);
    ASSERT_EQ(theirs.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(Code(rfc822_qprint, theirs[i]), inputs[i]) << i;
    std::vector<std::string> texts;
    for (std::string in : inputs) {
        in.erase(std::remove(in.begin(), in.end(), '\r'), in.end());
        texts.push_back(in);
    }
    theirs = Oracle("quopri.encodestring(b)", texts);
    ASSERT_EQ(theirs.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(Code(rfc822_qprint, theirs[i]), texts[i]) << i;
}

}  // namespace
