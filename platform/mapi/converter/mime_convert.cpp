// MAPIToMIMEStm's work: headers from the sender, recipient and Internet
// properties, bodies from PR_BODY, PR_HTML (or PR_BODY_HTML) or the compressed RTF, and the
// attachments as parts (inline images under multipart/related, attached
// messages as message/rfc822, converted the same way).
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage/codepage_impl.h"
#include "platform/codepage/win32_codepage.h"
#include "platform/mapi/converter/mapi_converter.h"
#include "platform/mapi/converter/mime_writer.h"
#include "platform/mapi/converter/rtf_html.h"
#include "platform/mapi/converter/rtf_lzfu.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_util.h"
#include "platform/mapi/tnef/mapi_filestream.h"

namespace platform {
namespace mapi {

namespace {

// Turns a MAPI message into a tree of MIME parts and serializes it to text. MessageToMime starts
// Convert, which loads the message's properties through Props, builds the headers, settles the
// plain and HTML bodies and then has Attachments sort the attachments into regular and inlined
// parts. Attachments calls Convert again for an embedded message, so both hand on the flags, a
// depth and one shared counter. The parts are nested last, from the bodies outwards, and the
// headers go on the outermost one. An error code from an attachment or a nested message fails the
// whole conversion.
#define W_TAG(id) PROP_TAG(PT_UNICODE, id)
const ULONG kImportance = PROP_TAG(PT_LONG, 0x0017);
const ULONG kSensitivity = PROP_TAG(PT_LONG, 0x0036);
const ULONG kClientSubmitTime = PROP_TAG(PT_SYSTIME, 0x0039);
const ULONG kRtfCompressed = PROP_TAG(PT_BINARY, 0x1009);
const ULONG kMessageId = W_TAG(0x1035);
const ULONG kReferences = W_TAG(0x1039);
const ULONG kInReplyTo = W_TAG(0x1042);
const ULONG kSenderName = W_TAG(0x0C1A);
const ULONG kSenderAddrType = W_TAG(0x0C1E);
const ULONG kSenderEmail = W_TAG(0x0C1F);
const ULONG kSenderSmtp = W_TAG(0x5D01);
const ULONG kReprName = W_TAG(0x0042);
const ULONG kReprAddrType = W_TAG(0x0064);
const ULONG kReprEmail = W_TAG(0x0065);
const ULONG kReprSmtp = W_TAG(0x5D02);
const ULONG kSmtpAddress = W_TAG(0x39FE);
const ULONG kDisplayName = W_TAG(0x3001);
const ULONG kAddrType = W_TAG(0x3002);
const ULONG kEmail = W_TAG(0x3003);
const ULONG kAttachMime = W_TAG(0x370E);
const ULONG kAttachFlags = PROP_TAG(PT_LONG, 0x3714);
const ULONG kAttachLongName = W_TAG(0x3707);
const ULONG kAttachName = W_TAG(0x3704);
const ULONG kAttachCid = W_TAG(0x3712);
const ULONG kHidden = PROP_TAG(PT_BOOLEAN, 0x7FFE);

std::string Utf8(const WCHAR* w, size_t n) {
    std::string s;
    codepage::EncodeUtf8(w, n, s, nullptr);
    return s;
}

// Values of one object by tag: texts as UTF-8, binaries as bytes, the rest
// as the value itself. Large ones come through their streams.
class Props {
  public:
    // Results are filed under the tag that was asked for, not the one that came back, relying on
    // GetProps to answer in the order of the request. So Text(PR_BODY_W) finds the body even when
    // the object returns it as an 8-bit string. A property the object lacks comes back as PT_ERROR
    // and is not stored.
    HRESULT Load(IMAPIProp* obj, const std::vector<ULONG>& tags) {
        LPSPropTagArray arr = nullptr;
        if (MAPIAllocateBuffer(ULONG(CbNewSPropTagArray(tags.size())),
                               reinterpret_cast<LPVOID*>(&arr)) != S_OK)
            return E_OUTOFMEMORY;
        arr->cValues = ULONG(tags.size());
        for (size_t i = 0; i < tags.size(); ++i)
            arr->aulPropTag[i] = tags[i];
        ULONG n = 0;
        LPSPropValue v = nullptr;
        HRESULT hr = obj->GetProps(arr, 0, &n, &v);
        MAPIFreeBuffer(arr);
        // Tested with FAILED rather than against S_OK: GetProps answers with the warning
        // MAPI_W_ERRORS_RETURNED when some properties are missing, which is the usual case for
        // these long tag lists.
        if (FAILED(hr))
            return hr;
        for (ULONG i = 0; i < n && i < tags.size(); ++i) {
            const SPropValue& p = v[i];
            ULONG tag = tags[i];
            if (PROP_TYPE(p.ulPropTag) == PT_ERROR) {
                // This error marks a value too large for GetProps to return, so it is read through
                // a stream instead. With another error the property counts as absent.
                if (p.Value.err != MAPI_E_NOT_ENOUGH_MEMORY)
                    continue;
                std::string data;
                if (FAILED(ReadPropertyStream(obj, tag, data)))
                    continue;
                if (PROP_TYPE(tag) == PT_UNICODE) {
                    std::u16string w;
                    // The stream holds UTF-16 with the low byte first: 0x41 0x00 gives 0x0041. An
                    // odd last byte is dropped, and null units at the end are cut below so that
                    // they do not become part of the text.
                    for (size_t k = 0; k + 1 < data.size(); k += 2)
                        w.push_back(char16_t(uint8_t(data[k]) | uint8_t(data[k + 1]) << 8));
                    while (!w.empty() && w.back() == 0)
                        w.pop_back();
                    m_text[tag] = Utf8(w.data(), w.size());
                } else {
                    m_text[tag] = data;
                }
                continue;
            }
            switch (PROP_TYPE(p.ulPropTag)) {
                case PT_UNICODE:
                    m_text[tag] =
                        Utf8(p.Value.lpszW, std::char_traits<char16_t>::length(p.Value.lpszW));
                    break;
                case PT_STRING8:
                    // The bytes are kept as they came, without conversion. For PR_BODY_HTML_A that
                    // is what HtmlCharset expects, as it settles the charset later.
                    m_text[tag] = p.Value.lpszA ? p.Value.lpszA : "";
                    break;
                case PT_BINARY:
                    m_text[tag].assign(reinterpret_cast<const char*>(p.Value.bin.lpb),
                                       p.Value.bin.cb);
                    break;
                default:
                    // This copies the structure but not what it points to, and v is freed after
                    // the loop. Only ask for tags whose value lies in the structure itself, such
                    // as PT_LONG or PT_SYSTIME; a type with a pointer needs a case of its own
                    // above.
                    m_value[tag] = p;
                    break;
            }
        }
        MAPIFreeBuffer(v);
        return S_OK;
    }
    // A property that is present but empty counts as present, which Text alone cannot tell.
    // Convert relies on this for the plain body.
    bool Has(ULONG tag) const { return m_text.count(tag) || m_value.count(tag); }
    std::string Text(ULONG tag) const {
        auto it = m_text.find(tag);
        return it == m_text.end() ? std::string() : it->second;
    }
    const SPropValue* Value(ULONG tag) const {
        auto it = m_value.find(tag);
        return it == m_value.end() ? nullptr : &it->second;
    }
    long Long(ULONG tag, long fallback) const {
        const SPropValue* v = Value(tag);
        return v ? long(v->Value.l) : fallback;
    }

