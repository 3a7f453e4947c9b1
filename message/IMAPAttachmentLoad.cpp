// The data of a part of a stored message, fetched and decoded.
#include <cstring>
#include <string>

#include "imap/IMAP.h"
#include "mail/access/mail.h"
#include "mail/rfc822/rfc822.h"
#include "message/BodyPart.h"
#include "message/DecodeBase64.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"

// Gives back a buffer of its own in each successful case, never the fetched bytes themselves.
unsigned char* IMAPAttachment::getDecodedData(unsigned long* length) {
    *length = 0;
    if (!session || !owner || !bodyPart)
        return nullptr;
    unsigned long fetched = 0;
    // A message that is not multipart has its body as part "1".
    std::string section = bodyPart->section.empty() ? "1" : bodyPart->section;
    char* data = session->fetchBody(owner->getUid(), section.c_str(), &fetched);
    // A fetch whose byte count differs from the size recorded for the part counts as failed, so a
    // cut-off body is not decoded.
    if (!data || !fetched || fetched != bodyPart->sizeInBytes)
        return nullptr;
    unsigned encoding = bodyPart->encoding;
    // A base64 result is returned as it is, null included; the branches below go on to the plain
    // copy when decoding fails.
    if (encoding == ENCBASE64) {
        size_t n = 0;
        unsigned char* out = DecodeBase64(data, fetched, &n);
        *length = n;
        return out;
    }
    if (encoding == ENCQUOTEDPRINTABLE) {
        unsigned char* out = rfc822_qprint(reinterpret_cast<unsigned char*>(data), fetched, length);
        if (out)
            return out;
    } else if (encoding >= 6 && encoding <= 10) {
        std::string decoded;
        if (UUDecodeBlock(std::string(data, fetched), decoded) == 1) {
            // The extra byte holds a closing NUL that the length leaves out: 5 decoded bytes take
            // 6 and report 5.
            auto* out = static_cast<unsigned char*>(fs_get(decoded.size() + 1));
            if (!out)
                return nullptr;
            memcpy(out, decoded.data(), decoded.size());
            out[decoded.size()] = 0;
            *length = decoded.size();
            return out;
        }
    }
    auto* out = static_cast<unsigned char*>(fs_get(fetched + 1));
    if (!out)
        return nullptr;
    memcpy(out, data, fetched);
    out[fetched] = 0;
    *length = fetched;
    return out;
}
