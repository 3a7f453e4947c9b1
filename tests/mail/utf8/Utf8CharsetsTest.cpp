// The table of known character sets, the unknown-charset report, detection of
// unlabelled text, and the two-pass conversion's consistency check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/utf8/utf8_private.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/Utf8Oracle.h"

namespace {

using utf8test::CodePoints;
using utf8test::Convert;

// SetUp clears the recorder before each test, because the callbacks store logs and fatal reports
// in state that outlives a single test. The tests read that state by position and by count, as in
// logs[0] or a size of 1, so leftovers would shift what they see.
class Utf8CharsetsTest : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }
};

// One expected row of utf8_csvalid. A null preferred is a claim of its own: the record must hold
// null too, not just some other name.
struct Known {
    const char* name;
    unsigned short type;
    const char* preferred;
};

// Every name that is looked up, in table order, with its conversion kind.
const Known kKnown[] = {
    {"US-ASCII", 1, nullptr},
    {"IBM367", 1, "US-ASCII"},
    {"ANSI_X3.4-1968", 1, "US-ASCII"},
    {"UTF-8", 1001, nullptr},
    {"UTF-7", 1002, "UTF-8"},
    {"ISO-8859-1", 10, nullptr},
    {"ISO-8859-2", 11, nullptr},
    {"ISO-8859-3", 11, nullptr},
    {"ISO-8859-4", 11, nullptr},
    {"ISO-8859-5", 11, "KOI8-R"},
    {"ISO-8859-6", 11, nullptr},
    {"ISO-8859-7", 11, nullptr},
    {"ISO-8859-8", 11, nullptr},
    {"ISO-8859-9", 11, nullptr},
    {"ISO-8859-10", 11, nullptr},
    {"ISO-8859-11", 11, nullptr},
    {"ISO-8859-13", 11, nullptr},
    {"ISO-8859-14", 11, nullptr},
    {"ISO-8859-15", 11, nullptr},
    {"ISO-8859-16", 11, nullptr},
    {"KOI8-R", 11, nullptr},
    {"KOI8-U", 11, nullptr},
    {"KOI8-RU", 11, "KOI8-U"},
    {"TIS-620", 11, "ISO-8859-11"},
    {"WINDOWS-874", 11, "ISO-8859-11"},
    {"WINDOWS-1250", 11, "ISO-8859-2"},
    {"WINDOWS-1251", 11, "KOI8-R"},
    {"WINDOWS-1252", 11, "ISO-8859-1"},
    {"WINDOWS-1253", 11, "ISO-8859-7"},
    {"WINDOWS-1254", 11, "ISO-8859-9"},
    {"WINDOWS-1255", 11, "ISO-8859-8"},
    {"WINDOWS-1256", 11, "ISO-8859-6"},
    {"WINDOWS-1257", 11, "ISO-8859-13"},
    {"WINDOWS-1258", 11, "VISCII"},
    {"IBM437", 11, "ISO-8859-1"},
    {"IBM850", 11, "ISO-8859-1"},
    {"IBM860", 11, "ISO-8859-1"},
    {"IBM863", 11, "ISO-8859-1"},
    {"IBM737", 11, "ISO-8859-7"},
    {"IBM869", 11, "ISO-8859-7"},
    {"IBM775", 11, "ISO-8859-13"},
    {"IBM852", 11, "ISO-8859-2"},
    {"IBM855", 11, "ISO-8859-5"},
    {"IBM857", 11, "ISO-8859-9"},
    {"IBM861", 11, "ISO-8859-10"},
    {"IBM865", 11, "ISO-8859-10"},
    {"IBM862", 11, "ISO-8859-8"},
    {"IBM864", 11, "ISO-8859-6"},
    {"IBM866", 11, "KOI8-R"},
    {"IBM874", 11, "ISO-8859-11"},
    {"VISCII", 12, nullptr},
    {"GB2312", 100, nullptr},
    {"CN-GB", 100, "GB2312"},
    {"CN-GB-12345", 100, "BIG5"},
    {"EUC-JP", 100, "ISO-2022-JP"},
    {"EUC-KR", 101, nullptr},
    {"KSC_5601", 101, "EUC-KR"},
    {"KS_C_5601-1987", 101, "EUC-KR"},
    {"KS_C_5601-1989", 101, "EUC-KR"},
    {"KS_C_5601-1992", 101, "EUC-KR"},
    {"KS_C_5601-1997", 101, "EUC-KR"},
    {"WINDOWS-949", 101, "EUC-KR"},
    {"CP949", 101, "EUC-KR"},
    {"X-WINDOWS-949", 101, "EUC-KR"},
    {"BIG5", 102, nullptr},
    {"CN-BIG5", 102, "BIG5"},
    {"BIG-5", 102, "BIG5"},
    {"ISO-2022-CN", 10000, nullptr},
    {"ISO-2022-JP", 10000, nullptr},
    {"ISO-2022-JP-1", 10000, "ISO-2022-JP"},
    {"ISO-2022-JP-2", 10000, "UTF-8"},
    {"ISO-2022-KR", 10000, "EUC-KR"},
    {"SHIFT_JIS", 10001, "ISO-2022-JP"},
    {"SHIFT-JIS", 10001, "ISO-2022-JP"},
};

