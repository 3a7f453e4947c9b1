/*
 * Builds MIME text in memory: header values and bodies are encoded first, then a tree of Part
 * objects is turned into one string. Leaf picks a transfer encoding and stores the coded body,
 * Multipart puts finished parts behind a boundary, and Serialize walks the tree recursively.
 * EncodeWord, Mailbox and ParamValue prepare header values and must run before Part::Add, because
 * Serialize folds lines but does not encode. The blanks they leave between words are the places
 * where Serialize can break a line.
 */
#include "platform/mapi/converter/mime_writer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace platform {
namespace mapi {
namespace mime {

namespace {

// Tab, CR and LF fail the test too, so EncodeWord turns a value with a line break into encoded
// words instead of returning it raw. An empty string passes.
bool PlainAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Length of the UTF-8 sequence that starts with c.
size_t SeqLen(unsigned char c) {
    if (c >= 0xF0)
        return 4;
    if (c >= 0xE0)
        return 3;
    if (c >= 0xC0)
        return 2;
    // ASCII bytes and stray continuation bytes (0x80 to 0xBF) count as one, so a loop stepping by
    // this length always advances.
    return 1;
}

}  // namespace

std::string Base64(const std::string& data) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        // Three bytes fill 24 bits, read back as four 6-bit indexes. The uint8_t casts keep bytes
        // above 0x7F from sign-extending into the other bits. A lone "M" (0x4D) gives indexes 19
        // and 16, then padding: "TQ==".
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size())
            v |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (i + 2 < data.size())
            v |= uint8_t(data[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < data.size() ? kAlphabet[v & 63] : '=');
        line += 4;
        // A full line of 76 characters carries 57 input bytes. Non-empty output ends in CR LF,
        // which EncodeWord has to strip again.
        if (line >= 76) {
            out += "\r\n";
            line = 0;
        }
    }
    if (line)
        out += "\r\n";
    return out;
}

std::string QuotedPrintable(const std::string& data) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() + data.size() / 8);
    // Written through a small buffer: one append per few thousand bytes.
    char buf[4096];
    size_t used = 0;
    auto put = [&](char c) {
        if (used == sizeof buf) {
            out.append(buf, used);
            used = 0;
        }
        buf[used++] = c;
    };
    size_t col = 0;
    auto lineEnd = [&] {
        put('\r');
        put('\n');
        col = 0;
    };
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = uint8_t(data[i]);
        // CR LF and a bare LF both become CR LF. A CR on its own falls through and is written as
        // =0D.
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            lineEnd();
            ++i;
            continue;
        }
        if (c == '\n') {
            lineEnd();
            continue;
        }
        // A blank at the end of a line can be lost in transport, so it is written as =20 or =09
        // there.
        bool atLineEnd = i + 1 == data.size() || data[i + 1] == '\r' || data[i + 1] == '\n';
        bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        // A leading dot or "From " is left as is: the IMAP append does not care.
        size_t n = literal ? 1 : 3;
        // Stopping at 75 leaves column 76 for the "=" of the soft break. The width n is tested as
        // a whole so that an escape is not split: at col 73 an escape (73 + 3 = 76) moves to the
        // next line, while a literal still fits.
        if (col + n > 75) {
            put('=');
            lineEnd();
        }
        if (literal) {
            put(char(c));
        } else {
            put('=');
            put(kHex[c >> 4]);
            put(kHex[c & 15]);
        }
        col += n;
    }
    out.append(buf, used);
    return out;
}

bool Is7BitText(const std::string& data) {
    size_t col = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = uint8_t(data[i]);
        if (c == 0 || c > 0x7E)
            return false;
        if (c == '\n') {
            // Line ends count only as CR LF pairs, because Leaf sends text that passes here
            // unchanged.
            if (i == 0 || data[i - 1] != '\r')
                return false;
            col = 0;
            continue;
        }
        if (c == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n'))
            return false;
        if (++col > 900)
            return false;
    }
    return true;
}

