#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/Mapi.h"
#include "platform/Win32.h"
#include "platform/mapi/pst/pff_file.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::mapi::pst::PffFile;
using platform::mapi::pst::PffItemPtr;
using platform::mapi::pst::PstProp;

std::string Utf8(const std::string& utf16le) {
    std::u16string w;
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2)
        w.push_back(char16_t(uint8_t(utf16le[i]) | uint8_t(utf16le[i + 1]) << 8));
    if (w.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string Text(const std::vector<PstProp>& props, ULONG id) {
    for (const PstProp& p : props)
        if (PROP_ID(p.tag) == id && PROP_TYPE(p.tag) == PT_UNICODE) return Utf8(p.data);
    return "";
}

// What pffexport found: per folder path, the subjects of its items in order.
typedef std::map<std::string, std::vector<std::string>> Tree;

bool IsItemDir(const fs::path& dir) {
    static const std::regex kItem("[A-Za-z]+[0-9]{5}");
    if (!std::regex_match(dir.filename().string(), kItem)) return false;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) return true;
    return false;
}

// The subject line of OutlookHeaders.txt, or of the item's own text
// (Contact.txt, Appointment.txt...).
std::string HeaderSubject(const fs::path& item) {
    std::vector<fs::path> files = {item / "OutlookHeaders.txt"};
    for (const auto& e : fs::directory_iterator(item))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    for (const fs::path& f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Subject:", 0) == 0) {
                size_t at = line.find_first_not_of("\t ", 8);
                return at == std::string::npos ? "" : line.substr(at);
            }
    }
    return "";
}

void WalkExport(const fs::path& dir, const std::string& path, Tree& tree) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    tree[path];
    std::vector<std::pair<std::string, std::string>> items;
    for (const fs::path& e : entries) {
        if (!fs::is_directory(e)) continue;
        if (IsItemDir(e)) {
            items.emplace_back(e.filename().string(), HeaderSubject(e));
            continue;
        }
        WalkExport(e, path + "/" + e.filename().string(), tree);
    }
    // Item directories are numbered in the folder's order.
    std::string digits;
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.first.substr(a.first.size() - 5) < b.first.substr(b.first.size() - 5);
    });
    for (const auto& i : items) tree[path].push_back(i.second);
}

void WalkFile(PffItemPtr folder, const std::string& path, Tree& tree) {
    tree[path];
    std::vector<PffItemPtr> messages;
    ASSERT_TRUE(SUCCEEDED(folder->SubMessages(messages))) << path;
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if (!m) continue;
        // A folder listed among a folder's items, as some damaged files have.
        if (m->IsFolder()) {
            char n[32];
            snprintf(n, sizeof(n), "/Folder%05zu", i + 1);
            tree[path + n];
            continue;
        }
        std::vector<PstProp> props;
        // pffexport leaves out what libpff cannot read; the store reports it.
        if (FAILED(m->Props(0, props))) continue;
        std::string subject = Text(props, 0x0037);
        // The file may keep a subject prefix marker (0x01 and a length).
        if (subject.size() >= 2 && subject[0] == '\x01') subject = subject.substr(2);
        tree[path].push_back(subject);
    }
    std::vector<PffItemPtr> folders;
    ASSERT_TRUE(SUCCEEDED(folder->SubFolders(folders)));
    for (size_t i = 0; i < folders.size(); ++i) {
        const auto& f = folders[i];
        std::vector<PstProp> props;
        std::string name;
        if (f && SUCCEEDED(f->Props(0, props))) name = Text(props, 0x3001);
        // pffexport's name for a folder it cannot name.
        if (name.empty()) {
            char n[32];
            snprintf(n, sizeof(n), "Folder%05zu", i + 1);
            name = n;
        }
        for (char& c : name)
            if (c == '/' || c == '\\') c = '_';
        if (f)
            WalkFile(f, path + "/" + name, tree);
        else
            tree[path + "/" + name];
    }
}

