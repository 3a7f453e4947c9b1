/*
 * Checks the lookups between file extensions and MIME types in both directions, and how an entry
 * splits its comma-separated extensions.
 */
#include "message/MIMETypeTable.h"

#include <gtest/gtest.h>

TEST(MIMETypeTable, TypeForExtensionTakesTheFirstRowInTableOrder) {
    MIMETypeTable table;
    // Adding or removing a table row means changing this count.
    EXPECT_EQ(table.entries->GetCount(), 91);
    const char* const cases[][2] = {
        {"JPG", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"tar", "application/x-gtar"},
        {"m3u", "audio/mpegurl"},
        {"ra", "audio/vnd.rn-realaudio"},
        {"xpl", "audio/scpls"},
        {"wmx", "video/x-ms-asf"},
        {"mp2v", "video/x-mpeg"},
        {"texinfo", "application/x-texinfo"},
        {"unknown", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // Case is ignored, and an unknown or empty extension falls back to application/octet-stream.
    for (const auto& c : cases)
        EXPECT_EQ(table.getTypeForExtension(c[0]), c[1]) << c[0];
}

TEST(MIMETypeTable, ExtensionForTypeIgnoresCase) {
    MIMETypeTable table;
    const char* const cases[][2] = {
        {"IMAGE/PNG", "png"},      {"video/x-mpeg", "mpg"},   {"application/octet-stream", ""},
        {"image/x-ms-bmp", "bmp"}, {"image/x-MS-bmp", "bmp"}, {"image/gif", "gif"},
        {"no/such", ""},
    };
    // A type without an extension and an unknown type both give "".
    for (const auto& c : cases)
        EXPECT_EQ(table.getExtensionForType(c[0]), c[1]) << c[0];
}

TEST(MIMETypeEntry, SplittingStopsAtAnEmptyToken) {
    MIMETypeEntry entry("x/y", "a,b,,c");
    EXPECT_EQ(entry.firstExtension, "a");
    // The empty token between the two commas ends the split, so a and b are kept and c is lost.
    EXPECT_EQ(entry.extensions->GetCount(), 2);
    EXPECT_NE(entry.hasExtension("B"), nullptr);
    EXPECT_EQ(entry.hasExtension("c"), nullptr);
    // Here the very first token is empty, so nothing is stored.
    MIMETypeEntry leading("x/y", ",a");
    EXPECT_EQ(leading.extensions->GetCount(), 0);
    EXPECT_EQ(leading.firstExtension, "");
}
