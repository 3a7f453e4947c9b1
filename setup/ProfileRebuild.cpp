// Items that are not notes (appointments, contacts, tasks, reports...) rebuilt
// as Internet messages: subject, bodies, sender name, priority, date and
// transport headers from their properties, and the whole item as one
// "winmail.dat" TNEF attachment.
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "foundation/Windows.h"
#include "message/CodePageCharset.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "message/MessageFlags.h"
#include "platform/Mapi.h"
#include "platform/Outlook.h"
#include "platform/Win32.h"
#include "setup/Profile.h"
#include "setup/ProfileExportUtil.h"

using namespace exportutil;

namespace {

// Turns a MAPI item into an Internet message and commits it to an IMAP folder.
// ExportItemAsIMAPMessage creates the message, toIMAPMessage fills it from the item's properties,
// and only then is it committed. A plain note gets its attachments one by one as parts, while an
// item of another class gets a single TNEF part that encodes the whole item. An attached message
// goes through toIMAPMessage again, so the methods recurse as deep as the messages are nested. The
// code page chosen for a message is handed down to its attachments, so their names agree with its
// texts.
const ULONG kRebuildTags[] = {
    PR_TRANSPORT_MESSAGE_HEADERS_A,
    PR_MESSAGE_CLASS_A,
    PR_INTERNET_CPID,
    PR_SUBJECT_W,
    PR_SUBJECT_A,
    PR_BODY_W,
    PR_BODY_A,
    PR_HTML,
    PR_BODY_HTML_A,
    PR_PRIORITY,
    PR_MESSAGE_DELIVERY_TIME,
    PR_LAST_MODIFICATION_TIME,
    PR_CREATION_TIME,
    PR_SENDER_NAME_W,
    PR_SENDER_NAME_A,
};
// The order counts: toIMAPMessage reads the number at index 0 and the hidden mark at index 2 of
// each row. TagArray<3> accepts an array of exactly three tags, so a changed count does not
// compile until that number follows.
const ULONG kAttachmentColumns[] = {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACHMENT_HIDDEN};
const ULONG kAttachmentTags[] = {
    PR_ATTACH_METHOD,     PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_LONG_FILENAME_A,
    PR_ATTACH_FILENAME_W, PR_ATTACH_FILENAME_A,      PR_DISPLAY_NAME_W,
    PR_DISPLAY_NAME_A,    PR_ATTACH_CONTENT_ID_W,    PR_ATTACH_CONTENT_ID_A};

// The sender of the reports the export rebuilds; they carry no address of
// their own that the message could name.
const char kReportSender[] = "MAILER-DAEMON@localhost";

// The narrow text of a wide one in the message's code page.
std::string Narrow(const WString& text, unsigned codePage) {
    std::string out;
    UnicodeToMultiByte(text, (int)codePage, out);
    return out;
}

// Copies a stream into a part's temporary file through a 64 KiB buffer;
// the last status, which is negative when a read failed.
HRESULT CopyStream(IStream* stream, IMAPAttachment* part, const char* readFailure,
                   const char* writeFailure) {
    // The size from Stat bounds the loop, but reading starts wherever the stream stands. A stream
    // that has just been written must be rewound first, as AttachTNEF does.
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    unsigned long long size = stat.cbSize.QuadPart;
    unsigned long long copied = 0;
    HRESULT hr = S_OK;
    // One buffer per thread keeps 64 KiB off the stack. Nested messages are opened and filled
    // outside this loop, so they cannot overwrite bytes still waiting for appendData.
    static thread_local char buffer[65536];
    while (copied < size) {
        ULONG read = 0;
        ULONG want = (ULONG)std::min<unsigned long long>(size - copied, sizeof buffer);
        hr = stream->Read(buffer, want, &read);
        if (hr != S_OK) {
            DebugLog(1, readFailure, QB_FILE, __LINE__, part->getDisplayName().c_str());
            break;
        }
        // A successful read of zero bytes means there is no more data, whatever Stat said. Without
        // this exit copied would stand still and the loop would not end.
        if (read == 0)
            break;
        if (part->appendData(buffer, read) == -1) {
            DebugLog(1, writeFailure, QB_FILE, __LINE__, part->getDisplayName().c_str());
            // A part that lacks data must not reach the server as whole.
            hr = MAPI_E_DISK_ERROR;
            break;
        }
        copied += read;
    }
    return hr;
}

}  // namespace