std::vector<std::string> PstFixtures() {
    std::vector<std::string> files;
    std::string dir = qbtest::FixturesDir() + "/pst";
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (e.path().extension() == ".pst" && name.rfind("corrupt-", 0) != 0)
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PffFile, FolderTreeAndSubjectsMatchPffexport) {
    QB_REQUIRE_FIXTURES();
    if (system("command -v pffexport >/dev/null 2>&1") != 0) {
        if (getenv("CI")) FAIL() << "pffexport missing under CI";
        GTEST_SKIP() << "pffexport (pff-tools) not installed";
    }
    for (const std::string& pst : PstFixtures()) {
        SCOPED_TRACE(pst);
        std::string out = qbtest::TempDir() + "/" + fs::path(pst).stem().string();
        std::string cmd = "pffexport -q -m items -t '" + out + "' '" + pst + "' >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
        Tree expected, actual;
        WalkExport(out + ".export", "", expected);

        std::shared_ptr<PffFile> file;
        std::string why;
        ASSERT_EQ(PffFile::Open(pst, 1252, file, why), S_OK) << why;
        PffItemPtr root;
        ASSERT_EQ(file->Root(root), S_OK);
        WalkFile(root, "", actual);
        // What the export reads: the mail folders (pffexport leaves out some
        // items of the hidden ones), less the entries pffexport invents a
        // "FolderNNNNN" for in a damaged file.
        for (Tree* t : {&expected, &actual})
            for (auto it = t->begin(); it != t->end();)
                it = it->first.rfind("/Top of", 0) == 0 &&
                             !std::regex_search(it->first, std::regex("/Folder[0-9]{5}$"))
                         ? std::next(it)
                         : t->erase(it);
        EXPECT_FALSE(actual.empty());
        EXPECT_EQ(actual, expected);
    }
}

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
    for (const PstProp& p : props) sawAnsi = sawAnsi || p.wasAnsi;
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
    for (const auto& n : file->Names())
        found = found || (n.second.guid.Data1 == 0x00062004 && n.second.kind == 0 &&
                          n.second.id == 0x8083);
    EXPECT_TRUE(found);
}

TEST(PffFile, DamagedFilesFailCleanly) {
    QB_REQUIRE_FIXTURES();
    std::string dir = qbtest::FixturesDir() + "/pst/";
    for (const char* name : {"corrupt-truncated-header.pst", "corrupt-header-checksum.pst"}) {
        std::shared_ptr<PffFile> file;
        std::string why;
        EXPECT_EQ(PffFile::Open(dir + name, 1252, file, why), MAPI_E_CORRUPT_STORE) << name;
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_FALSE(file);
    }
    std::shared_ptr<PffFile> file;
    std::string why;
    EXPECT_EQ(PffFile::Open(dir + "no-such.pst", 1252, file, why), MAPI_E_NOT_FOUND);
}

// Walks everything a damaged copy still shows; it must fail or succeed, never crash.
void WalkAll(PffItemPtr folder, int depth) {
    if (depth > 20) return;
    std::vector<PffItemPtr> messages, folders;
    if (SUCCEEDED(folder->SubMessages(messages)))
        for (const auto& m : messages) {
            if (!m) continue;
            std::vector<PstProp> props;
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
            if (f) WalkAll(f, depth + 1);
}

TEST(PffFile, TruncatedAndFlippedCopiesNeverCrash) {
    QB_REQUIRE_FIXTURES();
    std::string good = qbtest::ReadFile(qbtest::FixturesDir() + "/pst/nested-folders.pst");
    ASSERT_FALSE(good.empty());
    std::string path = qbtest::TempDir() + "/damaged.pst";
    std::vector<std::string> copies;
    for (size_t cut : {size_t(100), size_t(600), good.size() / 4, good.size() / 2, good.size() - 512})
        copies.push_back(good.substr(0, cut));
    srand(7);
    for (int round = 0; round < 6; ++round) {
        std::string flipped = good;
        for (int k = 0; k < 40; ++k) flipped[512 + size_t(rand()) % (good.size() - 512)] ^= 0x5A;
        copies.push_back(flipped);
    }
    for (const std::string& copy : copies) {
        qbtest::WriteFile(path, copy);
        std::shared_ptr<PffFile> file;
        std::string why;
        HRESULT hr = PffFile::Open(path, 1252, file, why);
        if (FAILED(hr)) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        PffItemPtr root;
        if (SUCCEEDED(file->Root(root))) WalkAll(root, 0);
    }
}

}  // namespace
