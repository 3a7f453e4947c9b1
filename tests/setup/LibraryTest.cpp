// The built libQuickbind.so, loaded as a caller loads it.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/Win32.h"
#include "tests/support/LanguageFixture.h"
#include "tests/support/TestSupport.h"

namespace {

std::string LibraryPath() {
    return qbtest::BinaryDir() + "/setup/libQuickbind.so";
}

// The local static makes dlopen run once, and a failed load stays null for later callers, which is
// why tests assert on it first. RTLD_NOW resolves functions at load time, so an unresolved one
// fails here, and RTLD_GLOBAL offers the symbols to libraries loaded later, which the gettext test
// depends on.
void* Library() {
    // Kept loaded for the rest of the process, as a host keeps it.
    static void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_GLOBAL);
    return handle;
}

// The cast is unchecked, so Proc must match the real signature. A name that is not exported gives
// null, and calling that would crash the test.
template <typename Proc>
Proc Export(const char* name) {
    return reinterpret_cast<Proc>(dlsym(Library(), name));
}

// The last argument is the output buffer. No size is passed, so the caller has to provide enough
// room.
typedef int (*GetXMLParamProc)(const char*, const char*, char*);

std::string Config(const std::string& name, const std::string& content) {
    std::string path = qbtest::TempDir() + "/" + name;
    qbtest::WriteFile(path, content);
    return path;
}

TEST(LibraryTest, GetXMLParamEndToEnd) {
    ASSERT_NE(Library(), nullptr) << dlerror();
    auto getXMLParam = Export<GetXMLParamProc>("GetXMLParam");
    ASSERT_NE(getXMLParam, nullptr);
    std::string xml = Config("c.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<TCFF>\r\n"
                             "\t<Application app=\"Telvane Arcwell Connector 3.0\">\r\n"
                             "\t\t<Settings>\r\n"
                             "\t\t\t<IncomingServer>imap.example.org</IncomingServer>\r\n"
                             "\t\t\t<Empty></Empty>\r\n"
                             "\t\t\t<Group><Nested>M\xc3\xbcller &amp; Co</Nested></Group>\r\n"
                             "\t\t</Settings>\r\n\t</Application>\r\n</TCFF>");
    std::string ini = Config("c.ini", "[Profile]\r\nProfileName=Work\r\n");
    std::string broken = Config("b.xml",
                                "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\">"
                                "<Settings><IncomingServer>x</Settings>");
    struct Case {
        std::string path;
        const char* name;
        int result;
        const char* value;
    };
    // Names match without regard to case and are found inside nested groups, and entities are
    // decoded. An empty element gives the same answer as an absent one: 1 and an empty string.
    const Case cases[] = {
        {xml, "IncomingServer", 0, "imap.example.org"},
        {xml, "incomingserver", 0, "imap.example.org"},
        {xml, "Nested", 0, "M\xc3\xbcller & Co"},
        {xml, "Empty", 1, ""},
        {xml, "Absent", 1, ""},
        {ini, "ProfileName", 1, ""},
        {qbtest::TempDir() + "/missing.xml", "IncomingServer", 1, ""},
        {broken, "IncomingServer", 1, ""},
    };
    for (const Case& c : cases) {
        char out[256];
        // Filled beforehand so that a failing call has to clear the buffer; otherwise "stale"
        // would show up in the comparison.
        strcpy(out, "stale");
        EXPECT_EQ(getXMLParam(c.path.c_str(), c.name, out), c.result) << c.path << " " << c.name;
        EXPECT_STREQ(out, c.value) << c.path << " " << c.name;
    }
    char out[16] = "stale";
    EXPECT_EQ(getXMLParam(nullptr, nullptr, out), 1);
    EXPECT_STREQ(out, "");
    // With no buffer there is nowhere to put the value, so even a name that exists gives 1.
    EXPECT_EQ(getXMLParam(xml.c_str(), "IncomingServer", nullptr), 1);
}

TEST(LibraryTest, SmallExports) {
    ASSERT_NE(Library(), nullptr) << dlerror();
    EXPECT_EQ(Export<int (*)()>("DisplayBetaMessage")(), 1);
    const char* text = "Cancel";
    // Both operands are char pointers, so this compares addresses: the very pointer passed in must
    // come back, not a copy.
    EXPECT_EQ(Export<char* (*)(const char*)>("libintl_gettext")(text), text);
    char* domain = Export<char* (*)(const char*)>("libintl_textdomain")("messages");
    char* bound = Export<char* (*)(const char*, const char*)>("libintl_bindtextdomain")("m", "/x");
    EXPECT_STREQ(domain, "");
    EXPECT_STREQ(bound, "");
    // Both texts are empty, but they must be at different addresses.
    EXPECT_NE(domain, bound);
    // Nothing configured: the settings dialog asks, and with no one to answer
    // it the export ends as cancelled instead of waiting.
    EXPECT_EQ(Export<int (*)(HWND, const char*, const char*, const char*)>("CarrovexFile")(
                  nullptr, nullptr, nullptr, nullptr),
              static_cast<int>(0x80040113));  // MAPI_E_USER_CANCEL
}

