/*
 * Puts on disk what translation tests load: an install folder with the libraries copied in,
 * compiled catalogs under it, and a host locale found through LOCPATH; it can also store registry
 * numbers. The catalog and locale builders run msgfmt and localedef through the shell with their
 * output dropped, so a failure shows only in the returned bool, backed by a look at the files
 * produced.
 */
#include "tests/support/LanguageFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace qbtest {

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool RunQuiet(const std::string& command) {
    // system() gives a wait status, not an exit code, so a shell killed by a signal must be ruled
    // out before the code is read.
    int status = system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A text as a quoted .po string.
std::string PoString(const std::string& text) {
    // For example a"b followed by a newline becomes "a\"b\n", all on one line of the .po file.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string LanguageLibraryDir() {
    return BinaryDir() + "/platform/langlibs";
}

std::string MakeInstallDir() {
    std::string dir = TempDir() + "/install";
    std::filesystem::create_directories(dir);
    for (const char* name : {"iconv.dll", "intl.dll", "asprintf.dll", "charset.dll"}) {
        std::error_code ec;
        // Nothing is overwritten: a library already in the folder counts as an error too.
        std::filesystem::copy_file(LanguageLibraryDir() + "/" + name, dir + "/" + name, ec);
        if (ec)
            return "";
    }
    return dir;
}

bool MakeCatalog(const std::string& installDir, const std::string& language,
                 const std::vector<std::pair<std::string, std::string>>& messages) {
    std::string dir = installDir + "/locale/" + language + "/LC_MESSAGES";
    std::filesystem::create_directories(dir);
    // The entry with the empty msgid is the catalog's header, from which gettext learns that the
    // translations are UTF-8.
    std::string po =
        "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\"Content-Transfer-Encoding: 8bit\\n\"\n\n";
    for (const auto& m : messages)
        po += "msgid " + PoString(m.first) + "\nmsgstr " + PoString(m.second) + "\n\n";
    std::string poPath = TempDir() + "/messages.po";
    WriteFile(poPath, po);
    return RunQuiet("msgfmt -o '" + dir + "/messages.mo' '" + poPath + "'") &&
           Exists(dir + "/messages.mo");
}

bool MakeHostLocale(const std::string& name) {
    std::string dir = StateDir() + "/hostlocales";
    std::filesystem::create_directories(dir);
    std::string out = dir + "/" + name + ".UTF-8";
    // -c: a locale with warnings is still written.
    RunQuiet("localedef -c -i " + name + " -f UTF-8 '" + out + "'");
    // localedef also exits non-zero after mere warnings, so its status is ignored and the category
    // files decide.
    if (!Exists(out + "/LC_MESSAGES") && !Exists(out + "/LC_CTYPE"))
        return false;
    // This changes the whole process's environment, and setlocale reads it, so build the locale
    // before selecting it.
    setenv("LOCPATH", dir.c_str(), 1);
    return true;
}

void SetRegistryDword(HKEY root, const std::string& key, const std::string& value,
                      unsigned number) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return;
    DWORD n = number;
    RegSetValueExA(k, value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
    RegCloseKey(k);
}

}  // namespace qbtest
