// RFC 2047 encoded words: Q and B forms, white space between adjacent words,
// unknown charsets, broken words; Python's email.header as a second oracle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/utf8/utf8.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/CodecOracle.h"

namespace {

const char* const kFail = "<fail>";

struct Decoded {
    std::string text;  // kFail when utf8_mime2text failed
    bool same;         // the result is the source itself
    std::string charset;
};

Decoded Decode(const std::string& in) {
    std::string copy = in;
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(&copy[0]), copy.size()};
    SIZEDTEXT dst = {nullptr, 0};
    SIZEDTEXT cs = {nullptr, 0};
    long ok = utf8_mime2text(&src, &dst, &cs);
    Decoded d;
    d.same = dst.data == src.data;
    d.text = std::string(reinterpret_cast<char*>(dst.data), dst.size);
    if (!d.same) {
        EXPECT_EQ(dst.data[dst.size], '\0');
        fs_give(&dst.data);
    }
    if (!ok)
        d.text = kFail;
    if (cs.data) {
        EXPECT_EQ(cs.size, strlen(reinterpret_cast<char*>(cs.data)) + 1);
        d.charset = reinterpret_cast<char*>(cs.data);
        fs_give(&cs.data);
    }
    return d;
}

class Utf8Mime2TextTest : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }
};

TEST_F(Utf8Mime2TextTest, DecodesQAndBWords) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"=?ISO-8859-1?Q?Caf=E9?=", "Caf\xc3\xa9"},
        {"=?utf-8*en?B?SGk=?=", "Hi"},
        {"=?iso-8859-1?q?a_b=3d=3D?=", "a b=="},
        {"=?UTF-8?b?4oKs?=", "\xe2\x82\xac"},
        {"=?utf-8?q?"
         "?=",
         ""},
        {"Re: =?KOI8-R?B?8NLJ18XU?= all",
         "Re: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 all"},
        {"=?ISO-2022-JP?B?GyRCMCEbKEI=?=", "\xe4\xba\x9c"},
        {"=?SHIFT_JIS?B?k/qWe4zq?=", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        // Text outside words is copied byte for byte, eight-bit bytes too.
        {"x\xe9 =?utf-8?q?a?=\xff", "x\xe9 a\xff"},
        {"x=?utf-8?q?a?=y", "xay"},
        // Encoded text is any printable character up to "?=", blanks too.
        {"=?utf-8?q?a b?=", "a b"},
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?x y=E9?= z", "ax y\xc3\xa9 z"},
        {"=?utf-8?B?SG VsbG8=?=", "Hello"},
    };
    for (const Case& c : cases) {
        Decoded d = Decode(c.in);
        EXPECT_EQ(d.text, c.out) << c.in;
        EXPECT_FALSE(d.same) << c.in;
    }
    EXPECT_TRUE(mailtest::Record().logs.empty());
}

TEST_F(Utf8Mime2TextTest, WhiteSpaceBetweenAdjacentWordsGoes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
        {"=?ISO-8859-1?Q?a?=\r\n =?ISO-8859-1?Q?b?=", "ab"},
        {"=?ISO-8859-1?Q?a?=\n\t=?ISO-8859-1?Q?b?=", "ab"},
        {"=?ISO-8859-1?Q?a?= \t\r\n  \r\n\t=?utf-8?B?Yg==?=", "ab"},
        // Kept before anything that is not an encoded word.
        {"=?ISO-8859-1?Q?a?= b", "a b"},
        {"=?ISO-8859-1?Q?a?=  =?bad", "a  =?bad"},
        {"=?ISO-8859-1?Q?a?= =?utf-8?q?x\ty?=", "a =?utf-8?q?x\ty?="},
        // A line break not followed by a blank is no folding.
        {"=?ISO-8859-1?Q?a?=\r\n=?ISO-8859-1?Q?b?=", "a\r\nb"},
        {"x =?ISO-8859-1?Q?a?= y", "x a y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.in).text, c.out) << c.in;
}

TEST_F(Utf8Mime2TextTest, BrokenWordsLeaveTheSourceUnchanged) {
    for (const std::string in :
         {"=?ISO-8859-1?Q?a=ZZ?=", "x =?ISO-8859-1?Q?a=E?=", "=?utf-8?Q?a=?=", "=?utf-8?X?abc?=",
          "=?utf-8?B?!!!!?=", "=?utf-8?B?=abc?=", "=?utf-8?q?ok?= =?utf-8?q?bad=g0?="}) {
        Decoded d = Decode(in);
        EXPECT_EQ(d.text, kFail) << in;
        EXPECT_TRUE(d.same) << in;
        EXPECT_EQ(d.charset, "") << in;
    }
    EXPECT_TRUE(mailtest::Record().logs.empty());
}

TEST_F(Utf8Mime2TextTest, TextWithoutWordsIsTheSourceItself) {
    for (const std::string in : {"", "plain subject", "=?utf-8?q?a\tb?=", "=?utf-8?q?a?b?=",
                                 "=?utf-8?q?abc", "=?utf.8?q?abc?=", "=?utf-8?qq?abc?=",
                                 "=?"
                                 "?q?abc?=",
                                 "=?a?q?b?=", "= ?utf-8?q?abc?="}) {
        Decoded d = Decode(in);
        EXPECT_EQ(d.text, in) << in;
        EXPECT_TRUE(d.same) << in;
    }
}

TEST_F(Utf8Mime2TextTest, UnknownCharsetsAreDetected) {
    // Eight-bit bytes pass through; ESC $ means ISO 2022; nothing is logged.
    EXPECT_EQ(Decode("=?X-UNKNOWN?Q?caf=C3=A9?=").text, "caf\xc3\xa9");
    EXPECT_EQ(Decode("=?X-UNKNOWN?Q?=1B$B0!=1B(B?=").text, "\xe4\xba\x9c");
    EXPECT_EQ(Decode("=?*en?Q?abc?=").text, "abc");
    EXPECT_TRUE(mailtest::Record().logs.empty());
}

TEST_F(Utf8Mime2TextTest, ReportsTheLastWordsCharset) {
    Decoded d = Decode("=?ISO-8859-1?Q?a?= =?utf-8*de?Q?b?= tail");
    EXPECT_EQ(d.text, "ab tail");
    EXPECT_EQ(d.charset, "utf-8");
    std::string plain = "no words";
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(&plain[0]), plain.size()};
    SIZEDTEXT dst, cs = {nullptr, 0};
    EXPECT_EQ(utf8_mime2text(&src, &dst, &cs), 1);
    EXPECT_EQ(cs.data, nullptr);
    EXPECT_EQ(utf8_mime2text(&src, &dst, nullptr), 1);
}