// The dynamic symbols a file defines for others, and whether it binds its own.
struct ElfExports {
    std::vector<std::string> names;
    bool symbolic = false;
};

// Reads the section headers of a 64-bit ELF file and collects its exported names in sorted order.
// A file that is too short, is not ELF64 or has a header outside its bounds gives an empty or
// partial result, which then fails the comparison in the test.
ElfExports ReadExports(const std::string& path) {
    ElfExports result;
    std::string file = qbtest::ReadFile(path);
    // The size is compared with what is left after the offset, because offset + size could wrap
    // around. In a file of 100 bytes, offset 90 with size 20 fails since only 10 remain.
    auto fits = [&](size_t offset, size_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr eh;
    if (!fits(0, sizeof eh))
        return result;
    memcpy(&eh, file.data(), sizeof eh);
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return result;
    // The headers are read completely before the second loop, because a symbol section refers to
    // its string table by index and that may come later.
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        size_t at = eh.e_shoff + i * eh.e_shentsize;
        if (!fits(at, sizeof(Elf64_Shdr)))
            return result;
        // Copied instead of cast, as nothing guarantees that the offset in the file is aligned for
        // the structure.
        memcpy(&sections[i], file.data() + at, sizeof(Elf64_Shdr));
    }
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type == SHT_DYNAMIC && fits(s.sh_offset, s.sh_size)) {
            for (size_t at = 0; at + sizeof(Elf64_Dyn) <= s.sh_size; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn d;
                memcpy(&d, file.data() + s.sh_offset + at, sizeof d);
                // A linker can record symbolic binding as a tag of its own or as a bit in
                // DT_FLAGS, so either one counts.
                if (d.d_tag == DT_SYMBOLIC || (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_SYMBOLIC)))
                    result.symbolic = true;
            }
        }
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size())
            continue;
        // For a dynamic symbol table, sh_link is the index of the string table that holds its
        // names.
        const Elf64_Shdr& strings = sections[s.sh_link];
        if (!fits(s.sh_offset, s.sh_size) || !fits(strings.sh_offset, strings.sh_size))
            continue;
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= s.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            memcpy(&sym, file.data() + s.sh_offset + at, sizeof sym);
            unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Leaves out imports, local symbols and those with hidden or otherwise restricted
            // visibility, as well as names that would start beyond the string table.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT || sym.st_name >= strings.sh_size)
                continue;
            result.names.push_back(file.c_str() + strings.sh_offset + sym.st_name);
        }
    }
    // Sorted by byte value, so capitals come before small letters, as in the list the test
    // expects.
    std::sort(result.names.begin(), result.names.end());
    return result;
}

TEST(LibraryTest, ExportsExactlyTheSevenOperations) {
    ElfExports exports = ReadExports(LibraryPath());
    const std::vector<std::string> expected = {
        "CarrovexFile",           "DisplayBetaMessage", "GetXMLParam",       "SetupConnector",
        "libintl_bindtextdomain", "libintl_gettext",    "libintl_textdomain"};
    // Compares the complete list, so an additional export fails just as a missing one does.
    EXPECT_EQ(exports.names, expected);
    EXPECT_TRUE(exports.symbolic);
}

TEST(LibraryTest, GettextLookupsNeverFindTheLibrarysStubs) {
    // Even with the library in the global scope, the lookups in intl.dll find
    // intl.dll's own entry points.
    ASSERT_NE(Library(), nullptr) << dlerror();
    HMODULE intl = LoadLibraryA((qbtest::LanguageLibraryDir() + "/intl.dll").c_str());
    ASSERT_NE(intl, nullptr);
    for (const char* name : {"libintl_gettext", "libintl_textdomain", "libintl_bindtextdomain"}) {
        void* found = reinterpret_cast<void*>(GetProcAddress(intl, name));
        ASSERT_NE(found, nullptr) << name;
        // A different address shows that the lookup did not end at the library's export of the
        // same name; the dladdr check then shows which file it did come from.
        EXPECT_NE(found, dlsym(Library(), name)) << name;
        Dl_info info;
        ASSERT_NE(dladdr(found, &info), 0);
        EXPECT_NE(std::string(info.dli_fname).find("intl.dll"), std::string::npos) << name;
    }
    FreeLibrary(intl);
}

}  // namespace
