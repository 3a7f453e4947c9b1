// Folder rights (the letters of the IMAP ACL extension, RFC 2086) as bits,
// Outlook folder types with their IPF classes and their one-digit marker, the
// product version text, and the Guid value held by folders and messages.
#pragma once

#include <string>

#include "platform/Win32.h"

#define FOLDER_PERM_LOOKUP 0x001u  // l
#define FOLDER_PERM_READ 0x002u    // r
#define FOLDER_PERM_SEEN 0x004u    // s
#define FOLDER_PERM_WRITE 0x008u   // w
#define FOLDER_PERM_INSERT 0x010u  // i
#define FOLDER_PERM_POST 0x020u    // p
#define FOLDER_PERM_CREATE 0x040u  // c
#define FOLDER_PERM_DELETE 0x080u  // d
#define FOLDER_PERM_ADMIN 0x100u   // a

// 0 none, 1 "IPF.Note", 2 "IPF.Appointment", 3 "IPF.Contact", 4 "IPF.Journal",
// 5 "IPF.StickyNote", 6 "IPF.Task".
typedef unsigned FolderType;

// Rights text to bits: lower-case letters only; anything else (upper case,
// digits, blanks, other ACL letters) is ignored. Null gives 0.
unsigned ParseRights(const char* rights);  // UTF-8
unsigned ParseRightsW(const WCHAR* rights);
// Bits to letters in the order lrswipcda; bits above 0x100 are ignored.
std::string FormatRights(unsigned bits);  // UTF-8
WString FormatRightsW(unsigned bits);

// The type of an IPF class, compared without regard to (ASCII) case; 0 for
// any other class, subclasses included.
FolderType GetFolderType(const std::string& containerClass);
// The class of types 1 to 6, else "".
std::string GetFolderClass(FolderType type);
// The digit of types 1 to 6, else "".
std::string FormatFolderType(unsigned type);
// The first digit '1' to '6' in the text (others are skipped), else 0.
FolderType ParseFolderType(const char* text);

// "<name> 3.1".
void GetProductVersion(const std::string& name, std::string& out);
void GetProductVersionW(const std::string& name, WString& out);

std::string CopyString(std::string text);

// A character's value in the XX-encoding alphabet (+, -, 0-9, A-Z, a-z: 0 to
// 63), 255 for any other.
int XXDecodeValue(int character);

// Exactly the 16 bytes of a GUID, new from CoCreateGuid at construction.
class Guid {
  public:
    Guid();
    ~Guid();

    const unsigned char* GetData() const;
    // Copies GetSize() bytes from bytes and returns their number (0 for null).
    unsigned SetData(const void* bytes);
    unsigned GetSize() const;
    // The bytes in storage order as 32 lower-case hex digits.
    std::string ToString() const;
    bool IsEqual(const void* bytes) const;
    bool operator==(const Guid& other) const;

  private:
    unsigned char m_data[16];
};
