// The copy of one folder's items to its IMAP folder: notes through Outlook's
// MIME converter with their transport headers merged back and their flags and
// delivery date, every other item rebuilt (ProfileRebuild.cpp).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "foundation/Windows.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/SessionList.h"
#include "platform/Mapi.h"
#include "platform/Outlook.h"
#include "platform/Win32.h"
#include "setup/Profile.h"
#include "setup/ProfileExportUtil.h"
#include "setup/ProgressDialog.h"

using namespace exportutil;

namespace {

// The IMAP flag text of an item's MAPI state.
std::string FlagsText(const SPropValue* values, ULONG count) {
    // Each flag is added with a trailing space, and the last space is removed at the end. Message
    // flags 0x09 with verb 102 give "\\Seen \\Draft \\Answered". A missing property adds nothing,
    // and an item without any of these states yields an empty string, which is why pop_back is
    // guarded.
    std::string text;
    const SPropValue* flags = FindValue(values, count, PR_MESSAGE_FLAGS);
    const SPropValue* verb = FindValue(values, count, PR_LAST_VERB_EXECUTED);
    const SPropValue* status = FindValue(values, count, PR_FLAG_STATUS);
    if (flags && (flags->Value.l & 0x01))
        text += "\\Seen ";
    if (flags && (flags->Value.l & 0x08))
        text += "\\Draft ";
    if (status && status->Value.l)
        text += "\\Flagged ";
    if (verb && verb->Value.l == 104)
        text += "$Forwarded awc-forward ";
    if (verb && (verb->Value.l == 102 || verb->Value.l == 103 || verb->Value.l == 104))
        text += "\\Answered ";
    if (!text.empty())
        text.pop_back();
    return text;
}

// The internal date: when the item arrived (else was sent, else was made).
// Empty when it has none the toolkit can carry.
std::string DateText(const SPropValue* values, ULONG count, int index) {
    // The first of these properties that is present decides. A delivery time outside the usable
    // range ends the search with an empty string; it does not fall through to the submit time, so
    // the item is not given a different date unnoticed.
    const ULONG order[] = {PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME, PR_CREATION_TIME};
    for (ULONG tag : order) {
        const SPropValue* v = FindValue(values, count, tag);
        if (!v)
            continue;
        time_t t = 0;
        if (!UsableDate(v->Value.ft, &t)) {
            DebugLog(1,
                     "[%s:%d] The date of index %d is outside 1970 to 2097; it is appended "
                     "without an internal date.\n",
                     QB_FILE, __LINE__, index);
            return "";
        }
        // The sign and zero padding belong to the zone: an offset of plus one hour and no minutes
        // ends the text in "+0100".
        char buffer[1024] = {0};
        FormatRfc822Date(t, buffer, nullptr, "%02d %s %4d %02d:%02d:%02d %+03d%02d", false,
                         sizeof buffer);
        return buffer;
    }
    return "";
}

}  // namespace

// Counts and logs an item that did not reach the server.
void Profile::ItemLost(const std::string& folderName, int index, const WString& subject,
                       const char* why) {
    // This count is what makes ReportExport return a failure, so call it once per item. The index
    // is the zero-based position in the folder's table, and the subject is empty if the item was
    // lost before its properties were read.
    ++m_itemsLost;
    DebugLog(1, "[%s:%d] Item %d of folder \"%s\" (subject \"%s\") was not exported: %s\n", QB_FILE,
             __LINE__, index, folderName.c_str(), Utf8(subject).c_str(), why);
}