// Folds only A to Z, whatever the locale, so "KOI8-R" becomes "koi8-r" and digits and punctuation
// stay. The result serves as the second spelling that utf8_charset must accept.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

TEST_F(Utf8CharsetsTest, EveryNameIsFoundInAnyCase) {
    size_t i = 0;
    // The table ends at a record with a null name. Both tables are walked in step by i, so a set
    // moved in one must be moved in the other as well.
    for (const CHARSET* cs = utf8_csvalid; cs->name; ++cs, ++i) {
        // Has to be an ASSERT: it leaves the test before kKnown[i] would be read past its end when
        // the table has grown.
        ASSERT_LT(i, std::size(kKnown)) << "unexpected set " << cs->name;
        const Known& k = kKnown[i];
        EXPECT_STREQ(cs->name, k.name);
        EXPECT_EQ(cs->type, k.type) << k.name;
        if (k.preferred)
            EXPECT_STREQ(cs->preferred, k.preferred) << k.name;
        else
            EXPECT_EQ(cs->preferred, nullptr) << k.name;
        // Compares addresses, so the lookup must return this very record; another one with equal
        // contents would fail.
        EXPECT_EQ(utf8_charset(Lower(k.name).c_str()), cs) << k.name;
    }
    // Catches a table that has lost records at its end, which the loop alone would pass over.
    EXPECT_EQ(i, std::size(kKnown));
}

TEST_F(Utf8CharsetsTest, NoRecordForMissingOverlongOrUnknownNames) {
    EXPECT_EQ(utf8_charset(nullptr), nullptr);
    EXPECT_EQ(utf8_charset(""), nullptr);
    EXPECT_EQ(utf8_charset("ISO-8859-12"), nullptr);
    EXPECT_EQ(utf8_charset("UTF-8 "), nullptr);
    // A name of 128 characters is refused before any comparison.
    std::string longName = "UTF-8" + std::string(123, ' ');
    EXPECT_EQ(utf8_charset(longName.c_str()), nullptr);
    // The detection records are not found by name.
    EXPECT_EQ(utf8_charset("UNTAGGED-8BIT"), nullptr);
    EXPECT_EQ(utf8_charset("ISO-2022"), nullptr);
}

