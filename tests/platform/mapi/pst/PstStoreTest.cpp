/*
 * Checks the PST store through its MAPI interfaces. The main test builds two Tree maps of the same
 * fixture, WalkExport from the directories pffexport writes and WalkStore from the store's tables
 * and properties, and compares them whole. Both sides must therefore pass bodies through Crlf and
 * attachment keys through Unnamed, or equal data would look different. The other tests cover entry
 * ids, named properties, ANSI files, embedded messages, opening through a profile, and damaged
 * files. Interfaces and buffers are released by hand, so pointers into a row set are valid just
 * until its FreeProws.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "platform/Mapi.h"
#include "platform/mapi/converter/rtf_lzfu.h"
#include "platform/mapi/mapi_propbag.h"
#include "platform/Outlook.h"
#include "platform/mapi/pst/pst_store.h"
#include "tests/platform/mapi/pst/PstWalk.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::mapi::pst::OpenPstStore;

const ULONG kBodyW = PROP_TAG(PT_UNICODE, 0x1000);
const ULONG kRtf = PROP_TAG(PT_BINARY, 0x1009);
const ULONG kAttachLongW = PROP_TAG(PT_UNICODE, 0x3707);
const ULONG kAttachShortW = PROP_TAG(PT_UNICODE, 0x3704);

// Converts in two calls: the first counts the bytes including the terminator, the second writes
// them. For a text of one "é" n is 3 and the string gets size 2; the terminator then lands on the
// string's own. Null gives an empty string.
std::string Utf8(const WCHAR* w) {
    std::string s;
    if (!w)
        return s;
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    s.resize(size_t(n > 0 ? n - 1 : 0));
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

// Reads a property whole: from GetProps, or through its stream when too large.
bool ReadProp(IMAPIProp* obj, ULONG tag, std::string& out) {
    // Declares a tag array with room for one tag on the stack; the cast below works because it has
    // the layout of SPropTagArray.
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    HRESULT hr = obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v);
    if (FAILED(hr))
        return false;
    bool ok = true;
    // A missing property does not make GetProps fail: it returns a warning, which counts as
    // success, and puts PT_ERROR in the value's tag. The type must be checked before the value is
    // used.
    if (PROP_TYPE(v[0].ulPropTag) == PT_ERROR) {
        // MAPI_E_NOT_ENOUGH_MEMORY is MAPI's way to say that the value is too large for GetProps
        // and has to be read through OpenProperty. Other errors, such as a property that is not
        // there, make the result false.
        ok = v[0].Value.err == MAPI_E_NOT_ENOUGH_MEMORY;
        if (ok) {
            LPUNKNOWN unk = nullptr;
            ok = SUCCEEDED(obj->OpenProperty(tag, &IID_IStream, 0, 0, &unk)) && unk;
            if (ok) {
                IStream* s = static_cast<IStream*>(unk);
                char buf[8192];
                ULONG got = 0;
                out.clear();
                // A successful read of zero bytes marks the end of the stream.
                while (SUCCEEDED(s->Read(buf, sizeof(buf), &got)) && got)
                    out.append(buf, got);
                s->Release();
                if (PROP_TYPE(tag) == PT_UNICODE) {
                    std::u16string w;
                    // Joins byte pairs, low byte first: 0x41 0x00 becomes U+0041, "A". The uint8_t
                    // casts stop bytes above 0x7F from being sign-extended into the upper half. An
                    // odd last byte is dropped.
                    for (size_t i = 0; i + 1 < out.size(); i += 2)
                        w.push_back(char16_t(uint8_t(out[i]) | uint8_t(out[i + 1]) << 8));
                    out = Utf8(w.c_str());
                }
            }
        }
    } else if (PROP_TYPE(tag) == PT_UNICODE) {
        out = Utf8(v[0].Value.lpszW);
    } else if (PROP_TYPE(tag) == PT_BINARY) {
        out.assign(reinterpret_cast<char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
    }
    // Text and binary values point into this block, so it is freed after they have been copied to
    // out.
    MAPIFreeBuffer(v);
    return ok;
}

// Brings both sides to one form: carriage returns are dropped, then line feeds and NULs at the
// end. "a\r\nb\r\n" becomes "a\nb", so a different line ending or a closing newline is not counted
// as a difference.
std::string Crlf(std::string s) {
    std::string o;
    for (char c : s)
        if (c != '\r')
            o.push_back(c);
    while (!o.empty() && (o.back() == '\n' || o.back() == '\0'))
        o.pop_back();
    return o;
}

// One item as both sides see it.
struct Item {
    std::string subject, body;
    std::map<std::string, std::string> attachments;  // "N_name" -> bytes
    bool bodyKnown = true;  // pffexport writes no body for some kinds of item
    // A body that either side marks as unknown is left out of the comparison, while subject and
    // attachments still have to match. This makes the operator unsuitable for sorting or grouping:
    // two items with different bodies can both equal a third whose body is unknown.
    bool operator==(const Item& o) const {
        return subject == o.subject && (body == o.body || !bodyKnown || !o.bodyKnown) &&
               attachments == o.attachments;
    }
};
// googletest prints both trees when they differ. Sizes and a short hash keep that readable where
// whole bodies and attachments would flood the log, and still show that two values of equal length
// differ.
std::ostream& operator<<(std::ostream& os, const Item& i) {
    os << "{" << testing::PrintToString(i.subject) << " body " << i.body.size() << " bytes "
       << std::hash<std::string>()(i.body) % 100000 << ", attachments:";
    for (const auto& a : i.attachments)
        os << " " << a.first << "(" << a.second.size() << " "
           << std::hash<std::string>()(a.second) % 100000 << ")";
    return os << "}";
}
// Folder path to the folder's items in order. The top folder has the path "", one below it
// "/Inbox". Folders without items have an entry too, so a missing empty folder shows up as a
// difference.
typedef std::map<std::string, std::vector<Item>> Tree;

// pffexport's name for an attachment without one, and the store's empty one.
// pffexport's file names also lose the characters it does not allow.
std::string Unnamed(std::string key) {
    // Matches a number followed by nothing or by the bare word Attachment with an optional
    // extension: "3_", "3_Attachment" and "3_Attachment.dat" all become "3_(unnamed)". A real name
    // keeps its text apart from the replaced characters, so "2_a:b.txt" becomes "2_a_b.txt".
    static const std::regex kNone("([0-9]+)_(Attachment(\\.[a-z]+)?)?");
    std::smatch m;
    if (std::regex_match(key, m, kNone))
        return m[1].str() + "_(unnamed)";
    for (char& c : key)
        if (strchr("@/\\:*?\"<>|", c))
            c = '_';
    return key;
}

std::string FileText(const fs::path& p) {
    return qbtest::ReadFile(p.string());
}

std::string SubjectLine(const fs::path& item) {
    // The headers file is tried first and the item's text files after it; the first line that
    // starts with "Subject:" decides. A file that does not exist yields no lines and is passed
    // over.
    std::vector<fs::path> files = {item / "OutlookHeaders.txt"};
    for (const auto& e : fs::directory_iterator(item))
        if (e.path().extension() == ".txt")
            files.push_back(e.path());
    for (const fs::path& f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Subject:", 0) == 0) {
                // 8 is the length of "Subject:". The blanks and tabs after it are skipped, and a
                // line with nothing more gives an empty subject, not an error.
                size_t at = line.find_first_not_of("\t ", 8);
                return at == std::string::npos ? "" : line.substr(at);
            }
    }
    return "";
}

void WalkExport(const fs::path& dir, const std::string& path, Tree& tree) {
    // Item directories are named with letters and five digits, like "Message00001". A user's
    // folder can have such a name too, so the test below also wants a regular file directly inside
    // before it takes the directory for an item.
    static const std::regex kItem("[A-Za-z]+([0-9]{5})");
    // Creates the entry even if no item follows; WalkStore does the same, so that empty folders
    // compare equal.
    tree[path];
    // directory_iterator promises no order. Keyed by the five digits, the items come out in number
    // order whatever the kind: the zero padding makes "00002" sort before "00010" as text.
    std::map<std::string, Item> items;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_directory())
            continue;
        std::smatch m;
        std::string name = e.path().filename().string();
        bool hasFile = false;
        for (const auto& f : fs::directory_iterator(e.path()))
            hasFile = hasFile || f.is_regular_file();
        // Whatever is not an item is walked as a folder, with its directory name added to the
        // path.
        if (!std::regex_match(name, m, kItem) || !hasFile) {
            WalkExport(e.path(), path + "/" + name, tree);
            continue;
        }
        Item it;
        it.subject = SubjectLine(e.path());
        // Plain text, then HTML, then RTF: the same preference as in ReadItem. If the two orders
        // differed, one message would be compared in two formats.
        if (fs::exists(e.path() / "Message.txt"))
            it.body = Crlf(FileText(e.path() / "Message.txt"));
        else if (fs::exists(e.path() / "Message.html"))
            it.body = Crlf(FileText(e.path() / "Message.html"));
        else if (fs::exists(e.path() / "Message.rtf"))
            it.body = Crlf(FileText(e.path() / "Message.rtf"));
        else
            it.bodyKnown = name.rfind("Message", 0) == 0;
        if (fs::exists(e.path() / "Attachments"))
            for (const auto& a : fs::directory_iterator(e.path() / "Attachments"))
                if (a.is_regular_file())
                    it.attachments[Unnamed(a.path().filename().string())] = FileText(a.path());
        // The key is the number captured by kItem, not the whole name.
        items[m[1]] = it;
    }
    for (const auto& i : items)
        tree[path].push_back(i.second);
}

// Takes over the caller's reference to the table and releases it, so the table must not be used
// afterwards. The rows belong to the caller, who frees them with FreeProws. They can be null if
// the query fails, which is why the walkers test for null before they loop.
LPSRowSet AllRows(LPMAPITABLE table) {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows), S_OK);
    table->Release();
    return rows;
}

// Opens the object behind an entry id property, which must not be null. The caller owns the
// returned interface and has to release it. A failed OpenEntry gives null without a test failure,
// so callers decide whether that matters: WalkStore skips such messages but insists on folders.
template <class T>
T* Open(LPMDB store, const SPropValue* eid, ULONG want) {
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    HRESULT hr =
        store->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb),
                         nullptr, MAPI_BEST_ACCESS, &type, &unk);
    if (FAILED(hr))
        return nullptr;
    EXPECT_EQ(type, want);
    return static_cast<T*>(static_cast<IUnknown*>(unk));
}

Item ReadItem(IMessage* msg) {
    Item it;
    ReadProp(msg, PR_SUBJECT_W, it.subject);
    std::string body;
    // ReadProp succeeds for a property that is present but empty, so an empty plain text body ends
    // the search and HTML is not tried.
    if (ReadProp(msg, kBodyW, body)) {
        it.body = Crlf(body);
    } else if (ReadProp(msg, PR_HTML, body)) {
        it.body = Crlf(body);
    } else if (ReadProp(msg, kRtf, body)) {
        std::string rtf;
        // PR_RTF_COMPRESSED data has to be unpacked before it can be compared with the export's
        // Message.rtf. If that fails the body stays empty and the comparison shows it.
        if (platform::mapi::RtfLzfuDecompress(reinterpret_cast<const uint8_t*>(body.data()),
                                              body.size(),
                                              rtf) == platform::mapi::RtfLzfuResult::Ok)
            it.body = Crlf(rtf);
    }
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(msg->GetAttachmentTable(0, &table), S_OK);
    LPSRowSet rows = AllRows(table);
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SPropValue* num =
            PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
        EXPECT_NE(num, nullptr);
        LPATTACH att = nullptr;
        // A listed attachment that does not open is a failure of the store, unlike an unreadable
        // message, which WalkStore passes over. The loop goes on, so that one bad row does not
        // hide the others.
        if (!num || msg->OpenAttach(ULONG(num->Value.l), nullptr, MAPI_BEST_ACCESS, &att) != S_OK) {
            ADD_FAILURE() << "attachment row " << r << " cannot be opened";
            continue;
        }
        std::string name, data;
        // The long name is preferred; the short one is read just when there is no long one. With
        // neither, the name stays empty and Unnamed turns the key into its "(unnamed)" form.
        if (!ReadProp(att, kAttachLongW, name))
            ReadProp(att, kAttachShortW, name);
        // PR_ATTACH_NUM counts from 0 here and the export's file names from 1, so number 0 with
        // the name "a.txt" gets the key "1_a.txt". An attachment without readable binary data is
        // not entered, as the export side takes nothing but regular files.
        if (ReadProp(att, PR_ATTACH_DATA_BIN, data))
            it.attachments[Unnamed(std::to_string(num->Value.l + 1) + "_" + name)] = data;
        att->Release();
    }
    FreeProws(rows);
    return it;
}

// Adds a folder's messages in table order, then descends into its subfolders. The order matters,
// since the vectors in Tree are compared element by element with the export's number order. It
// returns void because the ASSERT macros need that; a failed one leaves this call, not the callers
// above it.
void WalkStore(LPMDB store, IMAPIFolder* folder, const std::string& path, Tree& tree) {
    tree[path];
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(folder->GetContentsTable(0, &table), S_OK);
    LPSRowSet rows = AllRows(table);
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SPropValue* eid =
            PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ENTRYID);
        if (!eid)
            continue;
        IMessage* msg = Open<IMessage>(store, eid, MAPI_MESSAGE);
        // pffexport leaves out the items libpff cannot read; the store lists them
        // and fails to open them.
        if (!msg)
            continue;
        tree[path].push_back(ReadItem(msg));
        msg->Release();
    }
    FreeProws(rows);
    ASSERT_EQ(folder->GetHierarchyTable(0, &table), S_OK);
    rows = AllRows(table);
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SRow& row = rows->aRow[r];
        const SPropValue* eid = PpropFindProp(row.lpProps, row.cValues, PR_ENTRYID);
        const SPropValue* name = PpropFindProp(row.lpProps, row.cValues, PR_DISPLAY_NAME_W);
        const SPropValue* count = PpropFindProp(row.lpProps, row.cValues, PR_CONTENT_COUNT);
        if (!eid || !name)
            continue;
        std::string n = Utf8(name->Value.lpszW);
        // A slash in a folder name would look like another level in the path, and a directory name
        // on the export side cannot contain one.
        for (char& c : n)
            if (c == '/' || c == '\\')
                c = '_';
        IMAPIFolder* sub = Open<IMAPIFolder>(store, eid, MAPI_FOLDER);
        // Unlike a message, a subfolder that is listed has to open; skipping it would silently
        // drop the whole branch.
        ASSERT_NE(sub, nullptr) << n;
        // Just the presence of the count column is checked; the items themselves are compared
        // through the tree.
        ASSERT_NE(count, nullptr);
        WalkStore(store, sub, path + "/" + n, tree);
        sub->Release();
    }
    FreeProws(rows);
}

// Lists the PST files apart from those named "corrupt-...", which the tests for damaged files open
// by name. Sorting gives the same order on each machine, so a new fixture is picked up without a
// change here and logs stay comparable.
std::vector<std::string> Fixtures() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(qbtest::FixturesDir() + "/pst")) {
        std::string name = e.path().filename().string();
        if (e.path().extension() == ".pst" && name.rfind("corrupt-", 0) != 0)
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Takes a file name relative to the fixtures' pst directory. A failure is reported here with the
// reason, but the function still returns, so callers check for null before using the store.
LPMDB OpenFixture(const std::string& name) {
    LPMDB store = nullptr;
    std::string why;
    EXPECT_EQ(OpenPstStore(qbtest::FixturesDir() + "/pst/" + name, nullptr, &store, why), S_OK)
        << why;
    return store;
}

// Returns the top folder of the user-visible tree, which the caller must release. The entry id is
// needed just for the call to Open and is freed before returning.
IMAPIFolder* Subtree(LPMDB store) {
    LPSPropValue v = nullptr;
    EXPECT_EQ(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &v), S_OK);
    if (!v)
        return nullptr;
    IMAPIFolder* f = Open<IMAPIFolder>(store, v, MAPI_FOLDER);
    MAPIFreeBuffer(v);
    return f;
}

// Folder tree, items, subjects, bodies and attachment bytes, against what
// pffexport extracts from the same file.
TEST(PstStore, EveryFixtureReadsAsPffexportSeesIt) {
    QB_REQUIRE_FIXTURES();
    // Without the tool there is nothing to compare with. A developer's machine skips the test, but
    // CI fails, so that the comparison cannot drop out there unnoticed.
    if (system("command -v pffexport >/dev/null 2>&1") != 0) {
        if (getenv("CI"))
            FAIL() << "pffexport missing under CI";
        GTEST_SKIP() << "pffexport (pff-tools) not installed";
    }
    for (const std::string& pst : Fixtures()) {
        SCOPED_TRACE(pst);
        std::string out = qbtest::TempDir() + "/" + fs::path(pst).stem().string();
        // The tool adds ".export" to the target given with -t, which is why the walk below starts
        // in out + ".export". The stem of the fixture's name gives each PST its own directory.
        std::string cmd = "pffexport -q -m items -t '" + out + "' '" + pst + "' >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
        Tree expected, actual;
        // Starts at the "Top of..." directory with an empty path, just as WalkStore starts at the
        // IPM subtree. Both trees then have the same root, and folders outside it are not
        // compared.
        for (const auto& e : fs::directory_iterator(out + ".export"))
            if (e.path().filename().string().rfind("Top of", 0) == 0)
                WalkExport(e.path(), "", expected);
        LPMDB store = OpenFixture(fs::path(pst).filename().string());
        ASSERT_NE(store, nullptr);
        IMAPIFolder* top = Subtree(store);
        ASSERT_NE(top, nullptr);
        WalkStore(store, top, "", actual);
        top->Release();
        store->Release();
        // pffexport invents "FolderNNNNN" entries for what it cannot read in a damaged file.
        for (auto it = expected.begin(); it != expected.end();)
            it = std::regex_search(it->first, std::regex("/Folder[0-9]{5}")) ? expected.erase(it)
                                                                             : std::next(it);
        // Compares folder paths, the number and order of the items, and each item through Item's
        // operator. The removal above searches the whole path, so folders below an invented one
        // are gone as well.
        EXPECT_EQ(actual, expected);
    }
}

TEST(PstStore, ReceiveFolderEntryIdsAndNames) {
    QB_REQUIRE_FIXTURES();
    LPMDB store = OpenFixture("nested-folders.pst");
    ASSERT_NE(store, nullptr);
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    LPTSTR cls = nullptr;
    // The entry id and the class come back in buffers that the caller has to free. The id is used
    // until the folder is reopened near the end, so both are freed last.
    ASSERT_EQ(store->GetReceiveFolder(const_cast<LPTSTR>("IPM.Note"), 0, &cb, &eid, &cls), S_OK);
    EXPECT_STREQ(cls, "IPM.Note");
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    ASSERT_EQ(store->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type, &unk), S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
    IMAPIFolder* inbox = static_cast<IMAPIFolder*>(static_cast<IUnknown*>(unk));
    std::string name;
    EXPECT_TRUE(ReadProp(inbox, PR_DISPLAY_NAME_W, name));
    EXPECT_EQ(name, "Inbox");
    // The narrow form of a wide text is asked for too.
    LPSPropValue v = nullptr;
    ASSERT_EQ(HrGetOneProp(inbox, PR_DISPLAY_NAME_A, &v), S_OK);
    EXPECT_STREQ(v->Value.lpszA, "Inbox");
    MAPIFreeBuffer(v);

    // Its own entry id compares equal to the receive folder's; another does not.
    ASSERT_EQ(HrGetOneProp(inbox, PR_ENTRYID, &v), S_OK);
    ULONG same = FALSE;
    EXPECT_EQ(store->CompareEntryIDs(cb, eid, v->Value.bin.cb,
                                     reinterpret_cast<LPENTRYID>(v->Value.bin.lpb), 0, &same),
              S_OK);
    EXPECT_TRUE(same);
    MAPIFreeBuffer(v);
    IMAPIFolder* top = Subtree(store);
    ASSERT_EQ(HrGetOneProp(top, PR_ENTRYID, &v), S_OK);
    EXPECT_EQ(store->CompareEntryIDs(cb, eid, v->Value.bin.cb,
                                     reinterpret_cast<LPENTRYID>(v->Value.bin.lpb), 0, &same),
              S_OK);
    EXPECT_FALSE(same);
    MAPIFreeBuffer(v);

    // An entry id of another store is refused, not misread.
    std::string bogus(24, '\x11');
    EXPECT_EQ(store->OpenEntry(ULONG(bogus.size()), reinterpret_cast<LPENTRYID>(&bogus[0]), nullptr,
                               0, &type, &unk),
              MAPI_E_INVALID_ENTRYID);

    // Read-only: SetProps changes what this store shows, not the file.
    SPropValue rename{};
    rename.ulPropTag = PR_DISPLAY_NAME_A;
    rename.Value.lpszA = const_cast<char*>("Renamed");
    EXPECT_EQ(inbox->SetProps(1, &rename, nullptr), S_OK);
    inbox->Release();
    // The folder object that was renamed has been released, so the new name must be kept by the
    // store, not by that object. It was set with the narrow tag and is read with the wide one,
    // which shows that both reach the same property.
    ASSERT_EQ(store->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type, &unk), S_OK);
    inbox = static_cast<IMAPIFolder*>(static_cast<IUnknown*>(unk));
    EXPECT_TRUE(ReadProp(inbox, PR_DISPLAY_NAME_W, name));
    EXPECT_EQ(name, "Renamed");
    inbox->Release();
    top->Release();
    MAPIFreeBuffer(eid);
    MAPIFreeBuffer(cls);
    store->Release();
}

TEST(PstStore, NamedPropertiesKeepTheirNames) {
    QB_REQUIRE_FIXTURES();
    LPMDB store = OpenFixture("contacts-calendar-distlist.pst");
    ASSERT_NE(store, nullptr);
    // PSETID_Address, the contact's first e-mail address.
    GUID address = {0x00062004, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // A named property is identified by its GUID and number; the id it gets in a store can differ
    // from file to file, so the test has to ask for it.
    MAPINAMEID name{&address, MNID_ID, {0x8083}};
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    // Flags 0 leaves out MAPI_CREATE: the name must already be in the file. An unknown name would
    // give a warning instead of S_OK and fail here.
    ASSERT_EQ(store->GetIDsFromNames(1, names, 0, &tags), S_OK);
    // Just the id part is kept. The type is added below, where the value is read as PT_UNICODE.
    ULONG id = PROP_ID(tags->aulPropTag[0]);
    // MAPI reserves ids from 0x8000 up for named properties.
    EXPECT_GE(id, 0x8000u);
    // GetNamesFromIDs takes the address of the array pointer, so it gets a copy and tags still
    // refers to the array freed at the end.
    LPSPropTagArray back = tags;
    ULONG count = 0;
    LPMAPINAMEID* got = nullptr;
    ASSERT_EQ(store->GetNamesFromIDs(&back, nullptr, 0, &count, &got), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(got[0]->Kind.lID, 0x8083);
    EXPECT_EQ(got[0]->lpguid->Data1, 0x00062004u);
    // The names are part of the same allocation, so this one call frees them too.
    MAPIFreeBuffer(got);

    // The contact carries its address under that id.
    IMAPIFolder* top = Subtree(store);
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(top->GetHierarchyTable(0, &table), S_OK);
    LPSRowSet rows = AllRows(table);
    bool found = false;
    for (ULONG r = 0; r < rows->cRows && !found; ++r) {
        const SPropValue* cls =
            PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_CONTAINER_CLASS_W);
        // Finds the folder by its container class, since the display name depends on the language
        // of the program that created it.
        if (!cls || Utf8(cls->Value.lpszW) != "IPF.Contact")
            continue;
        IMAPIFolder* contacts = Open<IMAPIFolder>(
            store, PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ENTRYID),
            MAPI_FOLDER);
        LPMAPITABLE items = nullptr;
        ASSERT_EQ(contacts->GetContentsTable(0, &items), S_OK);
        LPSRowSet msgs = AllRows(items);
        for (ULONG m = 0; m < msgs->cRows && !found; ++m) {
            IMessage* msg = Open<IMessage>(
                store, PpropFindProp(msgs->aRow[m].lpProps, msgs->aRow[m].cValues, PR_ENTRYID),
                MAPI_MESSAGE);
            std::string email;
            // One contact with an "@" in the property is enough, and found then ends both loops.
            // Contacts without an address are passed over.
            found = msg && ReadProp(msg, PROP_TAG(PT_UNICODE, id), email) &&
                    email.find('@') != std::string::npos;
            if (msg)
                msg->Release();
        }
        FreeProws(msgs);
        contacts->Release();
    }
    EXPECT_TRUE(found);
    FreeProws(rows);
    MAPIFreeBuffer(tags);
    top->Release();
    store->Release();
}

TEST(PstStore, AnsiFileAndAttachedMessages) {
    QB_REQUIRE_FIXTURES();
    // The 32-bit format: texts come as the ANSI code page's, wide on request.
    LPMDB store = OpenFixture("ansi-many-mails.pst");
    ASSERT_NE(store, nullptr);
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    // The class is not wanted this time, so null is passed and there is no buffer to free for it.
    ASSERT_EQ(store->GetReceiveFolder(const_cast<LPTSTR>("IPM.Note"), 0, &cb, &eid, nullptr), S_OK);
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    ASSERT_EQ(store->OpenEntry(cb, eid, nullptr, 0, &type, &unk), S_OK);
    IMAPIFolder* inbox = static_cast<IMAPIFolder*>(static_cast<IUnknown*>(unk));
    LPSPropValue v = nullptr;
    ASSERT_EQ(HrGetOneProp(inbox, PR_CONTENT_COUNT, &v), S_OK);
    EXPECT_EQ(v->Value.l, 170);
    MAPIFreeBuffer(v);
    ULONG n = 0;
    // A null tag array asks for all the properties, in the types the store itself chooses.
    ASSERT_EQ(inbox->GetProps(nullptr, 0, &n, &v), S_OK);
    // PpropFindProp compares the type along with the id, so this finds the name just if it was
    // listed as narrow text. A wide one would not match.
    EXPECT_NE(PpropFindProp(v, n, PR_DISPLAY_NAME_A), nullptr);
    MAPIFreeBuffer(v);
    inbox->Release();
    MAPIFreeBuffer(eid);
    store->Release();

    store = OpenFixture("embedded-message.pst");
    ASSERT_NE(store, nullptr);
    IMAPIFolder* top = Subtree(store);
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(top->GetHierarchyTable(0, &table), S_OK);
    LPSRowSet rows = AllRows(table);
    int embedded = 0;
    for (ULONG r = 0; r < rows->cRows; ++r) {
        IMAPIFolder* f = Open<IMAPIFolder>(
            store, PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ENTRYID),
            MAPI_FOLDER);
        LPMAPITABLE items = nullptr;
        ASSERT_EQ(f->GetContentsTable(0, &items), S_OK);
        LPSRowSet msgs = AllRows(items);
        for (ULONG m = 0; m < msgs->cRows; ++m) {
            IMessage* msg = Open<IMessage>(
                store, PpropFindProp(msgs->aRow[m].lpProps, msgs->aRow[m].cValues, PR_ENTRYID),
                MAPI_MESSAGE);
            LPATTACH att = nullptr;
            // Tries attachment number 0 of each message and passes over messages where it does not
            // open, such as those without attachments.
            if (!msg || FAILED(msg->OpenAttach(0, nullptr, 0, &att))) {
                if (msg)
                    msg->Release();
                continue;
            }
            LPSPropValue method = nullptr;
            ASSERT_EQ(HrGetOneProp(att, PR_ATTACH_METHOD, &method), S_OK);
            // An embedded message is not a run of bytes: it is opened as an object through
            // PR_ATTACH_DATA_OBJ and then read like any other message.
            if (method->Value.l == ATTACH_EMBEDDED_MSG) {
                LPUNKNOWN inner = nullptr;
                ASSERT_EQ(att->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &inner), S_OK);
                std::string subject;
                EXPECT_TRUE(ReadProp(static_cast<IMessage*>(static_cast<IUnknown*>(inner)),
                                     PR_SUBJECT_W, subject));
                EXPECT_FALSE(subject.empty());
                inner->Release();
                ++embedded;
            }
            MAPIFreeBuffer(method);
            att->Release();
            msg->Release();
        }
        FreeProws(msgs);
        f->Release();
    }
    // Counts those found as first attachment in the folders directly below the top. A larger
    // number would mean that ordinary attachments are reported with the wrong method.
    EXPECT_EQ(embedded, 1);
    FreeProws(rows);
    top->Release();
    store->Release();
}

TEST(PstStore, DamagedFilesGiveTheirReason) {
    QB_REQUIRE_FIXTURES();
    for (const char* name : {"corrupt-truncated-header.pst", "corrupt-header-checksum.pst"}) {
        LPMDB store = nullptr;
        std::string why;
        EXPECT_EQ(OpenPstStore(qbtest::FixturesDir() + "/pst/" + name, nullptr, &store, why),
                  MAPI_E_CORRUPT_STORE);
        EXPECT_EQ(store, nullptr);
        EXPECT_NE(why.find(name), std::string::npos);
        // Checked inside the loop because the second failure has to replace the text of the first.
        EXPECT_EQ(platform::mapi::pst::LastOpenError(), why);
    }
}

}  // namespace

namespace {

// The way the export reaches the store: a PST service of a profile, its path
// set, the session's store table, OpenMsgStore.
TEST(PstStore, OpensThroughAProfilesPstService) {
    QB_REQUIRE_FIXTURES();
    // MAPI must be initialized before the profile and session calls that follow.
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    LPPROFADMIN admin = nullptr;
    ASSERT_EQ(MAPIAdminProfiles(0, &admin), S_OK);
    ASSERT_EQ(admin->CreateProfile(const_cast<LPTSTR>("Carrovex"), const_cast<LPTSTR>(""), 0, 0),
              S_OK);
    LPSERVICEADMIN services = nullptr;
    ASSERT_EQ(admin->AdminServices(const_cast<LPTSTR>("Carrovex"), const_cast<LPTSTR>(""), 0, 0,
                                   &services),
              S_OK);
    ASSERT_EQ(services->CreateMsgService(const_cast<LPTSTR>("MSPST MS"),
                                         const_cast<LPTSTR>("Carrovex"), 0, 0),
              S_OK);
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows), S_OK);
    table->Release();
    // CreateMsgService does not return the new service's id, so it is looked up in the service
    // table. The profile was just created with this one service, so row 0 is the right one.
    const SPropValue* uid =
        PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_SERVICE_UID);
    ASSERT_NE(uid, nullptr);
    std::string path = qbtest::FixturesDir() + "/pst/nested-folders.pst";
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_STRING8, 0x6700);
    // The value points into path, which has to live until ConfigureMsgService returns.
    value.Value.lpszA = &path[0];
    ASSERT_EQ(services->ConfigureMsgService(reinterpret_cast<LPMAPIUID>(uid->Value.bin.lpb), 0, 0,
                                            1, &value),
              S_OK);
    // uid points into these rows, so they can be freed only after the service has been configured.
    FreeProws(rows);
    services->Release();

    LPMAPISESSION session = nullptr;
    ASSERT_EQ(MAPILogonEx(0, const_cast<LPTSTR>("Carrovex"), const_cast<LPTSTR>(""),
                          MAPI_EXTENDED | MAPI_NEW_SESSION, &session),
              S_OK);
    ASSERT_EQ(session->GetMsgStoresTable(0, &table), S_OK);
    rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows), S_OK);
    table->Release();
    // One service was configured, so the session must show exactly one store.
    ASSERT_EQ(rows->cRows, 1u);
    const SPropValue* eid = PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_ENTRYID);
    ASSERT_NE(eid, nullptr);
    LPMDB store = nullptr;
    ASSERT_EQ(
        session->OpenMsgStore(0, eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb),
                              nullptr, MDB_NO_DIALOG | MAPI_BEST_ACCESS, &store),
        S_OK);
    // The store answers with the entry id the session knows it by.
    LPSPropValue own = nullptr;
    ASSERT_EQ(HrGetOneProp(store, PR_ENTRYID, &own), S_OK);
    // Entry ids are binary and may contain zero bytes, so they are compared as strings built with
    // an explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(own->Value.bin.lpb), own->Value.bin.cb),
              std::string(reinterpret_cast<char*>(eid->Value.bin.lpb), eid->Value.bin.cb));
    MAPIFreeBuffer(own);
    int items = 0;
    qbtest::ForEachMessage(store, [&items](const std::string&, int, IMessage*) { ++items; });
    EXPECT_EQ(items, 3);  // as pffexport finds them
    store->Release();
    FreeProws(rows);
    // The store is released and the rows holding eid are freed before the session ends.
    session->Logoff(0, 0, 0);
    session->Release();
    admin->Release();
}

// Copies damaged by the test: every one opens with a clear failure, or is read
// to its end through the whole store, converted and encoded, without a crash.
TEST(PstStore, DamagedCopiesFailCleanlyThroughTheStore) {
    QB_REQUIRE_FIXTURES();
    std::string good = qbtest::ReadFile(qbtest::FixturesDir() + "/pst/html-attachment-unicode.pst");
    ASSERT_FALSE(good.empty());
    std::vector<std::string> copies;
    // Four shortened copies, from the first 600 bytes up to a file that lacks just its last 4096,
    // so the break falls in different structures.
    for (size_t cut : {size_t(600), good.size() / 3, good.size() / 2, good.size() - 4096})
        copies.push_back(good.substr(0, cut));
    srand(11);
    for (int round = 0; round < 8; ++round) {
        std::string flipped = good;
        // The first 1024 bytes are left alone, so that the damage lies behind the header and more
        // copies get as far as being read. With the fixed seed above, the same bytes are hit each
        // time.
        for (int k = 0; k < 60; ++k)
            flipped[1024 + size_t(rand()) % (good.size() - 1024)] ^= 0xA5;
        copies.push_back(flipped);
    }
    // COM has to be initialized before CoCreateInstance can supply the converter. One converter
    // serves all the copies, so damage in one message must not spoil it for the next.
    CoInitialize(nullptr);
    IConverterSession* converter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IConverterSession, reinterpret_cast<LPVOID*>(&converter)),
              S_OK);
    std::string path = qbtest::TempDir() + "/damaged.pst";
    int opened = 0;
    for (const std::string& copy : copies) {
        qbtest::WriteFile(path, copy);
        LPMDB store = nullptr;
        std::string why;
        HRESULT hr = OpenPstStore(path, nullptr, &store, why);
        if (FAILED(hr)) {
            // A refused copy has to give a reason; after that there is no store to read or
            // release.
            EXPECT_FALSE(why.empty());
            continue;
        }
        ++opened;
        qbtest::ForEachMessage(store, [&](const std::string&, int, IMessage* msg) {
            LPSTREAM stream = nullptr;
            ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0x84001002, nullptr,
                                       nullptr, &stream),
                      S_OK);
            // The result is not checked, since a damaged message may fail to convert. What counts
            // is that the call returns.
            converter->MAPIToMIMEStm(msg, stream, CCSF_SMTP);
            LPITNEF tnef = nullptr;
            if (SUCCEEDED(OpenTnefStreamEx(nullptr, stream, const_cast<LPTSTR>("winmail.dat"),
                                           TNEF_ENCODE, msg, 1, nullptr, &tnef))) {
                // Finish is the step that writes the encoded data. The output goes to the stream
                // the MIME text was written to, which is fine because nobody reads it.
                tnef->Finish(0, nullptr, nullptr);
                tnef->Release();
            }
            stream->Release();
        });
        store->Release();
    }
    converter->Release();
    // Without this the test would pass even if each copy were refused at once and no message were
    // ever read.
    EXPECT_GT(opened, 0);
}

}  // namespace
