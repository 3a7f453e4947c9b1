// Lenient base64 decoding of fetched parts, against Python's base64 module's
// answers for the same inputs.
#include <gtest/gtest.h>

#include <string>

#include "mail/access/mail.h"
#include "mail/access/mm.h"
#include "message/DecodeBase64.h"

namespace {

// The callbacks live in the client library, which a test that calls only
// the toolkit would otherwise leave out.
[[maybe_unused]] __attribute__((used)) void (*const kLinkCallbacks)(const char*) = mm_fatal;

std::string Decode(const std::string& in) {
    size_t n = 99;
    unsigned char* out = DecodeBase64(in.data(), in.size(), &n);
    std::string s(reinterpret_cast<char*>(out), n);
    fs_give(reinterpret_cast<void**>(&out));
    return s;
}

TEST(DecodeBase64, DecodesTheAlphabetAndSkipsWhatIsNotInIt) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},  // line breaks
        {"Zm 9v*Y!mF-y", "foobar"},      // stray bytes
        {"Zg", "f"},                     // padding left out
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"AAAA", std::string(3, '\0')},  // NULs are data here
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, Decode(c.in)) << c.in;
}

}  // namespace
