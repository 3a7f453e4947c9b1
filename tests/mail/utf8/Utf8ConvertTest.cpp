// The decoders case by case (UTF-7, ISO 2022, EUC, double-byte sets,
// Shift_JIS), broken and truncated input included, each case also against
// iconv; Python's codecs are a second oracle for UTF-7 and the ISO 2022 mail
// profiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/utf8/utf8.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/Utf8Oracle.h"
#include "tests/support/CodecOracle.h"

namespace {

using utf8test::CodePoints;
using utf8test::Convert;

const uint32_t R = 0xFFFD;

// A case agrees with iconv unless `why` says why it differs on purpose; a
// case said to differ that agrees fails too, so the reasons stay true.
struct Case {
    const char* charset;
    std::string bytes;
    std::vector<uint32_t> cps;
    const char* why = nullptr;
};

const char* const kFFFD = "U+FFFD where iconv refuses broken or truncated input";
const char* const kEmptyRun = "a \"+\" at the end opens an empty run; iconv finds it incomplete";
const char* const kAnnouncer = "the JIS X 0208 revision announcer is passed over; iconv refuses it";
const char* const kLineEnd =
    "a line end returns to shift-in, as the profiles begin every line there; iconv refuses it";
const char* const kSingleShiftBytes = "the bytes 0x8E and 0x8F are single shifts too";
const char* const kSjisAscii = "bytes below 128 stand for themselves";
const char* const kGeneric =
    "every ISO 2022 name reads every designation; iconv keeps to the profile";

// iconv's name for the toolkit's, where they differ.
std::string OracleName(const char* charset) {
    if (!charset)
        return "ISO-2022-JP-2";
    std::string name = charset;
    if (name == "ISO-2022-CN")
        return "ISO-2022-CN-EXT";
    if (name == "CN-GB-12345")
        return "EUC-CN";
    if (name == "KS_C_5601-1987" || name == "EUC-KR")
        return "CP949";
    return name;
}

class Utf8ConvertTest : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }

    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::vector<uint32_t> ours = CodePoints(Convert(c.bytes, c.charset));
            EXPECT_EQ(ours, c.cps)
                << (c.charset ? c.charset : "(none)") << " " << qbtest::ToHex(c.bytes);
            std::vector<uint32_t> oracle;
            bool ok = utf8test::Iconv(OracleName(c.charset), c.bytes, &oracle);
            for (uint32_t& cp : oracle)
                if (cp > 0xFFFF)
                    cp = R;
            bool agree = ok && oracle == ours;
            EXPECT_EQ(agree, c.why == nullptr)
                << qbtest::ToHex(c.bytes)
                << (c.why ? ": listed as differing from iconv: " : ": differs from iconv")
                << (c.why ? c.why : "");
        }
        EXPECT_TRUE(mailtest::Record().fatals.empty());
    }
};

TEST_F(Utf8ConvertTest, Utf7) {
    Run({
        {"UTF-7", "A+ImIDkQ.", {'A', 0x2262, 0x0391, '.'}},
        {"UTF-7", "Hi Mom -+Jjo--!", {'H', 'i', ' ', 'M', 'o', 'm', ' ', '-', 0x263A, '-', '!'}},
        {"UTF-7", "1 +- 1", {'1', ' ', '+', ' ', '1'}},
        {"UTF-7", "+ZeVnLIqe-", {0x65E5, 0x672C, 0x8A9E}},
        // A run ends at the end of the text, or at any non-base64 character,
        // which is kept.
        {"UTF-7", "+AGEAYgBj", {'a', 'b', 'c'}},
        {"UTF-7", "+AGE!", {'a', '!'}},
        {"UTF-7", "+AGE -", {'a', ' ', '-'}},
        // Output stays within the BMP: a surrogate pair is one U+FFFD, and so
        // is a half without its partner.
        {"UTF-7", "+2D3eAA-x", {R, 'x'}},
        {"UTF-7", "+2D0AQQ-", {R, 'A'}, kFFFD},
        {"UTF-7", "+3gA-", {R}, kFFFD},
        {"UTF-7", "+2D0-", {R}, kFFFD},
        // An eight-bit byte is no UTF-7.
        {"UTF-7", "caf\xe9", {'c', 'a', 'f', R}, kFFFD},
        {"UTF-7", "+", {}, kEmptyRun},
    });
}

