/*
 * Checks the printf-like formatters: FormatWide and FormatNarrow, which return a string cut at a
 * given limit, and _snwprintf and _snprintf, which fill a caller's buffer. The tests cover the
 * Windows reading of string and number specs, then specs that must be neutralised, and finally
 * limits and return values. Narrow text passes through the process's ANSI code page, so some
 * results depend on that setting.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Win32.h"

namespace {

// Widens char by char without a code page, which is right for ASCII only.
WString W(const char* ascii) {
    return WString(ascii, ascii + std::char_traits<char>::length(ascii));
}

#define EXPECT_WIDE(expected, ...) EXPECT_EQ(platform::FormatWide(4096, __VA_ARGS__), W(expected))

TEST(WideFormat, StringsFollowTheWindowsConventions) {
    const WCHAR* wide = u"wide";
    const char* narrow = "narrow";
    EXPECT_WIDE("wide narrow", u"%s %S", wide, narrow);
    EXPECT_WIDE("narrow wide", u"%hs %ls", narrow, wide);
    EXPECT_WIDE("wide", u"%ws", wide);
    EXPECT_WIDE("x y", u"%c %C", u'x', 'y');
    EXPECT_WIDE("(null) (null)", u"%s %S", static_cast<const WCHAR*>(nullptr),
                static_cast<const char*>(nullptr));
    // Precision cuts before width pads: %5.2S takes "ab" from "abc" and puts three spaces before
    // it.
    EXPECT_WIDE("[  abc][abc  ][ab][   ab]", u"[%5s][%-5s][%.2s][%5.2S]", u"abc", u"abc", u"abc",
                "abc");
    EXPECT_WIDE("[    x]", u"[%*s]", 5, u"x");
    // Narrow text is taken in the ANSI code page.
    EXPECT_EQ(platform::FormatWide(64, u"%S", "caf\xe9"), WString(u"caf\u00e9"));
    ASSERT_TRUE(platform::SetAnsiCodePage(1251));
    EXPECT_EQ(platform::FormatWide(64, u"%S %C", "\xe9", '\xe9'), WString(u"\u0439 \u0439"));
    // A precision stops reading at that many characters: no terminator needed.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_WIDE("ab", u"%.2S", unterminated);
    EXPECT_WIDE("the profile \"Outlook\" failed", u"the profile \"%S\" failed", "Outlook");
}

TEST(WideFormat, Numbers) {
    EXPECT_WIDE("-42 42 2a 2A 52", u"%d %u %x %X %o", -42, 42u, 42u, 42u, 42u);
    EXPECT_WIDE("[   42][42   ][00042][-0042]", u"[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42);
    EXPECT_WIDE("[+7][ 7][0x1f][007]", u"[%+d][% d][%#x][%.3d]", 7, 7, 31u, 7);
    // UINT32_MAX prints the same whether long has 32 or 64 bits.
    EXPECT_WIDE("-1 4294967295 ffffffff", u"%ld %lu %lx", -1L, (unsigned long)UINT32_MAX,
                (unsigned long)UINT32_MAX);
    EXPECT_WIDE("-9223372036854775807 18446744073709551615 7fffffffffffffff", u"%I64d %I64u %I64x",
                (LONGLONG)-INT64_MAX, (ULONGLONG)UINT64_MAX, (ULONGLONG)INT64_MAX);
    EXPECT_WIDE("-5 5 123456789012", u"%I32d %I32u %lld", -5, 5u, 123456789012LL);
    // The h and hh sizes cut the int argument first: 0xFFFF becomes -1 as a signed 16-bit number.
    EXPECT_WIDE("-1 65535 -1", u"%hd %hu %hhd", 0xFFFF, 0xFFFF, 0xFF);
    EXPECT_WIDE("2.50 1e+06", u"%.2f %g", 2.5, 1000000.0);
    EXPECT_WIDE("100% done", u"%d%% done", 100);
    EXPECT_WIDE("000000000000BEEF", u"%p", reinterpret_cast<void*>(0xBEEF));
    EXPECT_WIDE("0x00000001 - x", u"0x%08lx - %s", (unsigned long)1, u"x");
}

TEST(WideFormat, OddSpecsDoNoHarm) {
    int target = 7;
    // %n prints nothing and must not store through its pointer, which would change target.
    EXPECT_WIDE("ab", u"a%nb", &target);
    EXPECT_EQ(target, 7);
    // An unknown spec and a lone % at the end are copied as they stand.
    EXPECT_WIDE("%q %", u"%q %");
}

TEST(WideFormat, BoundsAndReturnValues) {
    WCHAR buffer[8];
    EXPECT_EQ(_snwprintf(buffer, 8, u"%s", u"abc"), 3);
    EXPECT_EQ(WString(buffer), u"abc");
    // Exactly full: no terminator, the count is returned.
    buffer[4] = u'#';
    EXPECT_EQ(_snwprintf(buffer, 4, u"%s", u"abcd"), 4);
    EXPECT_EQ(WString(buffer, 5), u"abcd#");
    // Too long: cut, not terminated, -1.
    EXPECT_EQ(_snwprintf(buffer, 4, u"%d", 123456), -1);
    EXPECT_EQ(WString(buffer, 5), u"1234#");
    // Without a buffer the call only measures: "key=12345" has 9 characters.
    EXPECT_EQ(_snwprintf(nullptr, 0, u"%s=%d", u"key", 12345), 9);

    // Message texts are cut at 4096 wide characters.
    WString longName(5000, u'n');
    WString message = platform::FormatWide(4096, u"PST file %s doesn't exists", longName.c_str());
    EXPECT_EQ(message.size(), 4096u);
    EXPECT_EQ(message.substr(0, 10), u"PST file n");
    // A huge width is cut, not allocated.
    EXPECT_EQ(platform::FormatWide(16, u"%99999999d", 1).size(), 16u);
}

TEST(NarrowFormat, WideArgumentsInNarrowFormats) {
    EXPECT_EQ(platform::FormatNarrow(64, "%s: %S - %S", "f", u"error", u"MAPI"), "f: error - MAPI");
    // In code page 1252 the accented letter is the byte E9, while U+65E5 has no place there and
    // becomes a question mark.
    EXPECT_EQ(platform::FormatNarrow(64, "%S", u"caf\u00e9 \u65e5"), "caf\xe9 ?");
    char buffer[4];
    EXPECT_EQ(_snprintf(buffer, sizeof buffer, "%s", "abcdef"), -1);
    // The cut text has no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(_snprintf(buffer, sizeof buffer, "%d", 12), 2);
    EXPECT_STREQ(buffer, "12");
}

}  // namespace
