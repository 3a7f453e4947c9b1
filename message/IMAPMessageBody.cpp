// MIME body construction: text, alternative and mixed bodies, attachment
// parts and attached messages, every part's data encoded here.
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/UTF.h"
#include "mail/access/mail.h"
#include "mail/env/misc.h"
#include "mail/rfc822/rfc822.h"
#include "mail/utf8/utf8.h"
#include "mail/rfc822/rfc822_output.h"
#include "message/BodyPart.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "message/IMAPMessageSession.h"
#include "message/MIMETypeTable.h"
#include "platform/Win32.h"

namespace {

PARAMETER* NewParameter(const char* attribute, const std::string& value) {
    PARAMETER* p = mail_newbody_parameter();
    if (!p)
        return nullptr;
    p->attribute = cpystr(attribute);
    p->value = cpystr(value.c_str());
    return p;
}

// The body takes over the data, and mail_free_body later releases it, so it must come from the
// toolkit's allocator (fs_get, cpystr or an rfc822 encoder). Both size fields get the length of
// the encoded data.
void SetData(BODY* target, unsigned char* data, unsigned long size) {
    target->contents.text.data = data;
    target->contents.text.size = size;
    target->size.bytes = size;
}

void LogOutOfMemory(int line) {
    DebugLog(1, "[%s:%d] IMAPMessage::createBody: Out of memory.\n", QB_FILE, line);
    DebugLog(100, "Assert in %s:%d\n", QB_FILE, line);
}

}  // namespace

void IMAPMessage::fillTextLike(BODY* target, const std::string& text, const char* subtype,
                               bool promote) {
    target->type = TYPETEXT;
    target->subtype = cpystr(subtype);
    target->encoding = ENCQUOTEDPRINTABLE;
    unsigned long length = 0;
    // The text is encoded here and the encoding field set above describes the result, so later
    // steps must not encode it again.
    unsigned char* data =
        rfc822_8bit(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &length);
    if (data)
        SetData(target, data, length);
    // This changes the charset of the whole message, not just of this part. FillTexts fills the
    // plain part before the HTML one, so in an alternative body the HTML part is labelled
    // windows-1252 as well; HTML alone does not cause the change.
    if (promote && charset == "us-ascii" && HasEightBitChars(text.c_str())) {
        charset = "windows-1252";
        charsetEntry = utf8_charset(charset.c_str());
    }
    if (!charset.empty()) {
        PARAMETER* p = NewParameter("charset", charset);
        p->next = target->parameter;
        target->parameter = p;
    }
}

void IMAPMessage::fillTextPart(BODY* target) {
    fillTextLike(target, textBody, "plain", true);
}

void IMAPMessage::fillHtmlPart(BODY* target) {
    fillTextLike(target, htmlBody, "html", false);
}

namespace {

// The texts of a message: alternative of both, one text part, or the empty
// text body that mail_newbody made.
void FillTexts(IMAPMessage* message, BODY* target) {
    bool hasText = !message->textBody.empty(), hasHtml = !message->htmlBody.empty();
    if (hasText && hasHtml) {
        target->type = TYPEMULTIPART;
        target->subtype = cpystr("alternative");
        PART* plain = mail_newbody_part();
        PART* html = mail_newbody_part();
        if (!plain || !html) {
            // Neither part is linked to target yet, so whichever was made has to be released here.
            if (plain)
                mail_free_body_part(&plain);
            if (html)
                mail_free_body_part(&html);
            LogOutOfMemory(__LINE__);
            return;
        }
        // Plain text comes first and HTML last, because readers of multipart/alternative show the
        // last version they can handle.
        target->nested.part = plain;
        message->fillTextPart(&plain->body);
        plain->next = html;
        message->fillHtmlPart(&html->body);
    } else if (hasText) {
        message->fillTextPart(target);
    } else if (hasHtml) {
        message->fillHtmlPart(target);
    }
}

}  // namespace

