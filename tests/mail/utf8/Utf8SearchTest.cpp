// Search programs converted to UTF-8 in place, and UTF-8 converted into the
// two target sets through their reverse maps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/utf8/utf8.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/CodecOracle.h"

namespace {

// The recorder is cleared before each test, so a check for empty logs speaks only of the calls
// made in that test.
class Utf8SearchTest : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }
};

// The text is a heap copy made by cpystr, because a conversion may replace it and freeing the list
// releases it; a literal could be neither. Its size leaves out the final NUL.
STRINGLIST* List(const char* text) {
    STRINGLIST* st = mail_newstringlist();
    st->text.data = reinterpret_cast<unsigned char*>(cpystr(text));
    st->text.size = strlen(text);
    return st;
}

std::string Text(const SIZEDTEXT& t) {
    return std::string(reinterpret_cast<char*>(t.data), t.size);
}

// A program with a string in every converted place, under OR and NOT too.
SEARCHPGM* Program() {
    SEARCHPGM* pgm = mail_newsearchpgm();
    // Holds the addresses of the members, so that the loop can set the pointers inside the program
    // itself.
    STRINGLIST** lists[] = {&pgm->bcc,     &pgm->cc,   &pgm->from, &pgm->to,
                            &pgm->subject, &pgm->body, &pgm->text};
    for (STRINGLIST** st : lists)
        *st = List("caf\xe9");
    // A second node in one list shows whether the conversion follows next or stops at the head.
    pgm->text->next = List("na\xefve");
    pgm->header = mail_newsearchheader("X-\xe9t\xe9", "\xe0 la");
    pgm->or_ = mail_newsearchor();
    pgm->or_->first->subject = List("\xe9");
    pgm->or_->second->body = List("\xe8");
    pgm->not_ = mail_newsearchpgmlist();
    pgm->not_->pgm->from = List("\xfc");
    pgm->keyword = List("\xe9");  // not a converted list
    // The caller owns the whole tree and frees it with one mail_free_searchpgm.
    return pgm;
}

TEST_F(Utf8SearchTest, ProgramStringsBecomeUtf8) {
    SEARCHPGM* pgm = Program();
    EXPECT_EQ(utf8_searchpgm(pgm, "ISO-8859-1"), 1);
    for (STRINGLIST* st :
         {pgm->bcc, pgm->cc, pgm->from, pgm->to, pgm->subject, pgm->body, pgm->text}) {
        EXPECT_EQ(Text(st->text), "caf\xc3\xa9");
        // Converted strings keep a NUL behind their counted bytes.
        EXPECT_EQ(st->text.data[st->text.size], '\0');
    }
    EXPECT_EQ(Text(pgm->text->next->text), "na\xc3\xafve");
    EXPECT_EQ(Text(pgm->header->line), "X-\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Text(pgm->header->text), "\xc3\xa0 la");
    EXPECT_EQ(Text(pgm->or_->first->subject->text), "\xc3\xa9");
    EXPECT_EQ(Text(pgm->or_->second->body->text), "\xc3\xa8");
    EXPECT_EQ(Text(pgm->not_->pgm->from->text), "\xc3\xbc");
    EXPECT_EQ(Text(pgm->keyword->text), "\xe9");
    mail_free_searchpgm(&pgm);
}

TEST_F(Utf8SearchTest, StringsStayWhenNothingIsConverted) {
    SEARCHPGM* pgm = Program();
    unsigned char* before = pgm->subject->text.data;
    EXPECT_EQ(utf8_searchpgm(pgm, "UTF-8"), 1);
    // For UTF-8 the conversion hands back the source, so the old text must be neither replaced nor
    // freed.
    EXPECT_EQ(pgm->subject->text.data, before);
    // An unknown charset gives 0 with the strings as they were, and the check of the logs below
    // shows that it is refused without a report.
    EXPECT_EQ(utf8_searchpgm(pgm, "X-UNKNOWN"), 0);
    EXPECT_EQ(pgm->subject->text.data, before);
    EXPECT_EQ(Text(pgm->subject->text), "caf\xe9");
    EXPECT_TRUE(mailtest::Record().logs.empty());
    EXPECT_EQ(utf8_searchpgm(nullptr, "ISO-8859-1"), 1);
    mail_free_searchpgm(&pgm);

    STRINGLIST* st = List("\xa4\xa4");
    st->next = List("ok");
    unsigned char* plain = st->next->text.data;
    EXPECT_EQ(utf8_stringlist(st, "BIG5"), 1);
    EXPECT_EQ(Text(st->text), "\xe4\xb8\xad");
    EXPECT_EQ(Text(st->next->text), "ok");
    EXPECT_NE(st->next->text.data, plain);  // a conversion always makes a new text
    mail_free_stringlist(&st);
}

std::string ToCharset(const std::string& utf8, const char* charset, unsigned long errch, bool* ok) {
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(const_cast<char*>(utf8.data())), utf8.size()};
    // Starts from a pointer that is not null and not usable, so utf8_cstext has to clear the
    // result itself when it fails; otherwise the check below would go on to read address 1.
    SIZEDTEXT ret = {reinterpret_cast<unsigned char*>(1), 1};
    *ok = utf8_cstext(&src, charset, &ret, errch) != 0;
    std::string out;
    if (ret.data) {
        EXPECT_EQ(ret.data[ret.size], '\0');
        out.assign(reinterpret_cast<char*>(ret.data), ret.size);
        fs_give(&ret.data);
    }
    return out;
}

