// The buffer GetFileVersionInfoA fills:
//   [resource: the VS_VERSIONINFO block, wLength bytes][pad to 4]
//   ["QBVA"][DWORD size of the text area][text area]
// VerQueryValueA writes the narrow copy of a text found at offset o of the
// block at offset 2 * o of the text area, which always has room for it.
#include "platform/base/win32_version.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage/win32_codepage.h"

namespace {

const WORD kRtVersion = 16;
// Written right behind the aligned block by GetFileVersionInfoA; VerQueryValueA looks for it there
// before it uses the text area.
const char kTrailerMagic[4] = {'Q', 'B', 'V', 'A'};

// Rounds up to a multiple of 4: 6 becomes 8, and 8 stays 8.
size_t Align4(size_t v) {
    return (v + 3) & ~static_cast<size_t>(3);
}

// Assembled byte by byte as little-endian, so p needs no alignment. The caller must have checked
// that the bytes exist.
uint16_t Rd16(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Rd32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A file read by offset, every read checked against its size.
class FileReader {
  public:
    // Failure is only recorded, so callers must check Error() first. Anything but a regular file
    // is refused, since its st_size would not bound the reads.
    explicit FileReader(const std::string& path) {
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                      : errno == EACCES                   ? ERROR_ACCESS_DENIED
                                                          : ERROR_FILE_NOT_FOUND;
            return;
        }
        struct stat st;
        if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_error = ERROR_FILE_NOT_FOUND;
            return;
        }
        m_size = static_cast<uint64_t>(st.st_size);
    }
    ~FileReader() {
        if (m_fd >= 0)
            close(m_fd);
    }
    DWORD Error() const { return m_error; }
    uint64_t Size() const { return m_size; }
    bool Read(uint64_t offset, size_t length, void* out) const {
        // Compared by subtraction because offset + length could wrap when the offset comes from a
        // damaged header.
        if (offset > m_size || length > m_size - offset)
            return false;
        size_t done = 0;
        while (done < length) {
            // pread may deliver less than asked, so the loop goes on from where it stopped. A
            // result of 0 means the file ended before the size taken at opening, and counts as
            // failure.
            ssize_t n = pread(m_fd, static_cast<char*>(out) + done, length - done,
                              static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    // Owned by the object and closed by the destructor; -1 if open failed.
    int m_fd = -1;
    uint64_t m_size = 0;
    DWORD m_error = ERROR_SUCCESS;
};

struct Section {
    uint32_t virtualAddress, virtualSize, rawSize, rawPointer;
};

// Maps an address of the loaded image to a file range of at least length bytes.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t length,
                 uint64_t* offset) {
    for (const Section& s : sections) {
        // Only bytes stored in the file count, so the raw size is the limit and not the size in
        // memory.
        uint32_t span = s.rawSize;
        // The first test keeps the subtraction in the second from wrapping below zero.
        if (rva < s.virtualAddress || rva - s.virtualAddress >= span)
            continue;
        uint32_t into = rva - s.virtualAddress;
        // With virtualAddress 0x3000, rawSize 0x200 and rawPointer 0x1400, address 0x3010 maps to
        // offset 0x1410 and at most 0x1F0 bytes may follow. A range that runs over the section's
        // end fails; it is not continued in the next section.
        if (length > span - into)
            return false;
        *offset = static_cast<uint64_t>(s.rawPointer) + into;
        return true;
    }
    return false;
}

// Reads the RT_VERSION resource's bytes; the Windows error code on failure.
DWORD ReadVersionResource(const char* fileName, std::vector<BYTE>* out) {
    if (!fileName)
        return ERROR_INVALID_PARAMETER;
    FileReader file(platform::HostPath(fileName));
    if (file.Error() != ERROR_SUCCESS)
        return file.Error();

    BYTE dos[64];
    if (!file.Read(0, sizeof dos, dos) || dos[0] != 'M' || dos[1] != 'Z')
        return ERROR_BAD_EXE_FORMAT;
    // The DOS header keeps the file offset of the PE header at 0x3C.
    uint32_t pe = Rd32(dos + 0x3C);
    // Four signature bytes and the 20-byte COFF header, whose section count and optional header
    // size are read below.
    BYTE head[24];
    if (!file.Read(pe, sizeof head, head) || memcmp(head, "PE\0\0", 4) != 0)
        return ERROR_BAD_EXE_FORMAT;
    uint16_t sectionCount = Rd16(head + 6);
    uint16_t optionalSize = Rd16(head + 20);
    std::vector<BYTE> optional(optionalSize);
    if (optionalSize < 2 || !file.Read(pe + 24ULL, optionalSize, optional.data()))
        return ERROR_BAD_EXE_FORMAT;
    uint16_t magic = Rd16(optional.data());
    size_t countAt, dirsAt;
    // 0x10B is PE32 and 0x20B is PE32+, whose wider fields move the data directories 16 bytes
    // further on.
    if (magic == 0x10B) {
        countAt = 92;
        dirsAt = 96;
    } else if (magic == 0x20B) {
        countAt = 108;
        dirsAt = 112;
    } else {
        return ERROR_BAD_EXE_FORMAT;
    }
    const size_t kResourceDir = 2;
    // Entry 2 of the data directories describes the resources, and each entry is 8 bytes: address,
    // then size. For PE32 the entry lies at 96 + 16 = 112, so the optional header must have at
    // least 120 bytes.
    if (optionalSize < countAt + 4 || Rd32(&optional[countAt]) <= kResourceDir ||
        optionalSize < dirsAt + (kResourceDir + 1) * 8)
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    uint32_t rsrcRva = Rd32(&optional[dirsAt + kResourceDir * 8]);
    uint32_t rsrcSize = Rd32(&optional[dirsAt + kResourceDir * 8 + 4]);
    // Sixteen bytes is one directory header. The minimum also keeps rsrcSize - 16 in the tree walk
    // from wrapping.
    if (rsrcRva == 0 || rsrcSize < 16)
        return ERROR_RESOURCE_DATA_NOT_FOUND;

    std::vector<Section> sections;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        BYTE s[40];
        // The section table starts right after the optional header, with 40 bytes for each
        // section.
        if (!file.Read(pe + 24ULL + optionalSize + 40ULL * i, sizeof s, s))
            return ERROR_BAD_EXE_FORMAT;
        sections.push_back(Section{Rd32(s + 12), Rd32(s + 8), Rd32(s + 16), Rd32(s + 20)});
    }
    // The resource tree is read whole; its offsets are relative to its start.
    uint64_t rsrcOffset;
    if (!RvaToOffset(sections, rsrcRva, rsrcSize, &rsrcOffset))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    // Limits the allocation below, which is made before Read compares the size with the real file.
    if (rsrcSize > 64u * 1024 * 1024)
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    std::vector<BYTE> rsrc(rsrcSize);
    if (!file.Read(rsrcOffset, rsrcSize, rsrc.data()))
        return ERROR_RESOURCE_DATA_NOT_FOUND;

    // Three levels: type, name, language. The type must be RT_VERSION; the
    // version resource proper is the first name and its first language.
    uint32_t dir = 0;
    // The fixed number of levels also ends the walk when a damaged tree points back at itself.
    for (int level = 0; level < 3; ++level) {
        if (dir > rsrcSize - 16)
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        // Named and numbered entries are counted separately but stored in one array, so the two
        // counts are added.
        uint32_t entries = static_cast<uint32_t>(Rd16(&rsrc[dir + 12])) + Rd16(&rsrc[dir + 14]);
        uint32_t found = 0xFFFFFFFFu;
        for (uint32_t e = 0; e < entries; ++e) {
            // Computed in 64 bits so that a large entry number cannot wrap past the bounds check.
            uint64_t at = dir + 16ULL + 8ULL * e;
            if (at + 8 > rsrcSize)
                return ERROR_RESOURCE_DATA_NOT_FOUND;
            uint32_t id = Rd32(&rsrc[at]);
            uint32_t target = Rd32(&rsrc[at + 4]);
            // Only the top level is searched by number; on the two lower levels the first entry is
            // taken.
            if (level == 0 && id != kRtVersion)
                continue;
            found = target;
            break;
        }
        if (found == 0xFFFFFFFFu)
            return level == 0 ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND;
        bool subdirectory = (found & 0x80000000u) != 0;
        found &= 0x7FFFFFFFu;
        // The top bit of the target marks a subdirectory. The first two levels must lead to one
        // and the third to a data entry; anything else is a damaged tree.
        if (level < 2 ? !subdirectory : subdirectory)
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        dir = found;
    }
    if (dir > rsrcSize - 16)
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    // Unlike the offsets within the tree, this is an address of the loaded image, so it goes
    // through the section table again.
    uint32_t dataRva = Rd32(&rsrc[dir]);
    uint32_t dataSize = Rd32(&rsrc[dir + 4]);
    uint64_t dataOffset;
    if (dataSize < 6 || dataSize > 64u * 1024 * 1024 ||
        !RvaToOffset(sections, dataRva, dataSize, &dataOffset))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    std::vector<BYTE> data(dataSize);
    if (!file.Read(dataOffset, dataSize, data.data()))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    // The block's own length is what counts; it must fit in the resource.
    uint16_t length = Rd16(data.data());
    // Six bytes hold the three leading words of a block. As the length is a 16-bit word, the block
    // kept here never exceeds 65535 bytes.
    if (length < 6 || length > dataSize)
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    data.resize(length);
    *out = std::move(data);
    return ERROR_SUCCESS;
}

// Aligned block, 8 bytes of trailer header, then two bytes of text area for each byte of the
// block: a resource of 100 bytes needs 100 + 8 + 200 = 308.
DWORD BufferSizeFor(size_t resource) {
    return static_cast<DWORD>(Align4(resource) + 8 + 2 * resource);
}

// One block of the version tree, within [start, end) of the buffer.
struct Block {
    // Positions are offsets from the start of the buffer, not pointers, and end is exclusive.
    size_t start = 0, end = 0;
    WORD type = 0;
    std::u16string key;
    size_t valueStart = 0, valueBytes = 0;
    size_t childrenStart = 0;
};

// Reads the length, value length and type words, the zero-terminated key, then the value and the
// start of the children, each aligned to 4 from the buffer's start. On false, b may be partly
// filled and must not be used. A parsed block is at least 6 bytes long, so a walk over siblings
// always moves forward.
bool ParseBlock(const BYTE* base, size_t start, size_t limit, Block* b) {
    if (start > limit || limit - start < 6)
        return false;
    size_t length = Rd16(base + start);
    if (length < 6 || length > limit - start)
        return false;
    b->start = start;
    b->end = start + length;
    WORD valueLength = Rd16(base + start + 2);
    b->type = Rd16(base + start + 4);
    b->key.clear();
    size_t pos = start + 6;
    for (;;) {
        if (pos + 2 > b->end)
            return false;
        char16_t c = static_cast<char16_t>(Rd16(base + pos));
        pos += 2;
        if (c == 0)
            break;
        b->key += c;
    }
    pos = Align4(pos);
    // A block may end without its padding; clamping keeps b->end - pos below from wrapping.
    if (pos > b->end)
        pos = b->end;
    b->valueStart = pos;
    // A text (type 1) gives its value length in UTF-16 units, other values in bytes: 5 means 10
    // bytes for a text. The result is then cut to what the block really holds.
    size_t bytes = b->type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
    b->valueBytes = bytes < b->end - pos ? bytes : b->end - pos;
    b->childrenStart = Align4(b->valueStart + b->valueBytes);
    // A childrenStart equal to end means that there are no children.
    if (b->childrenStart > b->end)
        b->childrenStart = b->end;
    return true;
}

bool KeyMatches(const std::u16string& key, const std::string& name) {
    // The name arrives in the ANSI code page and the key is UTF-16, so the name is widened first:
    // one call for the size, one to fill. The explicit length keeps a terminator out of the count.
    int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0], n);
    if (wide.size() != key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i], b = wide[i];
        // Only A to Z fold; accented letters must match exactly.
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a + 32);
        if (b >= u'A' && b <= u'Z')
            b = static_cast<char16_t>(b + 32);
        if (a != b)
            return false;
    }
    return true;
}

}  // namespace

