/*
 * Exercises the version resource calls on PE files that the test support code builds from a
 * PeVersionSpec. ReadVersion runs the whole chain of calls on one path and returns what it found
 * in a Read, which the table test and the damage test then judge. The other tests call the API
 * directly, to check case folding, error codes and buffers shorter than the block. The last one
 * hands a made file to objdump, so that the maker and the reader cannot merely agree with each
 * other on a wrong format.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Win32.h"
#include "tests/support/PeMaker.h"
#include "tests/support/TestSupport.h"

namespace {

// One pass of ReadVersion. The error is filled in only when ok stays false; the two have flags
// tell a missing entry from one that is present but zero or empty.
struct Read {
    bool ok = false;
    DWORD error = 0;
    VS_FIXEDFILEINFO fixed{};
    bool haveTranslation = false;
    WORD language = 0, codePage = 0;
    bool haveText = false;
    std::string fileVersion;
    UINT textLength = 0;
};

// The steps the utilities take: size, buffer, fixed info, translation, text.
Read ReadVersion(const std::string& path) {
    Read r;
    // Starts nonzero, so that the check below proves the call wrote a zero.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (!size) {
        r.error = GetLastError();
        return r;
    }
    std::unique_ptr<BYTE[]> buf(new BYTE[size]);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, buf.get())) {
        r.error = GetLastError();
        return r;
    }
    // From here on the file counts as parsed. A query that fails below leaves its fields at their
    // defaults and does not clear ok.
    r.ok = true;
    LPVOID p = nullptr;
    UINT len = 0;
    if (VerQueryValueA(buf.get(), "\\", &p, &len)) {
        EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
        memcpy(&r.fixed, p, sizeof r.fixed);
    }
    // A translation is two WORDs, language then code page. The length check keeps the copies below
    // inside a damaged, shorter value.
    if (VerQueryValueA(buf.get(), "\\VarFileInfo\\Translation", &p, &len) && len >= 4) {
        r.haveTranslation = true;
        memcpy(&r.language, p, 2);
        memcpy(&r.codePage, static_cast<BYTE*>(p) + 2, 2);
    }
    char query[64];
    // The table name is both numbers as four hex digits each: 0x0407 and 0x04E4 ask for
    // \StringFileInfo\040704E4\FileVersion. Without a translation the query falls back to
    // 040904B0.
    snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion",
             r.haveTranslation ? r.language : 0x0409, r.haveTranslation ? r.codePage : 0x04B0);
    if (VerQueryValueA(buf.get(), query, &p, &len)) {
        r.haveText = true;
        // Bounded by the reported length, so a text that lost its terminator in a damaged file is
        // not read past its end.
        r.fileVersion.assign(static_cast<const char*>(p),
                             strnlen(static_cast<const char*>(p), len));
        // Kept as reported, apart from the string's own size, because the count includes the
        // terminator.
        r.textLength = len;
    }
    return r;
}

TEST(VersionResource, ReadsWhatTheFileCarries) {
    struct Case {
        const char* name;
        qbtest::PeVersionSpec spec;
        const char* fileVersion;  // null: no text expected
    };
    qbtest::PeVersionSpec outlook = qbtest::PeVersion(11, 0, 8010, 0);
    qbtest::PeVersionSpec dll = qbtest::PeVersion(3, 1, 2, 7);
    dll.dll = true;
    // Departs from the other specs in image format, language, code page and text, so a reader with
    // a fixed header layout or a fixed table name fails here.
    qbtest::PeVersionSpec wide = qbtest::PeVersion(12, 0, 4518, 1014);
    wide.pe32plus = true;
    wide.language = 0x0407;
    wide.codePage = 0x04E4;
    wide.fileVersionText = "12.0.4518.1014 (built)";
    wide.extraStrings = {{"ProductName", "Microsoft Office Outlook"}};
    qbtest::PeVersionSpec noStrings = qbtest::PeVersion(9, 0, 2416, 0);
    noStrings.withStrings = false;
    qbtest::PeVersionSpec noTranslation = qbtest::PeVersion(10, 0, 6515, 0);
    // The strings are still there, so the text must be found through ReadVersion's fallback name.
    noTranslation.withTranslation = false;
    const Case cases[] = {
        {"OUTLOOK.EXE", outlook, "11.0.8010.0"},
        {"Linkprov32.dll", dll, "3.1.2.7"},
        {"x64.exe", wide, "12.0.4518.1014 (built)"},
        {"nostrings.dll", noStrings, nullptr},
        {"notranslation.dll", noTranslation, "10.0.6515.0"},
    };
    for (const Case& c : cases) {
        std::string path = std::string("C:\\Program Files\\Test\\") + c.name;
        ASSERT_TRUE(qbtest::WritePeFile(path, c.spec));
        Read r = ReadVersion(path);
        ASSERT_TRUE(r.ok) << c.name << " error " << r.error;
        EXPECT_EQ(r.fixed.dwSignature, VS_FFI_SIGNATURE) << c.name;
        // The four parts are packed two to a DWORD: for 11.0.8010.0 the high word of MS is 11 and
        // the high word of LS is 8010.
        EXPECT_EQ(HIWORD(r.fixed.dwFileVersionMS), c.spec.version[0]) << c.name;
        EXPECT_EQ(LOWORD(r.fixed.dwFileVersionMS), c.spec.version[1]) << c.name;
        EXPECT_EQ(HIWORD(r.fixed.dwFileVersionLS), c.spec.version[2]) << c.name;
        EXPECT_EQ(LOWORD(r.fixed.dwFileVersionLS), c.spec.version[3]) << c.name;
        EXPECT_EQ(r.haveTranslation, c.spec.withTranslation) << c.name;
        if (c.spec.withTranslation) {
            EXPECT_EQ(r.language, c.spec.language) << c.name;
            EXPECT_EQ(r.codePage, c.spec.codePage) << c.name;
        }
        EXPECT_EQ(r.haveText, c.fileVersion != nullptr) << c.name;
        if (c.fileVersion) {
            EXPECT_EQ(r.fileVersion, c.fileVersion) << c.name;
            EXPECT_EQ(r.textLength, strlen(c.fileVersion) + 1) << c.name;
        }
    }
}

TEST(VersionResource, QueriesFoldCaseAndFindOtherTexts) {
    qbtest::PeVersionSpec spec = qbtest::PeVersion(11, 0, 8036, 0);
    spec.extraStrings = {{"CompanyName", "Microsoft Corporation"}, {"Empty", ""}};
    ASSERT_TRUE(qbtest::WritePeFile("C:\\o\\MSO.DLL", spec));
    // Asks with forward slashes for the file written with backslashes; both spellings must reach
    // it.
    DWORD size = GetFileVersionInfoSizeA("C:/o/MSO.DLL", nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> buf(size);
    ASSERT_TRUE(GetFileVersionInfoA("C:\\o\\MSO.DLL", 0, size, buf.data()));
    LPVOID p;
    UINT len;
    ASSERT_TRUE(VerQueryValueA(buf.data(), "\\stringfileinfo\\040904b0\\companyname", &p, &len));
    EXPECT_STREQ(static_cast<char*>(p), "Microsoft Corporation");
    // An empty value is a successful query that yields an empty text, unlike the missing name
    // further down.
    ASSERT_TRUE(VerQueryValueA(buf.data(), "\\StringFileInfo\\040904B0\\Empty", &p, &len));
    EXPECT_STREQ(static_cast<char*>(p), "");
    // The texts found earlier stay in place.
    ASSERT_TRUE(VerQueryValueA(buf.data(), "\\StringFileInfo\\040904B0\\FileVersion", &p, &len));
    EXPECT_STREQ(static_cast<char*>(p), "11.0.8036.0");
    // Only the language digits differ from the table that exists: the query must fail and not
    // settle for another language.
    EXPECT_FALSE(VerQueryValueA(buf.data(), "\\StringFileInfo\\040704B0\\FileVersion", &p, &len));
    EXPECT_FALSE(VerQueryValueA(buf.data(), "\\StringFileInfo\\040904B0\\Missing", &p, &len));
    EXPECT_FALSE(VerQueryValueA(buf.data(), "\\VarFileInfo\\Nothing", &p, &len));
}

TEST(VersionResource, FilesWithoutAVersionFailWithTheirReason) {
    std::string dir = qbtest::TempDir();
    qbtest::WriteFile(dir + "/text.exe", "This is not a program.\n");
    qbtest::WriteFile(dir + "/empty.dll", "");
    qbtest::PeVersionSpec icon = qbtest::PeVersion(1, 0, 0, 0);
    icon.withVersionResource = false;
    ASSERT_TRUE(qbtest::WritePeFile(dir + "/icon.exe", icon));
    std::string noRsrc = qbtest::MakePeFile(qbtest::PeVersion(1, 0, 0, 0));
    // The signature and file header take 24 bytes, and the PE32 optional header has 96 before its
    // data directories. The resource entry is the third, at 2 * 8 = 16, and its 8 bytes are
    // address and size. The 96 would not fit a PE32+ image.
    memset(&noRsrc[qbtest::kPeSignatureOffset + 24 + 96 + 16], 0, 8);  // resource directory
    qbtest::WriteFile(dir + "/norsrc.exe", noRsrc);
    struct Case {
        const char* name;
        DWORD error;
    };
    const Case cases[] = {
        {"missing.exe", ERROR_FILE_NOT_FOUND},         {"text.exe", ERROR_BAD_EXE_FORMAT},
        {"empty.dll", ERROR_BAD_EXE_FORMAT},           {"icon.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"norsrc.exe", ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        // Clears the code left by the previous row, which could otherwise pass for this one's.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), 0u) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        BYTE buf[256];
        EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, sizeof buf, buf)) << c.name;
    }
}

// Every shortened and every damaged form of a file must fail or parse within
// its bounds (the sanitizer build checks the reads).
TEST(VersionResource, DamagedFilesNeverReadOutOfBounds) {
    std::string good = qbtest::MakePeFile(qbtest::PeVersion(11, 0, 8010, 0));
    std::string path = qbtest::TempDir() + "/damaged.exe";
    size_t parsed = 0;
    // Starts with an empty file and grows it by 7 bytes a step, so the cuts fall at varying places
    // within fields.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        qbtest::WriteFile(path, good.substr(0, cut));
        if (ReadVersion(path).ok)
            ++parsed;
    }
    // Covers all bytes from the file's start through the first 0x160 of the version block, one
    // damaged byte at a time.
    for (size_t at = 0; at < qbtest::kPeVersionBlockFileOffset + 0x160; ++at) {
        for (char byte : {'\xff', '\0', '\x7f'}) {
            std::string bad = good;
            // The byte already has this value, so the file would be undamaged.
            if (bad[at] == byte)
                continue;
            bad[at] = byte;
            qbtest::WriteFile(path, bad);
            Read r = ReadVersion(path);
            if (r.ok)
                ++parsed;
            if (r.haveText) {
                // The true text has 11 characters; a damaged length must not drag in a long
                // stretch of what follows it.
                EXPECT_LT(r.fileVersion.size(), 64u);
            }
        }
    }
    // Some damaged files must still parse; otherwise the loops would have tried nothing but early
    // refusals.
    EXPECT_GT(parsed, 0u);
}

// A buffer shorter than asked for gets a shortened block: queries stay inside it.
TEST(VersionResource, ShortBuffersKeepQueriesInside) {
    ASSERT_TRUE(qbtest::WritePeFile("C:\\s\\a.exe", qbtest::PeVersion(11, 0, 8010, 0)));
    DWORD size = GetFileVersionInfoSizeA("C:\\s\\a.exe", nullptr);
    ASSERT_GT(size, 100u);
    BYTE tiny[8];
    // Eight bytes are too few for even a shortened block, so the call fails, whereas the loop
    // below expects success from 16 bytes up.
    EXPECT_FALSE(GetFileVersionInfoA("C:\\s\\a.exe", 0, sizeof tiny, tiny));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    for (DWORD len = 16; len < size; len += 5) {
        // Allocated at exactly len bytes, so that a memory checker can notice a read even one byte
        // past the end.
        std::unique_ptr<BYTE[]> buf(new BYTE[len]);
        ASSERT_TRUE(GetFileVersionInfoA("C:\\s\\a.exe", 0, len, buf.get())) << len;
        LPVOID p;
        UINT n;
        // A query may fail on a shortened block; if it succeeds, the whole value has to lie within
        // the buffer.
        if (VerQueryValueA(buf.get(), "\\", &p, &n)) {
            EXPECT_LE(static_cast<BYTE*>(p) + n, buf.get() + len);
        }
        if (VerQueryValueA(buf.get(), "\\VarFileInfo\\Translation", &p, &n)) {
            EXPECT_LE(static_cast<BYTE*>(p) + n, buf.get() + len);
        }
        if (VerQueryValueA(buf.get(), "\\StringFileInfo\\040904B0\\FileVersion", &p, &n)) {
            EXPECT_LE(static_cast<BYTE*>(p) + n, buf.get() + len);
            // A text that is found must be complete: one that was cut off has to count as missing.
            EXPECT_STREQ(static_cast<char*>(p), "11.0.8010.0");
        }
    }
}

// binutils reads the files made here as Windows images with a version resource.
TEST(VersionResource, MadeFilesAreRealPeImages) {
    // A tool that is not installed skips the test and does not fail it.
    if (system("command -v objdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "objdump not found";
    std::string path = qbtest::TempDir() + "/OUTLOOK.EXE";
    qbtest::WriteFile(path, qbtest::MakePeFile(qbtest::PeVersion(11, 0, 8010, 0)));
    std::string cmd = "objdump -p '" + path + "' 2>&1";
    std::string out;
    // If the pipe cannot be opened, out stays empty and the checks below fail.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    EXPECT_NE(out.find("pei-i386"), std::string::npos) << out;
    EXPECT_NE(out.find("Resource Directory [.rsrc]"), std::string::npos) << out;
    // Hex 10 is 16, the resource type number of version information.
    EXPECT_NE(out.find("Entry: ID: 0x000010"), std::string::npos) << out;
}

}  // namespace
