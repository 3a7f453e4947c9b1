/*
 * Tests MultiByteToWideChar and WideCharToMultiByte over many code pages, partly against fixed
 * bytes and partly against Python's codecs and iconv as independent oracles. Most tests go through
 * Decode and Encode, which size the output with a first call and convert with a second; the tests
 * of lengths and bad arguments call the API directly. Several tests read the last error, which
 * they clear beforehand so that an old code cannot pass. The ANSI code page and the set of known
 * code pages are process-wide state that some tests change.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Win32.h"
#include "tests/support/CodecOracle.h"

namespace {

// Whole conversions through the two-call pattern (size query, then convert).
bool Decode(UINT cp, const std::string& bytes, WString& out, DWORD flags = 0) {
    // Without an output buffer the call returns just the number of wide units needed. Zero means
    // failure, so empty input also gives false: a length of 0 is refused as a bad argument.
    int n =
        MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n == 0)
        return false;
    // Exactly n units, with no room for a terminator, since an explicit input length produces
    // none.
    out.assign(static_cast<size_t>(n), u'\0');
    // The second call must return the count that the first one promised; a mismatch makes the
    // helper fail.
    return MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0],
                               n) == n;
}

bool Encode(UINT cp, const WString& text, std::string& out, DWORD flags = 0,
            const char* defaultChar = nullptr, BOOL* used = nullptr) {
    // Both calls get the same default character and flag pointer, so that the size matches the
    // bytes written later. UTF-8 and UTF-7 refuse either one, so callers leave them null there.
    int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                defaultChar, used);
    if (n == 0)
        return false;
    out.assign(static_cast<size_t>(n), '\0');
    return WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), &out[0], n,
                               defaultChar, used) == n;
}

struct CodePageCase {
    UINT codePage;
    const char* pythonCodec;
    const char16_t* text;
};

// Python's codecs give the bytes; both directions must agree with them.
TEST(CodePage, AgreesWithPythonCodecsBothWays) {
    const CodePageCase cases[] = {
        {1250, "cp1250", u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148"},
        {1251, "cp1251", u"\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451"},
        {1252, "cp1252", u"caf\u00e9 \u20ac \u0153 \u201equotes\u201c \u00ff"},
        {1253, "cp1253", u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
        {1254, "cp1254", u"I\u011fd\u0131r \u015f"},
        {1255, "cp1255", u"\u05e9\u05dc\u05d5\u05dd"},
        {1256, "cp1256", u"\u0645\u0631\u062d\u0628\u0627"},
        {1257, "cp1257", u"\u0104\u017euolas \u0117"},
        {1258, "cp1258", u"\u0110 \u0111 \u01b0 \u01a1 \u20ab"},
        {874, "cp874", u"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"},
        {932, "cp932", u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 \uff76\uff85"},
        {936, "gbk", u"\u4e2d\u6587\u7b80\u4f53"},
        {949, "cp949", u"\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8"},
        {950, "cp950", u"\u4e2d\u6587\u7e41\u9ad4"},
        {437, "cp437", u"\u2554\u2550\u2557 \u00c7 \u00fc"},
        {850, "cp850", u"\u00d1and\u00fa"},
        {866, "cp866", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        {20866, "koi8_r", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        {28592, "iso8859_2", u"\u0141\u00f3d\u017a"},
        {28605, "iso8859_15", u"\u20ac\u0160\u0161\u017d\u017e\u0152\u0153\u0178"},
        {10000, "mac_roman", u"caf\u00e9"},
        {50220, "iso2022_jp", u"\u65e5\u672c\u8a9e and ASCII \u304b"},
        {51932, "euc_jp", u"\u65e5\u672c\u8a9e"},
        {51949, "euc_kr", u"\ud55c\uad6d\uc5b4"},
        {54936, "gb18030", u"\u4e2d\u6587 \U0001F600"},
        {65001, "utf-8", u"a\u00e9\u65e5\U0001F600"},
    };
    // The requests are gathered first and the answers matched by index, so calls and cases must
    // stay in the same order. A true first field asks Python to encode the packed UTF-16, false to
    // decode.
    std::vector<qbtest::CodecCall> calls;
    for (const auto& c : cases)
        calls.push_back({true, qbtest::PackUtf16(c.text), c.pythonCodec});
    std::vector<std::string> oracle = qbtest::PythonCodecs(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
        const CodePageCase& c = cases[i];
        const std::string& bytes = oracle[i];
        // An answer of "!" ends the test here, before it could be compared as if it were encoded
        // text.
        ASSERT_NE(bytes, "!") << c.pythonCodec;
        WString wide;
        std::string narrow;
        EXPECT_TRUE(Decode(c.codePage, bytes, wide)) << c.codePage;
        EXPECT_EQ(wide, WString(c.text)) << c.codePage;
        EXPECT_TRUE(Encode(c.codePage, c.text, narrow)) << c.codePage;
        // Compared as hex, so that a mismatch in bytes that are not printable can still be read in
        // the report.
        EXPECT_EQ(qbtest::ToHex(narrow), qbtest::ToHex(bytes)) << c.codePage;
    }
}

// Flags 0: malformed UTF-8 is replaced the way Python's "replace" does it
// (one U+FFFD per maximal ill-formed subpart), never rejected.
TEST(CodePage, MalformedUtf8IsReplacedNotRejected) {
    // The "b" stands in a literal of its own because it is a hex digit and would be drawn into the
    // \x80 escape. As an example of the rule, E2 82 followed by x gives one U+FFFD and then x,
    // since E2 82 is a valid start; ED A0 80 gives three, since A0 cannot follow ED.
    const char* inputs[] = {"\xC3",
                            "a\x80"
                            "b",
                            "\xE2\x82",
                            "\xE2\x82x",
                            "\xED\xA0\x80",
                            "\xF4\x90\x80\x80",
                            "\xC0\xAF",
                            "\xF0\x9F\x98",
                            "\xFF\xFE",
                            "\xE0\x80\x80",
                            "ok\xF8\x88\x80\x80\x80"};
    std::vector<qbtest::CodecCall> calls;
    for (const char* in : inputs)
        calls.push_back({false, in, "utf-8", "replace"});
    std::vector<std::string> oracle = qbtest::PythonCodecs(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string& in = calls[i].data;
        WString wide;
        ASSERT_TRUE(Decode(CP_UTF8, in, wide)) << qbtest::ToHex(in);
        EXPECT_EQ(qbtest::ToHex(qbtest::PackUtf16(wide)), qbtest::ToHex(oracle[i]))
            << qbtest::ToHex(in);
        SetLastError(0);
        // The same input must fail as soon as the caller asks for strict checking.
        EXPECT_FALSE(Decode(CP_UTF8, in, wide, MB_ERR_INVALID_CHARS)) << qbtest::ToHex(in);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    }
}

TEST(CodePage, MalformedMultiByteBecomesQuestionMarks) {
    // For 1255, F9 is a letter that a following point may combine with, so a converter can hold it
    // back. When FF then proves invalid, the letter has to be written before the question mark.
    struct Case {
        UINT cp;
        std::string in;
        WString out;
    } cases[] = {
        {932, "\x82", u"?"},        // lead byte at the end
        {932, "a\x82 z", u"a? z"},  // a bad trail byte survives its lead byte
        {936, "\x81", u"?"},
        {1253, "\xaa", u"?"},            // unassigned in 1253
        {1255, "\xf9\xff", u"\u05e9?"},  // the held-back letter comes first
        {1252, "\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"},
    };
    for (const auto& c : cases) {
        WString wide;
        EXPECT_TRUE(Decode(c.cp, c.in, wide)) << c.cp;
        EXPECT_EQ(wide, c.out) << c.cp << " " << qbtest::ToHex(c.in);
    }
    // Windows' 1252 keeps its unassigned bytes, both ways.
    std::string back;
    EXPECT_TRUE(Encode(1252, u"\u0081\u009d", back));
    EXPECT_EQ(back, "\x81\x9d");
}

TEST(CodePage, SurrogatePairsBothWays) {
    const WString grin = u"\U0001F600";
    // WString counts UTF-16 units, so this one character has length 2; the checks below depend on
    // it.
    ASSERT_EQ(grin.size(), 2u);
    WString wide;
    ASSERT_TRUE(Decode(CP_UTF8, "\xF0\x9F\x98\x80", wide));
    EXPECT_EQ(wide, grin);
    std::string narrow;
    ASSERT_TRUE(Encode(CP_UTF8, grin, narrow));
    EXPECT_EQ(narrow, "\xF0\x9F\x98\x80");
    // A lone surrogate becomes U+FFFD, or an error when asked for.
    ASSERT_TRUE(Encode(CP_UTF8,
                       u"a\xD83D"
                       u"b\xDE00",
                       narrow));
    // EF BF BD is U+FFFD in UTF-8. The letters beside the two lone halves must survive.
    EXPECT_EQ(narrow,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    SetLastError(0);
    EXPECT_FALSE(Encode(CP_UTF8, WString(1, u'\xD83D'), narrow, WC_ERR_INVALID_CHARS));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    // A pair the code page lacks is one default character, not two.
    BOOL used = FALSE;
    ASSERT_TRUE(Encode(1252, u"x" + grin + u"y", narrow, 0, nullptr, &used));
    EXPECT_EQ(narrow, "x?y");
    EXPECT_TRUE(used);
    // A lone half costs one default character, the same as a whole pair.
    ASSERT_TRUE(Encode(1252, u"\xDE00", narrow, 0, nullptr, &used));
    EXPECT_EQ(narrow, "?");
    // GB18030 carries the pair as one four-byte sequence.
    ASSERT_TRUE(Encode(54936, grin, narrow));
    // U+1F600 lies 62976 above U+10000, and 62976 = 4 * 12600 + 9 * 1260 + 123 * 10 + 6. Added to
    // the starting sequence 90 30 81 30, this gives 94 39 fc 36.
    EXPECT_EQ(qbtest::ToHex(narrow), "9439fc36");
}

TEST(CodePage, UnmappableCharactersUseTheDefaultCharacter) {
    std::string narrow;
    // Starts as TRUE, so that the check after a fully mappable text proves the call resets it.
    BOOL used = TRUE;
    ASSERT_TRUE(Encode(1252, u"abc", narrow, 0, nullptr, &used));
    EXPECT_FALSE(used);
    ASSERT_TRUE(Encode(1252, u"a\u65e5b\u0101", narrow, 0, nullptr, &used));
    // U+0101 becomes the default character too; it is not approximated by a plain a.
    EXPECT_EQ(narrow, "a?b?");
    EXPECT_TRUE(used);
    ASSERT_TRUE(Encode(1252, u"a\u65e5b", narrow, 0, "*", &used));
    EXPECT_EQ(narrow, "a*b");
    // Python's "replace" agrees on what 1252 lacks.
    WString mixed = u"\u00e9\u0101\u20ac\u65e5\u0153";
    ASSERT_TRUE(Encode(1252, mixed, narrow));
    EXPECT_EQ(narrow, qbtest::PythonEncode(qbtest::PackUtf16(mixed), "cp1252", "replace"));
    // A stateful code page returns to ASCII before the default character.
    ASSERT_TRUE(Encode(50220, u"\u65e5\U0001F600", narrow));
    // ESC $ B switches to the two-byte Japanese set, where F| is U+65E5, and ESC ( B switches
    // back. Without the return, the question mark would be read as half of a two-byte character.
    EXPECT_EQ(narrow, "\x1b$BF|\x1b(B?");
    // UTF-8 and UTF-7 refuse a default character and its flag.
    SetLastError(0);
    // A size query is enough to be refused: the arguments are checked even when nothing would be
    // written.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF7, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(CodePage, LengthsSizeQueryAndShortBuffers) {
    // -1: up to the NUL, which is counted and written.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "caf\xe9", -1, nullptr, 0), 5);
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "caf\xe9", -1, wide, 8), 5);
    EXPECT_EQ(WString(wide), u"caf\u00e9");
    // An explicit length takes embedded NULs and no terminator.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a\0b", 3, wide, 8), 3);
    EXPECT_EQ(WString(wide, 3), WString(u"a\0b", 3));
    // The letter takes two bytes in UTF-8 and the NUL one more.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, narrow, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(narrow, "\xc3\xa9");

    SetLastError(0);
    // Four units are needed and three offered. The result is 0, not the number that would have
    // fitted.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcd", 4, wide, 3), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", 1, narrow, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, BadArgumentsAndUnknownCodePages) {
    WCHAR wide[4];
    char narrow[4];
    struct Case {
        int result;
        DWORD error;
    };
    // Reads the error right after its conversion. The elements of a braced list are evaluated in
    // order, so each code is stored before the next call can overwrite it.
    auto call = [](int r) { return Case{r, GetLastError()}; };
    const Case cases[] = {
        call(MultiByteToWideChar(1252, 0, nullptr, 1, wide, 4)),
        call(MultiByteToWideChar(1252, 0, "a", 0, wide, 4)),
        call(MultiByteToWideChar(1252, 0, "a", -2, wide, 4)),
        call(MultiByteToWideChar(1252, 0, "a", 1, nullptr, 4)),
        call(MultiByteToWideChar(12345, 0, "a", 1, wide, 4)),
        call(WideCharToMultiByte(1252, 0, nullptr, 1, narrow, 4, nullptr, nullptr)),
        call(WideCharToMultiByte(1252, 0, u"a", 1, narrow, -1, nullptr, nullptr)),
        call(WideCharToMultiByte(12345, 0, u"a", 1, narrow, 4, nullptr, nullptr)),
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(cases[i].result, 0) << i;
        EXPECT_EQ(cases[i].error, (DWORD)ERROR_INVALID_PARAMETER) << i;
    }
    SetLastError(0);
    // The code page and the lengths are valid here, so the error has to name the flag.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF7, MB_PRECOMPOSED, "a", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
    EXPECT_FALSE(IsValidCodePage(12345));
    // CP_ACP stands for whichever page is set. Conversions accept it, but it is not a code page
    // itself.
    EXPECT_FALSE(IsValidCodePage(CP_ACP));
    EXPECT_TRUE(IsValidCodePage(932));
}

TEST(CodePage, TestSwitchMakesTheSystemNotKnowACodePage) {
    WString wide;
    // Shows that 932 works beforehand, so the failures below come from the switch alone.
    ASSERT_TRUE(Decode(932, "\x93\xfa", wide));
    // This lasts until it is undone, and other tests need 932. The checks up to the restoring call
    // are all EXPECTs, which do not leave the test early, so the restoring call is reached; an
    // ASSERT among them could skip it.
    platform::SetCodePageKnown(932, false);
    SetLastError(0);
    EXPECT_FALSE(Decode(932, "\x93\xfa", wide));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    std::string narrow;
    EXPECT_FALSE(Encode(932, u"\u65e5", narrow));
    EXPECT_FALSE(IsValidCodePage(932));
    EXPECT_FALSE(platform::SetAnsiCodePage(932));
    platform::SetCodePageKnown(932, true);
    EXPECT_TRUE(Decode(932, "\x93\xfa", wide));
    EXPECT_EQ(wide, u"\u65e5");
}

TEST(CodePage, AnsiAndOemCodePagesAreSettings) {
    // The test presumes these starting values, so a 1251 set by an earlier test must not still be
    // in force.
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    WString wide;
    ASSERT_TRUE(Decode(CP_ACP, "\xe9", wide));
    EXPECT_EQ(wide, u"\u00e9");
    // The same letter is 82 in code page 437 and E9 in 1252, which shows that the two settings
    // select different tables.
    ASSERT_TRUE(Decode(CP_OEMCP, "\x82", wide));
    EXPECT_EQ(wide, u"\u00e9");
    ASSERT_TRUE(platform::SetAnsiCodePage(1251));
    EXPECT_EQ(GetACP(), 1251u);
    ASSERT_TRUE(Decode(CP_ACP, "\xe9", wide));
    EXPECT_EQ(wide, u"\u0439");
    // The setting is the process's, seen from every thread.
    WString fromThread;
    // Joined at once, so the thread has finished writing fromThread before it is read.
    std::thread([&] { Decode(CP_ACP, "\xe9", fromThread); }).join();
    EXPECT_EQ(fromThread, u"\u0439");
    EXPECT_FALSE(platform::SetAnsiCodePage(12345));
    // A refused code page leaves the earlier setting in place.
    EXPECT_EQ(GetACP(), 1251u);
}

// RFC 2152's examples, Python's encoder and glibc's as oracles for UTF-7.
TEST(CodePage, Utf7) {
    // In the first row the first hyphen after the run closes it and the second is text; "+-" is a
    // literal plus. The last row has no closing hyphen: AOk holds 18 bits, which are 00E9 and two
    // zero bits of padding.
    struct Case {
        const char* utf7;
        const char16_t* text;
    } decodes[] = {
        {"Hi Mom -+Jjo--!", u"Hi Mom -\u263a-!"},
        {"A+ImIDkQ.", u"A\u2262\u0391."},
        {"+ZeVnLIqe-", u"\u65e5\u672c\u8a9e"},
        {"Item 3 is +AKM-1.", u"Item 3 is \u00a31."},
        {"1 +- 1", u"1 + 1"},
        {"+2D3eAA-", u"\U0001F600"},
        {"+AOk", u"\u00e9"},
    };
    for (const auto& c : decodes) {
        WString wide;
        ASSERT_TRUE(Decode(CP_UTF7, c.utf7, wide)) << c.utf7;
        EXPECT_EQ(wide, WString(c.text)) << c.utf7;
    }
    const char16_t* texts[] = {u"Hi Mom -\u263a-!", u"a+b=c ~\\ \t\r\n", u"\U0001F600 x",
                               u"\u65e5\u672c\u8a9e-", u"\u00e9"};
    std::vector<std::string> ours;
    std::vector<qbtest::CodecCall> calls;
    for (const char16_t* t : texts) {
        std::string mine;
        ASSERT_TRUE(Encode(CP_UTF7, t, mine));
        // Unsigned, because a byte of 0x80 or more in a signed char would be negative and pass the
        // check.
        for (unsigned char ch : mine)
            EXPECT_LT(ch, 0x80) << mine;
        ours.push_back(mine);
        // Each text adds two requests: answer 2 * i is Python's decoding of our bytes, and 2 * i +
        // 1 is Python's own encoding. The loop below relies on this pairing.
        calls.push_back({false, mine, "utf-7"});
        calls.push_back({true, qbtest::PackUtf16(t), "utf-7"});
    }
    std::vector<std::string> oracle = qbtest::PythonCodecs(calls);
    for (size_t i = 0; i < ours.size(); ++i) {
        const char16_t* t = texts[i];
        // The encoded forms are not compared with one another, since encoders may choose which
        // characters to write directly. What has to match is the text after decoding, ours by
        // Python and the others' by us.
        EXPECT_EQ(oracle[2 * i], qbtest::PackUtf16(t)) << ours[i];
        WString back;
        ASSERT_TRUE(Decode(CP_UTF7, oracle[2 * i + 1], back));
        EXPECT_EQ(back, WString(t)) << oracle[2 * i + 1];
        std::string glibc = qbtest::IconvProgram(qbtest::PackUtf16(t), "UTF-16LE", "UTF-7");
        ASSERT_TRUE(Decode(CP_UTF7, glibc, back));
        EXPECT_EQ(back, WString(t)) << glibc;
    }
    // A run is always closed, so it can be cut out and decoded alone.
    std::string closed;
    ASSERT_TRUE(Encode(CP_UTF7, u"\u00e9", closed));
    // Compare "+AOk" in the table above: it decodes as well, but appended text could be taken as
    // part of its run.
    EXPECT_EQ(closed, "+AOk-");
}

}  // namespace
