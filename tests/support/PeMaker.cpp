/*
 * Builds a minimal Windows executable in memory whose only section holds resources, normally a
 * version resource, so version-reading code has a file to parse. MakeVersionInfo nests
 * length-prefixed blocks from the inside out, MakePeFile wraps the result in a resource tree and
 * PE headers, and WritePeFile stores it at the host path of a Windows path. Offsets in the tree
 * and headers are fixed numbers that depend on the order in which the parts are appended.
 */
#include "tests/support/PeMaker.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qbtest {

namespace {

// The Put functions overwrite bytes that must already exist, while the Add functions append; both
// write the low byte first, as PE files need.
void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Add16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void Add32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Pad4(std::string& s) {
    while (s.size() % 4)
        s += '\0';
}
// Gives UTF-16 with a terminating zero: "AB" becomes 41 00 42 00 00 00. Only ASCII converts
// correctly.
std::string Wide(const std::string& ascii) {
    std::string w;
    for (char c : ascii)
        Add16(w, static_cast<unsigned char>(c));
    Add16(w, 0);
    return w;
}

// One block: header, key, value, children, each part aligned to 4 bytes.
std::string Block(const std::string& key, uint16_t type, const std::string& value,
                  uint16_t valueLength, const std::vector<std::string>& children) {
    // Six bytes are reserved for length, value length and type, filled in at the end when the
    // total is known. For "Translation" that is 6 + 24 = 30 bytes, padded to 32, and with its
    // value of 4 bytes the length is 36.
    std::string b(6, '\0');
    b += Wide(key);
    Pad4(b);
    b += value;
    for (const std::string& c : children) {
        // Padding goes before a child and not after the last one, so it counts in the parent's
        // length but not in the child's own. As each child starts at a multiple of 4, alignment
        // inside it also holds in the finished resource.
        Pad4(b);
        b += c;
    }
    Put16(b, 0, static_cast<uint16_t>(b.size()));
    Put16(b, 2, valueLength);
    Put16(b, 4, type);
    return b;
}

std::string Text(const std::string& name, const std::string& value) {
    std::string v = Wide(value);
    // For text the value length counts 16-bit characters with the terminator, not bytes: "1.0"
    // takes 8 bytes and is recorded as 4.
    return Block(name, 1, v, static_cast<uint16_t>(v.size() / 2), {});
}

}  // namespace

PeVersionSpec PeVersion(WORD a, WORD b, WORD c, WORD d) {
    PeVersionSpec s;
    s.version[0] = a;
    s.version[1] = b;
    s.version[2] = c;
    s.version[3] = d;
    return s;
}

std::string MakeVersionInfo(const PeVersionSpec& spec) {
    std::string fixed;
    uint32_t ms = (static_cast<uint32_t>(spec.version[0]) << 16) | spec.version[1];
    uint32_t ls = (static_cast<uint32_t>(spec.version[2]) << 16) | spec.version[3];
    Add32(fixed, VS_FFI_SIGNATURE);
    Add32(fixed, VS_FFI_STRUCVERSION);
    Add32(fixed, ms);
    Add32(fixed, ls);
    Add32(fixed, ms);
    Add32(fixed, ls);
    Add32(fixed, 0x3F);
    Add32(fixed, 0);
    Add32(fixed, VOS_NT_WINDOWS32);
    Add32(fixed, spec.dll ? VFT_DLL : VFT_APP);
    Add32(fixed, 0);
    Add32(fixed, 0);
    Add32(fixed, 0);

    std::vector<std::string> children;
    if (spec.withStrings) {
        char versionText[64];
        snprintf(versionText, sizeof versionText, "%u.%u.%u.%u", spec.version[0], spec.version[1],
                 spec.version[2], spec.version[3]);
        std::vector<std::string> strings;
        // An empty fileVersionText falls back to the dotted numbers; setting it lets a test make
        // the text differ from the fixed part.
        strings.push_back(
            Text("FileVersion", spec.fileVersionText.empty() ? versionText : spec.fileVersionText));
        for (const auto& extra : spec.extraStrings)
            strings.push_back(Text(extra.first, extra.second));
        char tableKey[16];
        // Language 0x0409 with code page 0x04B0 gives "040904B0". Readers build this key from the
        // Translation pair below, so both must come from the same two fields.
        snprintf(tableKey, sizeof tableKey, "%04X%04X", spec.language, spec.codePage);
        children.push_back(Block("StringFileInfo", 1, "", 0, {Block(tableKey, 1, "", 0, strings)}));
    }
    if (spec.withTranslation) {
        std::string translation;
        Add16(translation, spec.language);
        Add16(translation, spec.codePage);
        children.push_back(
            Block("VarFileInfo", 1, "", 0, {Block("Translation", 0, translation, 4, {})}));
    }
    // fixed is 13 values of 4 bytes; being binary, its length is recorded as 52 bytes.
    return Block("VS_VERSION_INFO", 0, fixed, static_cast<uint16_t>(fixed.size()), children);
}