// The nested form writes the body of an attached message as text into target's data, starting from
// renderedText; the other form builds a tree of parts under target. A null target is accepted and
// failed allocations are only logged, so the result is true in every case.
bool IMAPMessage::createBody(BODY* target, bool nested, const std::string& prefix) {
    if (!target)
        return true;
    if (nested) {
        std::string text = renderedText;
        if (!attachments) {
            // Without attachments only the closing mark is added: for boundary "b1" a line
            // "--b1--".
            if (!boundary.empty())
                text += "\r\n--" + boundary + "--\r\n";
        } else {
            putTnefFirst();
            BODY* container = mail_newbody();
            if (container) {
                container->type = TYPEMULTIPART;
                // This empty first part stands for the texts already in renderedText. It gives
                // buildAttachmentParts a part to append to, and renderBody skips it.
                container->nested.part = mail_newbody_part();
                if (container->nested.part)
                    buildAttachmentParts(container, prefix);
                if (!boundary.empty()) {
                    container->parameter = NewParameter("boundary", boundary);
                    text += renderBody(container);
                }
                mail_free_body(&container);
            }
            // The message frees its TNEF attachment separately, so it must not stay in the list
            // after the build.
            if (tnefAttachment && attachments->Contains(tnefAttachment))
                attachments->Detach(tnefAttachment);
        }
        std::string normal;
        normal.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            // A bare LF becomes CRLF while an existing CRLF stays. A NUL becomes a blank, because
            // cpystr stops at a NUL while the size set below counts the full string.
            if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
                normal += '\r';
            normal += c ? c : ' ';
        }
        unsigned char* data = reinterpret_cast<unsigned char*>(cpystr(normal.c_str()));
        if (data)
            SetData(target, data, normal.size());
        return true;
    }

    // The test is for a null list: one that exists but is empty still gives a multipart, holding
    // the texts alone.
    if (!attachments) {
        FillTexts(this, target);
        return true;
    }
    target->type = TYPEMULTIPART;
    target->subtype = cpystr("MIXED");
    PART* first = mail_newbody_part();
    if (!first) {
        LogOutOfMemory(__LINE__);
        return true;
    }
    target->nested.part = first;
    FillTexts(this, &first->body);
    buildAttachmentParts(target, prefix);
    return true;
}

bool IMAPMessage::buildAttachmentParts(BODY* container, const std::string& prefix) {
    PART* last = container->nested.part;
    while (last && last->next)
        last = last->next;
    // Part 1 is the text, so attachments count from 2. With prefix "3." the second attachment gets
    // section "3.3".
    int number = 2;
    for (ListItem* item = attachments ? attachments->GetHead() : nullptr; item;
         item = item->GetNext(), ++number) {
        IMAPAttachment* attachment = static_cast<IMAPAttachment*>(item);
        char section[32];
        snprintf(section, sizeof section, "%d", number);
        attachment->setSection(prefix + section);
        PART* part = mail_newbody_part();
        if (!part) {
            LogOutOfMemory(__LINE__);
            return false;
        }
        last->next = part;
        last = part;
        if (attachment->hasEmbeddedMessage())
            buildMessagePart(&part->body, attachment);
        else
            buildDataPart(container, &part->body, attachment);
    }
    return true;
}

namespace {

// "name" and "filename" (or the one explicit parameter), each as an encoded
// word when it holds control or 8-bit characters.
void NameParameters(IMAPMessage* message, BODY* part, IMAPAttachment* attachment, bool explicitOk) {
    auto encoded = [message](const std::string& value) {
        std::string out = value;
        if (HasControlChars(value.c_str()))
            message->encodeWord(value, out, false);
        return out;
    };
    // An explicit parameter replaces both names, and the part then carries no filename.
    if (explicitOk && !attachment->getParameterName().empty()) {
        part->parameter = NewParameter(IMAPMessage::oneLine(attachment->getParameterName()).c_str(),
                                       encoded(attachment->getParameterValue()));
        return;
    }
    part->parameter = NewParameter("name", encoded(attachment->getDisplayName()));
    part->disposition.parameter = NewParameter("filename", encoded(attachment->getFileName()));
}

}  // namespace

void IMAPMessage::buildDataPart(BODY* container, BODY* part, IMAPAttachment* attachment) {
    std::string type = SessionMimeTypes(session)->getTypeForExtension(attachment->getExtension());
    // Without force the type found from the extension only fills a gap. This has to happen before
    // the type and subtype are read below.
    attachment->setMimeType(type, false);
    part->type = static_cast<unsigned short>(attachment->getType());
    part->subtype = cpystr(attachment->getSubtype().c_str());
    unsigned char* data = attachment->readEncoded();
    if (data)
        SetData(part, data, attachment->getEncodedLength());
    part->encoding = static_cast<unsigned short>(attachment->getEncoding());
    std::string id = attachment->getContentId();
    if (id.empty()) {
        part->disposition.type = cpystr("attachment");
    } else {
        // Content-ID is a msg-id: items keep theirs without the brackets
        // that the HTML's "cid:" references leave off.
        std::string value = oneLine(id);
        // An id "img1@x" becomes "<img1@x>"; one that already starts with a bracket is left alone.
        if (value[0] != '<')
            value = "<" + value + ">";
        part->id = cpystr(value.c_str());
        part->disposition.type = cpystr("inline");
        // One part with a Content-ID turns the whole container into multipart/related, which ties
        // the HTML's references to the parts beside it. The body owns its subtype string, so an
        // old one is freed first; in a nested build there may be none yet.
        if (container->type == TYPEMULTIPART) {
            if (container->subtype)
                fs_give(reinterpret_cast<void**>(&container->subtype));
            container->subtype = cpystr("RELATED");
        }
    }
    NameParameters(this, part, attachment, true);
}