std::string EncodeWord(const std::string& utf8) {
    // Printable ASCII stays as it is unless a word of it is too long to fold
    // (a header line must stay under 998 characters); encoded words can split it.
    size_t run = 0, longest = 0;
    for (char c : utf8) {
        // Only a space ends a run, since Serialize folds at nothing else.
        run = c == ' ' ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    if (PlainAscii(utf8) && longest <= 76)
        return utf8;
    // Words of at most 75 characters, never splitting a character.
    std::string out;
    std::string chunk;
    auto flush = [&] {
        if (chunk.empty())
            return;
        if (!out.empty())
            out += " ";
        std::string b = Base64(chunk);
        // Base64 ends its output with a line end, which would break the encoded word in two.
        if (b.size() >= 2 && b.compare(b.size() - 2, 2, "\r\n") == 0)
            b.resize(b.size() - 2);
        out += "=?utf-8?B?" + b + "?=";
        chunk.clear();
    };
    for (size_t i = 0; i < utf8.size();) {
        size_t n = SeqLen(uint8_t(utf8[i]));
        if (i + n > utf8.size())
            n = utf8.size() - i;
        // The wrapper "=?utf-8?B?" and "?=" takes 12 characters, leaving 48 for base64. That is 36
        // bytes: (36 + 2) / 3 * 4 = 48, while 37 bytes would need 52 and start a new word.
        if ((chunk.size() + n + 2) / 3 * 4 > 60 - 12)
            flush();
        chunk.append(utf8, i, n);
        i += n;
    }
    flush();
    return out;
}

std::string Mailbox(const std::string& name, const std::string& address) {
    if (!address.empty() && (name.empty() || name == address))
        return address;
    std::string display;
    if (PlainAscii(name)) {
        display = "\"";
        for (char c : name) {
            // Quotes and backslashes are escaped inside the quoted string: A "B" becomes "A
            // \"B\"".
            if (c == '"' || c == '\\')
                display.push_back('\\');
            display.push_back(c);
        }
        display += "\"";
    } else {
        display = EncodeWord(name);
    }
    return address.empty() ? display : display + " <" + address + ">";
}

std::string ParamValue(const std::string& utf8) {
    if (!PlainAscii(utf8))
        return "\"" + EncodeWord(utf8) + "\"";
    std::string q = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\')
            q.push_back('\\');
        q.push_back(c);
    }
    return q + "\"";
}

Part Leaf(const std::string& contentType, const std::string& data, bool text) {
    Part p;
    p.Add("Content-Type", contentType);
    // Binary data goes to base64 even when it happens to be ASCII, so its line ends are not
    // treated as text.
    if (text && Is7BitText(data)) {
        p.Add("Content-Transfer-Encoding", "7bit");
        p.body = data;
    } else if (text) {
        p.Add("Content-Transfer-Encoding", "quoted-printable");
        p.body = QuotedPrintable(data);
    } else {
        p.Add("Content-Transfer-Encoding", "base64");
        p.body = Base64(data);
    }
    return p;
}

Part Multipart(const std::string& subtype, std::vector<Part> parts, unsigned& counter) {
    Part p;
    char boundary[96];
    // The counter is incremented through the reference, so multiparts sharing it get different
    // boundaries within the same second. The "=_" cannot occur in a quoted-printable or base64
    // body, where "=" is followed by other characters.
    snprintf(boundary, sizeof(boundary), "----=_Part_%ld_%u_%ld", long(getpid()), ++counter,
             long(time(nullptr)));
    p.boundary = boundary;
    p.Add("Content-Type", "multipart/" + subtype + ";\r\n\tboundary=\"" + p.boundary + "\"");
    p.parts = std::move(parts);
    return p;
}

std::string Serialize(const Part& part) {
    std::string out;
    for (const auto& h : part.headers) {
        std::string line = h.first + ": ";
        size_t col = line.size();
        // Fold at blanks between words once a line passes 78 columns.
        const std::string& v = h.second;
        size_t i = 0;
        while (i < v.size()) {
            // Searching from i + 1 keeps each later word's leading blank with it. That blank then
            // starts the continuation line after a fold, as header folding requires.
            size_t sp = v.find(' ', i + 1);
            std::string word = v.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            size_t nl = word.rfind('\n');
            // The col test prevents a fold directly after "Name: ". A word with its own line
            // break, like the boundary parameter from Multipart, is left alone, and col restarts
            // after that break.
            if (col + word.size() > 78 && col > h.first.size() + 2 && word[0] == ' ' &&
                nl == std::string::npos) {
                line += "\r\n";
                col = 0;
            }
            line += word;
            col = nl == std::string::npos ? col + word.size() : word.size() - nl - 1;
            i += word.size();
        }
        out += line + "\r\n";
    }
    out += "\r\n";
    if (part.boundary.empty()) {
        out += part.body;
        return out;
    }
    // A multipart's body is written as a preamble with no line end added, so it has to bring its
    // own before the first delimiter.
    if (!part.body.empty())
        out += part.body;
    // The line end before each delimiter belongs to the delimiter, so a body's
    // own last line end survives.
    for (const Part& child : part.parts) {
        out += "--" + part.boundary + "\r\n";
        out += Serialize(child);
        out += "\r\n";
    }
    out += "--" + part.boundary + "--\r\n";
    return out;
}

}  // namespace mime
}  // namespace mapi
}  // namespace platform