TEST_F(Utf8CharsetsTest, UnknownCharsetIsReportedWithEveryKnownName) {
    std::string expected = "[BADCHARSET (";
    for (const Known& k : kKnown)
        expected += std::string(k.name) + " ";
    // The loop leaves a blank after the last name, and the closing bracket overwrites it, so the
    // list ends in "SHIFT-JIS)".
    expected.back() = ')';
    expected += "] Unknown charset: X-MARTIAN";
    std::string text = "abc";
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(&text[0]), text.size()};
    SIZEDTEXT ret = {nullptr, 0};
    EXPECT_EQ(utf8_text(&src, "X-MARTIAN", &ret, 1), 0);
    // A refused charset still sets the result, to the source itself, so there is nothing to free
    // here.
    EXPECT_EQ(ret.data, src.data);
    EXPECT_EQ(mailtest::LoggedTexts(MM_ERROR), std::vector<std::string>{expected});
    EXPECT_EQ(mailtest::Record().logs[0].stream, nullptr);

    // Without this the first call's report would still be recorded, and the check for empty logs
    // below would fail.
    mailtest::Reset();
    // With 0 as the last argument the unknown charset is still refused but not reported. Source
    // and result may both be null, which makes the call a plain check of the name.
    EXPECT_EQ(utf8_text(nullptr, "X-MARTIAN", nullptr, 0), 0);
    EXPECT_TRUE(mailtest::Record().logs.empty());

    // The name is cut at 80 characters in the report.
    std::string name(100, 'Q');
    EXPECT_EQ(utf8_text(nullptr, name.c_str(), nullptr, 1), 0);
    ASSERT_EQ(mailtest::Record().logs.size(), 1u);
    const std::string& msg = mailtest::Record().logs[0].text;
    std::string tail = ")] Unknown charset: " + std::string(80, 'Q');
    // Guards the unsigned subtraction below, which would wrap around if the message were shorter
    // than the tail.
    ASSERT_GT(msg.size(), tail.size());
    // The fixed words before the Qs make the count exact: with 81 of them the compared part would
    // start one character late, at "]" and not at ")".
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail);
}

TEST_F(Utf8CharsetsTest, UnlabelledTextIsDetected) {
    bool same = false;
    // ESC "$" and one more byte: ISO 2022.
    EXPECT_EQ(CodePoints(Convert("\x1b$B0!\x1b(B", nullptr, &same)),
              (std::vector<uint32_t>{0x4E9C}));
    EXPECT_FALSE(same);
    // The plain 'x' in front shows that the escape is looked for beyond the first byte. ESC "$)C"
    // puts the Korean set in G1, 0x0E shifts to it, and 0x30 0x21 is then read as U+AC00.
    EXPECT_EQ(CodePoints(Convert("x\x1b$)C\x0e\x30\x21\x0f", "", &same)),
              (std::vector<uint32_t>{'x', 0xAC00}));
    // ESC "$" at the very end is not enough: seven-bit text, passed through.
    EXPECT_EQ(Convert("ab\x1b$", nullptr, &same), "ab\x1b$");
    EXPECT_TRUE(same);
    // Eight-bit text without a label is passed through unchanged.
    EXPECT_EQ(Convert("caf\xe9", nullptr, &same), "caf\xe9");
    EXPECT_TRUE(same);
    EXPECT_EQ(utf8_text(nullptr, nullptr, nullptr, 0), 1);
}

TEST_F(Utf8CharsetsTest, ConversionMakesANewTextOnlyWhenNeeded) {
    struct Case {
        const char* charset;
        bool same;
    };
    // The text is pure ASCII, so the outcome depends on the charset alone: ISO-8859-1 gives a new
    // text even though its bytes would come out the same.
    for (const Case& c : {Case{"US-ASCII", true}, Case{"utf-8", true}, Case{"ANSI_X3.4-1968", true},
                          Case{"ISO-8859-1", false}, Case{"UTF-7", false}}) {
        std::string text = "plain";
        SIZEDTEXT src = {reinterpret_cast<unsigned char*>(&text[0]), text.size()};
        SIZEDTEXT ret = {nullptr, 0};
        EXPECT_EQ(utf8_text(&src, c.charset, &ret, 1), 1) << c.charset;
        EXPECT_EQ(ret.data == src.data, c.same) << c.charset;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ret.data), ret.size), "plain");
        // Only a new text belongs to the caller. When the result is the source, its bytes are the
        // std::string's and must not go to fs_give.
        if (ret.data != src.data) {
            // A new text ends in a NUL that its size does not count.
            EXPECT_EQ(ret.data[ret.size], '\0');
            fs_give(&ret.data);
        }
    }
    // Every byte widens as its set says: ISO-8859-1 by its value, ISO-8859-2
    // through its table.
    EXPECT_EQ(Convert("\xe9\xff", "ISO-8859-1"), "\xc3\xa9\xc3\xbf");
    // The table gives U+0105 for 0xB1, which takes two bytes in UTF-8, 0xC4 0x85.
    EXPECT_EQ(Convert("\xb1", "ISO-8859-2"), "\xc4\x85");
    EXPECT_EQ(Convert("", "ISO-8859-2"), "");
}