void IMAPMessage::buildMessagePart(BODY* part, IMAPAttachment* attachment) {
    part->type = TYPEMESSAGE;
    part->subtype = cpystr("rfc822");
    part->encoding = ENC7BIT;
    part->disposition.type = cpystr("inline");
    NameParameters(this, part, attachment, false);
    IMAPMessage* embedded = attachment->getEmbeddedMessage();
    // An attachment in section "2" passes on "2.", so the first attachment inside it becomes
    // "2.2". This relies on buildAttachmentParts having set the section beforehand.
    std::string prefix = attachment->getSection() + ".";
    if (embedded->renderedText.empty() && embedded->boundary.empty()) {
        // Nothing was rendered for it: the attached message is written whole,
        // its own header and parts, as a reader expects of message/rfc822.
        std::string text = embedded->renderMessage(this, prefix);
        // The text was gathered from NUL-terminated pieces and holds no NUL itself, so its size
        // matches what cpystr copies.
        unsigned char* data = reinterpret_cast<unsigned char*>(cpystr(text.c_str()));
        if (data)
            SetData(part, data, text.size());
        return;
    }
    embedded->createBody(part, true, prefix);
}

namespace {

// The writer calls this for each piece of output; context is the string being filled, and a
// nonzero result tells it to go on.
long AppendPiece(void* context, const char* piece) {
    static_cast<std::string*>(context)->append(piece);
    return 1;
}

}  // namespace

// Works on an envelope and a body made for this call and freed at its end, so only the text
// remains. The text is empty when either cannot be made or the writing fails.
std::string IMAPMessage::renderMessage(IMAPMessage* parent, const std::string& prefix) {
    // An attached message without a charset takes over the parent's and keeps it. This must come
    // before createBody, which labels the text parts with it.
    if (charset.empty() && parent) {
        charset = parent->charset;
        charsetEntry = parent->charsetEntry;
        if (!codePage)
            codePage = parent->codePage;
    }
    ENVELOPE* env = mail_newenvelope();
    BODY* own = mail_newbody();
    std::string text;
    if (env && own) {
        putTnefFirst();
        buildEnvelope(env);
        createBody(own, false, prefix);
        // The form of createBody used here does not detach the TNEF attachment itself, so that is
        // done now.
        if (attachments && tnefAttachment && attachments->Contains(tnefAttachment))
            attachments->Detach(tnefAttachment);
        std::vector<char> scratch(0x10000);
        if (!rfc822_output(scratch.data(), env, own, AppendPiece, &text, 0))
            text.clear();
    }
    if (env)
        mail_free_envelope(&env);
    if (own)
        mail_free_body(&own);
    return text;
}

std::string IMAPMessage::renderBody(BODY* target) {
    std::string text;
    if (!target)
        return text;
    if (target->type == TYPEMULTIPART) {
        std::string mark;
        for (PARAMETER* p = target->parameter; p; p = p->next)
            if (p->attribute && !_stricmp(p->attribute, "boundary") && p->value)
                mark = p->value;
        PART* part = target->nested.part;
        // The first part is passed over: in the container from createBody it only stands for text
        // that is already written.
        for (part = part ? part->next : nullptr; part; part = part->next) {
            text += "--" + mark + "\r\n";
            rfc822_write_body_header(text, &part->body);
            text += "\r\n";
            text += renderBody(&part->body);
        }
        text += "--" + mark + "--";
    } else if (target->contents.text.data) {
        const char* data = reinterpret_cast<const char*>(target->contents.text.data);
        if (target->encoding == ENCBINARY) {
            unsigned long length = 0;
            unsigned char* encoded = rfc822_binary(data, target->contents.text.size, &length);
            if (encoded) {
                text.append(reinterpret_cast<char*>(encoded), length);
                fs_give(reinterpret_cast<void**>(&encoded));
            }
            target->encoding = ENCBASE64;
        } else {
            text.append(data, strnlen(data, target->contents.text.size));
        }
    }
    // Ends the part's data or the closing mark, so that a following boundary starts on a new line.
    text += "\r\n";
    return text;
}
