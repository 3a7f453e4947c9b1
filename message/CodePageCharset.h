// The MIME charset name of a Windows code page, as mail programs label text.
#pragma once

#include <string>

// "" for a code page this table does not name.
std::string CodePageCharset(unsigned codePage);
