/*
 * Encodes every sampled message of the PST fixtures into a TNEF stream and has two outside
 * programs, ytnef and tnef, read it back. For each message Encode writes the stream and fills the
 * exclude and include lists, Expected works out from those lists which properties must show up,
 * and Decoded parses what ytnef printed. Encode also fills the global skipped, which Expected
 * reads, so the two must run in that order on the same message. Two smaller tests pin the writer's
 * exact bytes, and the life of the file streams that the encoder writes to.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/Mapi.h"
#include "platform/Outlook.h"
#include "platform/mapi/tnef/tnef_writer.h"
#include "tests/platform/mapi/pst/PstWalk.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
// Repeats are kept, but the comparison only asks that a wanted pair occur at least once. A pair
// that both the message and an attachment carry is therefore satisfied by a single sighting.
typedef std::multiset<std::pair<unsigned, unsigned>> PropSet;  // (type, id)

// Collects only standard output, so callers that also want error text add 2>&1 to the command
// themselves.
std::string Shell(const std::string& cmd, int* rc) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    // pclose waits for the child and gives a wait status, not an exit code. A child that ended by
    // a signal has no exit code and is reported as -1.
    int status = pclose(p);
    if (rc)
        *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// The shell joins both lookups with &&, so the result is 0 only when both programs are on the
// path.
bool HaveTools() {
    return system("command -v ytnef >/dev/null 2>&1 && command -v tnef >/dev/null 2>&1") == 0;
}

// Flags of 0 ask for string properties under their narrow type, which the PT_STRING8 branch in
// Encode depends on. A failed call gives an empty list.
std::vector<ULONG> PropList(IMAPIProp* obj) {
    std::vector<ULONG> tags;
    LPSPropTagArray list = nullptr;
    if (SUCCEEDED(obj->GetPropList(0, &list)))
        tags.assign(list->aulPropTag, list->aulPropTag + list->cValues);
    MAPIFreeBuffer(list);
    return tags;
}

// Encodes the item as the export does for Outlook 10 and later: every
// narrow string left out and its wide form asked for instead.
std::vector<ULONG> skipped;  // empty values of the item being checked

// Returns the finished stream as bytes. The two lists are outputs as well: Expected needs exactly
// the lists that were given to the encoder, or it would ask for properties that were held back.
std::string Encode(IMessage* msg, std::vector<ULONG>& exclude, std::vector<ULONG>& include) {
    exclude.clear();
    include.clear();
    // ytnef refuses names of 50 characters or more, which the format allows
    // and the encoder writes; they are left out here so that the rest can be
    // checked property by property. Empty binaries and arrays the encoder
    // itself leaves out.
    std::vector<ULONG> refused;
    // Reset for each message, because a tag left over from the previous item would make Expected
    // pass over a property that this one does carry.
    skipped.clear();
    ULONG n = 0;
    LPSPropValue all = nullptr;
    if (SUCCEEDED(msg->GetProps(nullptr, 0, &n, &all)))
        for (ULONG i = 0; i < n; ++i) {
            const SPropValue& v = all[i];
            // The count is read through MVl whatever the element type, since the multi-valued
            // members of the union all begin with cValues.
            bool empty = (PROP_TYPE(v.ulPropTag) == PT_BINARY && v.Value.bin.cb == 0) ||
                         ((PROP_TYPE(v.ulPropTag) & MV_FLAG) && v.Value.MVl.cValues == 0);
            bool longName = false;
            // Ids from 0x8000 up are the named range. Their numbers are assigned by the store, so
            // the name has to be asked for.
            if (PROP_ID(v.ulPropTag) >= 0x8000) {
                // The sized struct has the layout of an SPropTagArray with room for one tag, which
                // is what makes the cast below valid and saves an allocation.
                SizedSPropTagArray(1, one) = {1, {v.ulPropTag}};
                LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(&one);
                ULONG count = 0;
                LPMAPINAMEID* names = nullptr;
                // Kind is a union, so ulKind must be checked before lpwstrName is read; a numeric
                // name holds lID in the same place.
                if (SUCCEEDED(msg->GetNamesFromIDs(&asked, nullptr, 0, &count, &names)) &&
                    count == 1 && names[0] && names[0]->ulKind == MNID_STRING)
                    longName = std::char_traits<char16_t>::length(names[0]->Kind.lpwstrName) >= 50;
                MAPIFreeBuffer(names);
            }
            // Only the id is kept. The later match against PropList then works even if the two
            // calls report a string under different types.
            if (longName)
                refused.push_back(PROP_ID(v.ulPropTag));
            if (empty)
                skipped.push_back(v.ulPropTag);
        }
    MAPIFreeBuffer(all);
    auto isRefused = [&refused](ULONG t) {
        for (ULONG id : refused)
            if (id == PROP_ID(t))
                return true;
        return false;
    };
    // As the export does for Outlook 10 and later: every narrow string left
    // out and its wide form asked for instead.
    for (ULONG t : PropList(msg)) {
        // A refused property goes on the exclude list alone. With no wide form on the include
        // list, Expected does not want it in any form.
        if (isRefused(t)) {
            exclude.push_back(t);
        } else if (PROP_TYPE(t) == PT_STRING8) {
            exclude.push_back(t);
            // Only the type half of the tag changes: 0x0037001E becomes 0x0037001F, with id 0x0037
            // kept.
            include.push_back(CHANGE_PROP_TYPE(t, PT_UNICODE));
        }
    }
    LPSTREAM stream = nullptr;
    EXPECT_EQ(
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0x84001002, nullptr, nullptr, &stream),
        S_OK);
    LPITNEF tnef = nullptr;
    // The key given here, 0x1234, is checked again when Finish hands it back.
    EXPECT_EQ(OpenTnefStreamEx(nullptr, stream, const_cast<LPTSTR>("winmail.dat"), TNEF_ENCODE, msg,
                               0x1234, nullptr, &tnef),
              S_OK);
    // Copies a vector into a MAPI buffer that the caller must release with MAPIFreeBuffer. An
    // empty vector gives a valid array with cValues 0, so AddProps gets a real list either way.
    auto tags = [](const std::vector<ULONG>& v) {
        LPSPropTagArray a = nullptr;
        MAPIAllocateBuffer(ULONG(CbNewSPropTagArray(v.size())), reinterpret_cast<LPVOID*>(&a));
        a->cValues = ULONG(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            a->aulPropTag[i] = v[i];
        return a;
    };
    LPSPropTagArray ex = tags(exclude), in = tags(include);
    // Both lists must be in place before Finish, which completes the stream from what AddProps
    // selected.
    EXPECT_EQ(tnef->AddProps(TNEF_PROP_EXCLUDE, 0, nullptr, ex), S_OK);
    EXPECT_EQ(tnef->AddProps(TNEF_PROP_INCLUDE, 0, nullptr, in), S_OK);
    WORD key = 0;
    EXPECT_EQ(tnef->Finish(0, &key, nullptr), S_OK);
    EXPECT_EQ(key, 0x1234);
    tnef->Release();
    MAPIFreeBuffer(ex);
    MAPIFreeBuffer(in);
    // The size comes from Stat, and the position is put back to the start before reading, wherever
    // encoding left it.
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::string bytes(size_t(st.cbSize.QuadPart), '\0');
    ULONG got = 0;
    stream->Read(&bytes[0], ULONG(bytes.size()), &got);
    stream->Release();
    return bytes;
}

// Compares the whole tag, type included, so the narrow and wide forms of one property count as
// different entries.
bool Listed(const std::vector<ULONG>& v, ULONG t) {
    for (ULONG x : v)
        if (x == t)
            return true;
    return false;
}

// What the stream must carry of the item: its properties (wide for narrow),
// each recipient's and each attachment's, objects and attachment data aside.
// ytnef shows a named property by its number (MNID_ID), else by its id.
unsigned ShownId(IMAPIProp* obj, ULONG tag) {
    // Ids below 0x8000 have no name to look up and are shown as they are.
    if (PROP_ID(tag) < 0x8000)
        return PROP_ID(tag);
    SizedSPropTagArray(1, one) = {1, {tag}};
    LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(&one);
    ULONG count = 0;
    LPMAPINAMEID* names = nullptr;
    // The property's own id stays the answer when the lookup fails or the name is a string; only a
    // numeric name replaces it, cut to 16 bits.
    unsigned id = PROP_ID(tag);
    if (SUCCEEDED(obj->GetNamesFromIDs(&asked, nullptr, 0, &count, &names)) && count == 1 &&
        names[0] && names[0]->ulKind == MNID_ID)
        id = unsigned(names[0]->Kind.lID) & 0xFFFF;
    MAPIFreeBuffer(names);
    return id;
}

// Builds the wanted pairs from the message and its attachments, and collects in files the
// attachment names that the tnef listing must contain.
PropSet Expected(IMessage* msg, const std::vector<ULONG>& exclude,
                 const std::vector<ULONG>& include, std::vector<std::string>& files) {
    PropSet want;
    // Attachment tags go through this as well, so their named ids are also resolved by way of the
    // message.
    auto add = [&want, msg](ULONG t) { want.insert({PROP_TYPE(t), ShownId(msg, t)}); };
    for (ULONG t : PropList(msg)) {
        if (PROP_TYPE(t) == PT_OBJECT || Listed(skipped, t))
            continue;
        // A tag not excluded is wanted unchanged. An excluded narrow string is wanted wide if its
        // wide form was included: 0x0037001E gives the pair (0x1F, 0x37). A tag that was excluded
        // with no wide form adds nothing.
        if (!Listed(exclude, t))
            add(t);
        else if (Listed(include, CHANGE_PROP_TYPE(t, PT_UNICODE)))
            add(CHANGE_PROP_TYPE(t, PT_UNICODE));
    }
    // ytnef does not decode the recipient table: it is left out of the check.
    LPMAPITABLE table = nullptr;
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(msg->GetAttachmentTable(0, &table))) {
        HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
        table->Release();
    }
    // rows stays null when the table could not be had, and the loop then does not run.
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SPropValue* num =
            PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
        LPATTACH att = nullptr;
        if (!num || FAILED(msg->OpenAttach(ULONG(num->Value.l), nullptr, 0, &att)))
            continue;
        bool embedded = false;
        ULONG n = 0;
        LPSPropValue all = nullptr;
        if (SUCCEEDED(att->GetProps(nullptr, 0, &n, &all)))
            for (ULONG i = 0; i < n; ++i) {
                ULONG t = all[i].ulPropTag;
                // Id 0x3701 is the attachment's data, which may be binary or an object, so it is
                // tested by id and not by whole tag. The message's exclude list is applied to
                // attachment properties too.
                if (PROP_ID(t) == 0x3701 || PROP_TYPE(t) == PT_OBJECT || Listed(exclude, t))
                    continue;
                if ((PROP_TYPE(t) == PT_BINARY && all[i].Value.bin.cb == 0) ||
                    ((PROP_TYPE(t) & MV_FLAG) && all[i].Value.MVl.cValues == 0))
                    continue;
                add(t);
            }
        MAPIFreeBuffer(all);
        LPSPropValue v = nullptr;
        if (HrGetOneProp(att, PR_ATTACH_METHOD, &v) == S_OK)
            embedded = v->Value.l == ATTACH_EMBEDDED_MSG;
        MAPIFreeBuffer(v);
        // The loop above passed over every object, so the data object of an embedded message is
        // added back here by itself.
        if (embedded)
            add(PR_ATTACH_DATA_OBJ);
        // Cleared because the condition below may stop at embedded without setting v, and the old
        // pointer, already freed, would then be freed again.
        v = nullptr;
        if (!embedded && HrGetOneProp(att, PR_ATTACH_LONG_FILENAME_A, &v) == S_OK)
            files.push_back(v->Value.lpszA);
        MAPIFreeBuffer(v);
        att->Release();
    }
    FreeProws(rows);
    return want;
}

// The properties ytnef read, and whether it complained.
PropSet Decoded(const std::string& file, std::string& complaints) {
    int rc = 0;
    // Three -v switches bring out the level 3 debug lines that the loop below parses.
    std::string out = Shell("ytnef -v -v -v '" + file + "' 2>&1", &rc);
    PropSet got;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned type = 0, id = 0;
        // Both numbers are read as hex, and a line counts only if both are found: type 1f with id
        // 37 gives the pair (0x1F, 0x37).
        if (sscanf(line.c_str(), "DEBUG(3/3):Type id = %x, Prop id = %x", &type, &id) == 2)
            got.insert({type, id});
        // Its own complaints start a line; values are indented.
        if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0 ||
            (line[0] != ' ' && line.find("hecksum") != std::string::npos))
            complaints += line + "\n";
    }
    // A non-zero exit is a complaint in its own right, even if ytnef printed nothing that looks
    // like one.
    if (rc != 0)
        complaints += "ytnef exit " + std::to_string(rc) + "\n";
    return got;
}

TEST(Tnef, StreamsOfEveryFixtureItemReadBackWithYtnefAndTnef) {
    QB_REQUIRE_FIXTURES();
    if (!HaveTools()) {
        // Under CI a missing tool is a failure, since a skip there would let the whole check
        // vanish unnoticed.
        if (getenv("CI"))
            FAIL() << "ytnef or tnef missing under CI";
        GTEST_SKIP() << "ytnef-tools or tnef not installed";
    }
    std::string dir = qbtest::TempDir();
    // Runs on across all the files: it names each .dat file, so none is overwritten, and feeds the
    // count check at the end.
    int items = 0;
    for (const auto& e : fs::directory_iterator(qbtest::FixturesDir() + "/pst")) {
        std::string name = e.path().filename().string();
        if (e.path().extension() != ".pst" || name.rfind("corrupt-", 0) == 0)
            continue;
        LPMDB store = qbtest::OpenFixturePst(name);
        ASSERT_NE(store, nullptr);
        // Counts the messages taken from this store. The callback turns messages away once it
        // passes 40, so at most 41 are checked per file.
        int inFile = 0;
        qbtest::ForEachMessage(store, [&](const std::string& path, int index, IMessage* msg) {
            // Enough of each file: its first items of every folder.
            if (index > 4 || inFile > 40)
                return;
            ++inFile;
            SCOPED_TRACE(name + path + " #" + std::to_string(index));
            std::vector<ULONG> exclude, include;
            std::string bytes = Encode(msg, exclude, include);
            std::string file = dir + "/" + std::to_string(items++) + ".dat";
            qbtest::WriteFile(file, bytes);
            std::vector<std::string> files;
            PropSet want = Expected(msg, exclude, include, files);
            std::string complaints;
            PropSet got = Decoded(file, complaints);
            EXPECT_EQ(complaints, "");
            // The check goes one way. Pairs that ytnef shows beyond the wanted ones are accepted,
            // as the encoder may write attributes of its own.
            for (const auto& p : want)
                EXPECT_GE(got.count(p), 1u) << std::hex << "type " << p.first << " id " << p.second;
            int rc = 0;
            std::string listed = Shell("tnef -t '" + file + "' 2>&1", &rc);
            EXPECT_EQ(rc, 0) << listed;
            for (const std::string& f : files)
                EXPECT_NE(listed.find(f), std::string::npos) << f << "\n" << listed;
        });
        store->Release();
    }
    // Guards against a run that passes because the loops found next to nothing to check.
    EXPECT_GT(items, 50);
}

// The byte layout of attributes and property lists, as the format documents it.
TEST(Tnef, AttributesAndPropertyListsAreLaidOutAsDocumented) {
    using platform::mapi::tnef::TnefProp;
    using platform::mapi::tnef::TnefWriter;
    TnefWriter w(0x0102);
    w.Attribute(1, 0x00089006, std::string("\x00\x00\x01\x00", 4));
    // After the four signature bytes comes the key 0x0102, low byte first. The attribute is then
    // level 1, the tag 0x00089006, length 4, the data, and a 16-bit checksum, here 0+0+1+0 = 1.
    // That makes 6 + 1 + 4 + 4 + 4 + 2 = 21 bytes; the length is given because the literal
    // contains nulls.
    EXPECT_EQ(w.Bytes(), std::string("\x78\x9F\x3E\x22\x02\x01"
                                     "\x01\x06\x90\x08\x00\x04\x00\x00\x00"
                                     "\x00\x00\x01\x00\x01\x00",
                                     21));
    TnefProp text;
    text.value.ulPropTag = PROP_TAG(PT_UNICODE, 0x0037);
    WCHAR hi[] = {u'h', u'i', 0};
    text.value.Value.lpszW = hi;
    TnefProp named;
    named.value.ulPropTag = PROP_TAG(PT_LONG, 0x8001);
    named.value.Value.l = 7;
    named.named = true;
    named.kind = MNID_STRING;
    named.name = u"ab";
    std::string list = TnefWriter::PropList({text, named});
    // The string "hi" with its terminator is three 16-bit units, so the length says 6 while 8
    // bytes are written. The length field leaves the padding out.
    std::string want(
        "\x02\x00\x00\x00"                  // two properties
        "\x1F\x00\x37\x00"                  // PT_UNICODE 0x0037
        "\x01\x00\x00\x00\x06\x00\x00\x00"  // one value of 6 bytes
        "h\x00i\x00\x00\x00\x00\x00"        // padded to 8
        "\x03\x00\x01\x80",                 // PT_LONG 0x8001
        28);
    want += std::string(16, '\0');                               // its property set
    want += std::string("\x01\x00\x00\x00\x06\x00\x00\x00", 8);  // by name, 6 bytes
    // The literal is split because a hex escape takes in every hex digit after it: written in one
    // piece, \x00b would be read as a single character.
    want += std::string(
        "a\x00"
        "b\x00\x00\x00\x00\x00",
        8);                                      // padded to 8
    // A 32-bit value has a fixed size, so it follows without a count or a length and needs no
    // padding.
    want += std::string("\x07\x00\x00\x00", 4);  // the value
    EXPECT_EQ(list, want);
    // The checksum is the plain sum of the bytes, carried past 8 bits: 0xFF + 0xFF + 0x02 = 0x200.
    EXPECT_EQ(TnefWriter::Checksum(std::string("\xFF\xFF\x02", 3)), 0x0200);
}

TEST(Tnef, StreamOnFileIsUniqueAndGoneOnRelease) {
    std::string dir = qbtest::TempDir();
    LPSTREAM a = nullptr, b = nullptr;
    ASSERT_EQ(
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0x84001002, nullptr, nullptr, &a),
        S_OK);
    ASSERT_EQ(
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0x84001002, nullptr, nullptr, &b),
        S_OK);
    ULONG n = 0;
    // Both streams were opened with the same arguments and are open together. If they shared a
    // file, the size and content read back from the first would show the second one's write.
    EXPECT_EQ(a->Write("one", 3, &n), S_OK);
    EXPECT_EQ(b->Write("second", 6, &n), S_OK);
    STATSTG st{};
    EXPECT_EQ(a->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 3u);
    LARGE_INTEGER zero{};
    EXPECT_EQ(a->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    char buf[8] = {0};
    // Asking for 8 bytes when 3 are left still succeeds; n tells how many arrived.
    EXPECT_EQ(a->Read(buf, sizeof(buf), &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "one");
    a->Release();
    b->Release();

    // A named file in a folder: made there, exclusively, and removed at release.
    std::string folder = dir + "/streams";
    fs::create_directories(folder);
    ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0x84001002, folder.c_str(),
                               "tnef", &a),
              S_OK);
    a->Write("x", 1, &n);
    a->Release();
    EXPECT_TRUE(fs::is_empty(folder));
    // Without a folder that exists, nothing is made.
    EXPECT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0x84001002,
                               (folder + "/missing").c_str(), nullptr, &a),
              STG_E_FILENOTFOUND);
    // Before the failed call this variable still held the stream released above, so null here
    // shows that a failure clears the output pointer.
    EXPECT_EQ(a, nullptr);
}

}  // namespace