// A set whose main table has gaps in its first row that a supplementary
// table fills, and a double-byte table after single shift 2.
TEST_F(Utf8CharsetsTest, EucSupplementAndDoubleByteSingleShift) {
    static const unsigned short mainMap[] = {0xFFFD, 0x4E01, 0x4E02, 0xFFFD};
    static const unsigned short supplementMap[] = {0x3001, 0x3002};
    static const unsigned short ss2Map[] = {0x5000};
    // The first four numbers are the first and last row, then the first and last column, as bytes
    // without their high bit: 0xA1 is 0x21. Two rows of two columns need the four entries of
    // mainMap, stored row by row, so a changed range needs a map of matching size.
    const UTF8_DBTABLE mainTable = {0x21, 0x22, 0x21, 0x22, 0, 0, mainMap};
    const UTF8_DBTABLE supplement = {0x21, 0x21, 0x21, 0x22, 0, 0, supplementMap};
    const UTF8_DBTABLE ss2 = {0x21, 0x21, 0x21, 0x21, 0, 0, ss2Map};
    const UTF8_EUCTABLES set = {&mainTable, &supplement, &ss2, 0, 0, 0, nullptr};
    // Read in turn: A1A1 is a gap in the main table and comes from the supplement, U+3001. A1A2 is
    // U+4E01 in the main table, which wins over the supplement's U+3002. A2A2 is a gap in a row
    // the supplement does not cover, so U+FFFD. 8E A1A1 goes to the table after single shift 2,
    // U+5000. The last 8E A1 is cut short and gives one U+FFFD.
    std::string text = "\xa1\xa1\xa1\xa2\xa2\xa2\x8e\xa1\xa1\x8e\xa1";
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(&text[0]), text.size()};
    SIZEDTEXT ret;
    ASSERT_EQ(utf8_convert_passes(&src, utf8_decode_euc, &set, "botch", &ret), 1);
    EXPECT_EQ(CodePoints(std::string(reinterpret_cast<char*>(ret.data), ret.size)),
              (std::vector<uint32_t>{0x3001, 0x4E01, 0xFFFD, 0x5000, 0xFFFD}));
    fs_give(&ret.data);
}

// A decoder that gives more in its second pass than in its first.
void Unsteady(const unsigned char*, unsigned long, const void*, Utf8Sink& sink) {
    sink.put('a');
    // sink.out is set only in the pass that writes. The first pass therefore measures one byte,
    // while the second offers 301: the 'a' and 100 characters of three bytes each.
    if (sink.out)
        for (int i = 0; i < 100; ++i)
            sink.put(0x4E9C);
}

TEST_F(Utf8CharsetsTest, PassesThatDisagreeGoThroughFatal) {
    std::string text = "x";
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(&text[0]), text.size()};
    SIZEDTEXT ret = {nullptr, 0};
    // The recording callback returns from the fatal report, so the conversion goes on to fail with
    // 0.
    EXPECT_EQ(utf8_convert_passes(&src, Unsteady, nullptr, "UTF-7 to UTF-8 botch", &ret), 0);
    // The result falls back to the source, so no partly written text reaches the caller and
    // nothing needs freeing.
    EXPECT_EQ(ret.data, src.data);
    EXPECT_TRUE(mailtest::FatalReported("UTF-7 to UTF-8 botch"));
}

}  // namespace