// Katakana in ISO 2022 widens each byte of the word to three: more than the
// nine bytes per four of source any fixed estimate allows.
TEST_F(Utf8Mime2TextTest, WordsThatWidenBeyondTheirSourceFit) {
    std::string kana(300, '1');
    std::string in = "=?ISO-2022-JP?Q?=1B(I" + kana + "?=";
    std::string want;
    for (size_t i = 0; i < kana.size(); ++i)
        want += "\xef\xbd\xb1";  // U+FF71
    EXPECT_EQ(Decode(in).text, want);
}

// Python's email.header reads the same words alike, except where its own
// rules differ, listed with the reason.
TEST_F(Utf8Mime2TextTest, MatchesPythonEmailHeader) {
    const std::vector<std::string> inputs = {
        "=?ISO-8859-1?Q?Caf=E9?=", "=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=",
        "=?ISO-8859-1?Q?a?=\r\n =?ISO-8859-1?Q?b?=", "=?ISO-8859-1?Q?a?=\n\t=?ISO-8859-1?Q?b?=",
        "=?ISO-8859-1?Q?a?= b", "x =?ISO-8859-1?Q?a?= y", "a  =?utf-8?q?b?=  c",
        "Re: =?UTF-8?B?5pel5pys6Kqe?= and =?ISO-2022-JP?B?GyRCMCEbKEI=?=",
        "=?KOI8-R?B?8NLJ18XU?= =?windows-1252?Q?=80?=", "=?UTF-8?Q?=e2=82=ac_sign?=",
        "=?SHIFT_JIS?B?k/qWe4zq?=", "=?big5?B?pKSk5Q==?=", "=?EUC-KR?B?x9GxucuuIA==?=",
        "=?gb2312?B?usO1xA==?=", "=?euc-jp?B?xvzL3Ljs?=", "=?utf-7?Q?A+ImIDkQ.?=",
        "=?iso-8859-7?Q?=E1=E2?= =?iso-8859-5?B?0NHS?=", "plain text", "=?utf-8?q?a b?=",
        // Where the rules differ:
        "x=?utf-8?q?a?=y",      // Python puts blanks around a word inside other text
        "=?utf-8*en?B?SGk=?=",  // Python knows no language suffix
    };
    const std::vector<std::string> differ = {"x=?utf-8?q?a?=y", "=?utf-8*en?B?SGk=?="};
    std::string hexes;
    for (const std::string& in : inputs)
        hexes += "'" + qbtest::ToHex(in) + "',";
    std::string out = qbtest::RunPython(
        "from email.header import decode_header, make_header\n"
        "for h in [" +
        hexes +
        "]:\n"
        "  try:\n"
        "    s = bytes.fromhex(h).decode('latin-1')\n"
        "    print(str(make_header(decode_header(s))).encode('utf-8').hex())\n"
        "  except Exception:\n"
        "    print('!')\n");
    std::vector<std::string> answers;
    for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
        answers.push_back(out.substr(pos, nl - pos));
    ASSERT_EQ(answers.size(), inputs.size()) << out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string python = answers[i] == "!" ? kFail : qbtest::FromHex(answers[i]);
        bool expectDiffer = std::find(differ.begin(), differ.end(), inputs[i]) != differ.end();
        EXPECT_EQ(Decode(inputs[i]).text != python, expectDiffer)
            << inputs[i] << ": ours " << Decode(inputs[i]).text << ", Python " << python;
    }
}

}  // namespace
