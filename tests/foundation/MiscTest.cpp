/*
 * Checks small conversion helpers: folder rights between letters and bits, folder classes and type
 * numbers, version text, a 64-character decoding alphabet, and a 16-byte GUID type. Where a
 * conversion exists in both directions, the tests run it there and back so that the two sides
 * cannot drift apart. Bad or null input is expected to give a neutral result such as 0, an empty
 * string or 255.
 */
#include "foundation/Misc.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Each letter of lrswipcda stands for one bit, starting with l at 0x001 and ending with a at
// 0x100, so d and w give 0x080 + 0x008 = 0x088. Capitals and other characters are skipped, and a
// repeated letter sets its bit just once.
TEST(FolderRights, Parse) {
    const struct {
        const char* text;
        unsigned bits;
    } cases[] = {
        {"lrs", 0x007},        {"LRS", 0},
        {"lrswipcda3", 0x1FF}, {"", 0},
        {" l r\ta ", 0x103},   {"lrswipkxtecda", 0x1FF},  // RFC 4314 letters k x t e ignored
        {"aaa", 0x100},        {"d\xC3\xA9w", 0x088},     // UTF-8 text around the letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRights(c.text), c.bits) << c.text;
    EXPECT_EQ(ParseRights(nullptr), 0u);
    EXPECT_EQ(ParseRightsW(u"ria\u00e9"), 0x112u);
    EXPECT_EQ(ParseRightsW(nullptr), 0u);
    EXPECT_EQ(FOLDER_PERM_LOOKUP | FOLDER_PERM_READ | FOLDER_PERM_SEEN | FOLDER_PERM_WRITE |
                  FOLDER_PERM_INSERT | FOLDER_PERM_POST | FOLDER_PERM_CREATE | FOLDER_PERM_DELETE |
                  FOLDER_PERM_ADMIN,
              0x1FFu);
}

TEST(FolderRights, FormatAndRoundTrip) {
    const struct {
        unsigned bits;
        const char* text;
    } cases[] = {
        {0x1FF, "lrswipcda"},
        {0x112, "ria"},
        {0, ""},
        {0x200, ""},
        {0xFFFFFFFF, "lrswipcda"},
        {FOLDER_PERM_ADMIN | FOLDER_PERM_LOOKUP, "la"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRights(c.bits), c.text) << c.bits;
        EXPECT_EQ(FormatRightsW(c.bits), WString(c.text, c.text + strlen(c.text)));
    }
    // Covers all 512 combinations of the nine bits.
    for (unsigned bits = 0; bits <= 0x1FF; ++bits)
        ASSERT_EQ(ParseRights(FormatRights(bits).c_str()), bits);
}

TEST(FolderTypes, ClassesAndTypes) {
    const struct {
        const char* cls;
        FolderType type;
    } cases[] = {
        {"IPF.Note", 1},        {"IPF.Appointment", 2}, {"IPF.Contact", 3}, {"IPF.Journal", 4},
        {"IPF.StickyNote", 5},  {"IPF.Task", 6},        {"ipf.contact", 3}, {"IPF.TASK", 6},
        {"IPF.Contact.MOC", 0}, {"IPF.Imap", 0},        {"IPF", 0},         {"", 0},
        {"IPF.Not", 0},         {"\xC4\xB1pf.note", 0},  // a dotless i folds to nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFolderType(c.cls), c.type) << c.cls;
    for (FolderType t = 1; t <= 6; ++t) {
        EXPECT_EQ(GetFolderType(GetFolderClass(t)), t);
        EXPECT_EQ(FormatFolderType(t), std::string(1, static_cast<char>('0' + t)));
        // Rights and type can share one string: this parser passes over the letters, and
        // ParseRights ignores the digit.
        EXPECT_EQ(ParseFolderType(("lrswipcda" + FormatFolderType(t)).c_str()), t);
    }
    for (unsigned t : {0u, 7u, 10u, 0xFFFFFFFFu}) {
        EXPECT_EQ(GetFolderClass(t), "") << t;
        EXPECT_EQ(FormatFolderType(t), "") << t;
    }
}

// Digits outside the range are passed over, not treated as the end: 0001 gives 1, while 9870 has
// nothing usable and gives 0.
TEST(FolderTypes, ParseFolderTypeTakesTheFirstDigitOneToSix) {
    const struct {
        const char* text;
        FolderType type;
    } cases[] = {
        {"lrswipcda3", 3}, {"lr0s7", 0}, {"", 0}, {"9870", 0}, {"a65", 6}, {"0001", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseFolderType(c.text), c.type) << c.text;
    EXPECT_EQ(ParseFolderType(nullptr), 0u);
}

TEST(Misc, ProductVersionAndCopy) {
    std::string out;
    GetProductVersion("Telvane Arcwell Connector", out);
    EXPECT_EQ(out, "Telvane Arcwell Connector 3.1");
    WString wide;
    GetProductVersionW("Telvane Arcwell Connector", wide);
    EXPECT_EQ(wide, u"Telvane Arcwell Connector 3.1");
    // The narrow name is read as UTF-8, so the two bytes C3 A9 become one wide character.
    GetProductVersionW("Caf\xC3\xA9", wide);
    EXPECT_EQ(wide, u"Caf\u00e9 3.1");
    // A name longer than the old 100-character buffer is kept whole.
    std::string name(150, 'n');
    GetProductVersion(name, out);
    EXPECT_EQ(out, name + " 3.1");
    EXPECT_EQ(CopyString("abc"), "abc");
}

TEST(Misc, XXDecodeValue) {
    // A character's value is its position here: + is 0, 0 is 2, A is 12, a is 38 and z is 63.
    const std::string alphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(alphabet.size(), 64u);
    // The loop goes one step past the byte range at both ends, where the result must be 255.
    for (int c = -1; c <= 256; ++c) {
        size_t at = c >= 0 && c < 256 ? alphabet.find(static_cast<char>(c)) : std::string::npos;
        EXPECT_EQ(XXDecodeValue(c), at == std::string::npos || c == 0 ? 255 : static_cast<int>(at))
            << c;
    }
}

TEST(Guid, NewValuesDifferAndCopiesCompareEqual) {
    static_assert(sizeof(Guid) == 16, "no more than the bytes");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        Guid g;
        EXPECT_TRUE(seen.insert(g.ToString()).second);
    }
    Guid a, b;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a.IsEqual(b.GetData()));
    EXPECT_EQ(b.SetData(a.GetData()), 16u);
    EXPECT_TRUE(b.IsEqual(a.GetData()));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.GetSize(), 16u);
    EXPECT_FALSE(a.IsEqual(nullptr));
    // A null source copies nothing and returns 0, and the old value stays, so a still equals b.
    EXPECT_EQ(a.SetData(nullptr), 0u);
    EXPECT_TRUE(a == b);
}

TEST(Guid, ToStringIsStorageOrderLowerCaseHex) {
    unsigned char bytes[16];
    // Gives 0x0A, 0x11, 0x22 and so on up to 0xFF. The first byte shows that a leading zero is
    // kept and letters are lower case.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(i * 0x11 + (i ? 0 : 0xA));
    Guid g;
    g.SetData(bytes);
    EXPECT_EQ(g.ToString(), "0a112233445566778899aabbccddeeff");
    EXPECT_EQ(memcmp(g.GetData(), bytes, 16), 0);
}

}  // namespace
