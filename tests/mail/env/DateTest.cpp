/*
 * Checks the date texts of the mail environment, and its random numbers, under fixed conditions.
 * The fixture installs FixedClock, which returns g_now, so a date test sets g_now and the zone
 * first and then asks for the text. Clock, zone and the time zone switch are shared by the whole
 * process and are put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mail/env/env.h"
#include "tests/mail/support/RecordingCallbacks.h"

namespace {

time_t g_now = 0;
time_t FixedClock() {
    return g_now;
}

class DateTest : public testing::Test {
  protected:
    void SetUp() override { env_set_clock(FixedClock); }
    // Without the second tzset the C library could keep using the last test's zone.
    void TearDown() override {
        env_set_clock(nullptr);
        unsetenv("TZ");
        tzset();
    }
    // A change to TZ is sure to take effect only after tzset.
    static void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    static std::string Rfc822() {
        char buf[MAILTMPLEN];
        rfc822_date(buf);
        return buf;
    }
};

// Expected texts checked against Python's zoneinfo.
TEST_F(DateTest, Rfc822DateAcrossZonesAndTheYearEnd) {
    // For example, 1167607800 is 23:30 UTC on 31 December 2006: adding 5:30 gives 05:00 on 1
    // January, taking off 3:30 gives 20:00 the same day. In a TZ text a positive offset lies west,
    // so XYZ0:30 becomes -0030.
    struct Case {
        time_t when;
        const char* tz;
        const char* expected;
    } cases[] = {
        {1183471509, "UTC", "Tue, 3 Jul 2007 14:05:09 +0000 (UTC)"},
        {1183471509, "Europe/Berlin", "Tue, 3 Jul 2007 16:05:09 +0200 (CEST)"},
        {1183471509, "Asia/Kolkata", "Tue, 3 Jul 2007 19:35:09 +0530 (IST)"},
        {1183471509, "America/St_Johns", "Tue, 3 Jul 2007 11:35:09 -0230 (NDT)"},
        {1183471509, "Pacific/Kiritimati", "Wed, 4 Jul 2007 04:05:09 +1400 (+14)"},
        // A day ahead of UTC across the year end, and a day behind.
        {1167607800, "Asia/Kolkata", "Mon, 1 Jan 2007 05:00:00 +0530 (IST)"},
        {1167607800, "Europe/Berlin", "Mon, 1 Jan 2007 00:30:00 +0100 (CET)"},
        {1167607800, "America/St_Johns", "Sun, 31 Dec 2006 20:00:00 -0330 (NST)"},
        {1167613200, "America/St_Johns", "Sun, 31 Dec 2006 21:30:00 -0330 (NST)"},
        // Less than an hour west: the sign is not lost with the zero hours.
        {1183471509, "XYZ0:30", "Tue, 3 Jul 2007 13:35:09 -0030 (XYZ)"},
    };
    for (const Case& c : cases) {
        g_now = c.when;
        Zone(c.tz);
        EXPECT_EQ(c.expected, Rfc822()) << c.tz;
    }
}

TEST_F(DateTest, CommentSwitchAndPaddedForms) {
    g_now = 1183471509;
    Zone("Europe/Berlin");
    EXPECT_EQ(nullptr, env_parameters(GET_NOTIMEZONES, nullptr));
    EXPECT_NE(nullptr, env_parameters(SET_NOTIMEZONES, MAIL_SWITCH_ON));
    EXPECT_EQ("Tue, 3 Jul 2007 16:05:09 +0200", Rfc822());
    // Brings the zone comment back, for the next check and for later tests.
    env_parameters(SET_NOTIMEZONES, nullptr);
    EXPECT_EQ("Tue, 3 Jul 2007 16:05:09 +0200 (CEST)", Rfc822());

    char buf[MAILTMPLEN];
    // Both forms below pad the day to two digits, unlike rfc822_date.
    rfc822_fixed_date(buf);
    EXPECT_STREQ("03 Jul 2007 16:05:09 +0200", buf);
    internal_date(buf);
    EXPECT_STREQ("03-Jul-2007 16:05:09 +0200", buf);
    Zone("America/St_Johns");
    internal_date(buf);
    EXPECT_STREQ("03-Jul-2007 11:35:09 -0230", buf);
}

TEST(RandomTest, SeedsOnceAndFollowsTheGenerator) {
    // These draws must precede srand(42), so that any seeding by the toolkit is already done.
    long first = mailtk::random();
    long second = mailtk::random();
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    // After the first call the toolkit only draws: reseeding the C library's
    // generator makes it repeat.
    srand(42);
    long a = mailtk::random();
    srand(42);
    EXPECT_EQ(a, mailtk::random());
}

}  // namespace
