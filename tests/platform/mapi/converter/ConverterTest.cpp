#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/Mapi.h"
#include "platform/Outlook.h"
#include "platform/mapi/converter/rtf_lzfu.h"
#include "tests/platform/mapi/pst/PstWalk.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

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
    out.clear();
    LPSPropValue v = nullptr;
    if (HrGetOneProp(obj, tag, &v) == S_OK) {
        if (PROP_TYPE(tag) == PT_UNICODE)
            out = Utf8(v->Value.lpszW);
        else if (PROP_TYPE(tag) == PT_STRING8)
            out = v->Value.lpszA;
        else if (PROP_TYPE(tag) == PT_BINARY)
            out.assign(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb);
        MAPIFreeBuffer(v);
        return true;
    }
    LPUNKNOWN unk = nullptr;
    if (FAILED(obj->OpenProperty(tag, &IID_IStream, 0, 0, &unk)) || !unk)
        return false;
    IStream* s = static_cast<IStream*>(unk);
    char buf[8192];
    ULONG got = 0;
    std::string raw;
    while (SUCCEEDED(s->Read(buf, sizeof(buf), &got)) && got)
        raw.append(buf, got);
    s->Release();
    if (PROP_TYPE(tag) == PT_UNICODE) {
        std::u16string w;
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            w.push_back(char16_t(uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8));
        out = Utf8(w.c_str());
    } else {
        out = raw;
    }
    return true;
}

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

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool Smtp(IMessage* msg, ULONG smtp, ULONG type, ULONG email, std::string& out) {
    std::string t;
    if (Read(msg, PROP_TAG(PT_UNICODE, smtp), out) && out.find('@') != std::string::npos)
        return true;
    if (Read(msg, PROP_TAG(PT_UNICODE, type), t) && t == "SMTP" &&
        Read(msg, PROP_TAG(PT_UNICODE, email), out))
        return true;
    out.clear();
    return false;
}

// What the item holds, for mime_check.py to compare with the converter's text.
std::string Expected(IMessage* msg, const std::string& dir, const std::string& stem) {
    std::string subject, text, html, from;
    Read(msg, PR_SUBJECT_W, subject);
    bool hasText = Read(msg, PR_BODY_W, text);
    bool hasHtml = Read(msg, PR_HTML, html) && !html.empty();
    if (!Smtp(msg, 0x5D02, 0x0064, 0x0065, from))
        Smtp(msg, 0x5D01, 0x0C1E, 0x0C1F, from);
    std::string atts;
    LPMAPITABLE table = nullptr;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(msg->GetAttachmentTable(0, &table), S_OK);
    HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
    table->Release();
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SPropValue* num =
            PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
        LPATTACH att = nullptr;
        if (!num || FAILED(msg->OpenAttach(ULONG(num->Value.l), nullptr, 0, &att)))
            continue;
        LPSPropValue method = nullptr;
        LONG how = HrGetOneProp(att, PR_ATTACH_METHOD, &method) == S_OK ? method->Value.l : 1;
        MAPIFreeBuffer(method);
        std::string name, data;
        if (!Read(att, PROP_TAG(PT_UNICODE, 0x3707), name) &&
            !Read(att, PROP_TAG(PT_UNICODE, 0x3704), name))
            Read(att, PR_DISPLAY_NAME_W, name);
        if (how == ATTACH_EMBEDDED_MSG) {
            atts += std::string(atts.empty() ? "" : ",") + "{\"embedded\": true}";
        } else if (Read(att, PR_ATTACH_DATA_BIN, data)) {
            std::string file = stem + ".att" + std::to_string(r);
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
    EXPECT_EQ(c->MAPIToMIMEStm(msg, stream, CCSF_SMTP), S_OK);
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::string text(size_t(st.cbSize.QuadPart), '\0');
    ULONG got = 0;
    stream->Read(&text[0], ULONG(text.size()), &got);
    stream->Release();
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
    int n = 0;
    for (const auto& e : fs::directory_iterator(qbtest::FixturesDir() + "/pst")) {
        std::string name = e.path().filename().string();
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
    EXPECT_GT(n, 300);
    std::string cmd = "python3 '" + qbtest::SourceDir() +
                      "/tests/platform/mapi/converter/mime_check.py' '" + dir + "' > '" + dir +
                      "/report.txt' 2>&1";
    int rc = system(cmd.c_str());
    EXPECT_EQ(rc, 0) << qbtest::ReadFile(dir + "/report.txt");
}

// Compressed RTF as readpst decompresses it, and every RTF body of the
// fixtures passing its checksum.
TEST(Converter, CompressedRtfMatchesReadpst) {
    QB_REQUIRE_FIXTURES();
    if (system("command -v readpst >/dev/null 2>&1") != 0) {
        if (getenv("CI"))
            FAIL() << "readpst missing under CI";
        GTEST_SKIP() << "readpst (pst-utils) not installed";
    }
    std::string out = qbtest::TempDir();
    std::string cmd = "readpst -S -q -o '" + out + "' '" + qbtest::FixturesDir() +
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
        ASSERT_EQ(platform::mapi::RtfLzfuDecompress(reinterpret_cast<const uint8_t*>(raw.data()),
                                                    raw.size(), rtf),
                  platform::mapi::RtfLzfuResult::Ok);
        ours.insert(rtf);
    });
    int compared = 0;
    for (const auto& f : fs::recursive_directory_iterator(out))
        if (f.path().filename().string().find("-rtf-body.rtf") != std::string::npos) {
            EXPECT_EQ(ours.count(qbtest::ReadFile(f.path().string())), 1u) << f.path();
            ++compared;
        }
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