// Fills the message completely before the commit, so an item whose properties or TNEF encoding
// fail is not stored. The message belongs to this method and is deleted on both ways out. A commit
// that returns false becomes MAPI_E_CALL_FAILED.
HRESULT Profile::ExportItemAsIMAPMessage(IMAPFolder* target, IMessage* item) {
    IMAPMessage* message = new (std::nothrow) IMAPMessage(m_pIMAP, target, 0, nullptr);
    if (!message)
        return E_OUTOFMEMORY;
    HRESULT hr = toIMAPMessage(item, message);
    if (FAILED(hr)) {
        delete message;
        return hr;
    }
    MessageFlags flags = {0, MSGFLAG_SEEN};
    // The commit logs its own failures; the caller counts the item as lost.
    bool stored = message->commit(&flags);
    delete message;
    return stored ? S_OK : MAPI_E_CALL_FAILED;
}

// Serves the exported item and, through WriteEmbeddedMessageToIMAPAttach, messages attached to it.
// It fails when the properties cannot be read or the TNEF part of a non-note fails. A note whose
// attachment table cannot be read still gives S_OK and keeps its headers and bodies.
HRESULT Profile::toIMAPMessage(IMessage* item, IMAPMessage* message) {
    TagArray<sizeof kRebuildTags / sizeof kRebuildTags[0]> tags(kRebuildTags);
    LPSPropValue props = nullptr;
    ULONG count = 0;
    // GetProps can succeed with values missing. Such a slot carries the property's id with type
    // PT_ERROR, so FindValue does not match it by its full tag and IsTooLarge can look up the
    // error code. That is why only FAILED ends the method.
    HRESULT hr = item->GetProps(tags.get(), 0, &count, &props);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Failed to get the properties 0x%08lx - %s\n", QB_FILE, __LINE__,
                 (unsigned long)hr, GetHResultName(hr));
        return hr;
    }
    if (const SPropValue* h = FindValue(props, count, PR_TRANSPORT_MESSAGE_HEADERS_A)) {
        if (h->Value.lpszA)
            message->setTransportHeaders(h->Value.lpszA);
    } else if (IsTooLarge(props, count, PR_TRANSPORT_MESSAGE_HEADERS_A)) {
        std::string headers;
        ReadPropertyStream(item, PR_TRANSPORT_MESSAGE_HEADERS_A, "PR_TRANSPORT_MESSAGE_HEADERS_A",
                           headers);
        CutAtNul(headers);
        if (!headers.empty())
            message->setTransportHeaders(headers);
    }
    const SPropValue* cls = FindValue(props, count, PR_MESSAGE_CLASS_A);
    // An item without a class counts as a note. The whole class is compared without regard to
    // case: "ipm.note" is a note, "IPM.Note.Custom" is not and gets the TNEF part.
    bool isNote = !cls || !cls->Value.lpszA || strcasecmp(cls->Value.lpszA, "IPM.Note") == 0;

    // The charset of the item's code page, or UTF-8: never a message
    // without one.
    unsigned codePage = CP_UTF8;
    // The item's page is taken only if CodePageCharset has a name for it. With no
    // PR_INTERNET_CPID, or an empty name, UTF-8 stays, which can hold any character of the wide
    // texts.
    if (const SPropValue* cp = FindValue(props, count, PR_INTERNET_CPID))
        if (!CodePageCharset((unsigned)cp->Value.l).empty())
            codePage = (unsigned)cp->Value.l;
    message->setCodePage(codePage);

    message->setSubject(Narrow(WideText(props, count, PR_SUBJECT_W, PR_SUBJECT_A), codePage));

    // Wide text is preferred, since a narrow body may have lost characters outside the ANSI code
    // page. A body too large for GetProps has an error code in place of its value and must be read
    // as a stream.
    if (IsTooLarge(props, count, PR_BODY_W)) {
        std::string bytes;
        if (ReadPropertyStream(item, PR_BODY_W, "PR_BODY_W", bytes) || !bytes.empty()) {
            // The stream holds UTF-16 units of two bytes, so the count is halved: 8 bytes give 4
            // units. A terminating NUL may be among them and is cut off below, or the explicit
            // length would carry it into the body.
            WString wide(reinterpret_cast<const WCHAR*>(bytes.data()), bytes.size() / 2);
            size_t nul = wide.find(u'\0');
            if (nul != WString::npos)
                wide.resize(nul);
            std::string text = Narrow(wide, codePage);
            message->setTextBody(text.data(), text.size());
        }
    } else if (const SPropValue* w = FindValue(props, count, PR_BODY_W)) {
        std::string text = Narrow(w->Value.lpszW ? WString(w->Value.lpszW) : WString(), codePage);
        message->setTextBody(text.data(), text.size());
    } else if (IsTooLarge(props, count, PR_BODY_A)) {
        std::string text;
        ReadPropertyStream(item, PR_BODY_A, "PR_BODY_A", text);
        CutAtNul(text);
        WString wide;
        MultiByteToUnicode(text, CP_ACP, wide);
        text = Narrow(wide, codePage);
        message->setTextBody(text.data(), text.size());
    } else if (const SPropValue* a = FindValue(props, count, PR_BODY_A)) {
        // Narrow text goes through wide to reach the message's code page. Passed on unchanged, it
        // would be misread wherever the ANSI code page differs from that one.
        WString wide;
        if (a->Value.lpszA)
            MultiByteToUnicode(a->Value.lpszA, CP_ACP, wide);
        std::string text = Narrow(wide, codePage);
        message->setTextBody(text.data(), text.size());
    }

    if (const SPropValue* html = FindValue(props, count, PR_HTML)) {
        message->setHtmlBody(reinterpret_cast<const char*>(html->Value.bin.lpb),
                             html->Value.bin.cb);
    } else if (const SPropValue* html = FindValue(props, count, PR_BODY_HTML_A)) {
        if (html->Value.lpszA)
            message->setHtmlBody(html->Value.lpszA, strlen(html->Value.lpszA) + 1);
    }

    // The two scales run in opposite directions: MAPI's -1, 0 and 1, from not urgent to urgent,
    // become 5, 3 and 1. An item without the property counts as normal, 3.
    if (const SPropValue* p = FindValue(props, count, PR_PRIORITY)) {
        if (p->Value.l == -1)
            message->setPriority(5);
        if (p->Value.l == 0)
            message->setPriority(3);
        if (p->Value.l == 1)
            message->setPriority(1);
    } else {
        message->setPriority(3);
    }

    // In order of preference: the first date present wins. An item that was never delivered falls
    // back to its last change, then to its creation; with none of the three, date is left as it
    // was.
    const ULONG dates[] = {PR_MESSAGE_DELIVERY_TIME, PR_LAST_MODIFICATION_TIME, PR_CREATION_TIME};
    for (ULONG tag : dates) {
        if (const SPropValue* d = FindValue(props, count, tag)) {
            // Straight from the file time: FileTimeToTime puts every time
            // before 1970 at the epoch, and the Date line would lie.
            ULONGLONG ticks = (static_cast<ULONGLONG>(d->Value.ft.dwHighDateTime) << 32) |
                              d->Value.ft.dwLowDateTime;
            // Ticks are 100 ns since 1601, and 11644473600 seconds lie between 1601 and 1970. So
            // 116444736010000000 ticks give 11644473601 seconds and a result of 1. The cast to
            // signed comes before the subtraction, so one second before 1970 gives -1 and not a
            // huge unsigned number.
            message->date =
                static_cast<time_t>(static_cast<LONGLONG>(ticks / 10000000ULL) - 11644473600LL);
            break;
        }
    }

    message->setSenderName(
        Narrow(WideText(props, count, PR_SENDER_NAME_W, PR_SENDER_NAME_A), codePage));
    if (cls && cls->Value.lpszA && strcasecmp(cls->Value.lpszA, "REPORT.IPM.Note.NDR") == 0)
        message->setSenderAddress(kReportSender);

    // The TNEF part covers the whole item, so the attachment table below is read for notes only.
    // Its failure fails the item, because the fields set above hold just a part of an appointment
    // or contact.
    if (!isNote) {
        hr = AttachTNEF(item, message);
        MAPIFreeBuffer(props);
        return FAILED(hr) ? hr : S_OK;
    }
    MAPIFreeBuffer(props);

    LPMAPITABLE table = nullptr;
    hr = item->GetAttachmentTable(0, &table);
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::toIMAPMessage: GetAttachmentTable() failed for Attachments "
                 "0x%08lx\n",
                 QB_FILE, __LINE__, (unsigned long)hr);
        return S_OK;
    }
    if (!table) {
        DebugLog(1,
                 "[%s:%d] Profile::toIMAPMessage: GetAttachmentTable() didn't return a "
                 "MAPITable?!\n",
                 QB_FILE, __LINE__);
        return S_OK;
    }
    TagArray<3> columns(kAttachmentColumns);
    LPSRowSet rows = nullptr;
    hr = HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::toIMAPMessage: HrQueryAllRows() HrQueryAllRows failed "
                 "0x%08lx\n",
                 QB_FILE, __LINE__, (unsigned long)hr);
        table->Release();
        return S_OK;
    }
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SRow& row = rows->aRow[r];
        if (row.cValues < 3 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM)
            continue;
        // A column without a value arrives as PT_ERROR, so the tag is tested before the value is
        // used. An attachment with no hidden mark counts as visible.
        if (row.lpProps[2].ulPropTag == PR_ATTACHMENT_HIDDEN && row.lpProps[2].Value.b)
            continue;
        IAttach* attachment = nullptr;
        if (item->OpenAttach(row.lpProps[0].Value.l, nullptr, MAPI_BEST_ACCESS, &attachment) !=
            S_OK)
            break;
        if (!attachment)
            continue;
        TagArray<1> methodTag({PR_ATTACH_METHOD});
        LPSPropValue method = nullptr;
        ULONG n = 0;
        bool stop = false;
        // GetProps may succeed and still return a PT_ERROR value, hence the test of the tag.
        // ATTACH_OLE is sorted out before addAttachment, or the message would keep a part without
        // content.
        if (SUCCEEDED(attachment->GetProps(methodTag.get(), 0, &n, &method)) && method &&
            method->ulPropTag == PR_ATTACH_METHOD && method->Value.l != ATTACH_OLE) {
            IMAPAttachment* part = message->addAttachment(false);
            if (!part) {
                DebugLog(1, "[%s:%d] Profile::toIMAPMessage: Could not get a IMAPAttachment!\n",
                         QB_FILE, __LINE__);
                stop = true;
            } else {
                WriteAttachmentToIMAPAttach(attachment, part, codePage);
            }
        }
        if (method)
            MAPIFreeBuffer(method);
        attachment->Release();
        if (stop)
            break;
    }
    if (rows)
        FreeProws(rows);
    table->Release();
    return S_OK;
}

