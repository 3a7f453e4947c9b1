/*
 * Checks HeaderList as an ordered list of raw header lines that is parsed, merged, pruned and
 * written back. Nearly every case compares the complete serialized text, so the order of lines,
 * the case of names, folding and line ends are all pinned at once. Merge changes the list it is
 * called on, so the transport's order leads and the converter's list is the source.
 */
#include "message/HeaderList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string Serialized(HeaderList& list) {
    std::string out;
    list.Serialize(&out);
    return out;
}

std::string Replaced(const std::string& headers, const std::string& message) {
    // ReplaceHeaderBlock gets the address of the pointer and may put another buffer there, so the
    // text is on the heap and is read and freed through the pointer afterwards.
    char* text = strdup(message.c_str());
    HeaderList().ReplaceHeaderBlock(headers, &text);
    std::string out = text;
    free(text);
    return out;
}

}  // namespace

TEST(HeaderList, ParseKeepsFoldedLinesAndWritesCrLf) {
    HeaderList list;
    list.Parse("Subject: a\r\n b\r\n\r\nbody\r\n");
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.NameAt(0), "Subject");
    // The value is everything after the colon, with its leading blank and the inner line break;
    // the empty line ends the headers, so the body adds no entry.
    EXPECT_EQ(list.ValueAt(0), " a\r\n b");
    EXPECT_EQ(Serialized(list), "Subject: a\r\n b\r\n");

    // Lone LF and lone CR end lines too; a line without colon is dropped; a
    // later colon stays in the value; names keep their case and blanks.
    list.Parse("A: 1\nB : x:y\rno colon here\n\tfolded\r\nC:3");
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.NameAt(1), "B ");
    // The folded line goes with the dropped line before it instead of being attached to this
    // value.
    EXPECT_EQ(list.ValueAt(1), " x:y");
    EXPECT_EQ(list.ValueAt(2), "3");
    EXPECT_EQ(Serialized(list), "A: 1\r\nB : x:y\r\nC:3\r\n");

    // Parsing again drops the earlier entries; a blank after the empty line
    // belongs to the body.
    list.Parse("X: 1\r\n\r\n Y: 2\r\n");
    EXPECT_EQ(Serialized(list), "X: 1\r\n");
    // An empty text clears the list as well.
    list.Parse("");
    EXPECT_EQ(Serialized(list), "");
}

TEST(HeaderList, MergeTakesConverterValuesAndKeepsRepeatedLines) {
    HeaderList transport, converter;
    transport.Parse(
        "Received: from a\r\nSubject: old\r\nReceived: from b\r\n\tby c\r\nX-Mine: 1\r\n");
    converter.Parse("From: me@x\r\nsubject: new\r\nContent-Type: text/plain\r\nX-Mine: 2\r\n");
    // Subject occurs once on each side, so the converter's line takes its place, spelling
    // included. Received occurs twice and stays. From and Content-Type are new and go to the end
    // in the converter's order.
    transport.Merge(&converter);
    EXPECT_EQ(Serialized(transport),
              "Received: from a\r\n"
              "subject: new\r\n"
              "Received: from b\r\n\tby c\r\n"
              "X-Mine: 2\r\n"
              "From: me@x\r\n"
              "Content-Type: text/plain\r\n");

    // A repeated name stays as the transport has it even when the converter
    // has one line of it.
    HeaderList trace, one;
    trace.Parse("Received: 1\r\nReceived: 2\r\n");
    one.Parse("Received: conv\r\nResent-To: a\r\nResent-To: b\r\n");
    // Resent-To is missing from the receiver, so both of the converter's lines are appended, not
    // just one.
    trace.Merge(&one);
    EXPECT_EQ(Serialized(trace), "Received: 1\r\nReceived: 2\r\nResent-To: a\r\nResent-To: b\r\n");
}

TEST(HeaderList, ConverterMimeHeadersCanWinWholly) {
    HeaderList transport, converter;
    transport.Parse(
        "Received: r\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=old\r\n"
        "Subject: s\r\nContent-Language: en\r\ncontent-transfer-encoding: 7bit\r\n");
    converter.Parse(
        "From: f\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n");
    // With the flag, the transport's MIME lines all go, even Content-Language, for which the
    // converter has no counterpart. The converter's MIME lines stand together where the first of
    // them was; From still goes to the end.
    transport.Merge(&converter, true);
    EXPECT_EQ(Serialized(transport),
              "Received: r\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "Subject: s\r\n"
              "From: f\r\n");

    // Without MIME lines in the transport list the converter's go at the end.
    HeaderList bare, conv;
    bare.Parse("Received: r\r\n");
    conv.Parse("Content-Type: text/plain\r\nFrom: f\r\n");
    bare.Merge(&conv, true);
    EXPECT_EQ(Serialized(bare), "Received: r\r\nContent-Type: text/plain\r\nFrom: f\r\n");
}

TEST(HeaderList, ReplaceHeaderBlockKeepsTheBody) {
    EXPECT_EQ(Replaced("A: 1\r\n", "B: 2\r\nC: 3\r\n\r\nbody\r\n line\r\n"),
              "A: 1\r\n\r\nbody\r\n line\r\n");
    // Without an empty line the whole message counts as headers, and the separator is still
    // written before the empty body.
    EXPECT_EQ(Replaced("A: 1\r\n", "B: 2\r\nC: 3"), "A: 1\r\n\r\n");
    // Two lone LFs end the headers too; the new separator is CRLF, while the body keeps its own
    // line ends.
    EXPECT_EQ(Replaced("A: 1\r\n", "B: 2\n\n body starts with a blank\n"),
              "A: 1\r\n\r\n body starts with a blank\n");
    EXPECT_EQ(Replaced("A: 1\r\n", ""), "A: 1\r\n\r\n");
}

TEST(HeaderList, RemoveByNameOrPrefix) {
    HeaderList list;
    list.Parse("Content-Type: a\r\ncontent-id: b\r\nTo: c\r\nto: d\r\n");
    // Case is ignored and each line of that name goes, here both To and to.
    list.Remove("TO");
    EXPECT_EQ(Serialized(list), "Content-Type: a\r\ncontent-id: b\r\n");
    // The second argument turns the name into a prefix, also matched without regard to case.
    list.Remove("content-", true);
    EXPECT_EQ(Serialized(list), "");
}