// Reads the whole resource just to learn its length. GetFileVersionInfoA reads the file again, so
// it checks the buffer length anew instead of relying on this result.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle)
        *handle = 0;
    std::vector<BYTE> resource;
    DWORD rc = ReadVersionResource(fileName, &resource);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return BufferSizeFor(resource.size());
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD len, LPVOID data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> resource;
    DWORD rc = ReadVersionResource(fileName, &resource);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    // Leaves room for the 8-byte trailer header and 8 bytes of block, and keeps len - 8 from
    // wrapping.
    if (len < 16) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // A short buffer keeps a shortened block, so that every length inside it
    // stays within what was really copied.
    size_t kept = resource.size();
    // With len 100 and a resource of 200 bytes, 208 do not fit, so kept becomes 92; the trailer
    // then starts at 92 and the text area is empty.
    if (Align4(kept) + 8 > len)
        kept = (len - 8) & ~static_cast<size_t>(3);
    BYTE* out = static_cast<BYTE*>(data);
    memcpy(out, resource.data(), kept);
    memset(out + kept, 0, Align4(kept) - kept);
    // The block's length word is rewritten to the kept size, because VerQueryValueA finds both the
    // block's end and the trailer from it.
    out[0] = static_cast<BYTE>(kept & 0xFF);
    out[1] = static_cast<BYTE>(kept >> 8);
    size_t trailer = Align4(kept);
    // Cannot wrap, since the aligned block and 8 more bytes fit in len on either path above. A
    // buffer of the size from GetFileVersionInfoSizeA gets exactly 2 * kept.
    size_t area = len - trailer - 8;
    if (area > 2 * kept)
        area = 2 * kept;
    memcpy(out + trailer, kTrailerMagic, 4);
    DWORD areaWord = static_cast<DWORD>(area);
    memcpy(out + trailer + 4, &areaWord, 4);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// There is no buffer length to check against, so block must be one that GetFileVersionInfoA