// Names the part, then fills it according to the attachment's method. MAPI_W_ERRORS_RETURNED is
// accepted like S_OK, because it only says that some of the nine properties are missing. The two
// writers log their own failures.
HRESULT Profile::WriteAttachmentToIMAPAttach(IAttach* attachment, IMAPAttachment* part,
                                             ULONG codePage) {
    if (!attachment)
        return E_INVALIDARG;
    TagArray<9> tags(kAttachmentTags);
    LPSPropValue props = nullptr;
    ULONG count = 0;
    HRESULT status = attachment->GetProps(tags.get(), 0, &count, &props);
    if (status != S_OK && status != MAPI_W_ERRORS_RETURNED) {
        DebugLog(1,
                 "[%s:%d] Profile::WriteAttachmentToIMAPAttach: Could not get the attachment "
                 "properties 0x%08lx\n",
                 QB_FILE, __LINE__, (unsigned long)status);
        return status;
    }
    // To the conversion 0 is CP_ACP, which would make the names depend on the machine's ANSI code
    // page.
    if (codePage == 0)
        codePage = CP_UTF8;
    std::string fileName = "Unknown";
    const ULONG names[][2] = {{PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_LONG_FILENAME_A},
                              {PR_ATTACH_FILENAME_W, PR_ATTACH_FILENAME_A},
                              {PR_DISPLAY_NAME_W, PR_DISPLAY_NAME_A}};
    // The first pair with a value in either form decides. An attachment with both a long and a
    // short file name keeps the long one, and one with no name at all stays "Unknown".
    for (const auto& pair : names) {
        if (FindValue(props, count, pair[0]) || FindValue(props, count, pair[1])) {
            fileName = Narrow(WideText(props, count, pair[0], pair[1]), codePage);
            break;
        }
    }
    std::string contentId =
        Narrow(WideText(props, count, PR_ATTACH_CONTENT_ID_W, PR_ATTACH_CONTENT_ID_A), codePage);
    // A Content-ID is written in angle brackets, so "img1" becomes "<img1>". An empty id stays
    // empty instead of turning into "<>".
    part->setContentId(contentId.empty() ? std::string() : "<" + contentId + ">");
    part->setType(0);
    part->setSubtype("");
    part->setFileName(fileName);
    const SPropValue* method = FindValue(props, count, PR_ATTACH_METHOD);
    // A missing method becomes -1 and ends in the log of unknown methods. Methods 1 to 4 are read
    // as a stream, ATTACH_EMBEDDED_MSG as a message object.
    long kind = method ? method->Value.l : -1;
    if (kind >= 1 && kind <= 4)
        WriteFileToIMAPAttach(attachment, part);
    else if (kind == ATTACH_EMBEDDED_MSG)
        WriteEmbeddedMessageToIMAPAttach(attachment, part);
    else if (kind != ATTACH_OLE)
        DebugLog(1,
                 "[%s:%d] Profile::WriteAttachmentToIMAPAttach: Unknown attachment method "
                 "0x%08lx\n",
                 QB_FILE, __LINE__, (unsigned long)kind);
    MAPIFreeBuffer(props);
    return status;
}

