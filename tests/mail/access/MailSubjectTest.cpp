// Base subjects and the reply-or-forward mark.
#include <gtest/gtest.h>

#include <string>

#include "mail/access/mail_search.h"
#include "tests/mail/support/RecordingCallbacks.h"

namespace {

// Gives mail_strip_subject one raw subject per row and checks the base subject it hands back and
// its return value, which is 1 when a reply or forward mark was removed. List tags, folding and
// encoded words change the base without setting the mark.
TEST(BaseSubject, LeadersTrailersBlobsAndWrappers) {
    const struct {
        const char* subject;
        const char* base;
        // Stripping starts again inside a wrapper: "[Fwd: Re: Hi (fwd)]" becomes "Re: Hi (fwd)"
        // and then "Hi".
        bool mark;
    } cases[] = {
        {"Hello", "Hello", false},
        {"Re: [list] Re: (fwd) Hello (fwd)", "(fwd) Hello", true},
        {"[Fwd: Hi]", "Hi", true},
        {"  Re:   RE:  Hello  ", "Hello", true},
        {"re [x]: hi", "hi", true},
        {"Re[2]: hi", "hi", true},
        {"Fw: a", "a", true},
        {"FWD:a", "a", true},
        {"Fwd : a", "a", true},
        {"Reply: a", "Reply: a", false},
        {"Fwdx: a", "Fwdx: a", false},
        {"[list] Hello", "Hello", false},
        {"[a] [b] Re: Hello", "Hello", true},
        {"[list]", "[list]", false},  // a blob alone is the subject
        {"[list]   ", "[list]", false},
        {"[a[b] c", "[a[b] c", false},  // no nested opening bracket
        {"Hello\t\t  world", "Hello world", false},
        {"Hello\r\n world", "Hello world", false},
        {"Hello (FWD) (fwd)", "Hello", true},
        {"Hello(fwd)", "Hello", true},
        {"(fwd)", "", true},
        {"Re:", "", true},
        {"[Fwd: Re: Hi (fwd)]", "Hi", true},
        {"[fwd: x", "[fwd: x", false},
        {"[Fwd:[Fwd: deep]]", "deep", true},
        {"=?ISO-8859-1?Q?R=E9union?=", "R\xc3\xa9union", false},
        {"Re: =?UTF-8?B?SGk=?= =?UTF-8?B?IHRoZXJl?=", "Hi there", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        char* base = nullptr;
        EXPECT_EQ(c.mark ? 1 : 0, mail_strip_subject(c.subject, &base)) << c.subject;
        ASSERT_NE(nullptr, base);
        EXPECT_STREQ(c.base, base) << c.subject;
        fs_give(&base);
    }
    char* base = nullptr;
    // A null subject counts as an empty one. The base is still an allocated string that the caller
    // must free.
    EXPECT_EQ(0, mail_strip_subject(nullptr, &base));
    ASSERT_NE(nullptr, base);
    EXPECT_STREQ("", base);
    fs_give(&base);
}

}  // namespace
