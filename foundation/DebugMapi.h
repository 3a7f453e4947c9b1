// Readable names of MAPI result codes, property tags, types and GUIDs, and
// dumps of property values and tables into the debug log (level 900).
#pragma once

#include "platform/Mapi.h"

// The code's symbolic name, "SUCCESS" for 0, "UNKNOWN" for a code not named.
const char* GetHResultName(HRESULT code);

// The tag's name, or a description of a named or unknown property. The text
// may live in a process-wide buffer that the next call overwrites.
const char* GetPropTagName(ULONG tag);

// The PT_ name of a type (the low 16 bits of a tag), else "Unknown".
const char* GetPropTypeName(ULONG type);

// Writes the value, as its type prints, at level 900.
void DumpPropValue(SPropValue value);

// The name of an Outlook named property ("Unknown" for any other).
const char* GetNamedPropName(const MAPINAMEID* name);

// The GUID's published name, "(NULL)", or "UNKNOWN - {...}" in a process-wide
// buffer that the next call overwrites.
const char* GetGuidName(const GUID* guid);

// "xxxxxxxx-xxxx-xxxx-xxxxxxxxxxxxxxxx" into out (kFormattedGuidSize bytes); a
// null out logs the text at level 900 instead.
const size_t kFormattedGuidSize = 36;
void FormatGuid(const GUID* guid, char* out);

// Logs the value's tag name at level 900 (requestedTag for a value that came
// back as PT_ERROR); no line end.
void LogPropTagName(SPropValue value, ULONG requestedTag);

// Logs every row of the table at level 900, freeing each row it fetched.
void DumpTable(ITableData* table, const char* title, const char* file, int line);

// Logs each value whose tag occurs more than once in the array. Returns 0.
int CheckDuplicateProps(ULONG count, const SPropValue* props);