// Reads the data through a stream, so it need not fit into one GetProps value. A null stream after
// a successful open is turned into E_FAIL, and an opened stream is released whether or not the
// copy worked.
HRESULT Profile::WriteFileToIMAPAttach(IAttach* attachment, IMAPAttachment* part) {
    if (!attachment)
        return E_INVALIDARG;
    LPSTREAM stream = nullptr;
    HRESULT hr = attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                          reinterpret_cast<LPUNKNOWN*>(&stream));
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::WriteFileToIMAPAttach: Could not open the attachment property "
                 "0x%08lx\n",
                 QB_FILE, __LINE__, (unsigned long)hr);
        return hr;
    }
    if (!stream) {
        DebugLog(1, "[%s:%d] Profile::WriteFileToIMAPAttach: Source Stream NULL.\n", QB_FILE,
                 __LINE__);
        return E_FAIL;
    }
    hr = CopyStream(
        stream, part,
        "[%s:%d] Profile::WriteFileToIMAPAttach: Could not read the attachment data for %s\n",
        "[%s:%d] Profile::WriteFileToIMAPAttach: Could not write the attachment data for %s\n");
    if (FAILED(hr))
        DebugLog(1, "[%s:%d] Profile::WriteFileToIMAPAttach failed: 0x%08lx - %s\n", QB_FILE,
                 __LINE__, (unsigned long)hr, GetHResultName(hr));
    stream->Release();
    return hr;
}