// filled. Results point into it and last only as long as it does. Despite the const parameter a
// text query writes to the block, so it must be writable.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* len) {
    if (!block || !subBlock || !buffer || !len) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* base = static_cast<const BYTE*>(block);
    size_t total = Rd16(base);
    Block b;
    if (!ParseBlock(base, 0, total, &b)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = subBlock; *p; ++p) {
        if (*p == '\\') {
            // Empty parts are dropped, so a leading or doubled backslash changes nothing and a
            // lone one leaves no parts, which selects the root value.
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);

    if (parts.empty()) {
        if (b.valueBytes < sizeof(VS_FIXEDFILEINFO) ||
            Rd32(base + b.valueStart) != VS_FFI_SIGNATURE) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return FALSE;
        }
        *buffer = const_cast<BYTE*>(base + b.valueStart);
        *len = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    // Each part goes one level down, and the matching child becomes the block to search next.
    for (const std::string& part : parts) {
        size_t pos = b.childrenStart;
        Block child;
        bool found = false;
        // The search also stops at the first damaged sibling, so entries behind it count as
        // absent.
        while (pos < b.end && ParseBlock(base, pos, b.end, &child)) {
            if (KeyMatches(child.key, part)) {
                found = true;
                break;
            }
            // The padding between siblings is not part of a child's length.
            pos = Align4(child.end);
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        b = child;
    }
    // Binary values are handed out in place without a copy, with their length in bytes.
    if (b.type != 1) {
        if (b.valueBytes == 0) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return FALSE;
        }
        *buffer = const_cast<BYTE*>(base + b.valueStart);
        *len = static_cast<UINT>(b.valueBytes);
        return TRUE;
    }
    // A text: its narrow copy goes into the text area behind the block.
    std::u16string text;
    // Stops at the first zero unit or at the value's end, so an unterminated text works too. A
    // text entry without a value yields an empty string and a *len of 1.
    for (size_t i = 0; i + 2 <= b.valueBytes; i += 2) {
        char16_t c = static_cast<char16_t>(Rd16(base + b.valueStart + i));
        if (c == 0)
            break;
        text += c;
    }
    std::string narrow;
    if (!text.empty()) {
        int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
        if (n > 0) {
            narrow.assign(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0],
                                n, nullptr, nullptr);
        }
    }
    size_t trailer = Align4(total);
    if (memcmp(base + trailer, kTrailerMagic, 4) != 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    DWORD area;
    memcpy(&area, base + trailer + 4, 4);
    // A value at offset 200 of the block gets its copy at 400 of the text area. As each text has
    // its own place, a later query for another entry leaves earlier results intact.
    size_t at = 2 * b.valueStart;
    // Testing at first keeps area - at from wrapping; the extra 1 is the terminator. A shortened
    // buffer often fails here, while binary values in it can still be read.
    if (at > area || narrow.size() + 1 > area - at) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    char* dest = reinterpret_cast<char*>(const_cast<BYTE*>(base)) + trailer + 8 + at;
    memcpy(dest, narrow.c_str(), narrow.size() + 1);
    *buffer = dest;
    *len = static_cast<UINT>(narrow.size() + 1);
    return TRUE;
}