// Reads the folder's contents table and sends each item down one of two routes: notes to
// ExportNote, the rest to ExportItemAsIMAPMessage. A failure of the folder as a whole counts as
// one loss. An item that fails is counted and the loop goes on, so m_itemsLost, not the return
// value, tells whether everything arrived.
HRESULT Profile::ExportFolder(IMAPIFolder* folder, IMAPFolder* target) {
    TagArray<4> folderTags(kFolderTags);
    TagArray<4> itemTags(kItemTags);
    TagArray<6> flagTags(kFlagTags);
    LPSPropValue folderProps = nullptr;
    ULONG folderCount = 0;
    LPMAPITABLE table = nullptr;
    LPSPropTagArray columns = nullptr;
    LPSRowSet rows = nullptr;
    HRESULT hr;
    std::string folderName;
    LONG rowsWanted = 0;
    const SPropValue* contentCount = nullptr;

    // The converter is created on first use and kept for later folders. A failure does not end the
    // export, because only notes need it: ExportNote then reports each of them as lost while other
    // items are still rebuilt. As the member stays null, the next folder tries again.
    if (!m_lpConverterSession) {
        hr = CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IConverterSession,
                              reinterpret_cast<LPVOID*>(&m_lpConverterSession));
        if (FAILED(hr)) {
            m_lpConverterSession = nullptr;
            DebugLog(1, "[%s:%d] CoCreateInstance failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                     (unsigned)hr, GetHResultName(hr));
        }
    }
    hr = folder->GetProps(folderTags.get(), 0, &folderCount, &folderProps);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MAPIFolder::GetProps failed for Folder Properties. 0x%08x - %s\n",
                 QB_FILE, __LINE__, (unsigned)hr, GetHResultName(hr));
        ++m_itemsLost;
        return hr;
    }
    folderName = Utf8(WideText(folderProps, folderCount, PR_DISPLAY_NAME_W, PR_DISPLAY_NAME_A));
    // contentCount points into folderProps, so that array has to live until the row count has been
    // taken from it; it is freed at the end.
    contentCount = FindValue(folderProps, folderCount, PR_CONTENT_COUNT);
    // An empty folder is done here with a successful result, before its table is opened or
    // progress is shown.
    if (contentCount && contentCount->Value.l == 0)
        goto done;

    hr = folder->GetContentsTable(0, &table);
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] Container::GetContentsTable failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto folderFailed;
    }
    hr = table->QueryColumns(0, &columns);
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] ContentsTable::QueryColumns failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto folderFailed;
    }
    // The first query returned the current column set. It has to be freed before the pointer is
    // used again for the full set.
    MAPIFreeBuffer(columns);
    columns = nullptr;
    // The full column set is then applied to the table, so the rows carry every column it offers.
    // The loop depends on PR_ENTRYID being among them.
    hr = table->QueryColumns(TBL_ALL_COLUMNS, &columns);
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] ContentsTable::QueryColumns failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto folderFailed;
    }
    // TBL_BATCH allows the table to put the work off until a result is needed, so an error in the
    // column set may only appear at one of the calls below.
    hr = table->SetColumns(columns, TBL_BATCH);
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] ContentsTable::SetColumns failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto folderFailed;
    }
    hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] ContentsTable::SeekRow failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto folderFailed;
    }
    // Without a count the table itself says how many rows it holds.
    if (contentCount) {
        rowsWanted = contentCount->Value.l;
    } else {
        ULONG n = 0;
        table->GetRowCount(0, &n);
        rowsWanted = (LONG)n;
    }
    // The rows are fetched in one call. The loop below runs to the number actually returned, which
    // may be smaller than the number asked for.
    hr = table->QueryRows(rowsWanted, 0, &rows);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] ContentsTable::QueryRows failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto folderFailed;
    }
    // hr is a success at this point, so a table without rows is not counted as a loss.
    if (!rows || rows->cRows == 0)
        goto done;

    StartProgress(m_hwndParent, rows->cRows);
    {
        // The inner block keeps caption out of the scope that the goto statements above jump into;
        // at function level its initialisation would make those jumps an error.
        WString caption = WideText(folderProps, folderCount, PR_DISPLAY_NAME_W, PR_DISPLAY_NAME_A);
        SetProgressFolder(caption.c_str());
    }
    // The cancel is tested between items, so an item already begun is finished and counted, and no
    // item is left half handled.
    for (ULONG i = 0; i < rows->cRows && !IsExportCanceled(); ++i) {
        int index = (int)i;
        UpdateProgress(i);
        const SRow& row = rows->aRow[i];
        const SPropValue* entry = FindValue(row.lpProps, row.cValues, PR_ENTRYID);
        // Stays empty until the item's properties have been read. Losses before that point are
        // therefore logged without a subject and are identified by folder and index.
        WString subject;
        if (!entry) {
            DebugLog(1, "[%s:%d] Couldn't find a entry id for index %d\n", QB_FILE, __LINE__,
                     index);
            ItemLost(folderName, index, subject, "no entry id");
            continue;
        }
        IMessage* item = nullptr;
        ULONG type = 0;
        hr = m_lpMsgStore->OpenEntry(entry->Value.bin.cb,
                                     reinterpret_cast<LPENTRYID>(entry->Value.bin.lpb), nullptr,
                                     MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&item));
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] Couldn't open a entry for index %d, 0x%08lx - %s\n", QB_FILE,
                     __LINE__, index, (unsigned long)hr, GetHResultName(hr));
            ItemLost(folderName, index, subject, "it cannot be opened");
            continue;
        }
        if (type != MAPI_MESSAGE) {
            DebugLog(1, "[%s:%d] Entry %d isn't a MAPI_MESSAGE, 0x%08lx\n", QB_FILE, __LINE__,
                     index, (unsigned long)type);
            // The open succeeded, so the object holds a reference even though it is of the wrong
            // type.
            item->Release();
            ItemLost(folderName, index, subject, "it is not a message");
            continue;
        }
        LPSPropValue props = nullptr;
        ULONG count = 0;
        hr = item->GetProps(itemTags.get(), 0, &count, &props);
        if (FAILED(hr)) {
            // Taken as an item without class and transport headers: the
            // converter reads what it can of it.
            DebugLog(1, "[%s:%d] Failed to get the properties for index %d, 0x%08lx - %s\n",
                     QB_FILE, __LINE__, index, (unsigned long)hr, GetHResultName(hr));
            // Clears the subject of the previous item, which would otherwise stay on display while
            // this one is processed.
            SetProgressSubject(nullptr);
            props = nullptr;
            count = 0;
        } else {
            subject = WideText(props, count, PR_SUBJECT_W, PR_SUBJECT_A);
            if (FindValue(props, count, PR_SUBJECT_W) || FindValue(props, count, PR_SUBJECT_A))
                SetProgressSubject(subject.c_str());
        }
        std::string headers;
        // GetProps does not return very long strings in full but puts an error value in their
        // place. In that case the headers are read through a stream. If the property is simply
        // absent, headers stays empty and ExportNote skips the merge.
        if (const SPropValue* h = FindValue(props, count, PR_TRANSPORT_MESSAGE_HEADERS_A)) {
            if (h->Value.lpszA)
                headers = h->Value.lpszA;
        } else if (IsTooLarge(props, count, PR_TRANSPORT_MESSAGE_HEADERS_A)) {
            ReadPropertyStream(item, PR_TRANSPORT_MESSAGE_HEADERS_A,
                               "PR_TRANSPORT_MESSAGE_HEADERS_A", headers);
            // Text read from a stream may contain its terminator or bytes after it, which the
            // string would otherwise carry into the header merge.
            CutAtNul(headers);
        }
        const SPropValue* cls = FindValue(props, count, PR_MESSAGE_CLASS_A);
        // Only the exact class, in any letter case, takes the MIME route. "IPM.Appointment" is
        // rebuilt, and so is a subclass such as "IPM.Note.Custom". An item without a class is
        // treated as a note.
        if (cls && cls->Value.lpszA && strcasecmp(cls->Value.lpszA, "IPM.Note") != 0) {
            hr = ExportItemAsIMAPMessage(target, item);
            if (FAILED(hr)) {
                DebugLog(1, "[%s:%d] Exporting to server failed for index %d, 0x%08lx - %s\n",
                         QB_FILE, __LINE__, index, (unsigned long)hr, GetHResultName(hr));
                ItemLost(folderName, index, subject, "it could not be rebuilt and stored");
            } else {
                ++m_itemsExported;
            }
        } else {
            // ExportNote counts the item itself, as exported or as lost, so nothing is added here.
            // The rebuild route above leaves the counting to this loop.
            ExportNote(item, target, headers, folderName, index, subject);
        }
        if (props)
            MAPIFreeBuffer(props);
        item->Release();
    }
    SetProgressSubject(nullptr);
    // Items the loop did not reach because the user cancelled stay behind.
    goto done;

