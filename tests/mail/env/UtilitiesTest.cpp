// String, number, hash-table and wildcard utilities of the toolkit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/access/mail.h"
#include "tests/mail/support/RecordingCallbacks.h"

namespace {

// Compares the string, search, copy, hash and wildcard helpers with results worked out by hand,
// many of them in tables whose rows are traced so that a failure names its input. Most helpers
// take unsigned bytes, and U casts literals for them. Buffers that the helpers allocate are handed
// back with fs_give. The copy tests also read through a small string driver that yields three
// bytes at a time, so that ranges have to cross chunk boundaries.
const unsigned char* U(const char* s) {
    return reinterpret_cast<const unsigned char*>(s);
}

TEST(UtilitiesTest, CaseFoldingTouchesAsciiLettersOnly) {
    // 0xE9 and 0xC9 are the two cases of one letter in Latin-1; both must come through unchanged
    // in both directions.
    char text[] = "Hello, W\xe9rld \xc9!";
    EXPECT_STREQ("HELLO, W\xe9RLD \xc9!", ucase(text));
    EXPECT_STREQ("hello, w\xe9rld \xc9!", lcase(text));
}

TEST(UtilitiesTest, CompareCstring) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Null sorts before the empty string, and two nulls are equal. "[" (0x5B) ranks above "a"
    // because letters fold to upper case, where A is 0x41; folding to lower case would turn the
    // result round.
    const Case cases[] = {
        {"abc", "ABC", 0}, {nullptr, "", -1}, {"", nullptr, 1},    {nullptr, nullptr, 0},
        {"ab", "abc", -1}, {"abc", "ab", 1},  {"a", "B", -1},      {"b", "A", 1},
        {"", "", 0},       {"[", "a", 1},     {"\xe9", "\xc9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "<null>") + " / " + (c.b ? c.b : "<null>"));
        EXPECT_EQ(c.result, compare_cstring(c.a, c.b));
        // A null b becomes a sized text with null data and size 0, and must still rank below an
        // empty one, whose data is not null.
        SIZEDTEXT t = {const_cast<unsigned char*>(U(c.b)), c.b ? strlen(c.b) : 0};
        EXPECT_EQ(c.result, compare_csizedtext(U(c.a), &t));
    }
    // A sized text stops at its size, not at a NUL.
    SIZEDTEXT t = {const_cast<unsigned char*>(U("abcdef")), 3};
    // Three bytes of "abcdef" equal "ABC", while "ABCD" is longer than the sized text and ranks
    // above it.
    EXPECT_EQ(0, compare_csizedtext(U("ABC"), &t));
    EXPECT_EQ(1, compare_csizedtext(U("ABCD"), &t));
    EXPECT_EQ(-1, compare_ulong(1, 2));
    // A comparison made by subtracting and narrowing to int would turn 0xffffffff into -1 and give
    // the wrong sign.
    EXPECT_EQ(1, compare_ulong(0xffffffffUL, 0));
    EXPECT_EQ(0, compare_ulong(7, 7));
}

TEST(UtilitiesTest, SearchComparesAsciiLettersWithoutCase) {
    struct Case {
        const char* text;
        const char* pattern;
        bool found;
    };
    // An empty pattern is found in a text that has bytes but not in an empty one. "[" and "{"
    // differ by the same bit as the two cases of a letter, so they expose careless folding. "aaab"
    // needs a fresh start one byte on, after "aab" has failed at the first position.
    const Case cases[] = {
        {"say hello", "HeLLo", true},
        {"hello there", "HELLO", true},  // at the start
        {"say hello", "o", true},        // the last byte
        {"say hello", "hello!", false},  // runs past the end
        {"say hello", "", true},
        {"", "", false},
        {"short", "longer text", false},
        {"caf\xe9", "CAF\xc9", false},  // bytes of 128 and more compare exactly
        {"caf\xe9", "CAF\xe9", true},
        {"a[b", "A{B", false},  // no folding of non-letters
        {"aaab", "aab", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(c.found, mailtk::search(U(c.text), static_cast<long>(strlen(c.text)),
                                          U(c.pattern), static_cast<long>(strlen(c.pattern))) != 0);
    }
    EXPECT_FALSE(mailtk::search(nullptr, 0, U("a"), 1));
    // A null pattern is not found even with length 0, unlike the empty pattern in the table.
    EXPECT_FALSE(mailtk::search(U("abc"), 3, nullptr, 0));
    // The length given bounds the text, so a match beyond it is not seen.
    EXPECT_FALSE(mailtk::search(U("abcdef"), 4, U("ef"), 2));
    EXPECT_TRUE(mailtk::search(U("abcdef"), 6, U("ef"), 2));
}

// Texts in blocks of exactly their size (no NUL after them): the address
// sanitizer sees any read past a block's end.
TEST(UtilitiesTest, SearchStaysInsideItsBlocks) {
    const std::string text = "0123456789abcdefXYZ";
    // Paired by index with the results in found. "XYZ!" matches the last three bytes and then
    // needs a fourth, just where a careless search would read beyond the block.
    const std::string pats[] = {"xyz", "XYZ!", "9abc", "0", "z"};
    const bool found[] = {true, false, true, true, true};
    unsigned char* base = static_cast<unsigned char*>(fs_get(text.size()));
    memcpy(base, text.data(), text.size());
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(pats[i]);
        unsigned char* pat = static_cast<unsigned char*>(fs_get(pats[i].size()));
        memcpy(pat, pats[i].data(), pats[i].size());
        EXPECT_EQ(found[i], mailtk::search(base, static_cast<long>(text.size()), pat,
                                           static_cast<long>(pats[i].size())) != 0);
        fs_give(&pat);
    }
    // Every cut of the text: the pattern is seen only while the block holds it.
    unsigned char tail[] = {'X', 'Y', 'Z'};
    // The text has 19 bytes and ends in XYZ, so lengths 0 to 18 must miss and 19 must hit. At 18
    // the first two bytes of the pattern still match at the end.
    for (long len = 0; len <= static_cast<long>(text.size()); ++len) {
        unsigned char* cut = static_cast<unsigned char*>(fs_get(static_cast<size_t>(len)));
        memcpy(cut, text.data(), static_cast<size_t>(len));
        EXPECT_EQ(len == static_cast<long>(text.size()), mailtk::search(cut, len, tail, 3) != 0)
            << len;
        fs_give(&cut);
    }
    fs_give(&base);
}

TEST(UtilitiesTest, NumberHelpers) {
    // 0x28 has bits 3 and 5 set. The call returns the lowest set bit and clears it in the mask: 3
    // leaves 0x20, 5 leaves 0, and an empty mask gives -1.
    unsigned long mask = 0x28;
    EXPECT_EQ(3, find_rightmost_bit(&mask));
    EXPECT_EQ(0x20UL, mask);
    EXPECT_EQ(5, find_rightmost_bit(&mask));
    EXPECT_EQ(-1, find_rightmost_bit(&mask));
    mask = 0x80000000UL;
    EXPECT_EQ(31, find_rightmost_bit(&mask));
    EXPECT_EQ(0UL, mask);
    EXPECT_EQ(-3, mailtk::min(-3, 2));
    EXPECT_EQ(2, mailtk::max(-3, 2));
}

TEST(UtilitiesTest, CopiesOfStringsAndSizedTexts) {
    EXPECT_EQ(nullptr, cpystr(nullptr));
    char* copy = cpystr("text");
    EXPECT_STREQ("text", copy);
    fs_give(&copy);

    SIZEDTEXT t = {};
    // The size is passed because a NUL sits inside the data. The four-byte comparison below also
    // checks the NUL placed after the three bytes.
    cpytxt(&t, "a\0b", 3);  // bytes, not a string
    ASSERT_EQ(3UL, t.size);
    EXPECT_EQ(0, memcmp(t.data, "a\0b\0", 4));
    SIZEDTEXT u = {};
    textcpy(&u, &t);
    EXPECT_EQ(3UL, u.size);
    EXPECT_EQ(0, memcmp(u.data, "a\0b\0", 4));
    cpytxt(&t, "", 0);  // the old data is freed
    EXPECT_EQ(0UL, t.size);
    // An empty copy still has a block holding the closing NUL, so data may be read as a string.
    EXPECT_EQ('\0', t.data[0]);
    fs_give(&t.data);
    fs_give(&u.data);
}

TEST(UtilitiesTest, CrlfCopyReusesALargeEnoughBuffer) {
    unsigned char* dst = nullptr;
    unsigned long dstl = 0;
    // A null buffer with length 0 makes the call allocate one. The CRLF already present is not
    // doubled, so six bytes stay six.
    EXPECT_EQ(6UL, strcrlfcpy(&dst, &dstl, U("ab\r\ncd"), 6));
    EXPECT_EQ(6UL, dstl);
    EXPECT_STREQ("ab\r\ncd", reinterpret_cast<char*>(dst));
    unsigned char* kept = dst;
    EXPECT_EQ(2UL, strcrlfcpy(&dst, &dstl, U("xy"), 2));
    EXPECT_EQ(kept, dst) << "a larger existing buffer is kept";
    // dstl tells how large the buffer is, not how long the text is: after "xy" it stays 6, and the
    // length of the text is the return value.
    EXPECT_EQ(6UL, dstl) << "with its recorded length";
    EXPECT_STREQ("xy", reinterpret_cast<char*>(dst));
    // Ten bytes do not fit the recorded six, so the buffer has to grow and its recorded length
    // with it.
    EXPECT_EQ(10UL, strcrlfcpy(&dst, &dstl, U("0123456789"), 10));
    EXPECT_EQ(10UL, dstl);
    EXPECT_STREQ("0123456789", reinterpret_cast<char*>(dst));

    // Seven bytes with two bare newlines become nine; the CRLF after b is left as it is.
    EXPECT_EQ(9UL, strlfcrlfcpy(&dst, &dstl, U("a\nb\r\nc\n"), 7));
    EXPECT_STREQ("a\r\nb\r\nc\r\n", reinterpret_cast<char*>(dst));
    fs_give(&dst);
}

// A reader that hands its text out in chunks of three bytes, as a driver
// whose texts arrive in pieces does.
void ChunkInit(STRING* s, void* data, unsigned long size) {
    s->data = data;
    s->size = size;
    s->offset = 0;
    s->chunk = s->curpos = static_cast<char*>(data);
    // The first chunk is shorter than three bytes when the whole text is.
    s->chunksize = s->cursize = size < 3 ? size : 3;
}
void ChunkSetpos(STRING* s, unsigned long i) {
    // Rounds down to the start of the chunk that holds i. For i = 7 in ten bytes the offset is 6,
    // the chunk is "678", curpos points at the 7 and cursize is 2.
    s->offset = i - i % 3;
    s->chunk = static_cast<char*>(s->data) + s->offset;
    unsigned long left = s->size - s->offset;
    // The last chunk may be short: at offset 9 of ten bytes a single byte is left.
    s->chunksize = left < 3 ? left : 3;
    s->curpos = s->chunk + (i - s->offset);
    s->cursize = s->chunksize - (i - s->offset);
}
char ChunkNext(STRING* s) {
    // Goes to the start of the following chunk, whatever is left of the current one, and then
    // hands out its first byte. From the first chunk of "0123456789" that gives '3', with two
    // bytes left in cursize.
    ChunkSetpos(s, s->offset + s->chunksize);
    char c = *s->curpos++;
    --s->cursize;
    return c;
}
STRINGDRIVER chunked = {ChunkInit, ChunkNext, ChunkSetpos};

TEST(UtilitiesTest, CopiesOutOfChunkedStrings) {
    char text[] = "0123456789";
    STRING bs;
    string_init(&bs, &chunked, text, 10);
    SIZEDTEXT t = {};
    // The chunks are 012, 345, 678 and 9, so the six bytes from 2 on touch three of them.
    textcpyoffstring(&t, &bs, 2, 6);  // crosses two chunk boundaries
    EXPECT_STREQ("234567", reinterpret_cast<char*>(t.data));
    // The copy leaves the position at 8, and strcrlflen counts from there: "89" is two bytes.
    EXPECT_EQ(2UL, strcrlflen(&bs));
    textcpyoffstring(&t, &bs, 8, 50);  // cut at the end of the text
    EXPECT_STREQ("89", reinterpret_cast<char*>(t.data));
    EXPECT_EQ(2UL, t.size);
    // A start beyond the end gives an empty text.
    textcpyoffstring(&t, &bs, 40, 5);
    EXPECT_EQ(0UL, t.size);
    // Copies the whole text, wherever the earlier calls left the position.
    textcpystring(&t, &bs);
    EXPECT_STREQ("0123456789", reinterpret_cast<char*>(t.data));
    fs_give(&t.data);

    char lf[] = "a\nb\r\nc\n";
    string_init(&bs, &chunked, lf, 7);
    string_setpos(&bs, 1);
    // From position 1 six bytes remain, two of them bare newlines that gain a carriage return
    // each, so the count is 8.
    EXPECT_EQ(8UL, strlfcrlflen(&bs));
    EXPECT_EQ(1UL, string_getpos(&bs)) << "the position is kept";
}

TEST(UtilitiesTest, HashIndexUsesSignedBytes) {
    // The index is the hash modulo this size: "ab" gives 2911, which is 893 modulo 1009. For the
    // byte 0xE9, 2813 - 23 = 2790 gives 772, where an unsigned reading would give 19.
    HASHTAB* h = hash_create(1009);
    ASSERT_NE(nullptr, h);
    // h = h * 29 + byte in 32 bits: "ab" is 97 * 29 + 98.
    EXPECT_EQ((97UL * 29 + 98) % 1009, hash_index(h, "ab"));
    // A byte of 0xE9 counts as -23.
    EXPECT_EQ((static_cast<uint32_t>(97 * 29) - 23u) % 1009u, hash_index(h, "a\xe9"));
    std::string longkey(40, 'z');  // wraps around 32 bits
    // The 32-bit type does the wrapping; a 64-bit unsigned long would keep the high bits and end
    // in a different remainder.
    uint32_t expect = 0;
    for (char c : longkey)
        expect = expect * 29u + static_cast<uint32_t>(c);
    EXPECT_EQ(expect % 1009u, hash_index(h, longkey.c_str()));
    hash_destroy(&h);
    EXPECT_EQ(nullptr, h);
}

TEST(UtilitiesTest, HashTableEntries) {
    HASHTAB* h = hash_create(3);  // few buckets, so keys share them
    int one = 1, two = 2, three = 3;
    const char* keys[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    // The last argument asks for extra slots after the value, so 2 gives data[0] to data[2], with
    // the extra ones null.
    HASHENT* e = hash_add(h, keys[0], &one, 2);
    ASSERT_NE(nullptr, e);
    // Since the pointer is kept, a key must outlive its entry; the literals used here do.
    EXPECT_EQ(keys[0], e->name) << "the key pointer is kept, not copied";
    EXPECT_EQ(&one, e->data[0]);
    EXPECT_EQ(nullptr, e->data[1]);
    EXPECT_EQ(nullptr, e->data[2]);
    for (int i = 1; i < 5; ++i)
        hash_add(h, keys[i], &two, 0);

    // Lookup returns the entry's slot array rather than the value, hence found[0], and null for an
    // unknown key.
    void** found = hash_lookup(h, "alpha");
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(&one, found[0]);
    EXPECT_EQ(nullptr, hash_lookup(h, "ALPHA")) << "keys compare exactly";
    EXPECT_EQ(nullptr, hash_lookup(h, "zeta"));

    // A second entry of a key goes first in its bucket and hides the first.
    hash_add(h, keys[0], &three, 0);
    EXPECT_EQ(&three, hash_lookup(h, "alpha")[0]);
    // An existing key keeps its value and the offered &one is ignored; the missing "zeta" below is
    // added with one extra slot.
    EXPECT_EQ(&three, hash_lookup_and_add(h, "alpha", &one, 0)[0]);
    void** added = hash_lookup_and_add(h, "zeta", &one, 1);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(&one, added[0]);
    EXPECT_EQ(nullptr, added[1]);
    // Both calls return the entry's own array, so the addresses agree.
    EXPECT_EQ(added, hash_lookup(h, "zeta"));

    // Reset drops the entries, both of those named "alpha" included, but the table stays usable,
    // as the next add shows.
    hash_reset(h);
    for (const char* k : keys)
        EXPECT_EQ(nullptr, hash_lookup(h, k));
    hash_add(h, "again", &one, 0);
    hash_destroy(&h);
    hash_destroy(&h);  // null is fine
}

TEST(UtilitiesTest, WildcardMatchOfNames) {
    struct Case {
        const char* name;
        const char* pattern;
        char delim;
        bool match;
        bool descend;
    };
    // match says whether the name itself fits the pattern, descend whether names below it still
    // could. "INBOX" against "INBOX/%" does not match, but a child would. "INBOX/a" matches, yet
    // nothing deeper can, because % does not cross the delimiter while * does.
    const Case cases[] = {
        {"INBOX/a/b", "INBOX/%", '/', false, false},
        {"INBOX/a/b", "INBOX/*", '/', true, true},
        {"inbox", "INBOX", '/', true, false},
        {"INBOX/a", "INBOX/%", '/', true, false},
        {"INBOX", "INBOX/%", '/', false, true},  // a level on the way
        {"INBOX/a", "INBOX/%/%", '/', false, true},
        {"INBOX/a/b", "INBOX/%/%", '/', true, false},
        {"INBOX/a/", "INBOX/%/%", '/', true, true},  // descend: delimiter ends the name
        {"INBOX", "*", '/', true, true},
        {"", "%", '/', true, true},
        {"Sent", "S%t", '/', true, false},
        {"Se/nt", "S%t", '/', false, false},
        {"Se/nt", "S*t", '/', true, true},
        {"a.b.c", "a.%", '.', false, false},
        {"a.b", "a.%", '.', true, false},
        {"a/b", "%", 0, true, false},  // no delimiter: % matches anything
        {"abc", "ab", '/', false, false},
        {"ab", "abc", '/', false, false},
        {"Work", "w%k", '/', true, false},
        {"user.bob.Sent", "user.%.%", '.', true, false},
        {"user.bob", "user.%.%", '.', false, true},
        {"other", "user.%", '.', false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(c.match, pmatch_full(c.name, c.pattern, c.delim) != 0);
        EXPECT_EQ(c.descend, dmatch(c.name, c.pattern, c.delim) != 0);
    }
}

}  // namespace
