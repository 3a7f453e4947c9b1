// The fixed table of MIME types and file name extensions: a type for an
// attachment's extension, an extension for a part that has only a type.
#pragma once

#include <string>

#include "foundation/List.h"

class MIMETypeEntry : public ListItem {
  public:
    // extensions: comma-separated, may be empty.
    MIMETypeEntry(const std::string& mimeType, const char* extensions);
    ~MIMETypeEntry() override;
    void Visit() override;

    // The extension item matching without regard to case, or null.
    ListItem* hasExtension(const std::string& extension);

    std::string mimeType;
    std::string firstExtension;
    List* extensions;
};

class MIMETypeTable {
  public:
    MIMETypeTable();
    virtual ~MIMETypeTable();

    // "application/octet-stream" when no row has the extension.
    std::string getTypeForExtension(const std::string& extension);
    // The row's first extension; empty when the type is unknown or has none.
    std::string getExtensionForType(const std::string& mimeType);
    void visitAll();

    // Lookups move the list's cursor: one thread at a time (the session lock).
    List* entries;

  private:
    MIMETypeTable(const MIMETypeTable&) = delete;
    MIMETypeTable& operator=(const MIMETypeTable&) = delete;
};