TEST_F(Utf8ConvertTest, Iso2022EscapesSwitchSets) {
    Run({
        // Unlabelled text with ESC $ B is ISO 2022.
        {nullptr, "\x1b$B0!\x1b(B", {0x4E9C}},
        {"ISO-2022-JP",
         "a\x1b$B0!\x1b(Jb\\~\x1b(B\\~",
         {'a', 0x4E9C, 'b', 0xA5, 0x203E, '\\', '~'}},
        {"ISO-2022-JP", "\x1b$@0!", {0x4E9C}},
        {"ISO-2022-JP", "\x1b&@\x1b$B0!", {0x4E9C}, kAnnouncer},
        {"ISO-2022-JP", "\x1b(I1\x1b(B1", {0xFF71, '1'}, kGeneric},
        {"ISO-2022-JP", "\x1b(A#\x1b(B#", {0xA3, '#'}, kGeneric},
        // Blanks, DEL and line ends stay themselves inside a double-byte set.
        {"ISO-2022-JP", "\x1b$B0! 0!\r\n0!", {0x4E9C, ' ', 0x4E9C, '\r', '\n', 0x4E9C}},
        {"ISO-2022-JP-2", "\x1b$(D0!", {0x4E02}},
        {"ISO-2022-JP-2", "\x1b.A\x1bNi\x1b.F\x1bNa", {0xE9, 0x3B1}},
        {"ISO-2022-JP-2", "\x1b$A0!\x1b$(C0!", {0x554A, 0xAC00}},
        // ISO-2022-KR: G1 designated once, shift-out and shift-in; a line end
        // returns to shift-in.
        {"ISO-2022-KR", "\x1b$)C\x0e\x30\x21\x0f\x41", {0xAC00, 'A'}},
        {"ISO-2022-KR", "\x1b$)C\x0e\x30\x21\n\x30\x21", {0xAC00, '\n', '0', '!'}, kLineEnd},
        // ISO-2022-CN: GB 2312 or CNS plane 1 in G1, plane 2 in G2 by single
        // shift (escape or byte, seven- or eight-bit), planes 3-7 in G3.
        {"ISO-2022-CN", "\x1b$)A\x0e\x30\x21\x0f", {0x554A}},
        {"ISO-2022-CN", "\x1b$)G\x0e\x44\x21\x0f", {0x4E00}},
        {"ISO-2022-CN", "\x1b$*H\x1bN!!a", {0x4E42, 'a'}},
        {"ISO-2022-CN", "\x1b$*H\x8e!!\x8e\xa1\xa1", {0x4E42, 0x4E42}, kSingleShiftBytes},
        {"ISO-2022-CN", "\x1b$+I\x1bO!#", {0x4E3F}},
        // A double-byte character cut short, and the byte after it read alone.
        {"ISO-2022-JP", "\x1b$B0", {R}, kFFFD},
        {"ISO-2022-JP", "\x1b$B0\n", {R, '\n'}, kFFFD},
        // Shift-out with nothing in G1, an unknown set, an unknown or broken
        // escape, eight-bit bytes.
        {"ISO-2022-KR", "\x0e\x41", {R}, kFFFD},
        {"ISO-2022-JP", "\x1b(Zab\x1b(Bab", {R, R, 'a', 'b'}, kFFFD},
        {"ISO-2022-JP", "\x1b$(Z!!!!", {R, R}, kFFFD},
        {"ISO-2022-JP",
         "\x1b"
         "c1",
         {R, '1'},
         kFFFD},
        {"ISO-2022-JP", "a\x1b", {'a', R}, kFFFD},
        {"ISO-2022-JP", "a\x1b$", {'a', R, '$'}, kFFFD},
        {"ISO-2022-JP", "\xe9", {R}, kFFFD},
    });
}