HRESULT Profile::WriteEmbeddedMessageToIMAPAttach(IAttach* attachment, IMAPAttachment* part) {
    if (!attachment)
        return E_INVALIDARG;
    IMessage* attached = nullptr;
    HRESULT hr = attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                          reinterpret_cast<LPUNKNOWN*>(&attached));
    if (FAILED(hr)) {
        if (hr == MAPI_E_NOT_FOUND)
            DebugLog(1,
                     "[%s:%d] Profile::WriteEmbeddedMessageToIMAPAttach : No attachments found. "
                     "Maybe the attachment was a message?\n",
                     QB_FILE, __LINE__);
        else
            DebugLog(1,
                     "[%s:%d] Profile::WriteEmbeddedMessageToIMAPAttach : Could not open the "
                     "attachment property 0x%08lx\n",
                     QB_FILE, __LINE__, (unsigned long)hr);
        return hr;
    }
    IMAPMessage* embedded = new (std::nothrow) IMAPMessage(m_pIMAP, nullptr, 0, part);
    if (!embedded) {
        DebugLog(1, "[%s:%d] Profile::WriteEmbeddedMessageToIMAPAttach failed 0x%08lx\n", QB_FILE,
                 __LINE__, (unsigned long)E_OUTOFMEMORY);
        attached->Release();
        return E_OUTOFMEMORY;
    }
    // The part holds the message from here on, so it is not deleted below, even when toIMAPMessage
    // fails.
    part->setEmbeddedMessage(embedded);
    hr = toIMAPMessage(attached, embedded);
    if (FAILED(hr))
        DebugLog(1, "[%s:%d] Profile::WriteEmbeddedMessageToIMAPAttach failed 0x%08lx\n", QB_FILE,
                 __LINE__, (unsigned long)hr);
    attached->Release();
    return hr;
}

