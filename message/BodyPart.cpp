/*
 * Turns a toolkit BODY into a part descriptor that has both a display name and a file name. The
 * constructor copies the type fields and parameters, then collects the names the sender gave,
 * decoding encoded words to UTF-8. When there are none it derives a name from the subject of an
 * enclosed message, the content id or a random number. The last steps copy one name into the
 * other, so both are filled whenever a body was given.
 */
#include "message/BodyPart.h"

#include <cstdlib>
#include <cstring>

#include "mail/access/mail.h"
#include "mail/rfc822/rfc822.h"
#include "mail/utf8/utf8.h"
#include "message/MIMETypeTable.h"
#include "platform/Win32.h"

namespace {

// Encoded words decoded to UTF-8; a value without them as it stands.
std::string DecodeWords(const char* value) {
    if (!value)
        return "";
    SIZEDTEXT src, dst;
    src.data = reinterpret_cast<unsigned char*>(const_cast<char*>(value));
    src.size = strlen(value);
    dst.data = nullptr;
    dst.size = 0;
    utf8_mime2text(&src, &dst, nullptr);
    std::string out;
    if (dst.data)
        out.assign(reinterpret_cast<char*>(dst.data), dst.size);
    // The decoder may hand back the source buffer itself, which belongs to the caller. Only a
    // separate buffer is freed, and only after out has copied it.
    if (dst.data && dst.data != src.data)
        fs_give(reinterpret_cast<void**>(&dst.data));
    return out;
}

// Reads NAME and NAME*n (the RFC 2231 segments, appended as they stand).
void CollectName(PARAMETER* parameter, const char* name, const char* segments, std::string& out,
                 bool* seen) {
    for (; parameter; parameter = parameter->next) {
        if (!parameter->attribute)
            continue;
        // A plain NAME replaces whatever was gathered so far, while NAME*0, NAME*1 and so on are
        // appended in list order, without looking at their numbers.
        if (!_stricmp(parameter->attribute, name)) {
            out = DecodeWords(parameter->value);
            if (seen)
                *seen = true;
        } else if (!_strnicmp(parameter->attribute, segments, strlen(segments))) {
            out += DecodeWords(parameter->value);
            if (seen)
                *seen = true;
        }
    }
}

}  // namespace

BodyPart::BodyPart(const std::string& section_, BODY* body, MIMETypeTable* table)
    : section(section_),
      memberList(new List),
      nested(nullptr),
      type(0),
      encoding(0),
      parameterNames(nullptr),
      parameterValues(nullptr),
      sizeInLines(0),
      sizeInBytes(0),
      isInline(true) {
    // Without a body the names stay empty and the two parameter lists stay null, so code that
    // reads those lists has to check for null.
    if (!body)
        return;
    // Borrowed from the BODY; the destructor does not free it.
    nested = body->nested.part;
    type = body->type;
    encoding = body->encoding;
    subtype = body->subtype ? body->subtype : "";
    description = body->description ? body->description : "";
    contentId = body->id ? body->id : "";
    sizeInLines = body->size.lines;
    sizeInBytes = body->size.bytes;
    parameterNames = new List;
    parameterValues = new List;
    // Both lists gain one item per parameter, with "" for a missing half, so equal positions
    // belong together.
    for (PARAMETER* p = body->parameter; p; p = p->next) {
        parameterNames->Add(new ListItem(p->attribute ? p->attribute : ""));
        parameterValues->Add(new ListItem(p->value ? p->value : ""));
    }

    CollectName(body->parameter, "NAME", "NAME*", displayName, nullptr);
    bool hasFileName = false;
    CollectName(body->disposition.parameter, "FILENAME", "FILENAME*", fileName, &hasFileName);
    // A file name in the disposition is what clears isInline; the disposition type is not looked
    // at.
    if (hasFileName)
        isInline = false;

    if (displayName.empty() && fileName.empty()) {
        if (subtype == "RFC822" && body->nested.msg && body->nested.msg->env &&
            body->nested.msg->env->subject && *body->nested.msg->env->subject)
            displayName = DecodeWords(body->nested.msg->env->subject);
        // mimeTypeText() reads type and subtype, so both must be set before this. With the
        // extension "png" and no other name, the result is the content id plus ".png", or
        // something like "att00042.png".
        std::string extension = table ? table->getExtensionForType(mimeTypeText()) : "";
        if (displayName.empty() && !contentId.empty() && !extension.empty())
            displayName = contentId + "." + extension;
        if (displayName.empty()) {
            char name[16];
            snprintf(name, sizeof name, "att%05d", rand() % 32768);
            displayName = name;
            if (!extension.empty())
                displayName += "." + extension;
        }
    }
    if (displayName.empty())
        displayName = fileName;
    if (fileName.empty())
        fileName = displayName;
}

BodyPart::~BodyPart() {
    // The parameter lists are null for a part made without a body. The items are deleted before
    // the list that holds them.
    List* lists[] = {memberList, parameterNames, parameterValues};
    for (List* list : lists) {
        if (!list)
            continue;
        list->DeleteAll();
        delete list;
    }
}

void BodyPart::Visit() {}

std::string BodyPart::mimeTypeText() const {
    // A type out of range or without a table entry gives an empty first half, as in "/plain". Only
    // ASCII letters are lowered, whatever the locale.
    const char* name = (type >= 0 && type <= TYPEMAX && body_types[type]) ? body_types[type] : "";
    std::string text = std::string(name) + "/" + subtype;
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c += 32;
    return text;
}