  private:
    std::map<ULONG, std::string> m_text;
    std::map<ULONG, SPropValue> m_value;  // only fixed-size values are kept
};

bool EqualNoCase(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A rough test that tells an SMTP address from other address forms, not a full syntax check. "a@b"
// passes; "@b", "a@" and "A B <a@b>" do not, nor does an Exchange name such as "/o=Org/cn=User",
// which has no "@".
bool LooksLikeAddress(const std::string& s) {
    size_t at = s.find('@');
    return at != std::string::npos && at > 0 && at + 1 < s.size() &&
           s.find_first_of(" \t\r\n<>\"") == std::string::npos;
}

// The SMTP address where there is one, else the address when its type is
// SMTP, else nothing (the name alone is written).
std::string AddressOf(const std::string& smtp, const std::string& type, const std::string& email) {
    if (LooksLikeAddress(smtp))
        return smtp;
    if (EqualNoCase(type, "SMTP") && LooksLikeAddress(email))
        return email;
    return std::string();
}

std::string Mailbox(const std::string& name, const std::string& addr) {
    if (addr.empty()) {
        // No address to give: the display name alone, as Outlook writes it.
        std::string n = name.empty() ? "Unknown" : name;
        return mime::Mailbox(n, "");
    }
    return mime::Mailbox(name, addr);
}

// A FILETIME counts steps of 100 ns from 1601, so dividing by 10000000 gives seconds, and
// 11644473600 is the number of seconds from 1601 to 1970. For example 116444736000000000 becomes 0
// and prints "Thu, 1 Jan 1970 00:00:00 +0000". The day and month names come from tables because
// mail needs the English ones whatever the locale.
std::string Date(const FILETIME& ft) {
    ULONGLONG t = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    time_t secs = time_t(t / 10000000ULL) - time_t(11644473600LL);
    struct tm tm;
    gmtime_r(&secs, &tm);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    snprintf(buf, sizeof(buf), "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
             tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
             tm.tm_sec);
    return buf;
}

// Header values keep to one line: stray line ends in a property are blanks.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return s;
}

bool ValidUtf8(const std::string& s) {
    WString w;
    bool bad = false;
    codepage::DecodeUtf8(s.data(), s.size(), true, w, &bad);
    return !bad;
}

std::string ToUtf8(UINT cp, const std::string& bytes) {
    WString w;
    // If the code page cannot be decoded the bytes come back unchanged, so a caller gets the
    // original text rather than nothing.
    if (!codepage::Decode(cp, bytes.data(), bytes.size(), false, w))
        return bytes;
    return Utf8(w.data(), w.size());
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The name mail readers know a Windows code page by.
std::string MimeCharset(UINT cp) {
    switch (cp) {
        case 874:
            return "windows-874";
        case 932:
            return "shift_jis";
        case 936:
            return "gbk";
        case 949:
            return "ks_c_5601-1987";
        case 950:
            return "big5";
        case 20127:
            return "us-ascii";
        case 50220:
            return "iso-2022-jp";
        case 51932:
            return "euc-jp";
        case 54936:
            return "gb18030";
        default:
            break;
    }
    if (cp >= 1250 && cp <= 1258)
        return "windows-" + std::to_string(cp);
    // The number after 28590 is the part of ISO 8859: 28591 gives iso-8859-1 and 28605 gives
    // iso-8859-15.
    if (cp >= 28591 && cp <= 28605)
        return "iso-8859-" + std::to_string(cp - 28590);
    return Lower(codepage::CharsetOf(cp));
}

// The HTML's bytes and the charset they are in: the item's Internet code
// page, else UTF-8 when they are, else the ANSI code page's converted.
void HtmlCharset(const std::string& html, long cpid, std::string& bytes, std::string& charset) {
    bytes = html;
    // With a code page that has a MIME name the bytes stay as they are and only the label changes:
    // 1252 gives the same bytes and "windows-1252". The remaining paths end in the label "utf-8",
    // so there the bytes are converted where needed: from the item's code page if it has no name,
    // or from the ANSI code page if there is no code page, or 65001, and the bytes are not valid
    // UTF-8.
    if (cpid > 0 && cpid != 65001) {
        std::string name = MimeCharset(UINT(cpid));
        if (!name.empty()) {
            charset = name;
            return;
        }
        bytes = ToUtf8(UINT(cpid), html);
    } else if (!ValidUtf8(html)) {
        bytes = ToUtf8(GetACP(), html);
    }
    charset = "utf-8";
}

// Makes each line end CR LF, whether it was CR LF, a lone CR or a lone LF: "a\nb\r\nc" becomes
// "a\r\nb\r\nc". A CR LF pair is skipped as one, or it would turn into two line ends.
std::string CrLf(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 32);
    size_t i = 0, n = s.size();
    while (i < n) {
        // The text between line ends goes in one piece.
        size_t end = i;
        while (end < n && s[end] != '\r' && s[end] != '\n')
            ++end;
        out.append(s, i, end - i);
        if (end == n)
            break;
        out += "\r\n";
        i = end + (s[end] == '\r' && end + 1 < n && s[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

std::string TypeByName(const std::string& name) {
    static const std::map<std::string, const char*> kTypes = {
        {"txt", "text/plain"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"xml", "text/xml"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"eml", "message/rfc822"},
        {"ics", "text/calendar"},
        {"vcf", "text/x-vcard"},
        {"rtf", "application/rtf"},
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"}};
    // Only the text after the last dot counts, in lower case: "Report.PDF" gives application/pdf,
    // while "a.tar.gz" is looked up as "gz", which is not in the table, and becomes
    // application/octet-stream.
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    auto it = kTypes.find(Lower(name.substr(dot + 1)));
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// A type the item names for its attachment, usable for a leaf part: a
// multipart or message type would make readers parse the bytes as MIME.
bool SafeMimeType(const std::string& t) {
    // The prefixes are compared as lower case, so the caller must pass the type through Lower
    // first.
    if (t.rfind("multipart/", 0) == 0 || t.rfind("message/", 0) == 0)
        return false;
    size_t slash = t.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == t.size())
        return false;
    // A semicolon or a blank is refused, so a type that carries parameters, such as "text/plain;
    // charset=x", is turned down as a whole. The caller adds its own name parameter after the
    // type.
    for (char c : t)
        if (!(isalnum(static_cast<unsigned char>(c)) || strchr("/.+-_", c)))
            return false;
    return true;
}

// Declared ahead because Attachments and Convert call each other for messages within messages. The
// counter is one object for the whole conversion, taken by reference so that its value carries on
// through the nested messages.
HRESULT Convert(IMessage* msg, ULONG flags, int depth, unsigned& counter, mime::Part& top);

// Adds the attachments to regular or inlined in table order. html is the body to search for
// references to them; the caller passes it empty when no HTML part will be written, and then
// nothing goes to inlined. An attachment whose method is neither embedded, by value nor OLE leaves
// no part.
HRESULT Attachments(IMessage* msg, ULONG flags, int depth, unsigned& counter,
                    std::vector<mime::Part>& regular, std::vector<mime::Part>& inlined,
                    const std::string& html) {
    LPMAPITABLE table = nullptr;
    HRESULT hr = msg->GetAttachmentTable(0, &table);
    if (FAILED(hr) || !table)
        return SUCCEEDED(hr) ? S_OK : hr;
    LPSRowSet rows = nullptr;
    hr = HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
    table->Release();
    if (FAILED(hr))
        return hr;
    // An error from one attachment ends the loop and is returned, so the caller fails instead of
    // writing a message that lacks it. Exits by break must release att themselves; the rows are
    // freed after the loop in either case.
    for (ULONG r = 0; r < rows->cRows && SUCCEEDED(hr); ++r) {
        const SPropValue* num =
            PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
        if (!num)
            continue;
        LPATTACH att = nullptr;
        hr = msg->OpenAttach(ULONG(num->Value.l), nullptr, MAPI_BEST_ACCESS, &att);
        if (FAILED(hr) || !att)
            break;
        Props p;
        hr = p.Load(att, {PR_ATTACH_METHOD, kAttachLongName, kAttachName, kDisplayName, kAttachMime,
                          kAttachCid, kAttachFlags, kHidden});
        if (FAILED(hr)) {
            att->Release();
            break;
        }
        // An attachment that does not name its method is treated as plain data.
        long method = p.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
        std::string name = p.Text(kAttachLongName);
        if (name.empty())
            name = p.Text(kAttachName);
        if (name.empty())
            name = p.Text(kDisplayName);
        name = OneLine(name);
        mime::Part part;
        if (method == ATTACH_EMBEDDED_MSG) {
            LPUNKNOWN unk = nullptr;
            hr = att->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &unk);
            if (SUCCEEDED(hr) && unk) {
                mime::Part inner;
                // The cast holds because the object was asked for as IID_IMessage. The nested
                // message is converted with the same flags, and its complete text, headers
                // included, becomes the body of the message/rfc822 part.
                hr = Convert(static_cast<IMessage*>(unk), flags, depth + 1, counter, inner);
                unk->Release();
                if (SUCCEEDED(hr)) {
                    part.Add("Content-Type", "message/rfc822");
                    part.Add("Content-Disposition",
                             name.empty() ? "attachment"
                                          : "attachment;\r\n\tfilename=" + mime::ParamValue(name));
                    part.body = mime::Serialize(inner);
                    regular.push_back(part);
                }
            }
        } else if (method == ATTACH_BY_VALUE || method == ATTACH_OLE) {
            std::string data;
            hr = ReadPropertyStream(att, PR_ATTACH_DATA_BIN, data);
            // An attachment without data is no error: it is passed over, and hr is reset so that
            // the loop goes on.
            if (hr == MAPI_E_NOT_FOUND) {
                hr = S_OK;  // nothing to carry
            } else if (SUCCEEDED(hr)) {
                // A part without a name is named as Outlook names one.
                if (name.empty()) {
                    char made[32];
                    // Attachment number 0 becomes "ATT00001.dat". The name is made before the type
                    // is chosen, since TypeByName may need it.
                    snprintf(made, sizeof(made), "ATT%05lu.dat", (unsigned long)(num->Value.l + 1));
                    name = made;
                }
                std::string type = Lower(p.Text(kAttachMime));
                if (!SafeMimeType(type))
                    type = TypeByName(name);
                std::string cid = OneLine(p.Text(kAttachCid));
                // An attachment is inline only if the HTML refers to it: Content-ID "img1@x" needs
                // "cid:img1@x" somewhere in the body. Its type is not looked at. An attachment
                // with a Content-ID that the HTML does not mention stays a regular one, so the
                // reader can still see it in the list.
                bool inlineImage =
                    !cid.empty() && !html.empty() && html.find("cid:" + cid) != std::string::npos;
                std::string ct = type;
                if (!name.empty())
                    ct += ";\r\n\tname=" + mime::ParamValue(name);
                part = mime::Leaf(ct, data, false);
                if (!cid.empty())
                    part.Add("Content-ID", "<" + cid + ">");
                std::string disp = inlineImage ? "inline" : "attachment";
                if (!name.empty())
                    disp += ";\r\n\tfilename=" + mime::ParamValue(name);
                part.Add("Content-Disposition", disp);
                (inlineImage ? inlined : regular).push_back(part);
            }
        }
        att->Release();
    }
    FreeProws(rows);
    return hr;
}

// Builds one message, headers and body, into top, which is assigned only at the very end; after an
// error it is as the caller passed it.
HRESULT Convert(IMessage* msg, ULONG flags, int depth, unsigned& counter, mime::Part& top) {
    // The outermost message has depth 0, so 16 levels of embedded messages are converted and a
    // 17th fails the whole conversion. This bounds the recursion with Attachments.
    if (depth > 16)
        return MAPI_E_CORRUPT_DATA;
    Props p;
    HRESULT hr = p.Load(msg, {PR_SUBJECT_W,
                              kSenderName,
                              kSenderAddrType,
                              kSenderEmail,
                              kSenderSmtp,
                              kReprName,
                              kReprAddrType,
                              kReprEmail,
                              kReprSmtp,
                              kClientSubmitTime,
                              PR_MESSAGE_DELIVERY_TIME,
                              PR_CREATION_TIME,
                              kMessageId,
                              kInReplyTo,
                              kReferences,
                              kImportance,
                              PR_PRIORITY,
                              kSensitivity,
                              PR_BODY_W,
                              PR_HTML,
                              PR_BODY_HTML_A,
                              kRtfCompressed,
                              PR_INTERNET_CPID});
    if (FAILED(hr))
        return hr;

    // Addresses.
    std::string from, sender;
    std::string senderAddr =
        AddressOf(p.Text(kSenderSmtp), p.Text(kSenderAddrType), p.Text(kSenderEmail));
    std::string reprAddr = AddressOf(p.Text(kReprSmtp), p.Text(kReprAddrType), p.Text(kReprEmail));
    bool hasSender = p.Has(kSenderName) || !senderAddr.empty();
    bool hasRepr = p.Has(kReprName) || !reprAddr.empty();
    // From is the person the message was sent for, and Sender the one who actually sent it. Sender
    // is added only when name or address differs: mail sent by an assistant for a manager gets the
    // manager in From and the assistant in Sender. Without a represented person the actual sender
    // goes into From.
    if (hasRepr) {
        from = Mailbox(OneLine(p.Text(kReprName)), reprAddr);
        if (hasSender && (senderAddr != reprAddr || p.Text(kSenderName) != p.Text(kReprName)))
            sender = Mailbox(OneLine(p.Text(kSenderName)), senderAddr);
    } else if (hasSender) {
        from = Mailbox(OneLine(p.Text(kSenderName)), senderAddr);
    }
    std::vector<std::string> to, cc, bcc;
    LPMAPITABLE table = nullptr;
    if (SUCCEEDED(msg->GetRecipientTable(0, &table)) && table) {
        LPSRowSet rows = nullptr;
        hr = HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
        table->Release();
        if (FAILED(hr))
            return hr;
        for (ULONG r = 0; r < rows->cRows; ++r) {
            const SRow& row = rows->aRow[r];
            auto text = [&row](ULONG tag) {
                const SPropValue* v = PpropFindProp(row.lpProps, row.cValues, tag);
                if (!v)
                    return std::string();
                if (PROP_TYPE(v->ulPropTag) == PT_UNICODE)
                    return Utf8(v->Value.lpszW, std::char_traits<char16_t>::length(v->Value.lpszW));
                if (PROP_TYPE(v->ulPropTag) == PT_STRING8 && v->Value.lpszA)
                    return ToUtf8(GetACP(), v->Value.lpszA);
                return std::string();
            };
            // PpropFindProp matches the property type as well as the number, so a table with 8-bit
            // columns has no match for the Unicode tag. The second lookup asks for the same
            // property as PT_STRING8, which text converts from the ANSI code page.
            auto pick = [&](ULONG w) {
                std::string s = text(w);
                return s.empty() ? text(CHANGE_PROP_TYPE(w, PT_STRING8)) : s;
            };
            const SPropValue* type =
                PpropFindProp(row.lpProps, row.cValues, PROP_TAG(PT_LONG, 0x0C15));
            std::string box = Mailbox(OneLine(pick(kDisplayName)),
                                      AddressOf(pick(kSmtpAddress), pick(kAddrType), pick(kEmail)));
            // The upper bits of the recipient type can hold flags such as MAPI_P1, so only the low
            // four are compared: 0x10000002 gives 2, MAPI_CC. A missing type, and a value other
            // than Cc or Bcc, counts as To.
            long kind = type ? long(type->Value.l) & 0xF : MAPI_TO;
            (kind == MAPI_CC ? cc : kind == MAPI_BCC ? bcc : to).push_back(box);
        }
        FreeProws(rows);
    }

    mime::Part head;
    auto list = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& b : v)
            s += (s.empty() ? "" : ", ") + b;
        return s;
    };
    if (!from.empty())
        head.Add("From", from);
    if (!sender.empty())
        head.Add("Sender", sender);
    if (!to.empty())
        head.Add("To", list(to));
    if (!cc.empty())
        head.Add("Cc", list(cc));
    // Kept for an archive: the sent item's blind copies are part of it.
    if (!bcc.empty())
        head.Add("Bcc", list(bcc));
    head.Add("Subject", mime::EncodeWord(OneLine(p.Text(PR_SUBJECT_W))));
    // The time of sending comes first, then that of delivery, then that of creation. An item with
    // none of them gets no Date header. The pointer leads into p, which must outlive its use.
    const SPropValue* when = p.Value(kClientSubmitTime);
    if (!when)
        when = p.Value(PR_MESSAGE_DELIVERY_TIME);
    if (!when)
        when = p.Value(PR_CREATION_TIME);
    if (when)
        head.Add("Date", Date(when->Value.ft));
    std::string id = OneLine(p.Text(kMessageId));
    // The flag holds back only the item's own id; In-Reply-To and References are written
    // regardless.
    if (!id.empty() && !(flags & CCSF_NO_MSGID))
        head.Add("Message-ID", id);
    std::string reply = OneLine(p.Text(kInReplyTo));
    if (!reply.empty())
        head.Add("In-Reply-To", reply);
    std::string refs = OneLine(p.Text(kReferences));
    if (!refs.empty())
        head.Add("References", refs);
    // Normal importance is 1 and also the default here, so only low (0) and high (2) produce
    // headers. Priority below works likewise around 0.
    long importance = p.Long(kImportance, 1);
    if (importance == 0 || importance == 2) {
        head.Add("X-Priority", importance == 2 ? "1" : "5");
        head.Add("Importance", importance == 2 ? "high" : "low");
    }
    long priority = p.Long(PR_PRIORITY, 0);
    if (priority == 1 || priority == -1)
        head.Add("Priority", priority == 1 ? "urgent" : "non-urgent");
    static const char* const kSens[] = {nullptr, "Personal", "Private", "Company-Confidential"};
    long sens = p.Long(kSensitivity, 0);
    // The range check also keeps the null entry at index 0 from being used.
    if (sens >= 1 && sens <= 3)
        head.Add("Sensitivity", kSens[sens]);
    head.Add("MIME-Version", "1.0");

    // Bodies.
    long cpid = p.Long(PR_INTERNET_CPID, 0);
    std::string text = p.Text(PR_BODY_W);
    bool hasText = p.Has(PR_BODY_W);
    // Stores of the 32-bit format may keep the HTML as 8-bit text, in the
    // same bytes PR_HTML would hold.
    std::string html = p.Text(PR_HTML), htmlCharset;
    if (html.empty())
        html = p.Text(PR_BODY_HTML_A);
    bool hasHtml = !html.empty();
    // The RTF only fills gaps: HTML or plain text that the item has itself is kept. An item with
    // HTML but no plain body takes just the text from it, and one with neither may get both.
    // RtfToHtml can fail, and then the message stays without HTML. RTF that does not decompress is
    // ignored and the conversion goes on.
    if (p.Has(kRtfCompressed) && (!hasHtml || !hasText)) {
        std::string raw = p.Text(kRtfCompressed), rtf;
        if (RtfLzfuDecompress(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), rtf) ==
            RtfLzfuResult::Ok) {
            std::string recovered;
            if (!hasHtml && RtfToHtml(rtf, recovered)) {
                html = recovered;
                hasHtml = true;
                // Otherwise HtmlCharset would label these UTF-8 bytes with the item's code page,
                // for example windows-1252.
                cpid = 65001;  // the recovered HTML is UTF-8
            }
            if (!hasText) {
                text = RtfToText(rtf);
                hasText = true;
            }
        }
    }
    std::string htmlBytes;
    if (hasHtml)
        HtmlCharset(html, cpid, htmlBytes, htmlCharset);
    // This must come before Attachments. With hasHtml false that call gets an empty html and puts
    // each part it makes into regular; parts in inlined are written only together with an HTML
    // part and would be lost.
    if (flags & CCSF_PLAIN_TEXT_ONLY)
        hasHtml = false;

    std::vector<mime::Part> regular, inlined;
    hr = Attachments(msg, flags, depth, counter, regular, inlined, hasHtml ? html : std::string());
    if (FAILED(hr))
        return hr;

    std::vector<mime::Part> alternatives;
    // The list is never empty: without any body an empty text/plain part is added, so
    // alternatives[0] below exists. Plain text goes first because readers of multipart/alternative
    // take the last form they can show.
    if (hasText || !hasHtml)
        alternatives.push_back(mime::Leaf("text/plain; charset=utf-8", CrLf(text), true));
    if (hasHtml) {
        mime::Part h = mime::Leaf("text/html; charset=" + htmlCharset, htmlBytes, true);
        if (!inlined.empty()) {
            // The HTML has to be the first part, since multipart/related takes its first part as
            // the root that refers to the others.
            std::vector<mime::Part> related = {h};
            related.insert(related.end(), inlined.begin(), inlined.end());
            h = mime::Multipart("related", related, counter);
        }
        alternatives.push_back(h);
    }
    mime::Part body = alternatives.size() == 1
                          ? alternatives[0]
                          : mime::Multipart("alternative", alternatives, counter);
    // The regular attachments go round the finished body. A message with both bodies, one inline
    // image and a PDF becomes mixed(alternative(plain, related(html, image)), pdf); one with plain
    // text alone stays a single part.
    if (!regular.empty()) {
        std::vector<mime::Part> mixed = {body};
        mixed.insert(mixed.end(), regular.begin(), regular.end());
        body = mime::Multipart("mixed", mixed, counter);
    }
    top = body;
    // The message headers go in front of those the outermost part already has, such as its
    // Content-Type, so both end up in one header block.
    top.headers.insert(top.headers.begin(), head.headers.begin(), head.headers.end());
    return S_OK;
}

}  // namespace

HRESULT MessageToMime(IMessage* message, ULONG flags, std::string& out) {
    // Cleared before anything can fail, so after an error the caller has an empty string and not
    // an earlier result.
    out.clear();
    if (!message)
        return MAPI_E_INVALID_PARAMETER;
    unsigned counter = 0;
    mime::Part top;
    HRESULT hr = Convert(message, flags, 0, counter, top);
    if (FAILED(hr))
        return hr;
    out = mime::Serialize(top);
    return S_OK;
}

}  // namespace mapi
}  // namespace platform
