/*
 * Checks locale data by id, the user default taken from host variables, the per-thread locale and
 * the C library's locale names. HostLocale sets the variables the default is derived from, and
 * Info turns a lookup into text. The environment and the C locale belong to the whole process, so
 * a test that depends on them sets them first.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace {

// A null value removes the variable, so a case can show which of the three decides. Nothing is
// restored afterwards.
void HostLocale(const char* all, const char* messages, const char* lang) {
    for (auto [var, value] : {std::pair<const char*, const char*>{"LC_ALL", all},
                              {"LC_MESSAGES", messages},
                              {"LANG", lang}}) {
        if (value)
            setenv(var, value, 1);
        else
            unsetenv(var);
    }
}

std::string Info(LCID locale, LCTYPE type) {
    char buf[100];
    int n = GetLocaleInfoA(locale, type, buf, 99);
    return n ? std::string(buf) : "!";
}

TEST(LocaleTest, IsoNamesOfTheLanguagesTheSystemUses) {
    struct Case {
        LCID id;
        const char* language;
        const char* country;
    };
    // An id holds the language in its low ten bits and the variant above them: 1033 is 1024 + 9
    // and 2057 is 2 * 1024 + 9, both English.
    const Case cases[] = {{1031, "de", "DE"}, {1033, "en", "US"}, {1036, "fr", "FR"},
                          {1040, "it", "IT"}, {1043, "nl", "NL"}, {3082, "es", "ES"},
                          {2057, "en", "GB"}, {1041, "ja", "JP"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Info(c.id, LOCALE_SISO639LANGNAME), c.language) << c.id;
        EXPECT_EQ(Info(c.id, LOCALE_SISO3166CTRYNAME), c.country) << c.id;
    }
    EXPECT_EQ(Info(0x7F7F, LOCALE_SISO639LANGNAME), "!");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LocaleTest, BufferSizes) {
    // A null buffer of size 0 asks for the size: two letters and the terminator make 3, so 2 bytes
    // fail below.
    EXPECT_EQ(GetLocaleInfoA(1031, LOCALE_SISO639LANGNAME, nullptr, 0), 3);
    char small[2];
    EXPECT_EQ(GetLocaleInfoA(1031, LOCALE_SISO639LANGNAME, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char exact[3];
    EXPECT_EQ(GetLocaleInfoA(1031, LOCALE_SISO3166CTRYNAME, exact, 3), 3);
    EXPECT_STREQ(exact, "DE");
}

TEST(LocaleTest, UserDefaultFollowsTheHostSettings) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        LCID expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG, and a codeset or @ modifier is ignored. Without
    // a usable name the result is 1033. In the third row de_AT wins and gives 3 * 1024 + 7 = 3079.
    const Case cases[] = {
        {nullptr, nullptr, "fr_FR.UTF-8", 1036}, {nullptr, "it_IT", "fr_FR.UTF-8", 1040},
        {"de_AT@euro", "it_IT", "fr_FR", 3079},  {nullptr, nullptr, nullptr, 1033},
        {nullptr, nullptr, "C.UTF-8", 1033},     {nullptr, nullptr, "xx_YY", 1033},
    };
    for (const Case& c : cases) {
        HostLocale(c.all, c.messages, c.lang);
        EXPECT_EQ(GetUserDefaultLCID(), c.expected) << (c.lang ? c.lang : "-");
    }
    HostLocale(nullptr, nullptr, "nl_NL.UTF-8");
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME), "nl");
    EXPECT_EQ(GetUserDefaultLangID(), 1043);
}

TEST(LocaleTest, ThreadLocaleIsPerThread) {
    HostLocale(nullptr, nullptr, "en_GB.UTF-8");
    EXPECT_EQ(GetThreadLocale(), 2057u);
    EXPECT_TRUE(SetThreadLocale(1031));
    EXPECT_EQ(GetThreadLocale(), 1031u);
    LCID other = 0;
    // The join completes the write to other before it is read. The new thread starts from the user
    // default, not from its creator's 1031.
    std::thread([&] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, 2057u);
    EXPECT_FALSE(SetThreadLocale(0x7F7F));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadLocale(), 1031u);
}

TEST(LocaleTest, BareNamesFindTheirUtf8Form) {
    // A private locale folder with only xx_YY.UTF-8, copied from C.utf8.
    std::string dir = qbtest::TempDir();
    // With ec the copy reports an error instead of throwing, so a host without the source folder
    // skips the test.
    std::error_code ec;
    std::filesystem::copy("/usr/lib/locale/C.utf8", dir + "/de_DE.UTF-8",
                          std::filesystem::copy_options::recursive, ec);
    if (ec)
        GTEST_SKIP() << "no C.utf8 locale to copy";
    setenv("LOCPATH", dir.c_str(), 1);
    const char* set = platform::CrtSetLocale(LC_ALL, "de_DE");
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8");
    EXPECT_EQ(platform::CrtSetLocale(LC_ALL, "fr_FR"), nullptr);
    EXPECT_EQ(platform::CrtSetLocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
    // The C locale is put back before LOCPATH goes, so that later tests do not run under the
    // copied one.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

}  // namespace