std::string MakePeFile(const PeVersionSpec& spec) {
    const uint32_t kSectionRva = 0x1000;
    const size_t kFileAlign = 0x200;

    // Resource tree: type -> name -> language -> data entry -> the block.
    std::string rsrc;
    // Appends one directory with a single entry: a 16-byte header and 8 bytes of entry, 24 (0x18)
    // in all. The targets below rely on that size.
    auto dir = [&rsrc](uint32_t id, uint32_t target) {
        std::string d(12, '\0');
        Add16(d, 0);  // named entries
        Add16(d, 1);  // id entries
        Add32(d, id);
        Add32(d, target);
        rsrc += d;
    };
    std::string block = MakeVersionInfo(spec);
    // The high bit marks a target that is another directory, so the second lies at 0x18 and the
    // third at 0x30. Type 16 is a version resource; without one the same block is filed under type
    // 3, an icon, so a lookup by type finds no version.
    dir(spec.withVersionResource ? 16 : 3, 0x80000018);
    dir(1, 0x80000030);
    // Without the high bit the target is a data entry, at 3 * 0x18 = 0x48. That entry takes 16
    // bytes, so the block starts at 0x58.
    dir(spec.language, 0x48);
    // Unlike the directory targets, a data entry holds an address relative to the image, hence the
    // added section address.
    Add32(rsrc, kSectionRva + 0x58);
    Add32(rsrc, static_cast<uint32_t>(block.size()));
    Add32(rsrc, 0);
    Add32(rsrc, 0);
    rsrc += block;
    // Taken before padding: the headers need both the real size and the size rounded up to the
    // file alignment. 0x250 bytes, for example, occupy 0x400 in the file.
    uint32_t rsrcSize = static_cast<uint32_t>(rsrc.size());
    uint32_t rawSize =
        static_cast<uint32_t>((rsrc.size() + kFileAlign - 1) / kFileAlign * kFileAlign);
    rsrc.resize(rawSize, '\0');

    // The header area is exactly as long as the section's file offset, so appending rsrc at the
    // end puts it where the section header says.
    std::string f(kPeResourceFileOffset, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, kPeSignatureOffset);
    size_t pe = kPeSignatureOffset;
    // The explicit length keeps the two zero bytes, which a plain literal would lose.
    f.replace(pe, 4, std::string("PE\0\0", 4));
    // Both sizes include 16 data directories of 8 bytes: 112 + 128 for PE32+ and 96 + 128 for
    // PE32.
    uint16_t optionalSize = spec.pe32plus ? 240 : 224;
    Put16(f, pe + 4, spec.pe32plus ? 0x8664 : 0x014C);
    Put16(f, pe + 6, 1);
    Put16(f, pe + 20, optionalSize);
    Put16(f, pe + 22, static_cast<uint16_t>(spec.dll ? 0x2102 : 0x0102));
    // The optional header follows the 4-byte signature and the 20-byte file header.
    size_t opt = pe + 24;
    Put16(f, opt, spec.pe32plus ? 0x20B : 0x10B);
    Put32(f, opt + 8, rawSize);
    Put32(f, opt + 20, kSectionRva);
    Put32(f, opt + 32, 0x1000);
    Put32(f, opt + 36, static_cast<uint32_t>(kFileAlign));
    Put16(f, opt + 40, 4);
    Put16(f, opt + 48, 4);
    // The image size is the section's address plus its size in whole pages: 0x250 bytes of
    // resources give 0x1000 + 0x1000 = 0x2000.
    Put32(f, opt + 56, kSectionRva + ((rsrcSize + 0xFFF) & ~0xFFFu));
    Put32(f, opt + 60, static_cast<uint32_t>(kPeResourceFileOffset));
    Put16(f, opt + 68, 2);
    size_t dirs;
    // PE32+ has one 64-bit image base where PE32 has a data base and a 32-bit image base. Later
    // fields are wider too, so the directories start 16 bytes further on.
    if (spec.pe32plus) {
        Put32(f, opt + 24, 0x40000000);
        Put32(f, opt + 28, 0x1);  // image base 0x140000000
        Put32(f, opt + 108, 16);
        dirs = opt + 112;
    } else {
        Put32(f, opt + 24, kSectionRva);
        Put32(f, opt + 28, spec.dll ? 0x10000000 : 0x00400000);
        Put32(f, opt + 92, 16);
        dirs = opt + 96;
    }
    // Entry 2 of the data directories is the resource table; the others stay zero, meaning absent.
    Put32(f, dirs + 2 * 8, kSectionRva);
    Put32(f, dirs + 2 * 8 + 4, rsrcSize);
    // The section table starts right after the optional header, so optionalSize must match the
    // size written in the file header.
    size_t sec = opt + optionalSize;
    f.replace(sec, 8, std::string(".rsrc\0\0\0", 8));
    Put32(f, sec + 8, rsrcSize);
    Put32(f, sec + 12, kSectionRva);
    Put32(f, sec + 16, rawSize);
    Put32(f, sec + 20, static_cast<uint32_t>(kPeResourceFileOffset));
    Put32(f, sec + 36, 0x40000040);
    return f + rsrc;
}

bool WritePeFile(const std::string& windowsPath, const PeVersionSpec& spec) {
    std::string host = platform::HostPath(windowsPath);
    std::error_code ec;
    // An error here is not checked, as opening the file then fails and the final test reports it.
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    std::string data = MakePeFile(spec);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // A failed open, write or flush on close leaves the stream in a failed state, so this one test
    // after close covers them all.
    return static_cast<bool>(out);
}

}  // namespace qbtest