folderFailed:
    // The number of items behind the failure may not be known, so the folder counts as one.
    // Successful paths jump over this line to done.
    ++m_itemsLost;
done:
    // Each pointer starts as null and is released only if it was set, so this cleanup serves every
    // exit, however early.
    if (rows)
        FreeProws(rows);
    if (columns)
        MAPIFreeBuffer(columns);
    if (table)
        table->Release();
    if (folderProps)
        MAPIFreeBuffer(folderProps);
    return hr;
}

// The MIME route of one note: converted, headers merged, appended with its
// flags and delivery date.
void Profile::ExportNote(IMessage* item, IMAPFolder* target, const std::string& headers,
                         const std::string& folderName, int index, const WString& subject) {
    // From here to the end each path counts the item once, either through ItemLost or by the
    // increment of m_itemsExported on the last line. A new early return has to keep to that and
    // must also release the stream and the text if they exist by then.
    TagArray<6> flagTags(kFlagTags);
    LPSTREAM stream = nullptr;
    // The stream lies on a temporary file with a unique name, so a large message need not be held
    // in memory during conversion. The file is deleted when the stream is released, which makes
    // the Release on each exit matter for the disk as well.
    HRESULT hr =
        OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer,
                         SOF_UNIQUEFILENAME | STGM_DELETEONRELEASE | STGM_CREATE | STGM_READWRITE,
                         nullptr, nullptr, &stream);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Failed to open a stream index %d, 0x%08lx - %s\n", QB_FILE, __LINE__,
                 index, (unsigned long)hr, GetHResultName(hr));
        ItemLost(folderName, index, subject, "no temporary stream");
        return;
    }
    if (!m_lpConverterSession) {
        stream->Release();
        ItemLost(folderName, index, subject, "no MIME converter");
        return;
    }
    hr = m_lpConverterSession->MAPIToMIMEStm(item, stream, CCSF_SMTP);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MAPIToMIMEStm failed for index %d, 0x%08lx - %s\n", QB_FILE, __LINE__,
                 index, (unsigned long)hr, GetHResultName(hr));
        stream->Release();
        ItemLost(folderName, index, subject, "the MIME conversion failed");
        return;
    }
    LPSPropValue flagProps = nullptr;
    ULONG flagCount = 0;
    std::string flags;
    std::string date;
    hr = item->GetProps(flagTags.get(), 0, &flagCount, &flagProps);
    // Flags and date are extras: if they cannot be read, the message is still appended, without
    // flags and without a date of its own.
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Failed to get the message flags properties for index %d, 0x%08lx - "
                 "%s\n",
                 QB_FILE, __LINE__, index, (unsigned long)hr, GetHResultName(hr));
        flagProps = nullptr;
        flagCount = 0;
    } else {
        flags = FlagsText(flagProps, flagCount);
        date = DateText(flagProps, flagCount, index);
    }
    if (flagProps)
        MAPIFreeBuffer(flagProps);

    LARGE_INTEGER zero = {};
    // The converter leaves the position behind the text it wrote. Without the rewind the first
    // Read would return nothing and the item would be lost.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    unsigned long long size = stat.cbSize.QuadPart;
    if (size == 0) {
        DebugLog(1, "[%s:%d] Message size is 0 (high %u) failed for index %d\n", QB_FILE, __LINE__,
                 (unsigned)(size >> 32), index);
        stream->Release();
        ItemLost(folderName, index, subject, "the MIME text is empty");
        return;
    }
    // The two extra zero bytes terminate the text, which MergeTransportHeaders searches with
    // strstr and appendMessage receives without a length.
    char* text = static_cast<char*>(calloc((size_t)size + 2, 1));
    if (!text) {
        DebugLog(1, "[%s:%d] Failed to allocate %u bytes for index %d\n", QB_FILE, __LINE__,
                 (unsigned)size, index);
        stream->Release();
        ItemLost(folderName, index, subject, "out of memory");
        return;
    }
    size_t got = 0;
    // Read may deliver less than was asked for, so the loop goes on until the full size has
    // arrived. A request is limited to 16 MB, which also keeps it within a ULONG: a text of 40 MB
    // takes at least three reads, of 16, 16 and 8 MB. Zero bytes end the loop, which would
    // otherwise never finish on a short stream.
    while (got < size) {
        ULONG read = 0;
        ULONG chunk = (ULONG)std::min<unsigned long long>(size - got, 1u << 24);
        hr = stream->Read(text + got, chunk, &read);
        if (FAILED(hr) || read == 0)
            break;
        got += read;
    }
    stream->Release();
    // A partly read message is dropped and counted as lost, so no truncated copy reaches the
    // server.
    if (got != size) {
        DebugLog(1, "[%s:%d] IStream::Read failed for index %d, 0x%08lx - %s\n", QB_FILE, __LINE__,
                 index, (unsigned long)hr, GetHResultName(hr));
        free(text);
        ItemLost(folderName, index, subject, "the MIME text could not be read");
        return;
    }
    // The merge may put a different buffer into text, so the append and the free below must use
    // the pointer as it is after this call.
    if (!headers.empty())
        MergeTransportHeaders(headers, &text);
    // A null date means that no internal date is passed; an empty string would not say the same.
    unsigned long uid = m_pIMAP->appendMessage(target->getPath(), flags.c_str(),
                                               date.empty() ? nullptr : date.c_str(), text);
    free(text);
    // Without UIDPLUS a stored message may come back without a UID; only an
    // append the server refused leaves an error text behind.
    if (uid == 0 && !LastErrorText.empty()) {
        DebugLog(1, "[%s:%d] IMAP Append failed for index %d\n", QB_FILE, __LINE__, index);
        ItemLost(folderName, index, subject, "the server refused the append");
        return;
    }
    ++m_itemsExported;
}
