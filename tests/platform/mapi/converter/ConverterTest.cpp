/*
 * Runs the MAPI-to-MIME converter on whole messages and judges its output with Python's email
 * package, which the tests start through the shell and pass files in a temporary directory. The
 * fixture tests walk the messages of PST files; one of them sets each converted text beside a JSON
 * description that Expected builds straight from the message's properties. The later tests build
 * their items in a MemStore and look for lines in the report that Dump returns. Converter and
 * Convert serve both kinds, while the compressed RTF test leaves the converter out and checks the
 * decompressor against readpst.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/Mapi.h"
#include "platform/Outlook.h"
#include "platform/mapi/converter/rtf_lzfu.h"
#include "platform/mapi/mapi_memstore.h"
#include "tests/platform/mapi/pst/PstWalk.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// With length -1 the first call returns a byte count that includes the terminator, so the string
// is sized to n - 1. For "é" n is 3 and the result has 2 bytes. An empty input gives n = 1 and
// skips the second call.
std::string Utf8(const WCHAR* w) {
    std::string s;
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    s.resize(size_t(n > 0 ? n - 1 : 0));
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

// A property whole, through its stream when GetProps will not hand it out.
bool Read(IMAPIProp* obj, ULONG tag, std::string& out) {
    // The result says whether the property was there, not whether it held anything: an empty
    // string still returns true. Callers that care must test out as well.
    out.clear();
    LPSPropValue v = nullptr;
    if (HrGetOneProp(obj, tag, &v) == S_OK) {
        // For a tag of another type than these three, out stays empty although the function
        // returns true.
        if (PROP_TYPE(tag) == PT_UNICODE)
            out = Utf8(v->Value.lpszW);
        else if (PROP_TYPE(tag) == PT_STRING8)
            out = v->Value.lpszA;
        else if (PROP_TYPE(tag) == PT_BINARY)
            out.assign(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb);
        MAPIFreeBuffer(v);
        return true;
    }
    // HrGetOneProp fails both for a missing property and for one too large to hand out. Opening it
    // as a stream tells the two apart: if that fails too, the property counts as absent.
    LPUNKNOWN unk = nullptr;
    if (FAILED(obj->OpenProperty(tag, &IID_IStream, 0, 0, &unk)) || !unk)
        return false;
    IStream* s = static_cast<IStream*>(unk);
    char buf[8192];
    ULONG got = 0;
    std::string raw;
    // A successful Read of zero bytes marks the end of the stream, so the loop needs no size
    // beforehand.
    while (SUCCEEDED(s->Read(buf, sizeof(buf), &got)) && got)
        raw.append(buf, got);
    s->Release();
    if (PROP_TYPE(tag) == PT_UNICODE) {
        std::u16string w;
        // Joins two bytes, low one first, into a UTF-16 unit: E9 00 becomes 0x00E9. The casts to
        // uint8_t keep bytes from 0x80 up from being sign-extended, and the bound i + 1 leaves out
        // an odd last byte.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            w.push_back(char16_t(uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8));
        out = Utf8(w.c_str());
    } else {
        out = raw;
    }
    return true;
}

// Quotes a string for JSON. Bytes from 0x80 up pass unchanged, so UTF-8 input stays UTF-8. The
// loop variable is unsigned because such bytes could otherwise be negative and be taken for
// control characters below 0x20.
std::string Json(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char b[8];
            snprintf(b, sizeof(b), "\\u%04x", c);
            o += b;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

// Each CR, LF or tab becomes one space and inner runs are kept, so "a\r\nb" gives "a", two spaces,
// "b". Only blanks at the ends are cut.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    // Both positions are npos when the string is empty or all blanks, hence the test before
    // substr.
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The numbers are property ids without a type; the Unicode type is added here. The dedicated SMTP
// property comes first, then the plain address, which counts only if its address type is exactly
// "SMTP". An item of type "EX" without the first property therefore yields false.
bool Smtp(IMessage* msg, ULONG smtp, ULONG type, ULONG email, std::string& out) {
    std::string t;
    if (Read(msg, PROP_TAG(PT_UNICODE, smtp), out) && out.find('@') != std::string::npos)
        return true;
    if (Read(msg, PROP_TAG(PT_UNICODE, type), t) && t == "SMTP" &&
        Read(msg, PROP_TAG(PT_UNICODE, email), out))
        return true;
    // A first property without an '@' may have left its text in out, and the caller must not take
    // that for an address.
    out.clear();
    return false;
}

// What the item holds, for mime_check.py to compare with the converter's text.
std::string Expected(IMessage* msg, const std::string& dir, const std::string& stem) {
    std::string subject, text, html, from;
    Read(msg, PR_SUBJECT_W, subject);
    // The flag keeps a missing body apart from an empty one: the first is written as null in the
    // JSON, the second as "".
    bool hasText = Read(msg, PR_BODY_W, text);
    // Emptiness is tested as well as presence, so an empty PR_HTML still lets PR_BODY_HTML_A be
    // tried.
    bool hasHtml = (Read(msg, PR_HTML, html) && !html.empty()) ||
                   (Read(msg, PR_BODY_HTML_A, html) && !html.empty());
    // The represented sender goes before the actual sender, the same precedence that
    // HeadersAddressesAndTheTreeOfParts expects of the converter's From line. If neither has an
    // SMTP address, from stays empty.
    if (!Smtp(msg, 0x5D02, 0x0064, 0x0065, from))
        Smtp(msg, 0x5D01, 0x0C1E, 0x0C1F, from);
    std::string atts;
    LPMAPITABLE table = nullptr;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(msg->GetAttachmentTable(0, &table), S_OK);
    HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
    table->Release();
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        // OpenAttach wants the attachment number stored in the row, which need not equal the row's
        // index r. The index only serves to name the data file below.
        const SPropValue* num =
            PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
        LPATTACH att = nullptr;
        if (!num || FAILED(msg->OpenAttach(ULONG(num->Value.l), nullptr, 0, &att)))
            continue;
        LPSPropValue method = nullptr;
        // An attachment that does not state its method is treated as method 1, so its data is
        // still looked for.
        LONG how = HrGetOneProp(att, PR_ATTACH_METHOD, &method) == S_OK ? method->Value.l : 1;
        MAPIFreeBuffer(method);
        std::string name, data;
        // Takes the first name property that exists, with the display name as the last resort.
        // Since Read returns true for an empty value, an empty name ends the search too.
        if (!Read(att, PROP_TAG(PT_UNICODE, 0x3707), name) &&
            !Read(att, PROP_TAG(PT_UNICODE, 0x3704), name))
            Read(att, PR_DISPLAY_NAME_W, name);
        // An embedded message has only its place in the list recorded, with no name or data. An
        // attachment of another method whose data cannot be read gets no entry at all.
        if (how == ATTACH_EMBEDDED_MSG) {
            atts += std::string(atts.empty() ? "" : ",") + "{\"embedded\": true}";
        } else if (Read(att, PR_ATTACH_DATA_BIN, data)) {
            std::string file = stem + ".att" + std::to_string(r);
            // The bytes go to a file beside the JSON, which carries only the file name. Attachment
            // 2 of item 17 is written as "17.att2", so items do not overwrite one another's data.
            qbtest::WriteFile(dir + "/" + file, data);
            atts += std::string(atts.empty() ? "" : ",") + "{\"name\": " + Json(OneLine(name)) +
                    ", \"file\": " + Json(file) + "}";
        }
        att->Release();
    }
    FreeProws(rows);
    return "{\"subject\": " + Json(OneLine(subject)) + ", \"from\": " + Json(from) +
           ", \"text\": " + (hasText ? Json(text) : "null") +
           ", \"html\": " + (hasHtml ? "true" : "false") + ", \"attachments\": [" + atts + "]}";
}

// The caller owns the session returned and must release it. It is null if creation failed, since
// EXPECT_EQ records the failure without ending the test.
IConverterSession* Converter() {
    CoInitialize(nullptr);
    IConverterSession* c = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IConverterSession, reinterpret_cast<LPVOID*>(&c)),
              S_OK);
    return c;
}

std::string Convert(IConverterSession* c, IMessage* msg) {
    LPSTREAM stream = nullptr;
    EXPECT_EQ(
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, 0x84001002, nullptr, nullptr, &stream),
        S_OK);
    // The converter writes into the stream and leaves the position behind what it wrote. Stat then
    // gives the size for the buffer, and the seek back to the start is needed before the text can
    // be read.
    EXPECT_EQ(c->MAPIToMIMEStm(msg, stream, CCSF_SMTP), S_OK);
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::string text(size_t(st.cbSize.QuadPart), '\0');
    ULONG got = 0;
    stream->Read(&text[0], ULONG(text.size()), &got);
    stream->Release();
    // Cuts the buffer to the bytes actually read, so that no zero padding reaches the Python
    // parser.
    text.resize(got);
    return text;
}

// Every item of every fixture, converted and parsed by Python's email package:
// no defects, and subject, sender, plain text, HTML and attachments as the item has them.
TEST(Converter, EveryFixtureItemParsesAsItsProperties) {
    QB_REQUIRE_FIXTURES();
    IConverterSession* c = Converter();
    ASSERT_NE(c, nullptr);
    std::string dir = qbtest::TempDir();
    // Counts across all the stores, not per store, because its value names the files: the .eml,
    // the .json and the .att files of one item share it, and a restart would overwrite earlier
    // items.
    int n = 0;
    for (const auto& e : fs::directory_iterator(qbtest::FixturesDir() + "/pst")) {
        std::string name = e.path().filename().string();
        // rfind with position 0 can match only at the very start, so this skips names that begin
        // with "corrupt-" and not those that merely contain it.
        if (e.path().extension() != ".pst" || name.rfind("corrupt-", 0) == 0)
            continue;
        LPMDB store = qbtest::OpenFixturePst(name);
        ASSERT_NE(store, nullptr) << name;
        qbtest::ForEachMessage(store, [&](const std::string&, int, IMessage* msg) {
            std::string stem = std::to_string(n++);
            qbtest::WriteFile(dir + "/" + stem + ".eml", Convert(c, msg));
            qbtest::WriteFile(dir + "/" + stem + ".json", Expected(msg, dir, stem));
        });
        store->Release();
    }
    c->Release();
    // Guards against passing on nothing: if the fixtures were missing or the walk ended early, the
    // script would have little or no output to object to.
    EXPECT_GT(n, 300);
    std::string cmd = "python3 '" + qbtest::SourceDir() +
                      "/tests/platform/mapi/converter/mime_check.py' '" + dir + "' > '" + dir +
                      "/report.txt' 2>&1";
    // One Python run checks the whole directory, so it has to come after the last item is written.
    // Its output goes to a file to be shown if the exit code is not zero.
    int rc = system(cmd.c_str());
    EXPECT_EQ(rc, 0) << qbtest::ReadFile(dir + "/report.txt");
}

// The 32-bit file keeps the HTML as 8-bit text (PR_BODY_HTML), the Unicode
// file as PR_HTML: both bring the same text/html part.
TEST(Converter, HtmlOfBothFileFormats) {
    QB_REQUIRE_FIXTURES();
    IConverterSession* c = Converter();
    ASSERT_NE(c, nullptr);
    std::string dumps[2];
    const char* const names[2] = {"html-attachment-ansi.pst", "html-attachment-unicode.pst"};
    for (int i = 0; i < 2; ++i) {
        LPMDB store = qbtest::OpenFixturePst(names[i]);
        ASSERT_NE(store, nullptr) << names[i];
        std::string file = qbtest::TempDir() + "/format" + std::to_string(i) + ".eml";
        qbtest::ForEachMessage(store, [&](const std::string&, int, IMessage* msg) {
            qbtest::WriteFile(file, Convert(c, msg));
        });
        store->Release();
        std::string out = file + ".txt";
        std::string cmd = "python3 '" + qbtest::SourceDir() +
                          "/tests/platform/mapi/converter/mime_dump.py' '" + file + "' > '" + out +
                          "' 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << qbtest::ReadFile(out);
        std::string dump = qbtest::ReadFile(out);
        // The comparison starts at the HTML text. Whatever the report says before it, such as
        // headers, may differ between the two files without failing the test.
        size_t at = dump.find("\nhtml: '<html xmlns:v=");
        ASSERT_NE(at, std::string::npos) << names[i] << "\n" << dump;
        EXPECT_NE(dump.find("text/html charset=us-ascii"), std::string::npos) << dump;
        dumps[i] = dump.substr(at);
    }
    c->Release();
    EXPECT_EQ(dumps[0], dumps[1]);
}

// Compressed RTF as readpst decompresses it, and every RTF body of the
// fixtures passing its checksum.
TEST(Converter, CompressedRtfMatchesReadpst) {
    QB_REQUIRE_FIXTURES();
    if (system("command -v readpst >/dev/null 2>&1") != 0) {
        // Under CI a missing tool is a failure, since a skip there would quietly drop the check.
        // On a developer's machine it only skips.
        if (getenv("CI"))
            FAIL() << "readpst missing under CI";
        GTEST_SKIP() << "readpst (pst-utils) not installed";
    }
    std::string out = qbtest::TempDir();
    // One process: readpst's parallel jobs share the PST's file offset with
    // their parent, so under load a job reads from the wrong place and
    // writes a wrong or missing RTF after readpst has already exited.
    std::string cmd = "readpst -j 0 -S -q -o '" + out + "' '" + qbtest::FixturesDir() +
                      "/pst/body-types.pst' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    LPMDB store = qbtest::OpenFixturePst("body-types.pst");
    ASSERT_NE(store, nullptr);
    // readpst numbers the files its own way: each RTF it wrote is one of ours.
    std::set<std::string> ours;
    qbtest::ForEachMessage(store, [&](const std::string&, int, IMessage* msg) {
        std::string raw, rtf;
        if (!Read(msg, PROP_TAG(PT_BINARY, 0x1009), raw))
            return;
        // ASSERT_EQ returns from the lambda alone, so a bad body ends the work on this message and
        // the walk goes on to the next.
        ASSERT_EQ(platform::mapi::RtfLzfuDecompress(reinterpret_cast<const uint8_t*>(raw.data()),
                                                    raw.size(), rtf),
                  platform::mapi::RtfLzfuResult::Ok);
        ours.insert(rtf);
    });
    int compared = 0;
    for (const auto& f : fs::recursive_directory_iterator(out))
        if (f.path().filename().string().find("-rtf-body.rtf") != std::string::npos) {
            // A set holds equal bodies once, so the count is 1 for a match and 0 otherwise, even
            // when several messages share the same RTF.
            EXPECT_EQ(ours.count(qbtest::ReadFile(f.path().string())), 1u) << f.path();
            ++compared;
        }
    // Without this the loop would pass when readpst wrote no RTF, or named its files differently.
    EXPECT_GE(compared, 1);
    store->Release();

    for (const auto& e : fs::directory_iterator(qbtest::FixturesDir() + "/pst")) {
        std::string name = e.path().filename().string();
        if (e.path().extension() != ".pst" || name.rfind("corrupt-", 0) == 0)
            continue;
        store = qbtest::OpenFixturePst(name);
        qbtest::ForEachMessage(store, [&](const std::string&, int, IMessage* msg) {
            std::string raw, rtf;
            if (!Read(msg, PROP_TAG(PT_BINARY, 0x1009), raw))
                return;
            EXPECT_EQ(platform::mapi::RtfLzfuDecompress(
                          reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), rtf),
                      platform::mapi::RtfLzfuResult::Ok)
                << name;
        });
        store->Release();
    }
}

}  // namespace

namespace {

using platform::mapi::BinaryProp;
using platform::mapi::LongProp;
using platform::mapi::MemStore;
using platform::mapi::StringProp;
using platform::mapi::TimeProp;
using platform::mapi::WideProp;

// The converter's text of an item of a store of the test's own, as Python's
// email package reads it back (mime_dump.py).
std::string Dump(MemStore& mem, MemStore::Item item) {
    // Opens the store anew for each call, so a test may add items to the same MemStore between
    // calls.
    LPMDB store = nullptr;
    EXPECT_EQ(mem.OpenStore(&store), S_OK);
    std::string eid = mem.EntryId(item);
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    // The entry id is binary and may contain zero bytes, so its length is passed from the string
    // and not found by a terminator.
    EXPECT_EQ(store->OpenEntry(ULONG(eid.size()), reinterpret_cast<LPENTRYID>(&eid[0]), nullptr, 0,
                               &type, &unk),
              S_OK);
    IConverterSession* c = Converter();
    std::string mime = Convert(c, static_cast<IMessage*>(static_cast<IUnknown*>(unk)));
    c->Release();
    unk->Release();
    store->Release();
    std::string file = qbtest::TempDir() + "/item.eml";
    qbtest::WriteFile(file, mime);
    std::string out = qbtest::TempDir() + "/dump.txt";
    std::string cmd = "python3 '" + qbtest::SourceDir() +
                      "/tests/platform/mapi/converter/mime_dump.py' '" + file + "' > '" + out +
                      "' 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << qbtest::ReadFile(out);
    return qbtest::ReadFile(out);
}

// A FILETIME counts 100 ns ticks from 1601. Without its last seven digits this is 13259307967
// seconds; less the 11644473600 seconds between 1601 and 1970 it is Unix time 1614834367.
const ULONGLONG kMarch4 = 132593079670000000ULL;  // 2021-03-04 05:06:07 UTC

TEST(Converter, HeadersAddressesAndTheTreeOfParts) {
    MemStore mem;
    MemStore::Item msg = mem.AddMessage(
        mem.Inbox(),
        {StringProp(PR_MESSAGE_CLASS_A, "IPM.Note"),
         WideProp(PR_SUBJECT_W, u"Caf\u00e9 r\u00e9union \u2014 ordre du jour"),
         // A sender known by name alone; the represented sender has an SMTP address.
         WideProp(PROP_TAG(PT_UNICODE, 0x0C1A), u"Secr\u00e9taire"),
         WideProp(PROP_TAG(PT_UNICODE, 0x0C1E), u"EX"),
         WideProp(PROP_TAG(PT_UNICODE, 0x0C1F), u"/O=ORG/OU=SITE/CN=RECIPIENTS/CN=SEC"),
         WideProp(PROP_TAG(PT_UNICODE, 0x0042), u"Ana Boss"),
         WideProp(PROP_TAG(PT_UNICODE, 0x0064), u"EX"),
         WideProp(PROP_TAG(PT_UNICODE, 0x0065), u"/O=ORG/CN=ANA"),
         WideProp(PROP_TAG(PT_UNICODE, 0x5D02), u"ana@example.org"),
         TimeProp(PROP_TAG(PT_SYSTIME, 0x0039), kMarch4), LongProp(PROP_TAG(PT_LONG, 0x0017), 2),
         LongProp(PROP_TAG(PT_LONG, 0x0036), 2),
         WideProp(PROP_TAG(PT_UNICODE, 0x1035), u"<id-1@example.org>"),
         WideProp(PROP_TAG(PT_UNICODE, 0x1042), u"<id-0@example.org>"),
         WideProp(PR_BODY_W, u"Line one\r\nLigne deux \u00e9t\u00e9\r\n"),
         BinaryProp(PR_HTML, "<html><body><p>Line one</p><img src=\"cid:logo@x\"></body></html>")});
    mem.AddRecipient(
        msg, {LongProp(PROP_TAG(PT_LONG, 0x0C15), MAPI_TO), WideProp(PR_DISPLAY_NAME_W, u"Bob"),
              WideProp(PROP_TAG(PT_UNICODE, 0x3002), u"SMTP"),
              WideProp(PROP_TAG(PT_UNICODE, 0x3003), u"bob@example.org")});
    mem.AddRecipient(msg, {LongProp(PROP_TAG(PT_LONG, 0x0C15), MAPI_CC),
                           WideProp(PR_DISPLAY_NAME_W, u"Z\u00f6e"),
                           WideProp(PROP_TAG(PT_UNICODE, 0x3002), u"EX"),
                           WideProp(PROP_TAG(PT_UNICODE, 0x3003), u"/O=ORG/CN=ZOE"),
                           WideProp(PROP_TAG(PT_UNICODE, 0x39FE), u"zoe@example.org")});
    mem.AddRecipient(
        msg, {LongProp(PROP_TAG(PT_LONG, 0x0C15), MAPI_BCC), WideProp(PR_DISPLAY_NAME_W, u"Hidden"),
              WideProp(PROP_TAG(PT_UNICODE, 0x3002), u"SMTP"),
              WideProp(PROP_TAG(PT_UNICODE, 0x3003), u"hidden@example.org")});
    // The content id equals the "cid:logo@x" in the HTML above. That is why the picture is
    // expected inside multipart/related next to the HTML, while the PDF, which has no content id,
    // belongs to multipart/mixed.
    mem.AddAttachment(msg, {LongProp(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                            WideProp(PR_ATTACH_LONG_FILENAME_W, u"logo.png"),
                            WideProp(PR_ATTACH_CONTENT_ID_W, u"logo@x"),
                            BinaryProp(PR_ATTACH_DATA_BIN, "\x89PNG")});
    mem.AddAttachment(msg, {LongProp(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                            WideProp(PR_ATTACH_LONG_FILENAME_W, u"r\u00e9sum\u00e9.pdf"),
                            BinaryProp(PR_ATTACH_DATA_BIN, "%PDF-1.4")});
    // An embedded message takes two steps: the attachment comes first, and the item it returns is
    // the parent the message is added to.
    MemStore::Item att = mem.AddAttachment(msg, {LongProp(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG),
                                                 WideProp(PR_DISPLAY_NAME_W, u"Forwarded")});
    mem.AddEmbeddedMessage(
        att, {StringProp(PR_MESSAGE_CLASS_A, "IPM.Note"), WideProp(PR_SUBJECT_W, u"Inner"),
              WideProp(PR_BODY_W, u"inner text")});
    std::string dump = Dump(mem, msg);
    // Each text is searched for on its own, so the order of the headers is free, but the tree of
    // parts is one string and must match in order and indentation. "Z\xC3\xB6" is split from "e"
    // because a hex escape takes every hex digit that follows, and "\xB6e" would be read as one
    // escape.
    for (const char* want : {
             "from: Ana Boss <ana@example.org>\n",
             // No address to give: the name alone.
             "sender: Secr\xC3\xA9taire\n",
             "to: Bob <bob@example.org>\n",
             "cc: Z\xC3\xB6"
             "e <zoe@example.org>\n",
             "bcc: Hidden <hidden@example.org>\n",
             "subject: Caf\xC3\xA9 r\xC3\xA9union \xE2\x80\x94 ordre du jour\n",
             "date: Thu, 04 Mar 2021 05:06:07 +0000\n",
             "message-id: <id-1@example.org>\n",
             "in-reply-to: <id-0@example.org>\n",
             "x-priority: 1\n",
             "importance: high\n",
             "sensitivity: Private\n",
             "multipart/mixed\n"
             "  multipart/alternative\n"
             "    text/plain charset=utf-8\n"
             "    multipart/related\n"
             "      text/html charset=utf-8\n"
             "      image/png name=logo.png cid=<logo@x>\n"
             "  application/pdf name=r\xC3\xA9sum\xC3\xA9.pdf\n"
             "  message/rfc822 name=Forwarded\n"
             "    subject=Inner\n",
             "plain: 'Line one\\nLigne deux \xC3\xA9t\xC3\xA9\\n'",
         })
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n---\n" << dump;
}

TEST(Converter, BodiesFromCompressedRtfAndTheirCharsets) {
    MemStore mem;
    // Only RTF, encapsulating HTML: the HTML comes back, and a plain text of it.
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}\\htmlrtf {\\htmlrtf0 Hallo Gr\\'fc\\'dfe"
        "{\\*\\htmltag84 <br>}\\htmlrtf \\par\\htmlrtf0}{\\*\\htmltag58 </body>}{\\*\\htmltag27 "
        "</html>}}";
    // The item has neither PR_BODY nor PR_HTML, so both parts of the output must be derived from
    // the RTF.
    MemStore::Item fromRtf = mem.AddMessage(
        mem.Inbox(),
        {WideProp(PR_SUBJECT_W, u"rtf"),
         BinaryProp(PROP_TAG(PT_BINARY, 0x1009), platform::mapi::RtfLzfuWrapUncompressed(rtf))});
    std::string dump = Dump(mem, fromRtf);
    // The bytes FC and DF of code page 1252 come out as the UTF-8 for ü and ß. The brace and the
    // \par between \htmlrtf and \htmlrtf0 must leave no trace in the HTML.
    EXPECT_NE(dump.find("html: '<html><body>Hallo Gr\xC3\xBC\xC3\x9F"
                        "e<br></body></html>'"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("plain: 'Hallo Gr\xC3\xBC\xC3\x9F"
                        "e\\n'"),
              std::string::npos)
        << dump;

    // HTML in the item's Internet code page keeps its bytes and names it.
    MemStore::Item latin = mem.AddMessage(
        mem.Inbox(), {WideProp(PR_SUBJECT_W, u"latin"), LongProp(PR_INTERNET_CPID, 1252),
                      BinaryProp(PR_HTML, "<p>caf\xE9</p>"), WideProp(PR_BODY_W, u"caf\u00e9")});
    dump = Dump(mem, latin);
    // The charset and the text are checked together: the single byte E9 reads back as é only if
    // the part names the code page its bytes are really in.
    EXPECT_NE(dump.find("text/html charset=windows-1252"), std::string::npos) << dump;
    EXPECT_NE(dump.find("html: '<p>caf\xC3\xA9</p>"), std::string::npos) << dump;

    // HTML kept as 8-bit text is taken as PR_HTML would be, also through its
    // stream when too large for GetProps.
    mem.SetLargeValueLimit(64);
    // 11 bytes here and 20 times 11 below make 231, well over the limit of 64 just set.
    std::string latinHtml = "<p>caf\xE9</p>";
    for (int i = 0; i < 20; ++i)
        latinHtml += "<p>line</p>";
    MemStore::Item html8 = mem.AddMessage(
        mem.Inbox(), {WideProp(PR_SUBJECT_W, u"html8"), LongProp(PR_INTERNET_CPID, 1252),
                      StringProp(PR_BODY_HTML_A, latinHtml)});
    dump = Dump(mem, html8);
    EXPECT_NE(dump.find("text/html charset=windows-1252"), std::string::npos) << dump;
    EXPECT_NE(dump.find("html: '<p>caf\xC3\xA9</p><p>line</p>"), std::string::npos) << dump;

    // A body too large for GetProps is read through its stream, whole.
    WString big;
    // Each line has 8 UTF-16 units, so the body has 4000. The limit of 64 still applies to this
    // store.
    for (int i = 0; i < 500; ++i)
        big += u"line \u00e9\r\n";
    MemStore::Item large =
        mem.AddMessage(mem.Inbox(), {WideProp(PR_SUBJECT_W, u"big"), WideProp(PR_BODY_W, big)});
    dump = Dump(mem, large);
    size_t lines = 0;
    // The report shows a line end as a backslash and an n, which is what the doubled backslash
    // looks for. Starting again at at + 1 keeps a hit from being counted twice.
    for (size_t at = dump.find("line \xC3\xA9\\n"); at != std::string::npos;
         at = dump.find("line \xC3\xA9\\n", at + 1))
        ++lines;
    // An exact count catches a body cut short at a buffer's edge as well as one written twice.
    EXPECT_EQ(lines, 500u);
}

}  // namespace
