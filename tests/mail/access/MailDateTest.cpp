// Internal dates: the texts the export and servers send, the range limits,
// and the forms written back.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "mail/access/mail_fetch.h"
#include "tests/mail/support/RecordingCallbacks.h"

namespace {

// Parses date texts into message cache elements and checks them through the forms written back and
// through the seconds since 1970. Element supplies a zeroed element, so that no field holds a
// stray value, and Written formats one as an internal date for comparison. The table test covers
// accepted and refused texts, and the later tests cover clearing after a refusal, zone arithmetic
// and both written forms. The last loop compares the library with the C library's own calendar for
// each day of a leap year.
MESSAGECACHE Element() {
    MESSAGECACHE elt;
    memset(static_cast<void*>(&elt), 0, sizeof elt);
    return elt;
}

// The returned string is a copy, made before the local buffer goes out of scope.
std::string Written(MESSAGECACHE* elt) {
    char buf[MAILTMPLEN];
    return mail_date(buf, elt);
}

// A bad date or time refuses the whole text, while a bad zone, such as +0960 with its 60 minutes,
// only falls back to UTC. Years run from 1970 to 2097. Two digits are read as 20xx up to 48 at
// least, and 49 becomes 1949, which is out of range. Second 60 passes as a leap second and 61 does
// not. With slashes the month comes first, so 13/13/09 has no valid month.
TEST(MailDate, ParsesTheFormsInUse) {
    const struct {
        const char* text;
        const char* written;  // mail_date of the result; null: refused
    } cases[] = {
        // what the export hands to APPEND, and the marker message's Date
        {"03 Jul 2007 14:05:09 +0200", " 3-Jul-2007 14:05:09 +0200"},
        {"Tue, 3 Jul 2007 14:05:09 +0200 (CEST)", " 3-Jul-2007 14:05:09 +0200"},
        {"Fri, 13 Feb 2009 23:31:30 -0800", "13-Feb-2009 23:31:30 -0800"},
        // the IMAP internal date
        {"13-Feb-2009 23:31:30 -0800", "13-Feb-2009 23:31:30 -0800"},
        {" 3-jul-2007 14:05:09 +0200", " 3-Jul-2007 14:05:09 +0200"},
        // half-hour and negative zones
        {"1 Jan 2010 00:00:00 +0530", " 1-Jan-2010 00:00:00 +0530"},
        {"1 Jan 2010 00:00:00 -0930", " 1-Jan-2010 00:00:00 -0930"},
        {"1 Jan 2010 00:00:00 +1400", " 1-Jan-2010 00:00:00 +1400"},
        // named and military zones; a comment or an unknown zone leaves UTC
        {"1 Jan 2010 12:00 PST", " 1-Jan-2010 12:00:00 -0800"},
        {"1 Jan 2010 12:00 edt", " 1-Jan-2010 12:00:00 -0400"},
        {"1 Jan 2010 12:00:00 GMT", " 1-Jan-2010 12:00:00 +0000"},
        {"1 Jan 2010 12:00:00 JST", " 1-Jan-2010 12:00:00 +0900"},
        {"1 Jan 2010 12:00:00 A", " 1-Jan-2010 12:00:00 +0100"},
        {"1 Jan 2010 12:00:00 M", " 1-Jan-2010 12:00:00 +1200"},
        {"1 Jan 2010 12:00:00 N", " 1-Jan-2010 12:00:00 -0100"},
        {"1 Jan 2010 12:00:00 Y", " 1-Jan-2010 12:00:00 -1200"},
        {"1 Jan 2010 12:00:00 (Pacific Standard Time)", " 1-Jan-2010 12:00:00 +0000"},
        {"1 Jan 2010 12:00:00 XYZ", " 1-Jan-2010 12:00:00 +0000"},
        {"1 Jan 2010 12:00:00 +0960", " 1-Jan-2010 12:00:00 +0000"},
        {"1 Jan 2010 12:00:00 +99", " 1-Jan-2010 12:00:00 +0000"},
        {"1 Jan 2010 12:00:00 +2400", " 1-Jan-2010 12:00:00 +0000"},
        // the date part alone, two-digit years, month/day/year
        {"1 Jan 2010", " 1-Jan-2010 00:00:00 +0000"},
        // The date part alone makes the result: hours without minutes are no time.
        {"13 Feb 2009 23", "13-Feb-2009 00:00:00 +0000"},
        {"13 Feb 2009 23 -0800", "13-Feb-2009 00:00:00 +0000"},
        {"13 Feb 2009 23:", "13-Feb-2009 00:00:00 +0000"},
        {"2/13/09", "13-Feb-2009 00:00:00 +0000"},
        {"13 Feb 09", "13-Feb-2009 00:00:00 +0000"},
        {"13 Feb 70", "13-Feb-1970 00:00:00 +0000"},
        {"13 Feb 48", "13-Feb-2048 00:00:00 +0000"},
        {"31 Dec 2097 23:59:60", "31-Dec-2097 23:59:60 +0000"},
        {"1 Jan 1970 00:00:00", " 1-Jan-1970 00:00:00 +0000"},
        // refused
        {"13 Foo 2009", nullptr},
        {"31 Dec 1969", nullptr},
        {"1 Jan 2098", nullptr},
        {"13 Feb 49", nullptr},  // 1949
        {"32 Jan 2010", nullptr},
        {"0 Jan 2010", nullptr},
        {"13/13/09", nullptr},
        {"1 Jan 2010 24:00", nullptr},
        {"1 Jan 2010 12:60", nullptr},
        {"1 Jan 2010 12:00:61", nullptr},
        {"1-Jan 2010", nullptr},
        {"Jan 1 2010", nullptr},
        {"", nullptr},
        {"Tue, ", nullptr},
    };
    for (const auto& c : cases) {
        MESSAGECACHE elt = Element();
        long ok = mail_parse_date(&elt, c.text);
        EXPECT_EQ(c.written != nullptr, ok != 0) << c.text;
        // The null test comes first because c.written is null for texts that must be refused, and
        // comparing it with a string would read through it.
        if (c.written && ok) {
            EXPECT_EQ(c.written, Written(&elt)) << c.text;
        }
    }
}

TEST(MailDate, ARefusedTextLeavesNoDateBehind) {
    MESSAGECACHE elt = Element();
    // This parse has to succeed first: it sets day, month, zone hours and the west-of-Greenwich
    // flag, so the zeros below prove that the refused text cleared them.
    ASSERT_TRUE(mail_parse_date(&elt, "13 Feb 2009 23:31:30 -0800"));
    EXPECT_FALSE(mail_parse_date(&elt, "13 Foo 2009"));
    EXPECT_EQ(0u, elt.day);
    EXPECT_EQ(0u, elt.month);
    EXPECT_EQ(0u, elt.zhours);
    EXPECT_EQ(0u, elt.zoccident);
}

// The result is local time less the zone's offset. 15:31:30 -0800 becomes 23:31:30 UTC, and
// 05:01:30 +0530 on the 14th becomes the same moment on the 13th. Half past midnight at +0100
// would be -1800, which an unsigned result cannot hold, so 0 is expected.
TEST(MailDate, LongDateAppliesTheZone) {
    const struct {
        const char* text;
        unsigned long seconds;
    } cases[] = {
        {"1 Jan 1970 00:00:00 +0000", 0},
        {"13 Feb 2009 23:31:30 +0000", 1234567890},
        {"13 Feb 2009 15:31:30 -0800", 1234567890},
        {"14 Feb 2009 05:01:30 +0530", 1234567890},
        {"29 Feb 2000 12:00:00 +0000", 951825600},
        {"1 Jan 1970 00:30:00 +0100", 0},  // before 1970 in UTC
        {"1 Jan 1970 00:00:00 -0100", 3600},
    };
    for (const auto& c : cases) {
        MESSAGECACHE elt = Element();
        ASSERT_TRUE(mail_parse_date(&elt, c.text)) << c.text;
        EXPECT_EQ(c.seconds, mail_longdate(&elt)) << c.text;
    }
}

TEST(MailDate, WrittenForms) {
    MESSAGECACHE elt = Element();
    ASSERT_TRUE(mail_parse_date(&elt, "13 Feb 2009 23:31:30 -0800"));
    char buf[MAILTMPLEN];
    // The weekday has to be worked out from the date, as the parsed text names none. This form
    // ends in a newline, unlike that of mail_date.
    EXPECT_STREQ("Fri Feb 13 23:31:30 2009 -0800\n", mail_cdate(buf, &elt));
    // The day after 29 February 2000, so the weekday comes out right only if that century year
    // counts as a leap year.
    ASSERT_TRUE(mail_parse_date(&elt, "1 Mar 2000 01:02:03 +0100"));
    EXPECT_STREQ("Wed Mar  1 01:02:03 2000 +0100\n", mail_cdate(buf, &elt));
    // A month of 0 must be written as question marks and not index a table of names. The
    // backslashes in the expected text keep two question marks and a hyphen from being read as a
    // trigraph.
    elt.month = 0;
    EXPECT_STREQ(" 1-?\?\?-2000 01:02:03 +0100", mail_date(buf, &elt));
    // Every day of a leap year round-trips through both forms.
    for (int d = 0; d < 366; ++d) {
        // The sum is worked out in int before the cast. Its largest value, for d = 365, is
        // 1104451200, which still fits in 32 bits.
        time_t t = static_cast<time_t>(1072915200 + d * 86400);  // from 1 Jan 2004
        struct tm tm;
        gmtime_r(&t, &tm);
        char text[64], expect[64];
        // The input has a zero-padded day from %d, while the expected text below uses %e, which
        // pads with a blank as mail_cdate does. Both rely on the C locale for English day and
        // month names.
        strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
        strftime(expect, sizeof expect, "%a %b %e %H:%M:%S %Y +0000\n", &tm);
        // A fresh element for each day, so nothing from the day before can hide a field the parser
        // failed to set.
        MESSAGECACHE e = Element();
        ASSERT_TRUE(mail_parse_date(&e, text)) << text;
        EXPECT_EQ(static_cast<unsigned long>(t), mail_longdate(&e)) << text;
        EXPECT_STREQ(expect, mail_cdate(buf, &e)) << text;
    }
}

}  // namespace
