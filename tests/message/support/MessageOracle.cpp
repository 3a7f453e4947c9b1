/*
 * Renders a message to RFC 822 text and reads such text back. Rendered prepares the commit, then
 * lets the mail library's writer pass its output piece by piece to Append. HeaderValue searches
 * the block that HeaderBlock cuts off, and PythonTree gives the text to a Python script for an
 * independent reading.
 */
#include "tests/message/support/MessageOracle.h"

#include <strings.h>

#include <vector>

#include "mail/access/mail.h"
#include "mail/rfc822/rfc822_output.h"
#include "message/IMAPMessage.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

namespace msgtest {

namespace {

// Callback for the writer; a nonzero result tells it to go on.
long Append(void* context, const char* piece) {
    static_cast<std::string*>(context)->append(piece);
    return 1;
}

}  // namespace

std::string Rendered(IMAPMessage& message) {
    // The envelope and body used below come from this build, so it must run first.
    if (!message.prepareCommit())
        return "";
    std::string text;
    // The writer gets only a pointer and no size, so what it formats here must fit in these 65536
    // bytes.
    std::vector<char> scratch(0x10000);
    if (!rfc822_output(scratch.data(), message.getEnvelope(), message.getBody(), Append, &text, 0))
        return "";
    return text;
}

std::string PythonTree(const std::string& text, const std::string& dumpDir) {
    std::string file = qbtest::TempDir() + "/oracle.eml";
    qbtest::WriteFile(file, text);
    std::vector<std::string> argv = {
        "python3", qbtest::SourceDir() + "/tests/message/support/mime_tree.py", file};
    if (!dumpDir.empty())
        argv.push_back(dumpDir);
    std::string output;
    if (qbtest::RunProgram(argv, &output, 60000) != 0)
        return "python failed: " + output;
    return output;
}

std::string HeaderBlock(const std::string& text) {
    size_t end = text.find("\r\n\r\n");
    // Keeps the line break of the last header, so header lines in the block end alike. Text
    // without an empty line is returned whole.
    return end == std::string::npos ? text : text.substr(0, end + 2);
}

std::string HeaderValue(const std::string& text, const std::string& name) {
    std::string block = HeaderBlock(text);
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find("\r\n", pos);
        if (end == std::string::npos)
            end = block.size();
        // The colon must follow the name directly, so "To" does not match a line starting
        // "Topic:". The length check comes first and keeps that index inside the line.
        if (end - pos > name.size() && block[pos + name.size()] == ':' &&
            strncasecmp(block.c_str() + pos, name.c_str(), name.size()) == 0) {
            std::string value = block.substr(pos + name.size() + 1, end - pos - name.size() - 1);
            // Unfold continuation lines.
            while (end + 2 < block.size() && (block[end + 2] == ' ' || block[end + 2] == '\t')) {
                // Only the line break is removed and the leading blank stays: "a" continued by "
                // b" gives "a b".
                size_t next = block.find("\r\n", end + 2);
                if (next == std::string::npos)
                    next = block.size();
                value += block.substr(end + 2, next - end - 2);
                end = next;
            }
            if (!value.empty() && value[0] == ' ')
                value.erase(0, 1);
            return value;
        }
        pos = end + 2;
    }
    return "";
}

}  // namespace msgtest
