// Helpers for tests of the MAPI stand-in and of the code over it: reading
// tables into plain values, and a PST-looking file for PST services.
#pragma once

#include <string>
#include <vector>

#include "platform/Mapi.h"

namespace qbtest {

// Every row's value of tag as text ("" when the row lacks it); strings as
// narrow (ANSI) text, numbers in decimal, booleans "0"/"1", binaries in hex.
std::vector<std::string> Column(IMAPITable* table, ULONG tag);
std::string ValueText(const SPropValue& value);

// A file that begins like a PST (enough for a PST service to accept its
// path); the Windows path of it in the state folder.
std::string MakePstLikeFile(const std::string& name);

// A property value of a process-lifetime copy of the text.
SPropValue TextValue(ULONG tag, const std::string& text);

}  // namespace qbtest