TEST_F(Utf8SearchTest, Utf8IntoTheTargetSetsAsPythonWritesThem) {
    const std::u16string text = u"\u65e5\u672c\u8a9e abc \u3042\u30a2 x";
    std::string utf8 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e abc \xe3\x81\x82\xe3\x82\xa2 x";
    std::vector<std::string> python = qbtest::PythonCodecs(
        {{true, qbtest::PackUtf16(text), "iso2022_jp"}, {true, qbtest::PackUtf16(text), "euc_jp"}});
    bool ok;
    // Comparing byte for byte also fixes where the escapes stand, not only which characters come
    // out.
    EXPECT_EQ(ToCharset(utf8, "ISO-2022-JP", 0, &ok), python[0]);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ToCharset(utf8, "euc-jp", 0, &ok), python[1]);
    EXPECT_TRUE(ok);
    // Half-width katakana exist in EUC-JP only.
    EXPECT_EQ(ToCharset("\xef\xbd\xb1", "EUC-JP", 0, &ok), "\x8e\xb1");
    // ISO-2022-JP has no place for this character, so the replacement is written instead.
    EXPECT_EQ(ToCharset("\xef\xbd\xb1", "ISO-2022-JP", '?', &ok), "?");
}

TEST_F(Utf8SearchTest, CharactersWithoutTargetTakeTheReplacementOrFail) {
    bool ok;
    // Three characters without a target, though eight bytes: each sequence takes one replacement,
    // and so does the stray byte.
    const std::string euro = "a\xe2\x82\xac\xf0\x9f\x98\x80\xff";  // U+20AC, U+1F600, a stray byte
    EXPECT_EQ(ToCharset(euro, "EUC-JP", '?', &ok),
              "a?"
              "??");
    EXPECT_TRUE(ok);
    // A replacement above 255 is a double-byte code: 0x2222 is written as two quote marks, so
    // three of them make six. They share one ESC "$B", and the text ends back in ASCII.
    EXPECT_EQ(ToCharset(euro, "ISO-2022-JP", 0x2222, &ok), "a\x1b$B\"\"\"\"\"\"\x1b(B");
    // A replacement of 0 means none, so the first character without a target fails the whole text
    // and no partial result is returned.
    EXPECT_EQ(ToCharset(euro, "EUC-JP", 0, &ok), "");
    EXPECT_FALSE(ok);
    // UTF-8 is no target set here, so even plain ASCII with a replacement at hand fails.
    EXPECT_EQ(ToCharset("abc", "UTF-8", '?', &ok), "");
    EXPECT_FALSE(ok);
}

TEST_F(Utf8SearchTest, ReverseMapIsKeptForOneSetAtATime) {
    const unsigned short* euc = utf8_rmap("EUC-JP");
    ASSERT_NE(euc, nullptr);
    // The map is indexed by code point. EUC-JP sets the high bit of both bytes, so 0xB0A1 here is
    // 0x3021 in the ISO-2022-JP map below.
    EXPECT_EQ(euc[0x4E9C], 0xB0A1);
    EXPECT_EQ(euc['A'], 'A');
    // 0xFFFF marks a code point that the set lacks.
    EXPECT_EQ(euc[0x20AC], 0xFFFF);
    EXPECT_EQ(utf8_rmap("EUC-JP"), euc);
    // The checks on euc all come before this call, so the test does not rely on that map once
    // another set is asked for.
    const unsigned short* jis = utf8_rmap("ISO-2022-JP");
    ASSERT_NE(jis, nullptr);
    EXPECT_EQ(jis[0x4E9C], 0x3021);
    EXPECT_EQ(jis[0xFF71], 0xFFFF);
    EXPECT_EQ(utf8_rmap("SHIFT_JIS"), nullptr);
    EXPECT_EQ(utf8_rmap(nullptr), nullptr);
}

}  // namespace
