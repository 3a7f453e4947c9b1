/*
 * Opens fixture PST files directly through PffFile and checks what comes back: text decoding, the
 * map of named properties, and the error code and reason for files that cannot be read. Open fills
 * a shared file and a reason string; the file's root item then leads to folders, messages,
 * recipients and attachments. Damaged copies are built in memory, written one after another to the
 * same temporary path and walked by WalkAll, where surviving the walk is the check.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Mapi.h"
#include "platform/Win32.h"
#include "platform/mapi/pst/pff_file.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::mapi::pst::PffFile;
using platform::mapi::pst::PffItemPtr;
using platform::mapi::pst::PstProp;

TEST(PffFile, AnsiFileTextsAreDecodedInItsCodePage) {
    QB_REQUIRE_FIXTURES();
    std::shared_ptr<PffFile> file;
    std::string why;
    ASSERT_EQ(PffFile::Open(qbtest::FixturesDir() + "/pst/ansi-many-mails.pst", 1252, file, why),
              S_OK);
    EXPECT_TRUE(file->Ansi());
    PffItemPtr root;
    ASSERT_EQ(file->Root(root), S_OK);
    std::vector<PstProp> props;
    ASSERT_EQ(root->Props(0, props), S_OK);
    bool sawAnsi = false;
    for (const PstProp& p : props)
        sawAnsi = sawAnsi || p.wasAnsi;
    EXPECT_TRUE(sawAnsi);
}

TEST(PffFile, NameMapIsRead) {
    QB_REQUIRE_FIXTURES();
    std::shared_ptr<PffFile> file;
    std::string why;
    ASSERT_EQ(PffFile::Open(qbtest::FixturesDir() + "/pst/contacts-calendar-distlist.pst", 1252,
                            file, why),
              S_OK);
    ASSERT_FALSE(file->Names().empty());
    // PSETID_Address's email address of a contact: {00062004-...} lid 0x8083.
    bool found = false;
    // Kind 0 is a numeric name (MNID_ID), so the id decides; of the GUID just the first field is
    // compared.
    for (const auto& n : file->Names())
        found = found ||
                (n.second.guid.Data1 == 0x00062004 && n.second.kind == 0 && n.second.id == 0x8083);
    EXPECT_TRUE(found);
}

TEST(PffFile, DamagedFilesFailCleanly) {
    QB_REQUIRE_FIXTURES();
    std::string dir = qbtest::FixturesDir() + "/pst/";
    for (const char* name : {"corrupt-truncated-header.pst", "corrupt-header-checksum.pst"}) {
        std::shared_ptr<PffFile> file;
        std::string why;
        EXPECT_EQ(PffFile::Open(dir + name, 1252, file, why), MAPI_E_CORRUPT_STORE) << name;
        // The reason must name the file, so a user with several stores can tell which one failed.
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_FALSE(file);
    }
    std::shared_ptr<PffFile> file;
    std::string why;
    EXPECT_EQ(PffFile::Open(dir + "no-such.pst", 1252, file, why), MAPI_E_NOT_FOUND);
}

// Walks everything a damaged copy still shows; it must fail or succeed, never crash.
void WalkAll(PffItemPtr folder, int depth) {
    // Bounds the recursion: a damaged tree could point a folder back at its own ancestor. Depths 0
    // to 20 are walked, 21 returns.
    if (depth > 20)
        return;
    std::vector<PffItemPtr> messages, folders;
    if (SUCCEEDED(folder->SubMessages(messages)))
        for (const auto& m : messages) {
            if (!m)
                continue;
            std::vector<PstProp> props;
            // Results are ignored on purpose here and below, since either outcome is acceptable
            // for damaged data.
            m->Props(0, props);
            std::vector<std::vector<PstProp>> recips;
            m->Recipients(recips);
            std::vector<PffItemPtr> atts;
            if (SUCCEEDED(m->Attachments(atts)))
                for (const auto& a : atts) {
                    std::string data;
                    a->AttachmentData(data);
                }
        }
    if (SUCCEEDED(folder->SubFolders(folders)))
        for (const auto& f : folders)
            if (f)
                WalkAll(f, depth + 1);
}

TEST(PffFile, TruncatedAndFlippedCopiesNeverCrash) {
    QB_REQUIRE_FIXTURES();
    std::string good = qbtest::ReadFile(qbtest::FixturesDir() + "/pst/nested-folders.pst");
    ASSERT_FALSE(good.empty());
    std::string path = qbtest::TempDir() + "/damaged.pst";
    std::vector<std::string> copies;
    for (size_t cut :
         {size_t(100), size_t(600), good.size() / 4, good.size() / 2, good.size() - 512})
        copies.push_back(good.substr(0, cut));
    // A fixed seed repeats the same damage on each run with the same C library, so a crash can be
    // reproduced.
    srand(7);
    for (int round = 0; round < 6; ++round) {
        std::string flipped = good;
        // Offsets run from 512 to the last byte, which leaves the first 512 bytes intact and lets
        // more copies get past Open. An offset drawn twice gets its old value back.
        for (int k = 0; k < 40; ++k)
            flipped[512 + size_t(rand()) % (good.size() - 512)] ^= 0x5A;
        copies.push_back(flipped);
    }
    for (const std::string& copy : copies) {
        qbtest::WriteFile(path, copy);
        std::shared_ptr<PffFile> file;
        std::string why;
        HRESULT hr = PffFile::Open(path, 1252, file, why);
        if (FAILED(hr)) {
            // A refused copy must still say why.
            EXPECT_FALSE(why.empty());
            continue;
        }
        PffItemPtr root;
        if (SUCCEEDED(file->Root(root)))
            WalkAll(root, 0);
    }
}

}  // namespace
