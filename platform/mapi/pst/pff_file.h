// The PST reading layer over libpff: a file, its items (folders, messages,
// attachments) and their properties in one neutral form, and the file's
// name-to-id map. Nothing here knows the MAPI interfaces; the store builds
// on it. libpff is not thread-safe: one file serves one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/mapi_types.h"

namespace platform {
namespace mapi {
namespace pst {

// One property as the file holds it. Every text is PT_UNICODE (the ANSI
// format's texts already decoded with the file's code page), data holding
// its UTF-16LE bytes without terminator; fixed-size values are their
// little-endian bytes; multi-valued properties keep one entry per value.
struct PstProp {
    ULONG tag = 0;
    std::string data;
    std::vector<std::string> values;
    bool wasAnsi = false;  // a PT_STRING8 in the file
};

// A named property: kind 0 (MNID_ID) with its number, or 1 (MNID_STRING)
// with its name.
struct PstName {
    GUID guid{};
    ULONG kind = 0;
    ULONG id = 0;
    std::u16string name;
};

class PffFile;

// An item of the file; it keeps the file open while it lives.
class PffItem {
  public:
    ~PffItem();
    PffItem(const PffItem&) = delete;
    PffItem& operator=(const PffItem&) = delete;

    uint32_t Id() const { return m_id; }
    // libpff's item type (LIBPFF_ITEM_TYPE_FOLDER for folders).
    int ItemType();
    bool IsFolder();
    PffFile& File() const { return *m_file; }

    // The properties of one record set (0 for folders, messages and
    // attachments; one set per recipient in a recipients item).
    // With only, just the properties of those ids (the rest is not read).
    HRESULT Props(int recordSet, std::vector<PstProp>& props,
                  const std::vector<uint32_t>* only = nullptr);
    int RecordSetCount();

    // An entry libpff cannot read is a null in its place, and the result is
    // MAPI_W_ERRORS_RETURNED.
    HRESULT SubFolders(std::vector<std::shared_ptr<PffItem>>& folders);
    HRESULT SubMessages(std::vector<std::shared_ptr<PffItem>>& messages);
    // Every recipient's properties, in the file's order.
    HRESULT Recipients(std::vector<std::vector<PstProp>>& recipients);
    HRESULT Attachments(std::vector<std::shared_ptr<PffItem>>& attachments);
    // 'd' data, 'i' an attached item, 'r' a reference, 0 unknown.
    int AttachmentType();
    HRESULT AttachmentData(std::string& data);
    HRESULT AttachedItem(std::shared_ptr<PffItem>& item);

  private:
    friend class PffFile;
    PffItem(std::shared_ptr<PffFile> file, void* item);
    std::shared_ptr<PffFile> m_file;
    void* m_item;  // libpff_item_t
    uint32_t m_id = 0;
};
typedef std::shared_ptr<PffItem> PffItemPtr;

class PffFile : public std::enable_shared_from_this<PffFile> {
  public:
    // Opens the file read-only, its 8-bit texts read in codePage. S_OK;
    // MAPI_E_NOT_FOUND (no such file), MAPI_E_NO_ACCESS (unreadable) or
    // MAPI_E_CORRUPT_STORE (not a PST, or damaged), with why in why.
    static HRESULT Open(const std::string& path, UINT codePage, std::shared_ptr<PffFile>& file,
                        std::string& why);
    ~PffFile();
    PffFile(const PffFile&) = delete;
    PffFile& operator=(const PffFile&) = delete;

    bool Ansi() const { return m_ansi; }
    UINT CodePage() const { return m_codePage; }
    const std::string& Path() const { return m_path; }
    HRESULT Root(PffItemPtr& item);
    HRESULT MessageStore(PffItemPtr& item);
    // MAPI_E_NOT_FOUND when the file has no item of that id.
    HRESULT ItemById(uint32_t id, PffItemPtr& item);
    // The name-to-id map: property id (0x8000 and up) to name.
    const std::map<ULONG, PstName>& Names() const { return m_names; }
    // The text of the last libpff failure, for error records and logs.
    const std::string& LastError() const { return m_lastError; }

  private:
    friend class PffItem;
    PffFile() = default;
    HRESULT Fail(void* error, HRESULT hr);
    PffItemPtr Wrap(void* item);
    void ReadNameMap();

    void* m_file = nullptr;  // libpff_file_t
    bool m_ansi = false;
    UINT m_codePage = 1252;
    std::string m_path;
    std::map<ULONG, PstName> m_names;
    std::string m_lastError;
};

}  // namespace pst
}  // namespace mapi
}  // namespace platform
