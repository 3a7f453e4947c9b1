// Small, valid PE files carrying a version resource (VS_VERSIONINFO), for
// tests that need an OUTLOOK.EXE, outllib.dll, MSO.DLL or Linkprov32.dll of a
// given version.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Win32.h"

namespace qbtest {

struct PeVersionSpec {
    WORD version[4] = {1, 0, 0, 0};   // file and product version, a.b.c.d
    bool withVersionResource = true;  // false: the resource tree holds only an icon entry
    bool withStrings = true;          // StringFileInfo with FileVersion (and extraStrings)
    std::string fileVersionText;      // empty: "a.b.c.d" of version
    bool withTranslation = true;      // VarFileInfo\Translation
    WORD language = 0x0409;
    WORD codePage = 0x04B0;
    std::vector<std::pair<std::string, std::string>> extraStrings;  // ASCII names and texts
    bool dll = false;
    bool pe32plus = false;
};

// A spec for version a.b.c.d with the defaults above.
PeVersionSpec PeVersion(WORD a, WORD b, WORD c, WORD d);

// Where things are in the files made here.
const size_t kPeSignatureOffset = 0x40;
const size_t kPeResourceFileOffset = 0x200;
const size_t kPeVersionBlockFileOffset = 0x258;

// The VS_VERSIONINFO block alone.
std::string MakeVersionInfo(const PeVersionSpec& spec);
// The whole file.
std::string MakePeFile(const PeVersionSpec& spec);
// Writes the file at a Windows path (through platform::HostPath), creating its
// folders. Returns false when it cannot be written.
bool WritePeFile(const std::string& windowsPath, const PeVersionSpec& spec);

}  // namespace qbtest
