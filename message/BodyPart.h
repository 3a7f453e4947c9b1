// The descriptor of one MIME part: type, subtype, encoding, parameters and the
// names the part is known by. Empty for an attachment being built, or made
// from a toolkit BODY for a part of a stored message.
#pragma once

#include <string>

#include "foundation/List.h"

class MIMETypeTable;
struct BODY;

class BodyPart : public ListItem {
  public:
    // body may be null; table is the session's (it names parts without names).
    BodyPart(const std::string& section, BODY* body, MIMETypeTable* table);
    ~BodyPart() override;
    void Visit() override;

    // The lower-case "type/subtype" of the part.
    std::string mimeTypeText() const;

    std::string section;
    List* memberList;
    void* nested;
    int type;
    unsigned encoding;
    std::string subtype;
    std::string parameterName;
    std::string parameterValue;
    std::string description;
    std::string contentId;
    List* parameterNames;
    List* parameterValues;
    unsigned long sizeInLines;
    unsigned long sizeInBytes;
    bool isInline;
    std::string displayName;
    std::string fileName;

  private:
    BodyPart(const BodyPart&) = delete;
    BodyPart& operator=(const BodyPart&) = delete;
};
