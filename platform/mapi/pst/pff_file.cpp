// libpff's header first: the platform's WINAPI would make it take this for Windows.
#include <libpff.h>

#include "platform/mapi/pst/pff_file.h"
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/codepage/win32_codepage.h"
#include "platform/mapi/mapi_codes.h"

namespace platform {
namespace mapi {
namespace pst {

namespace {

// Turns a libpff error into one line of text and releases the error object. A call can miss its
// expected result without creating an error object; that null case gets a fixed text.
std::string ErrorText(libpff_error_t* error) {
    if (!error)
        return "libpff failed";
    char text[1024] = {0};
    libpff_error_sprint(error, text, sizeof(text));
    libpff_error_free(&error);
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    // libpff's texts are a chain of lines; the first says what failed.
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// Writes each UTF-16 unit low byte first, whatever the host's byte order, so the result has twice
// as many bytes as w has units: U+20AC becomes the bytes AC 20. This is the layout PstProp keeps
// its texts in.
std::string Utf16Bytes(const std::u16string& w) {
    std::string b;
    b.reserve(w.size() * 2);
    for (char16_t c : w) {
        b.push_back(char(c & 0xFF));
        b.push_back(char(c >> 8));
    }
    return b;
}

// UTF-16LE bytes without their terminator.
std::string TrimWide(const uint8_t* data, size_t size) {
    size &= ~size_t(1);
    // Terminators are cut as whole pairs. For 41 00 00 00 the last pair goes and the loop stops at
    // 41 00, because the high byte of an ASCII letter is zero too and must stay.
    while (size >= 2 && data[size - 1] == 0 && data[size - 2] == 0)
        size -= 2;
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Decodes code page text into the same UTF-16LE form TrimWide gives, so users of PstProp need not
// know which form the file held. Zeros at the end are cut first; empty text, and text the platform
// cannot convert, give an empty string.
std::string DecodeAnsi(const uint8_t* data, size_t size, UINT codePage) {
    while (size > 0 && data[size - 1] == 0)
        --size;
    if (size == 0)
        return std::string();
    const char* s = reinterpret_cast<const char*>(data);
    // Plain ASCII, as most texts are, is the same in every code page.
    bool ascii = true;
    for (size_t i = 0; i < size && ascii; ++i)
        ascii = data[i] < 0x80;
    // Each ASCII byte becomes the low byte of a unit, and the high bytes keep the zeros the string
    // was filled with: 48 69 gives 48 00 69 00.
    if (ascii) {
        std::string b(size * 2, '\0');
        for (size_t i = 0; i < size; ++i)
            b[2 * i] = char(data[i]);
        return b;
    }
    int n = MultiByteToWideChar(codePage, 0, s, int(size), nullptr, 0);
    if (n <= 0)
        return std::string();
    std::u16string w(size_t(n), u'\0');
    MultiByteToWideChar(codePage, 0, s, int(size), &w[0], n);
    return Utf16Bytes(w);
}

}  // namespace

PffItem::PffItem(std::shared_ptr<PffFile> file, void* item)
    : m_file(std::move(file)), m_item(item) {
    libpff_item_get_identifier(static_cast<libpff_item_t*>(m_item), &m_id, nullptr);
}

// The body runs before the members are destroyed, so the item is freed while m_file still keeps
// the file open. The last item to go may then close the file.
PffItem::~PffItem() {
    libpff_item_t* item = static_cast<libpff_item_t*>(m_item);
    libpff_item_free(&item, nullptr);
}

int PffItem::ItemType() {
    uint8_t type = 0;
    if (libpff_item_get_type(static_cast<libpff_item_t*>(m_item), &type, nullptr) != 1)
        return 0;
    return type;
}

bool PffItem::IsFolder() {
    return ItemType() == LIBPFF_ITEM_TYPE_FOLDER;
}

int PffItem::RecordSetCount() {
    int n = 0;
    if (libpff_item_get_number_of_record_sets(static_cast<libpff_item_t*>(m_item), &n, nullptr) !=
        1)
        return 0;
    return n;
}

// Walks the entries of one record set and turns each into a PstProp. An entry that cannot be
// fetched ends the walk with an error, the properties read so far staying in props; a value that
// cannot be read drops just its property. Multi-valued entries fill values and leave data empty.
HRESULT PffItem::Props(int recordSet, std::vector<PstProp>& props,
                       const std::vector<uint32_t>* only) {
    props.clear();
    libpff_error_t* error = nullptr;
    libpff_record_set_t* set = nullptr;
    if (libpff_item_get_record_set_by_index(static_cast<libpff_item_t*>(m_item), recordSet, &set,
                                            &error) != 1)
        return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
    int count = 0;
    HRESULT hr = S_OK;
    // From here on a failure sets hr instead of returning, because the record set must still reach
    // its free call at the end.
    if (libpff_record_set_get_number_of_entries(set, &count, &error) != 1) {
        hr = m_file->Fail(error, MAPI_E_CORRUPT_DATA);
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        libpff_record_entry_t* entry = nullptr;
        if (libpff_record_set_get_entry_by_index(set, i, &entry, &error) != 1) {
            hr = m_file->Fail(error, MAPI_E_CORRUPT_DATA);
            break;
        }
        uint32_t id = 0, type = 0;
        size_t size = 0;
        // The id is read before the value, so entries that are filtered out cost no data read. The
        // filter holds plain property ids, without the type half of a tag.
        libpff_record_entry_get_entry_type(entry, &id, nullptr);
        if (only && std::find(only->begin(), only->end(), id) == only->end()) {
            libpff_record_entry_free(&entry, nullptr);
            continue;
        }
        libpff_record_entry_get_value_type(entry, &type, nullptr);
        std::vector<uint8_t> data;
        if (libpff_record_entry_get_data_size(entry, &size, nullptr) == 1 && size > 0) {
            data.resize(size);
            if (libpff_record_entry_get_data(entry, data.data(), size, &error) != 1) {
                // An unreadable value is left out; the item stays readable.
                m_file->Fail(error, MAPI_E_CORRUPT_DATA);
                libpff_record_entry_free(&entry, nullptr);
                continue;
            }
        }
        PstProp p;
        p.tag = PROP_TAG(type, id);
        // Narrow text moves to the Unicode tag: 0x0037001E in the file becomes 0x0037001F here,
        // and wasAnsi records what it was.
        if (type == PT_STRING8) {
            p.tag = PROP_TAG(PT_UNICODE, id);
            p.wasAnsi = true;
            p.data = DecodeAnsi(data.data(), data.size(), m_file->m_codePage);
        } else if (type == PT_UNICODE) {
            p.data = TrimWide(data.data(), data.size());
        } else if (type & MV_FLAG) {
            // The data read above is the raw block; libpff splits it into single values. Texts are
            // decoded like single-valued ones, other types keep their bytes. If the split fails,
            // the property stays with no values.
            libpff_multi_value_t* mv = nullptr;
            if (libpff_record_entry_get_multi_value(entry, &mv, &error) == 1) {
                int n = 0;
                libpff_multi_value_get_number_of_values(mv, &n, nullptr);
                for (int k = 0; k < n; ++k) {
                    uint32_t vt = 0;
                    uint8_t* vd = nullptr;
                    size_t vs = 0;
                    if (libpff_multi_value_get_value(mv, k, &vt, &vd, &vs, nullptr) != 1)
                        continue;
                    if ((type & ~MV_FLAG) == PT_STRING8)
                        p.values.push_back(DecodeAnsi(vd, vs, m_file->m_codePage));
                    else if ((type & ~MV_FLAG) == PT_UNICODE)
                        p.values.push_back(TrimWide(vd, vs));
                    else
                        p.values.push_back(std::string(reinterpret_cast<char*>(vd), vs));
                }
                libpff_multi_value_free(&mv, nullptr);
            } else {
                m_file->Fail(error, MAPI_E_CORRUPT_DATA);
            }
            // Stands after both branches, so a PT_MV_STRING8 tag is changed even when the split
            // failed.
            if ((type & ~MV_FLAG) == PT_STRING8) {
                p.tag = PROP_TAG(PT_MV_UNICODE, id);
                p.wasAnsi = true;
            }
        } else {
            p.data.assign(data.begin(), data.end());
        }
        libpff_record_entry_free(&entry, nullptr);
        props.push_back(std::move(p));
    }
    libpff_record_set_free(&set, nullptr);
    return hr;
}

// Fails as a whole when the count cannot be read. MAPI_W_ERRORS_RETURNED is a warning that FAILED
// does not catch, so callers must test each pointer for null.
HRESULT PffItem::SubFolders(std::vector<PffItemPtr>& folders) {
    folders.clear();
    libpff_item_t* item = static_cast<libpff_item_t*>(m_item);
    libpff_error_t* error = nullptr;
    int n = 0;
    HRESULT hr = S_OK;
    if (libpff_folder_get_number_of_sub_folders(item, &n, &error) != 1)
        return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
    for (int i = 0; i < n; ++i) {
        libpff_item_t* sub = nullptr;
        if (libpff_folder_get_sub_folder(item, i, &sub, &error) != 1) {
            // One unreadable entry keeps its place; the others stay readable.
            m_file->Fail(error, MAPI_E_CORRUPT_DATA);
            folders.push_back(nullptr);
            hr = MAPI_W_ERRORS_RETURNED;
            continue;
        }
        folders.push_back(m_file->Wrap(sub));
    }
    return hr;
}

HRESULT PffItem::SubMessages(std::vector<PffItemPtr>& messages) {
    messages.clear();
    libpff_item_t* item = static_cast<libpff_item_t*>(m_item);
    libpff_error_t* error = nullptr;
    int n = 0;
    HRESULT hr = S_OK;
    if (libpff_folder_get_number_of_sub_messages(item, &n, &error) != 1)
        return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
    for (int i = 0; i < n; ++i) {
        libpff_item_t* sub = nullptr;
        if (libpff_folder_get_sub_message(item, i, &sub, &error) != 1) {
            // One unreadable entry keeps its place; the others stay readable.
            m_file->Fail(error, MAPI_E_CORRUPT_DATA);
            messages.push_back(nullptr);
            hr = MAPI_W_ERRORS_RETURNED;
            continue;
        }
        messages.push_back(m_file->Wrap(sub));
    }
    return hr;
}

// libpff gives the recipients as one extra item with a record set per recipient; a result of 0
// means there are none. The holder owns that item, so it is freed on each way out.
HRESULT PffItem::Recipients(std::vector<std::vector<PstProp>>& recipients) {
    recipients.clear();
    libpff_error_t* error = nullptr;
    libpff_item_t* recips = nullptr;
    int got = libpff_message_get_recipients(static_cast<libpff_item_t*>(m_item), &recips, &error);
    if (got == 0)
        return S_OK;
    if (got != 1)
        return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
    PffItemPtr holder = m_file->Wrap(recips);
    int sets = holder->RecordSetCount();
    for (int i = 0; i < sets; ++i) {
        std::vector<PstProp> props;
        HRESULT hr = holder->Props(i, props);
        if (FAILED(hr))
            return hr;
        recipients.push_back(std::move(props));
    }
    return S_OK;
}

// Unlike the folder and message lists, this one holds no nulls: an attachment that cannot be
// opened fails the call. PstMessage relies on that when it dereferences the entries.
HRESULT PffItem::Attachments(std::vector<PffItemPtr>& attachments) {
    attachments.clear();
    libpff_item_t* item = static_cast<libpff_item_t*>(m_item);
    libpff_error_t* error = nullptr;
    int n = 0;
    if (libpff_message_get_number_of_attachments(item, &n, &error) != 1) {
        // A message without an attachments node has none.
        libpff_error_free(&error);
        return S_OK;
    }
    for (int i = 0; i < n; ++i) {
        libpff_item_t* att = nullptr;
        if (libpff_message_get_attachment(item, i, &att, &error) != 1)
            return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
        attachments.push_back(m_file->Wrap(att));
    }
    return S_OK;
}

int PffItem::AttachmentType() {
    int type = 0;
    if (libpff_attachment_get_type(static_cast<libpff_item_t*>(m_item), &type, nullptr) != 1)
        return 0;
    return type;
}

// Reads the whole attachment into memory. A size of 0 gives S_OK and an empty string, because the
// read loop is not entered; MAPI_E_NOT_FOUND is kept for an attachment that has no data size at
// all.
HRESULT PffItem::AttachmentData(std::string& data) {
    data.clear();
    libpff_item_t* item = static_cast<libpff_item_t*>(m_item);
    libpff_error_t* error = nullptr;
    size64_t size = 0;
    int got = libpff_attachment_get_data_size(item, &size, &error);
    if (got == 0)
        return MAPI_E_NOT_FOUND;
    if (got != 1)
        return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
    // libpff keeps a read position in the attachment, so a second read of the same item must go
    // back to 0 first.
    if (libpff_attachment_data_seek_offset(item, 0, SEEK_SET, &error) < 0)
        return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
    data.resize(size_t(size));
    size_t done = 0;
    // One call may deliver less than asked for, so reading goes on from done. A return of 0 ends
    // the loop early, and the check below turns the shortfall into an error: 700 of 1000 bytes
    // gives MAPI_E_CORRUPT_DATA.
    while (done < data.size()) {
        ssize_t n = libpff_attachment_data_read_buffer(
            item, reinterpret_cast<uint8_t*>(&data[done]), data.size() - done, &error);
        if (n < 0)
            return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
        if (n == 0)
            break;
        done += size_t(n);
    }
    if (done != data.size()) {
        m_file->m_lastError = "attachment data ends before its size";
        return MAPI_E_CORRUPT_DATA;
    }
    return S_OK;
}

HRESULT PffItem::AttachedItem(PffItemPtr& out) {
    out.reset();
    libpff_error_t* error = nullptr;
    libpff_item_t* sub = nullptr;
    int got = libpff_attachment_get_item(static_cast<libpff_item_t*>(m_item), &sub, &error);
    if (got == 0)
        return MAPI_E_NOT_FOUND;
    if (got != 1)
        return m_file->Fail(error, MAPI_E_CORRUPT_DATA);
    out = m_file->Wrap(sub);
    return S_OK;
}

// Builds the file object step by step and sets out at the very end. On an earlier return the local
// shared_ptr destroys the object, and its destructor releases the handle, which works because
// m_file is set before the open is tried.
HRESULT PffFile::Open(const std::string& path, UINT codePage, std::shared_ptr<PffFile>& out,
                      std::string& why) {
    out.reset();
    struct stat st;
    // Checked first, because a failed libpff open below is reported as MAPI_E_CORRUPT_STORE and
    // would not tell a missing file from a damaged one.
    if (stat(path.c_str(), &st) != 0) {
        why = path + ": " + strerror(errno);
        return errno == EACCES ? MAPI_E_NO_ACCESS : MAPI_E_NOT_FOUND;
    }
    std::shared_ptr<PffFile> file(new PffFile());
    file->m_path = path;
    file->m_codePage = codePage;
    libpff_error_t* error = nullptr;
    libpff_file_t* handle = nullptr;
    if (libpff_file_initialize(&handle, &error) != 1) {
        why = ErrorText(error);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    file->m_file = handle;
    // libpff knows fewer code pages than the platform; it then keeps its default
    // and the store decodes 8-bit texts itself with the one asked for.
    if (libpff_file_set_ascii_codepage(handle, int(codePage), &error) != 1)
        libpff_error_free(&error);
    if (libpff_file_open(handle, path.c_str(), LIBPFF_OPEN_READ, &error) != 1) {
        std::string text = ErrorText(error);
        why = path + ": not a readable PST file (" + text + ")";
        return MAPI_E_CORRUPT_STORE;
    }
    uint8_t type = 0;
    if (libpff_file_get_type(handle, &type, &error) == 1)
        file->m_ansi = type == LIBPFF_FILE_TYPE_32BIT;
    else
        libpff_error_free(&error);
    // A file whose root cannot be read is of no use as a store.
    libpff_item_t* root = nullptr;
    if (libpff_file_get_root_folder(handle, &root, &error) != 1) {
        why = path + ": the PST's folder tree cannot be read (" + ErrorText(error) + ")";
        return MAPI_E_CORRUPT_STORE;
    }
    libpff_item_free(&root, nullptr);
    // Reading the map uses Wrap and so shared_from_this, which needs a shared_ptr that already
    // owns the file. This step therefore cannot move into the constructor.
    file->ReadNameMap();
    out = file;
    return S_OK;
}

// Runs after the last PffItem is gone, since each one holds a shared_ptr to the file. A null
// handle means that libpff did not get as far as creating one.
PffFile::~PffFile() {
    libpff_file_t* handle = static_cast<libpff_file_t*>(m_file);
    if (!handle)
        return;
    libpff_file_close(handle, nullptr);
    libpff_file_free(&handle, nullptr);
}

HRESULT PffFile::Fail(void* error, HRESULT hr) {
    m_lastError = ErrorText(static_cast<libpff_error_t*>(error));
    return hr;
}

PffItemPtr PffFile::Wrap(void* item) {
    return PffItemPtr(new PffItem(shared_from_this(), item));
}

HRESULT PffFile::Root(PffItemPtr& item) {
    libpff_error_t* error = nullptr;
    libpff_item_t* root = nullptr;
    int got = libpff_file_get_root_folder(static_cast<libpff_file_t*>(m_file), &root, &error);
    if (got == 0)
        return MAPI_E_NOT_FOUND;
    if (got != 1)
        return Fail(error, MAPI_E_CORRUPT_STORE);
    item = Wrap(root);
    return S_OK;
}

HRESULT PffFile::MessageStore(PffItemPtr& item) {
    libpff_error_t* error = nullptr;
    libpff_item_t* store = nullptr;
    int got = libpff_file_get_message_store(static_cast<libpff_file_t*>(m_file), &store, &error);
    if (got == 0)
        return MAPI_E_NOT_FOUND;
    if (got != 1)
        return Fail(error, MAPI_E_CORRUPT_STORE);
    item = Wrap(store);
    return S_OK;
}

// A failed lookup is reported as a missing item too, but unlike a plain miss it leaves its text in
// LastError.
HRESULT PffFile::ItemById(uint32_t id, PffItemPtr& item) {
    libpff_error_t* error = nullptr;
    libpff_item_t* found = nullptr;
    int got =
        libpff_file_get_item_by_identifier(static_cast<libpff_file_t*>(m_file), id, &found, &error);
    if (got == 0)
        return MAPI_E_NOT_FOUND;
    if (got != 1) {
        Fail(error, MAPI_E_NOT_FOUND);
        return MAPI_E_NOT_FOUND;
    }
    item = Wrap(found);
    return S_OK;
}

// The map's own node holds three streams: GUIDs, 8-byte entries (the number
// or string offset, then the GUID index and string flag, then the index of
// the property id above 0x8000) and the names, each a length and UTF-16LE.
void PffFile::ReadNameMap() {
    libpff_error_t* error = nullptr;
    libpff_item_t* map = nullptr;
    // Without a readable map the file still opens, and Names is then empty.
    if (libpff_file_get_name_to_id_map(static_cast<libpff_file_t*>(m_file), &map, &error) != 1) {
        libpff_error_free(&error);
        return;
    }
    PffItemPtr holder = Wrap(map);
    std::vector<PstProp> props;
    if (FAILED(holder->Props(0, props)))
        return;
    std::string guids, entries, strings;
    for (const PstProp& p : props) {
        if (p.tag == PROP_TAG(PT_BINARY, 0x0002))
            guids = p.data;
        if (p.tag == PROP_TAG(PT_BINARY, 0x0003))
            entries = p.data;
        if (p.tag == PROP_TAG(PT_BINARY, 0x0004))
            strings = p.data;
    }
    // Builds the number byte by byte, so neither alignment nor the host's byte order matters. The
    // caller must have checked that four bytes are there.
    auto le32 = [](const std::string& s, size_t at) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    static const GUID kPsMapi = {0x00020328, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    static const GUID kPsPublicStrings = {
        0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // An incomplete entry at the end is ignored. For a second word of 0x00050006 bit 0 is 0, so
    // key is a number; the next 15 bits give GUID index 3; the high half gives property index 5,
    // and the name goes under 0x8005.
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        uint32_t key = le32(entries, at);
        uint32_t word = le32(entries, at + 4);
        bool isString = word & 1;
        uint32_t guidIndex = (word >> 1) & 0x7FFF;
        uint32_t propIndex = word >> 16;
        PstName name;
        // Indexes 1 and 2 stand for the two fixed sets and take no room in the GUID stream, so
        // index 3 is at offset 0 and index 4 at 16. Index 0, or one past the stream's end, drops
        // the entry.
        if (guidIndex == 1) {
            name.guid = kPsMapi;
        } else if (guidIndex == 2) {
            name.guid = kPsPublicStrings;
        } else if (guidIndex >= 3 && (guidIndex - 3) * 16 + 16 <= guids.size()) {
            memcpy(&name.guid, guids.data() + (guidIndex - 3) * 16, 16);
        } else {
            continue;
        }
        if (isString) {
            // Here key is a byte offset into the names. Both the length field and the whole text
            // must lie inside the stream, or the entry is dropped.
            if (size_t(key) + 4 > strings.size())
                continue;
            uint32_t len = le32(strings, key);
            if (size_t(key) + 4 + len > strings.size())
                continue;
            name.kind = 1;
            for (uint32_t k = 0; k + 1 < len; k += 2) {
                const uint8_t* c = reinterpret_cast<const uint8_t*>(strings.data()) + key + 4 + k;
                name.name.push_back(char16_t(c[0] | c[1] << 8));
            }
        } else {
            name.kind = 0;
            name.id = key;
        }
        // A later entry with the same index replaces the earlier one.
        m_names[0x8000 + propIndex] = name;
    }
}

}  // namespace pst
}  // namespace mapi
}  // namespace platform
