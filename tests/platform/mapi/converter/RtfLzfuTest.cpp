/*
 * Tests the compressed-RTF decoder and the two RTF readers on data held in the source, with no
 * fixtures or outside tools. The decoder is given sound, damaged and uncompressed input and must
 * name the kind of damage. The RTF readers are compared with the exact HTML or text expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mapi/converter/rtf_html.h"
#include "platform/mapi/converter/rtf_lzfu.h"

namespace {

using platform::mapi::RtfLzfuDecompress;
using platform::mapi::RtfLzfuResult;

// Takes ints because values above 0x7F in a braced list of char would be a narrowing error where
// char is signed. Zero bytes are kept, as each value is pushed singly.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s.push_back(char(v));
    return s;
}

// The pointer is valid only as long as the string is alive and unchanged. The data holds zero
// bytes, so the size has to be passed beside it.
const uint8_t* U(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The two worked examples of the compressed-RTF documentation.
TEST(RtfLzfu, DecompressesThePublishedExamples) {
    // The header's first number counts the bytes after itself and the second the decoded ones:
    // 0x2d is 45 of the 49 bytes in the first case, and 0x2b is its 43 characters of RTF. In the
    // second case a single reference copies 16 bytes when only the four of "WXYZ" are written, so
    // the copy has to go byte by byte and read what it has just put out.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {Bytes({0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1,
                0xc5, 0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32,
                0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62,
                0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0}),
         "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
        // A reference that overlaps the bytes it is writing.
        {Bytes({0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a,
                0x46, 0x75, 0xe2, 0xd4, 0x4b, 0x51, 0x41, 0x00, 0x04, 0x20,
                0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0}),
         "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
    };
    for (const Case& c : cases) {
        std::string rtf;
        EXPECT_EQ(RtfLzfuDecompress(U(c.in), c.in.size(), rtf), RtfLzfuResult::Ok);
        EXPECT_EQ(rtf, c.out);
    }
}

TEST(RtfLzfu, DamageIsReportedNotDecoded) {
    std::string good = Bytes({0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a,
                              0x46, 0x75, 0xe2, 0xd4, 0x4b, 0x51, 0x41, 0x00, 0x04, 0x20,
                              0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0});
    std::string rtf;
    std::string flipped = good;
    // Byte 22 is the literal 'Y' behind the 16-byte header. It turns into 'X', which leaves every
    // length right, so the checksum alone can notice it.
    flipped[22] ^= 0x01;
    EXPECT_EQ(RtfLzfuDecompress(U(flipped), flipped.size(), rtf), RtfLzfuResult::BadCrc);
    // Cut short: every length up to the whole fails cleanly.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(RtfLzfuDecompress(U(good), n, rtf), RtfLzfuResult::Truncated) << n;
    std::string sig = good;
    // Byte 8 is the first of the four signature bytes, "LZFu".
    sig[8] = 'X';
    EXPECT_EQ(RtfLzfuDecompress(U(sig), sig.size(), rtf), RtfLzfuResult::BadSignature);
    // A header that promises more than the data gives.
    std::string big = good;
    // Raises the promised size from 28 to 127. The compressed bytes and their checksum are
    // untouched, so the result must be SizeMismatch and not BadCrc.
    big[4] = 0x7f;
    EXPECT_EQ(RtfLzfuDecompress(U(big), big.size(), rtf), RtfLzfuResult::SizeMismatch);
}

TEST(RtfLzfu, UncompressedFormRoundTrips) {
    std::string wrapped = platform::mapi::RtfLzfuWrapUncompressed("{\\rtf1 plain}");
    std::string rtf;
    EXPECT_EQ(RtfLzfuDecompress(U(wrapped), wrapped.size(), rtf), RtfLzfuResult::Ok);
    EXPECT_EQ(rtf, "{\\rtf1 plain}");
}

TEST(RtfHtml, RecoversEncapsulatedHtml) {
    // The shape mail clients write: markup in \*\htmltag groups, RTF-only text
    // between \htmlrtf and \htmlrtf0, the HTML's own text outside both.
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag41 </head>}\r\n"
        "{\\*\\htmltag50 <body>}\\htmlrtf {\\f0\\fs20 \\htmlrtf0 Caf\\'e9 \\{x\\}\r\n"
        "{\\*\\htmltag84 <br>}\\htmlrtf \\par\\htmlrtf0\r\n"
        "{\\*\\mhtmltag84 <img src=\"http://x\">}{\\*\\htmltag84 <img src=\"cid:a\">}"
        "\\u8364?\\htmlrtf }\\htmlrtf0 {\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";
    std::string html;
    ASSERT_TRUE(platform::mapi::RtfToHtml(rtf, html));
    EXPECT_EQ(html,
              "<html><head></head><body>Caf\xC3\xA9 {x}<br><img src=\"cid:a\">\xE2\x82\xAC"
              "</body></html>");
    // RTF marked \fromtext holds no HTML to recover, so the function reports false.
    EXPECT_FALSE(platform::mapi::RtfToHtml("{\\rtf1\\ansi\\fromtext hi}", html));
}

TEST(RtfHtml, TextOfPlainRtf) {
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0"
        "\\blue0;}{\\*\\generator Riched20;}\\pard\\f0\\fs20 Hello\\tab world\\par\r\n"
        "second {\\b line}\\par{\\pict\\wmetafile8 0102}\\uc1\\u252?ber\\par}";
    // Font table, colour table, generator and picture groups give no text, while the plain group
    // around "line" does. Line ends come from \par alone: the raw one in the RTF source adds
    // nothing. The literal is split since the 'b' of "ber" would otherwise join the hex escape.
    EXPECT_EQ(platform::mapi::RtfToText(rtf),
              "Hello\tworld\r\nsecond line\r\n\xC3\xBC"
              "ber\r\n");
}

}  // namespace