// Encodes the item into a temporary file, then copies that file into one part. Once the file is
// open, failures go through done, which frees what has been acquired so far and returns hr.
HRESULT Profile::AttachTNEF(IMessage* item, IMAPMessage* message) {
    LPSTREAM stream = nullptr;
    HRESULT hr =
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer,
                         SOF_UNIQUEFILENAME | STGM_DELETEONRELEASE | STGM_CREATE | STGM_READWRITE,
                         nullptr, nullptr, &stream);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Profile::AttachTNEF: OpenStreamOnFile failed %s - 0x%08lx\n", QB_FILE,
                 __LINE__, GetHResultName(hr), (unsigned long)hr);
        return hr;
    }
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    WORD key = (WORD)(rand() & 0x7FFF);
    // These are set to null ahead of the first goto: C++ forbids jumping past an initialised
    // variable, and done tests them to see what needs freeing.
    ITnef* tnef = nullptr;
    LPSPropValue props = nullptr;
    LPSPropTagArray exclude = nullptr;
    LPSPropTagArray include = nullptr;
    ULONG count = 0;

    // Opened on first need and kept in the member for later items. A failure resets it to null, so
    // the next item tries again.
    if (!m_lpAddrBook) {
        hr = m_lpSession ? m_lpSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &m_lpAddrBook)
                         : MAPI_E_NOT_INITIALIZED;
        if (FAILED(hr)) {
            m_lpAddrBook = nullptr;
            DebugLog(1, "[%s:%d] Profile::AttachTNEF: OpenAddressBook failed %s - 0x%08lx\n",
                     QB_FILE, __LINE__, GetHResultName(hr), (unsigned long)hr);
            goto done;
        }
    }
    hr = OpenTnefStreamEx(nullptr, stream, (LPTSTR) "winmail.dat", TNEF_ENCODE, item, key,
                          m_lpAddrBook, &tnef);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Profile::AttachTNEF: OpenTnefStream failed %s - 0x%08lx\n", QB_FILE,
                 __LINE__, GetHResultName(hr), (unsigned long)hr);
        goto done;
    }
    // This branch replaces narrow strings with their wide twins, because narrow ones cannot hold
    // text outside their code page. The narrow tags go on the exclude list and the matching wide
    // tags on the include list.
    if (m_bOutlook10) {
        hr = item->GetProps(nullptr, 0, &count, &props);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] Message::GetProps failed for Folder Properties. 0x%08x - %s\n",
                     QB_FILE, __LINE__, (unsigned)hr, GetHResultName(hr));
            goto done;
        }
        // Each list needs 4 bytes for its count and 4 per tag, with one extra tag for the body.
        // For 10 properties that is at most 4 + 11 * 4 = 48 bytes, and 96 are allocated.
        ULONG bytes = 8 * count + 8 + 8;
        hr = MAPIAllocateBuffer(bytes, reinterpret_cast<LPVOID*>(&exclude));
        if (SUCCEEDED(hr))
            hr = MAPIAllocateBuffer(bytes, reinterpret_cast<LPVOID*>(&include));
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] MAPIAllocateBuffer failed 0x%08x - %s\n", QB_FILE, __LINE__,
                     (unsigned)hr, GetHResultName(hr));
            goto done;
        }
        exclude->cValues = include->cValues = 0;
        bool bodySeen = false;
        for (ULONG i = 0; i < count; ++i) {
            ULONG tag = props[i].ulPropTag;
            if (PROP_TYPE(tag) != PT_STRING8)
                continue;
            if (tag == PR_BODY_A)
                bodySeen = true;
            exclude->aulPropTag[exclude->cValues++] = tag;
            include->aulPropTag[include->cValues++] = CHANGE_PROP_TYPE(tag, PT_UNICODE);
        }
        // A body too large for GetProps can arrive as PT_ERROR and is then skipped by the loop.
        // Adding the pair here gives long bodies the same exchange as short ones.
        if (!bodySeen) {
            exclude->aulPropTag[exclude->cValues++] = PR_BODY_A;
            include->aulPropTag[include->cValues++] = PR_BODY_W;
        }
        hr = tnef->AddProps(TNEF_PROP_EXCLUDE, 0, nullptr, exclude);
        if (SUCCEEDED(hr))
            hr = tnef->AddProps(TNEF_PROP_INCLUDE, 0, nullptr, include);
    } else {
        SizedSPropTagArray(1, searchKey) = {1, {PR_SEARCH_KEY}};
        hr = tnef->AddProps(TNEF_PROP_EXCLUDE, 0, nullptr,
                            reinterpret_cast<LPSPropTagArray>(&searchKey));
    }
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Profile::AttachTNEF: ITnef::AddProps failed %s - 0x%08lx\n", QB_FILE,
                 __LINE__, GetHResultName(hr), (unsigned long)hr);
        goto done;
    }
    hr = tnef->Finish(0, &key, nullptr);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Profile::AttachTNEF: ITnef::Finish failed %s - 0x%08lx\n", QB_FILE,
                 __LINE__, GetHResultName(hr), (unsigned long)hr);
        goto done;
    }
    stream->Commit(0);
    // Writing leaves the position behind the encoded data. Without the rewind CopyStream would
    // find nothing to read and the part would be empty.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (IMAPAttachment* part = message->addAttachment(true)) {
        part->setType(3);
        part->setSubtype("ms-tnef");
        part->setFileName("winmail.dat");
        hr =
            CopyStream(stream, part,
                       "[%s:%d] Profile::AttachTNEF: Could not read the attachment data for %s\n",
                       "[%s:%d] Profile::AttachTNEF: Could not write the attachment data for %s\n");
    } else {
        DebugLog(1, "[%s:%d] Profile::AttachTNEF: Could not get a IMAPAttachment!\n", QB_FILE,
                 __LINE__);
        hr = E_OUTOFMEMORY;
    }
done:
    if (props)
        MAPIFreeBuffer(props);
    if (exclude)
        MAPIFreeBuffer(exclude);
    if (include)
        MAPIFreeBuffer(include);
    if (tnef)
        tnef->Release();
    stream->Release();
    return hr;
}