TEST_F(Utf8ConvertTest, EucDoubleByteAndShiftJis) {
    Run({
        {"EUC-JP", "\xb0\xa1\x8e\xb1\x8f\xb0\xa1", {0x4E9C, 0xFF71, 0x4E02}},
        // A lead byte cut short or followed by a seven-bit byte: U+FFFD, and
        // the seven-bit byte is kept.
        {"EUC-JP", "\xb0", {R}, kFFFD},
        {"EUC-JP",
         "\xb0"
         "A",
         {R, 'A'},
         kFFFD},
        {"EUC-JP", "\x8f\xb0", {R}, kFFFD},
        {"EUC-JP",
         "\x8f\xb0"
         "A",
         {R, 'A'},
         kFFFD},
        {"EUC-JP", "\x8e\xe0", {R}, kFFFD},
        {"GB2312",
         "\xb0\xa1"
         "a\xa1",
         {0x554A, 'a', R},
         kFFFD},
        {"CN-GB-12345", "\xb0\xa1", {0x554A}},
        // KS C 5601 and the Unified Hangul Code's further syllables.
        {"EUC-KR", "\xb0\xa1\x81\x41", {0xAC00, 0xAC02}},
        {"KS_C_5601-1987", "\xb0\xa1", {0xAC00}},
        {"EUC-KR", "\xb0", {R}, kFFFD},
        {"EUC-KR", "\xb0 x", {R, ' ', 'x'}, kFFFD},
        {"EUC-KR", "\x81\x5b", {R}, kFFFD},
        {"BIG5", "\xa4\x40\xa4\xa1", {0x4E00, 0x4E11}},
        {"BIG5", "\xa4\x7f", {R}, kFFFD},
        {"BIG5", "\xa4", {R}, kFFFD},
        {"SHIFT_JIS", "\x88\x9f\xb1\\~", {0x4E9C, 0xFF71, '\\', '~'}, kSjisAscii},
        {"SHIFT_JIS", "\x81\x40\x9f\xfc\xe0\x40\xea\xa4", {0x3000, 0x6ECC, 0x6F3E, 0x7199}},
        // Outside rows 33-116: the user-defined area and the gaps.
        {"SHIFT_JIS", "\xf0\x40\xa0\x40\x80\x40", {R, R, R}, kFFFD},
        {"SHIFT_JIS", "\x88\x7f", {R}, kFFFD},
        {"SHIFT_JIS", "\x88", {R}, kFFFD},
        {"SHIFT_JIS", "\x88 ", {R, ' '}, kFFFD},
        {"VISCII", "\x02\x41", {0x1EB2, 'A'}},
    });
}

// Texts Python encodes in each profile read back as Python wrote them.
TEST_F(Utf8ConvertTest, PythonEncodingsReadBack) {
    struct Sample {
        const char* codec;
        const char* charset;
        std::u16string text;
    };
    const Sample samples[] = {
        {"utf-7", "UTF-7", u"A\u2262\u0391. 1 + 1 = 2 -- \u65e5\u672c\u8a9e-x"},
        {"utf-7", "UTF-7", u"~\\ \"quoted\" +-+ \u00e9t\u00e9 \u00a3"},
        {"iso2022_jp", "ISO-2022-JP", u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 abc"},
        {"iso2022_jp", "ISO-2022-JP", u"\u3042\r\n\u3044\u3046 \u00a5"},
        {"iso2022_jp_1", "ISO-2022-JP-1", u"\u4e02\u4e04 \u4e9c"},
        {"iso2022_jp_2", "ISO-2022-JP-2", u"caf\u00e9 \u03b1\u03b2 \u554a \uac00 \u4e9c \u4e02"},
        {"iso2022_kr", "ISO-2022-KR", u"\ud55c\uad6d\uc5b4 text \uac00\r\n\ub098"},
    };
    std::vector<qbtest::CodecCall> calls;
    for (const Sample& s : samples)
        calls.push_back({true, qbtest::PackUtf16(s.text), s.codec});
    std::vector<std::string> encoded = qbtest::PythonCodecs(calls);
    for (size_t i = 0; i < std::size(samples); ++i) {
        ASSERT_NE(encoded[i], "!") << samples[i].codec;
        std::vector<uint32_t> want(samples[i].text.begin(), samples[i].text.end());
        EXPECT_EQ(CodePoints(Convert(encoded[i], samples[i].charset)), want)
            << samples[i].codec << " " << qbtest::ToHex(encoded[i]);
    }
}

// The profiles iconv decodes whole, on texts that switch sets.
TEST_F(Utf8ConvertTest, Iso2022ProfilesMatchIconv) {
    struct Text {
        const char* charset;
        std::string bytes;
    };
    const Text texts[] = {
        {"ISO-2022-JP", "a\x1b$B0!F|K\\\x1b(Jb\\\x1b(B\\\r\n\x1b$B8l\x1b(B."},
        {"ISO-2022-JP-2", "\x1b$A0!\x1b$(C0!\x1b$(D0!\x1b.A\x1bNi\x1b.F\x1bNa\x1b(B!"},
        {"ISO-2022-KR", "\x1b$)Cx\x0e\x30\x21\x31\x31\x0f y\r\n\x0e\x30\x21\x0f"},
        {"ISO-2022-CN", "\x1b$)A\x0e\x30\x21\x0f\x1b$*H\x1bN!!\r\n\x1b$)G\x0e\x44\x21\x0f"},
        {"ISO-2022-CN-EXT", "\x1b$+I\x1bO!#\x1b$+J\x1bO!!"},
    };
    for (const Text& t : texts) {
        std::vector<uint32_t> want;
        ASSERT_TRUE(utf8test::Iconv(t.charset, t.bytes, &want)) << t.charset;
        for (uint32_t& c : want)
            if (c > 0xFFFF)
                c = R;  // output stops at the BMP
        EXPECT_EQ(CodePoints(Convert(t.bytes, "ISO-2022-JP")), want) << t.charset;
    }
}

}  // namespace
