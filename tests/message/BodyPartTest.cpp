/*
 * Builds toolkit BODY structures by hand and checks the names, size and inline flag that BodyPart
 * derives from them, then drives the type and file-name setters of an IMAPAttachment that has no
 * data. A small owner allocates each structure, appends parameters in call order and frees the
 * tree at scope end. Everything hung on a structure must therefore come from the toolkit's own
 * allocator.
 */
#include "message/BodyPart.h"

#include <gtest/gtest.h>

#include <regex>

#include "mail/access/mail.h"
#include "mail/env/misc.h"
#include "message/IMAPAttachment.h"
#include "message/MIMETypeTable.h"

namespace {

// Owns its BODY; a copy would free the same structure twice, so it is used only as a local.
struct Body {
    BODY* body = mail_newbody();
    ~Body() { mail_free_body(&body); }
    void Param(const char* attribute, const char* value) {
        Chain(&body->parameter, attribute, value);
    }
    void Disposition(const char* attribute, const char* value) {
        // Set once, so that further parameters share the one disposition. A body that never gets
        // here keeps a null type, which BodyPart reads as inline.
        if (!body->disposition.type)
            body->disposition.type = cpystr("attachment");
        Chain(&body->disposition.parameter, attribute, value);
    }
    static void Chain(PARAMETER** list, const char* attribute, const char* value) {
        // Walks to the null link at the end, which is the list head itself when the list is empty,
        // so parameters keep the order of the calls.
        while (*list)
            list = &(*list)->next;
        *list = mail_newbody_parameter();
        (*list)->attribute = cpystr(attribute);
        (*list)->value = cpystr(value);
    }
};

}  // namespace

TEST(BodyPart, NamesFromParametersAndTheirSegments) {
    MIMETypeTable table;
    Body b;
    b.body->type = TYPEAPPLICATION;
    b.body->subtype = cpystr("pdf");
    b.body->size.bytes = 1234;
    b.Param("charset", "x");
    // Segments are joined across differing case: "long" and "name.txt" give "longname.txt". With
    // no disposition, fileName takes the same value.
    b.Param("NAME*0", "long");
    b.Param("name*1*", "name.txt");
    BodyPart part("2", b.body, &table);
    EXPECT_EQ(part.displayName, "longname.txt");
    EXPECT_EQ(part.fileName, "longname.txt");
    EXPECT_TRUE(part.isInline);
    EXPECT_EQ(part.sizeInBytes, 1234u);
    // Counts the parameters as given, charset and both segments; joining does not lower it to 2.
    EXPECT_EQ(part.parameterNames->GetCount(), 3);

    Body d;
    // The encoded word is decoded for display, while the disposition's filename goes to fileName
    // alone.
    d.Param("name", "=?utf-8?Q?R=C3=A9sum=C3=A9?=");
    d.Disposition("filename", "cv.pdf");
    BodyPart named("3", d.body, &table);
    EXPECT_EQ(named.displayName, "R\xc3\xa9sum\xc3\xa9");
    EXPECT_EQ(named.fileName, "cv.pdf");
    EXPECT_FALSE(named.isInline);
}

TEST(BodyPart, PartsWithoutNamesGetOne) {
    MIMETypeTable table;
    Body gif;
    gif.body->type = TYPEIMAGE;
    gif.body->subtype = cpystr("GIF");
    BodyPart anonymous("2", gif.body, &table);
    // The digits are generated, so just their count and the lower-case extension can be checked.
    EXPECT_TRUE(std::regex_match(anonymous.displayName, std::regex("att[0-9]{5}\\.gif")))
        << anonymous.displayName;
    EXPECT_EQ(anonymous.fileName, anonymous.displayName);

    Body cid;
    cid.body->type = TYPEIMAGE;
    cid.body->subtype = cpystr("png");
    // With no name at all, the content id serves as the base: "img1" and "png" give "img1.png".
    cid.body->id = cpystr("img1");
    EXPECT_EQ(BodyPart("2", cid.body, &table).displayName, "img1.png");

    Body message;
    message.body->type = TYPEMESSAGE;
    message.body->subtype = cpystr("RFC822");
    message.body->nested.msg = static_cast<MESSAGE*>(fs_get(sizeof(MESSAGE)));
    // fs_get does not clear memory, and the pointers left unset here must be null when
    // mail_free_body walks them.
    memset(message.body->nested.msg, 0, sizeof(MESSAGE));
    message.body->nested.msg->env = mail_newenvelope();
    message.body->nested.msg->env->subject = cpystr("=?utf-8?Q?Caf=C3=A9?=");
    BodyPart carried("3", message.body, &table);
    EXPECT_EQ(carried.displayName, "Caf\xc3\xa9");
    EXPECT_EQ(carried.fileName, "Caf\xc3\xa9");

    BodyPart empty("", nullptr, &table);
    EXPECT_EQ(empty.displayName, "");
    EXPECT_EQ(empty.parameterNames, nullptr);
}

TEST(IMAPAttachment, TypesByNameAndMimeTypes) {
    BodyPart part("", nullptr, nullptr);
    IMAPAttachment a(nullptr, nullptr, &part);
    // Case is ignored; an unknown or empty name falls back to 3, TYPEAPPLICATION.
    const std::pair<const char*, int> names[] = {{"Image", 5}, {"TEXT", 0},      {"model", 7},
                                                 {"other", 8}, {"x-unknown", 3}, {"", 3}};
    for (const auto& n : names) {
        a.setTypeFromName(n.first);
        EXPECT_EQ(a.getType(), n.second) << n.first;
    }
    a.setMimeType("image/jpeg", false);
    EXPECT_EQ(a.getMimeType(), "image/jpeg");
    a.setMimeType("text/plain", false);
    EXPECT_EQ(a.getMimeType(), "image/jpeg") << "a subtype set wins without force";
    a.setMimeType("text/plain", true);
    EXPECT_EQ(a.getMimeType(), "text/plain");
    // Without a slash, or with nothing before it, even a forced call leaves the type as it was.
    a.setMimeType("broken", true);
    a.setMimeType("/x", true);
    EXPECT_EQ(a.getMimeType(), "text/plain");
    // The extension is what follows the last dot, in its own case.
    a.setFileName("archive.tar.GZ");
    EXPECT_EQ(a.getExtension(), "GZ");
    a.setFileName("README");
    EXPECT_EQ(a.getExtension(), "");
    EXPECT_EQ(a.isBodyPart(&part), &part);
    EXPECT_EQ(a.readEncoded(), nullptr) << "no data, no file";
}
