/*
 * Checks the text conversions between code pages, UTF-16, UTF-8, UTF-7 and mailbox names, along
 * with a few byte tests and string helpers. Expected values come from tables and, where possible,
 * from independent converters such as Python and the iconv program. Conversions are run in both
 * directions over shared tables, so one table fixes both encoder and decoder. Many results start
 * out as "stale" to prove that the output is replaced and not appended to. Code page availability,
 * the iconv entry points and the debug log are global, and the tests switch them to reach the
 * fallback paths.
 */
#include "foundation/UTF.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>

#include "foundation/DebugLog.h"
#include "foundation/LanguageEntryPoints.h"
#include "tests/support/CodecOracle.h"

namespace {

// The debug log as the debugger output, every level on.
class UTFLog : public ::testing::Test {
  protected:
    void SetUp() override {
        OpenDebugLog(nullptr, 2, "");
        SetDebugLevel(0xFFFFFFFFu);
        // Each test then sees only its own lines, which matters where the output must be empty.
        platform::ClearDebugOutput();
    }
    void TearDown() override {
        SetDebugLevel(0);
        CloseDebugLog();
    }
};

// Read in both directions: narrow is the input of one test and the expected result of the other.
struct CodePageCase {
    int codePage;
    std::string narrow;
    WString wide;
};

TEST(MultiByteToUnicode, ConvertsAndSubstitutesCodePages) {
    const CodePageCase cases[] = {
        {65001, "Entw\xc3\xbcrfe \xf0\x9f\x98\x80", u"Entw\u00fcrfe \U0001F600"},
        {0, "caf\xe9", u"caf\u00e9"},
        {1251, "\xcf\xf0\xe8", u"\u041f\u0440\u0438"},
        {20127, "caf\xe9", u"caf\u00e9"},        // US-ASCII converts as ANSI
        {28591, "\x80 \xe9", u"\u20ac \u00e9"},  // ISO 8859-1 as 1252
        {28599, "\xfe\xf0", u"\u015f\u011f"},    // ISO 8859-9 as 1254
        {65001,
         "a\xff"
         "b",
         u"a\ufffd"
         "b"},  // malformed, never rejected
        {932, "\x93\xfa\x96\x7b", u"\u65e5\u672c"},
    };
    for (const auto& c : cases) {
        WString out = u"stale";
        EXPECT_TRUE(MultiByteToUnicode(c.narrow, c.codePage, out)) << c.codePage;
        EXPECT_EQ(out, c.wide) << c.codePage;
    }
    WString out = u"stale";
    // Empty input succeeds even with this code page number, and the old content is cleared.
    EXPECT_TRUE(MultiByteToUnicode("", 12345, out));
    EXPECT_TRUE(out.empty());
    // Embedded NULs are part of the text.
    EXPECT_TRUE(MultiByteToUnicode(std::string("a\0b", 3), 1252, out));
    // The length is given because the constructor would otherwise stop at the NUL.
    EXPECT_EQ(out, WString(u"a\0b", 3));
}

// Not a mirror image of the decoding table. Characters the code page lacks become "?" and the call
// still succeeds, and 28591 is taken literally here, so the euro sign is lost, while decoding
// treats it as 1252.
TEST(UnicodeToMultiByte, ConvertsWithDefaultCharacters) {
    const CodePageCase cases[] = {
        {65001, "Entw\xc3\xbcrfe \xf0\x9f\x98\x80", u"Entw\u00fcrfe \U0001F600"},
        {0, "caf\xe9 ?", u"caf\u00e9 \u65e5"},
        {20127, "caf\xe9", u"caf\u00e9"},     // US-ASCII as ANSI
        {28591, "? \xe9", u"\u20ac \u00e9"},  // ISO 8859-1 is passed on: no euro sign
        {1252, "\x80 \xe9", u"\u20ac \u00e9"},
        {932, "\x93\xfa\x96\x7b", u"\u65e5\u672c"},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_TRUE(UnicodeToMultiByte(c.wide, c.codePage, out)) << c.codePage;
        // Compared as hex so that a failure shows the bytes instead of unprintable text.
        EXPECT_EQ(qbtest::ToHex(out), qbtest::ToHex(c.narrow)) << c.codePage;
    }
    std::string out = "stale";
    EXPECT_TRUE(UnicodeToMultiByte(u"", 12345, out));
    EXPECT_TRUE(out.empty());
}

TEST(UnicodeToMultiByte, StatefulCodePageLongerThanFourBytesPerCharacter) {
    // Alternating kanji and ASCII in ISO-2022-JP costs 4.5 bytes a character.
    WString text;
    for (int i = 0; i < 200; ++i)
        text += u"\u65e5a";
    std::string out;
    ASSERT_TRUE(UnicodeToMultiByte(text, 50220, out));
    // 200 pairs make 1800 bytes, against 400 * 4 + 4 = 1604. A buffer sized at four bytes a
    // character would not hold the result.
    EXPECT_GT(out.size(), text.size() * 4 + 4);
    EXPECT_EQ(out, qbtest::PythonEncode(qbtest::PackUtf16(text), "iso2022_jp"));
}

// A code page the system lacks goes to MLang when COM is up on the thread,
// else (or when MLang lacks it too) it is converted as the ANSI code page.
TEST(MultiByteToUnicode, FallsBackToMLangThenAnsi) {
    const std::string sjis = "\x93\xfa\x96\x7b";
    const WString japanese = u"\u65e5\u672c";
    const WString asAnsi = u"\u201c\u00fa\u2013{";  // the same bytes read as 1252
    // Makes the system deny Shift-JIS, so the calls below have to find another way.
    platform::SetCodePageKnown(932, false);

    WString out;
    std::string narrow;
    EXPECT_TRUE(MultiByteToUnicode(sjis, 932, out));
    EXPECT_EQ(out, asAnsi);  // no COM on this thread
    EXPECT_TRUE(UnicodeToMultiByte(japanese, 932, narrow));
    // The ANSI code page has no kanji. The fallback still reports success, so true does not mean
    // that nothing was lost.
    EXPECT_EQ(narrow, "??");

    // The same calls now reach MLang and give the real Japanese text.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_TRUE(MultiByteToUnicode(sjis, 932, out));
    EXPECT_EQ(out, japanese);
    EXPECT_TRUE(UnicodeToMultiByte(japanese, 932, narrow));
    EXPECT_EQ(narrow, sjis);

    // MLang is still there but no longer knows 932, which leads back to the ANSI result.
    platform::SetMLangCodePages({1252});
    EXPECT_TRUE(MultiByteToUnicode(sjis, 932, out));
    EXPECT_EQ(out, asAnsi);
    platform::UnregisterComClass(CLSID_CMultiLanguage);  // MLang not installed
    EXPECT_TRUE(MultiByteToUnicode(sjis, 932, out));
    EXPECT_EQ(out, asAnsi);
    CoUninitialize();

    // The ANSI code page itself failing is a failure, with an empty result.
    platform::SetCodePageKnown(1252, false);
    out = u"stale";
    EXPECT_FALSE(MultiByteToUnicode(sjis, 932, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(MultiByteToUnicode("abc", 0, out));
    narrow = "stale";
    EXPECT_FALSE(UnicodeToMultiByte(japanese, 932, narrow));
    EXPECT_TRUE(narrow.empty());
    EXPECT_FALSE(UnicodeToMultiByte(u"abc", 0, narrow));
}

// One name in both forms, shared by the encoder, the decoder and the modified UTF-7 functions
// further down.
struct MailboxCase {
    const char16_t* name;
    const char* encoded;
};

const MailboxCase kMailboxCases[] = {
    {u"INBOX", "INBOX"},
    {u"", ""},
    {u"Entw\u00fcrfe", "Entw&APw-rfe"},
    {u"Tom & Jerry", "Tom &- Jerry"},
    {u"&&", "&-&-"},
    {u"\u65e5\u672c", "&ZeVnLA-"},
    {u"\u65e5\u672c\u8a9e", "&ZeVnLIqe-"},
    {u"~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {u"\U0001F600", "&2D3eAA-"},
    {u"ends in \u00e9", "ends in &AOk-"},
    {u"\uffff\ufbe0", "&,,,74A-"},
    {u"tab\there", "tab&AAk-here"},
    {u"\u007f", "&AH8-"},
};

TEST(EncodeMailboxName, ModifiedUtf7AsGlibcWritesIt) {
    for (const auto& c : kMailboxCases) {
        std::string out = "stale";
        EncodeMailboxName(c.name, out);
        EXPECT_EQ(out, c.encoded);
        // The empty name is held against the table only. The others are also given to the iconv
        // program, which reads UTF-8, hence the conversion first.
        if (*c.name) {
            std::string utf8;
            ASSERT_TRUE(UnicodeToMultiByte(c.name, 65001, utf8));
            EXPECT_EQ(out, qbtest::IconvProgram(utf8, "UTF-8", "UTF-7-IMAP")) << c.encoded;
        }
    }
}

TEST(DecodeMailboxName, ReversesTheEncoding) {
    for (const auto& c : kMailboxCases) {
        WString out = u"stale";
        DecodeMailboxName(c.encoded, out);
        EXPECT_EQ(out, WString(c.name)) << c.encoded;
    }
    const struct {
        const char* name;
        const char16_t* decoded;
    } odd[] = {
        {"a&-b", u"a&b"},
        {"caf\xe9 &ZeVnLA-", u"caf\u00e9 \u65e5\u672c"},  // text outside runs is ANSI
        {"x&ZeVnLA", u"x&ZeVnLA"},                        // run never closed
        {"x&Ze!-y&-", u"x&Ze!-y&-"},                      // not in the alphabet: rest as is
        {"&AOkA-", u"\u00e9"},                            // left-over bits dropped
        {"&", u"&"},
    };
    for (const auto& c : odd) {
        WString out;
        DecodeMailboxName(c.name, out);
        EXPECT_EQ(out, WString(c.decoded)) << c.name;
    }
    // Random names survive the round trip.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        WString name;
        int length = static_cast<int>(rng() % 12);
        for (int k = 0; k < length; ++k) {
            // A quarter of the picks are &, a quarter lie in 0x20 to 0x7E and half in 0x80 to
            // 0xFF7F. That range includes unpaired surrogates, so the coder has to work unit by
            // unit without checking pairs.
            unsigned pick = rng() % 4;
            name += pick == 0   ? u'&'
                    : pick == 1 ? static_cast<char16_t>(0x20 + rng() % 0x5F)
                                : static_cast<char16_t>(0x80 + rng() % 0xFF00);
        }
        std::string encoded;
        EncodeMailboxName(name, encoded);
        WString back;
        DecodeMailboxName(encoded, back);
        EXPECT_EQ(back, name) << encoded;
    }
}

// The two tests overlap in an unexpected way: a byte such as E9 counts as eight-bit and as
// control. Tab and 0x7F count as neither, while CR and LF are control characters.
TEST(ByteTests, EightBitAndControlCharacters) {
    const struct {
        const char* text;
        bool eightBit;
        bool control;
    } cases[] = {
        {"plain text", false, false}, {"tab\tonly", false, false}, {"caf\xe9", true, true},
        {"line\r\n", false, true},    {"\x1f", false, true},       {"\x7f", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasEightBitChars(c.text), c.eightBit) << c.text;
        EXPECT_EQ(HasControlChars(c.text), c.control) << c.text;
    }
    // Null is accepted and answers false, like the empty text.
    EXPECT_FALSE(HasEightBitChars(nullptr));
    EXPECT_FALSE(HasControlChars(nullptr));
}

// The installation's iconv, played by glibc's.
void* OpenIconv(const char* to, const char* from) {
    return ::iconv_open(to, from);
}
// The entry points pass the conversion handle as void*, so it is cast back to iconv's own type
// here.
size_t RunIconv(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    return ::iconv(static_cast<iconv_t>(cd), in, inLeft, out, outLeft);
}
int CloseIconv(void* cd) {
    return ::iconv_close(static_cast<iconv_t>(cd));
}

class ConvertEncoding : public UTFLog {
  protected:
    // Called by the tests themselves and not from SetUp, so that one of them can run with the
    // entry points still null.
    void LoadIconv() {
        language::iconv_open = OpenIconv;
        language::iconv = RunIconv;
        language::iconv_close = CloseIconv;
    }
    void TearDown() override {
        language::iconv_open = nullptr;
        language::iconv = nullptr;
        language::iconv_close = nullptr;
        // This override replaces the base version, which must still run to switch off and close
        // the log.
        UTFLog::TearDown();
    }
};

TEST_F(ConvertEncoding, WithoutTheLibraryTheTextIsKept) {
    std::string out;
    convertEncoding("UTF-8", "ISO-8859-1", "caf\xe9", &out);
    EXPECT_EQ(out, "caf\xe9");
    // A missing library is not treated as an error, so nothing is logged.
    EXPECT_EQ(platform::DebugOutput(), "");
}

TEST_F(ConvertEncoding, ConvertsGrowingTheBuffer) {
    LoadIconv();
    const struct {
        const char* to;
        const char* from;
        std::string text;
        std::string expected;
    } cases[] = {
        {"UTF-8", "ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"UTF-32LE", "UTF-8", "ab", std::string("a\0\0\0b\0\0\0", 8)},  // four times: regrows
        {"UTF-7", "UTF-8", "\xc3\xa9", "+AOk-"},                        // the closing shift is kept
        {"UTF-8", "UTF-8", "", ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        convertEncoding(c.to, c.from, c.text, &out);
        EXPECT_EQ(qbtest::ToHex(out), qbtest::ToHex(c.expected)) << c.to;
    }
    // Large enough to need room well beyond the input: 5000 letters become 10000 bytes at two each
    // and 20000 at four. The LE names write no byte order mark, so the sizes are exact.
    std::string big(5000, 'x');
    std::string out;
    convertEncoding("UTF-16LE", "ASCII", big, &out);
    EXPECT_EQ(out.size(), 10000u);
    convertEncoding("UTF-32LE", "ASCII", big, &out);
    EXPECT_EQ(out.size(), 20000u);
    EXPECT_EQ(platform::DebugOutput(), "");
}

TEST_F(ConvertEncoding, FailuresAreLoggedAndKeepTheText) {
    LoadIconv();
    std::string out;
    convertEncoding("NO-SUCH-CHARSET", "UTF-8", "abc", &out);
    EXPECT_EQ(out, "abc");
    // 22 is EINVAL on Linux, iconv_open's answer to an unknown charset.
    EXPECT_NE(platform::DebugOutput().find("] convertEncoding: iconv_open failed, errno = 22\n"),
              std::string::npos)
        << platform::DebugOutput();
    // rfind with position 0 can match only at the start, so this tests the line's prefix.
    EXPECT_EQ(platform::DebugOutput().rfind("[UTF.cpp:", 0), 0u);
    platform::ClearDebugOutput();
    convertEncoding("UTF-16LE", "UTF-8", "bad \xff", &out);
    // The whole input comes back, not the part converted before the bad byte. The error is 84,
    // EILSEQ on Linux.
    EXPECT_EQ(out, "bad \xff");
    EXPECT_NE(platform::DebugOutput().find("] convertEncoding: iconv failed, errno = 84\n"),
              std::string::npos)
        << platform::DebugOutput();
}

// Each byte is taken as a character number: up to 7F it stays one byte, above that it becomes two.
// E9 gives C0 + (E9 >> 6) = C3 and 80 + (E9 & 3F) = A9. The 0 ends the text.
TEST(Latin1, EncodeToUTF8) {
    const unsigned char text[] = {'a', 0x7F, 0x80, 0xE9, 0xFF, 0};
    EXPECT_EQ(EncodeToUTF8(text), "a\x7f\xc2\x80\xc3\xa9\xc3\xbf");
    EXPECT_EQ(EncodeToUTF8(nullptr), "");
}

using DecodeFromUTF8Log = UTFLog;

// Characters beyond U+00FF are cut down, not replaced: U+20AC leaves AC. The old five and six byte
// forms are decoded as well.
TEST_F(DecodeFromUTF8Log, LowEightBitsOfEachCharacter) {
    const struct {
        const char* in;
        // A std::string and not a char pointer, because one expected result is a single NUL.
        std::string out;
    } cases[] = {
        {"caf\xc3\xa9", "caf\xe9"},
        {"\xe2\x82\xac", "\xac"},                    // U+20AC: its low eight bits
        {"\xf0\x9f\x98\x80", std::string("\0", 1)},  // U+1F600 ends in 0x00
        {"a\x7f\x80\xbf\xfe\xff"
         "b",
         "ab"},                                // 0x7F and stray bytes dropped
        {"\xf8\x80\x80\x80\x81", "\x01"},      // five bytes
        {"\xfc\x80\x80\x80\x80\x82", "\x02"},  // six bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(qbtest::ToHex(DecodeFromUTF8(reinterpret_cast<const unsigned char*>(c.in))),
                  qbtest::ToHex(c.out))
            << qbtest::ToHex(c.in);
    EXPECT_EQ(platform::DebugOutput(), "");

    // Texts that end inside a character. What came before is kept, followed by the lead byte
    // alone, so E2 82 gives E2. The lead byte also determines the count named in the log.
    const struct {
        const char* in;
        const char* out;
        const char* count;
    } cut[] = {
        {"ab\xc3", "ab\xc3", "two"},
        {"\xe2\x82", "\xe2", "three"},
        {"x\xf0\x9f\x98", "x\xf0", "four"},
        {"\xfb\x80", "\xfb", "five"},
        {"\xfd", "\xfd", "six"},
    };
    for (const auto& c : cut) {
        platform::ClearDebugOutput();
        EXPECT_EQ(DecodeFromUTF8(reinterpret_cast<const unsigned char*>(c.in)), c.out);
        std::string line =
            std::string("] DecodeFromUTF8 expected ") + c.count + " byte encoded character.";
        std::string log = platform::DebugOutput();
        EXPECT_EQ(log.rfind("[UTF.cpp:", 0), 0u) << log;
        // The message must be the very end of the output, so it carries no newline.
        EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
    }
}

TEST(UTF8ToANSI, ConvertsAndCountsTheTerminator) {
    std::string out = "stale";
    EXPECT_EQ(UTF8ToANSI("caf\xc3\xa9", -1, out), 5u);
    EXPECT_EQ(out, "caf\xe9");
    EXPECT_EQ(UTF8ToANSI("caf\xc3\xa9 and more", 6, out), 6u);
    EXPECT_EQ(out, "caf\xe9 ");
    EXPECT_EQ(UTF8ToANSI("\xe6\x97\xa5", -1, out), 2u);
    EXPECT_EQ(out, "?");
    EXPECT_EQ(UTF8ToANSI("", -1, out), 1u);
    EXPECT_EQ(out, "");
    // Length 0 and null return 0 and leave the output untouched, whereas an empty text with -1
    // returns 1 and clears it.
    out = "kept";
    EXPECT_EQ(UTF8ToANSI("abc", 0, out), 0u);
    EXPECT_EQ(UTF8ToANSI(nullptr, -1, out), 0u);
    EXPECT_EQ(out, "kept");
}

// The UTF-7 functions carry UTF-16 as raw bytes in a std::string, and this brings the literals
// into that form.
std::string Packed(const WString& units) {
    return qbtest::PackUtf16(units);
}

TEST(UTF7, ConvertersOverCodePage65000) {
    const WString mom = u"Hi Mom -\u263a-!";
    std::string utf7 = UnicodeToUTF7(Packed(mom));
    // Judged by decoding, because UTF-7 leaves an encoder some choice in which characters it
    // writes directly.
    EXPECT_EQ(qbtest::PythonDecode(utf7, "utf-7"), Packed(mom)) << utf7;
    // The first - after Jjo closes the run and the second is text.
    EXPECT_EQ(UTF7ToUnicode("Hi Mom -+Jjo--!"), Packed(mom));
    EXPECT_EQ(UTF7ToUnicode("+2D3eAA-"), Packed(u"\U0001F600"));
    EXPECT_EQ(UnicodeToUTF7(Packed(u"\U0001F600")), "+2D3eAA-");
    // Failures give the input back.
    EXPECT_EQ(UnicodeToUTF7("odd"), "odd");
    EXPECT_EQ(UnicodeToUTF7(""), "");
    EXPECT_EQ(UTF7ToUnicode(""), "");

    EXPECT_EQ(DecodeUTF7("1 +- 1 = +ZeVnLA-!"), Packed(u"1 + 1 = \u65e5\u672c!"));
    // The run ends at the full stop, which is no base64 digit and stays in the text.
    EXPECT_EQ(DecodeUTF7("A+ImIDkQ."), Packed(u"A\u2262\u0391."));
}

TEST(UTF7, ModifiedUtf7AgreesWithTheMailboxNameCoder) {
    for (const auto& c : kMailboxCases) {
        EXPECT_EQ(EncodeModifiedUTF7(Packed(c.name)), c.encoded);
        EXPECT_EQ(DecodeModifiedUTF7(c.encoded), Packed(c.name)) << c.encoded;
    }
    // A run left open at the end is decoded here, while DecodeMailboxName gives such a run back as
    // written.
    EXPECT_EQ(DecodeModifiedUTF7("a&-b&AOk"), Packed(u"a&b\u00e9"));
}

// After each replacement the search restarts, so a match formed by the replacement is found too:
// "aab" becomes "ab" and then "b". When the new text contains the old one, each place is replaced
// just once, and an empty search text changes nothing.
TEST(ReplaceAll, ReplacesUntilNoneIsLeft) {
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"+AOk-+AOk-", "+", "&", "&AOk-&AOk-"},
        {"aab", "ab", "b", "b"},  // searched again from the start
        {"abc", "x", "y", "abc"},
        {"aaa", "a", "", ""},
        {"a.b", ".", "..", "a..b"},  // the replacement holds the text: no endless loop
        {"abc", "", "x", "abc"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.result) << c.text << " " << c.from << " " << c.to;
    }
}

}  // namespace
