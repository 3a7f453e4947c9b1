// MIME structures: Content-* headers, parameter lists, and the content of a
// body (text, encapsulated messages, multiparts) with its offsets and sizes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mail/rfc822/rfc822_private.h"

using rfc822::Region;
using rfc822::report;

namespace {

// Turns body text held in memory into a BODY tree that records offsets and sizes.
// rfc822_parse_content copies the STRING into a buffer and hands it on as a Region, whose offset
// keeps recorded positions relative to the whole source however deep the nesting goes.
// parse_content then branches on the type: a multipart is cut at its delimiters and each part
// comes back to parse_content one level deeper, while an included message goes through
// parse_message. A part's header has to be read before its content, since type, subtype and
// boundary steer the rest.
const char* unknown_value = "UNKNOWN_PARAMETER_VALUE";

// Works on a copy because rfc822_quote gets a writable buffer; the result is read as a C string,
// so it ends at the first NUL.
std::string unquoted(const char* begin, const char* end) {
    std::string word(begin, end);
    return std::string(rfc822_quote(&word[0]));
}

// The result is an allocated string: callers either store it in the body or release it with
// fs_give.
char* upper_copy(const char* begin, const char* end) {
    return ucase(rfc822::span_copy(begin, end));
}

// Both strings are copied, so callers may pass temporaries. Linking the record into a list is left
// to the caller.
PARAMETER* new_parameter(const char* attribute, const char* value) {
    PARAMETER* p = mail_newbody_parameter();
    if (!p)
        return nullptr;
    p->attribute = cpystr(attribute);
    p->value = cpystr(value);
    return p;
}

// Where the header of an entity ends: just past its first empty line (LF,
// optional CR, LF), or at its end when it has none.
size_t header_end(const Region& c) {
    const char* d = c.data;
    // An empty line at the very start means there are no header fields; the content begins right
    // after it.
    if (c.size && d[0] == '\n')
        return 1;
    if (c.size > 1 && d[0] == '\r' && d[1] == '\n')
        return 2;
    // For "A: b\r\n\r\nhi" the first LF is at 5, followed by CR at 6 and LF at 7, so the result is
    // 8, the index of "h".
    for (const char* p = d; (p = static_cast<const char*>(memchr(p, '\n', c.size - (p - d))));) {
        size_t i = static_cast<size_t>(p - d);
        if (i + 1 < c.size && d[i + 1] == '\n')
            return i + 2;
        if (i + 2 < c.size && d[i + 1] == '\r' && d[i + 2] == '\n')
            return i + 3;
        // This may put p at the end of the data; memchr then gets a length of zero and returns
        // null, which ends the loop.
        ++p;
    }
    return c.size;
}

// Counts LFs, so a last line without one adds nothing: "a\nb" gives 1.
unsigned long count_lines(const Region& c) {
    unsigned long n = 0;
    for (size_t i = 0; i < c.size; ++i)
        if (c.data[i] == '\n')
            ++n;
    return n;
}

// The size with every bare LF counted as CR LF.
unsigned long crlf_size(const Region& c) {
    unsigned long n = c.size;
    // "a\nb\r\n" has 5 bytes; the LF at 1 is bare and adds one, the CR LF adds none, so the result
    // is 6.
    for (size_t i = 0; i < c.size; ++i)
        if (c.data[i] == '\n' && (i == 0 || c.data[i - 1] != '\r'))
            ++n;
    return n;
}

// Applies only when there are no parameters at all: a text part that has just a FORMAT parameter
// gets no charset.
void default_charset(BODY* body) {
    if (body->type == TYPETEXT && !body->parameter)
        body->parameter = new_parameter("CHARSET", "US-ASCII");
}

// A message part with no content: an empty envelope and an empty text body.
MESSAGE* empty_message() {
    MESSAGE* msg = mail_newmsg();
    if (!msg)
        return nullptr;
    msg->env = mail_newenvelope();
    if ((msg->body = mail_newbody())) {
        msg->body->subtype = cpystr(rfc822_default_subtype(TYPETEXT));
        default_charset(msg->body);
    }
    return msg;
}

void parse_nested_message(BODY* body, const Region& c, const char* host, unsigned long depth,
                          unsigned long flags) {
    MESSAGE* msg = body->nested.msg = mail_newmsg();
    if (!msg)
        return;
    // Header and text split the message without a gap: at offset 100 with size 50 and a header of
    // 20, the text starts at 120 and has 30 bytes.
    size_t hlen = header_end(c);
    msg->full.offset = c.offset;
    msg->full.text.size = c.size;
    msg->header.offset = c.offset;
    msg->header.text.size = hlen;
    msg->text.offset = c.offset + hlen;
    msg->text.text.size = c.size - hlen;
    Region text{c.data + hlen, c.size - hlen, c.offset + hlen};
    rfc822::parse_message(&msg->env, &msg->body, c.data, hlen, &text, host, depth + 1, flags);
}

// The Content-* lines of one part's header.
void parse_part_header(BODY* body, const char* header, size_t len) {
    std::string line;
    size_t pos = 0;
    while (rfc822::next_header_line(header, len, pos, line, true)) {
        // Drops everything from the first NUL on, so that the search for the colon and the C
        // string passed on below see the same text.
        line.resize(strlen(line.c_str()));
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Accepts blanks between the name and the colon, as in "Content-Type : text/plain".
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name.size() < 8 || compare_cstring(name.substr(0, 8).c_str(), "CONTENT-"))
            continue;
        std::string rest = name.substr(8);
        // rfc822_parse_content_header compares names in upper case, hence the ucase on this local
        // copy.
        rfc822_parse_content_header(body, ucase(&rest[0]), line.c_str() + colon + 1);
    }
}

void parse_part(PART* part, const Region& p, const char* host, unsigned long depth,
                unsigned long flags) {
    BODY* body = &part->body;
    body->mime.offset = p.offset;
    // parse_content is not reached for an empty part, so the defaults it would set are set here.
    // An empty digest part still gets a message record.
    if (!p.size) {
        body->subtype = cpystr(rfc822_default_subtype(body->type));
        body->contents.offset = p.offset;
        default_charset(body);
        if (body->type == TYPEMESSAGE)
            body->nested.msg = empty_message();
        return;
    }
    size_t hlen = header_end(p);
    body->mime.text.size = hlen;
    // A Content-Type line here replaces the type that parse_multipart preset for a digest part.
    parse_part_header(body, p.data, hlen);
    rfc822::parse_content(body, Region{p.data + hlen, p.size - hlen, p.offset + hlen}, host,
                          depth + 1, flags);
}

// Rest of the line from k to its end (LF, or the end of the content), with
// the CR of a CR LF left out.
size_t line_stop(const Region& c, size_t k, size_t* next) {
    // k may equal the size when a boundary ends the content; nothing is searched then.
    const char* nl =
        k < c.size ? static_cast<const char*>(memchr(c.data + k, '\n', c.size - k)) : nullptr;
    size_t stop = nl ? static_cast<size_t>(nl - c.data) : c.size;
    *next = nl ? stop + 1 : c.size;
    // The test against k keeps a CR that lies before the start of the range from being cut.
    if (stop > k && c.data[stop - 1] == '\r')
        --stop;
    return stop;
}

void parse_multipart(BODY* body, const Region& c, const char* host, unsigned long depth,
                     unsigned long flags) {
    // Without a usable BOUNDARY parameter, lines starting with "---" are the candidates for
    // delimiters.
    const char* boundary = "-";
    for (PARAMETER* p = body->parameter; p; p = p->next)
        if (!compare_cstring(p->attribute, "BOUNDARY")) {
            if (p->value)
                boundary = p->value;
            break;
        }
    size_t bl = strlen(boundary);
    bool digest = !compare_cstring(body->subtype, "DIGEST");
    PART** tail = &body->nested.part;
    auto add = [&](size_t begin, size_t end) {
        PART* part = mail_newbody_part();
        if (!part)
            return;
        // Parts of a digest are messages unless their own header says otherwise.
        if (digest)
            part->body.type = TYPEMESSAGE;
        *tail = part;
        tail = &part->next;
        parse_part(part, Region{c.data + begin, end - begin, c.offset + begin}, host, depth, flags);
    };
    bool in_part = false;
    size_t start = 0;
    for (size_t pos = 0; pos < c.size;) {
        size_t next;
        const char* line = c.data + pos;
        // The size is checked before any byte is read. This is only a prefix match: with boundary
        // "ab" the line "--abc" passes here and is turned down below because "c" is not a blank.
        bool match = c.size - pos >= 2 + bl && line[0] == '-' && line[1] == '-' &&
                     !memcmp(line + 2, boundary, bl);
        size_t k = pos + 2 + bl;
        size_t stop = line_stop(c, match ? k : pos, &next);
        if (match) {
            // The comparison with k + 2 also guarantees that both bytes read after it lie inside
            // the content.
            bool close = stop == k + 2 && c.data[k] == '-' && c.data[k + 1] == '-';
            bool delimiter = true;
            for (size_t i = k; i < stop && delimiter; ++i)
                delimiter = c.data[i] == ' ' || c.data[i] == '\t';
            if (close || delimiter) {
                if (in_part) {
                    // The line end before a delimiter belongs to the delimiter.
                    size_t end = pos;
                    // In "--ab\r\nX\r\n--ab--" the part starts at 6 and the second delimiter at 9;
                    // dropping LF and CR moves the end to 7, leaving "X". Comparing with start
                    // keeps the end from passing below it when two delimiters follow each other
                    // directly.
                    if (end > start && c.data[end - 1] == '\n')
                        --end;
                    if (end > start && c.data[end - 1] == '\r')
                        --end;
                    add(start, end);
                }
                // Text after the closing delimiter is not looked at.
                if (close) {
                    in_part = false;
                    break;
                }
                in_part = true;
                start = next;
            }
        }
        pos = next;
    }
    // Without a closing delimiter the last part runs to the end of the content, its final line end
    // included.
    if (in_part)
        add(start, c.size);
    // With no delimiter found, one empty part is added so that the multipart has a part list.
    if (!body->nested.part)
        add(c.size, c.size);
}

}  // namespace

// Expects name in upper case without the "CONTENT-" prefix; other names are ignored. The first
// line of a kind wins, except for TRANSFER-ENCODING, where a later line overwrites an earlier one.
void rfc822_parse_content_header(BODY* body, const char* name, const char* value) {
    rfc822::new_text();
    std::string n(name ? name : "");
    // find gives npos when there is no blank, and min then leaves the length alone.
    n.resize(std::min(n.size(), n.find(' ')));
    const char* s = value ? value : "";
    rfc822_skipws(&s);
    if (n == "ID") {
        if (!body->id)
            body->id = cpystr(s);
    } else if (n == "DESCRIPTION") {
        if (!body->description)
            body->description = cpystr(s);
    } else if (n == "LOCATION") {
        if (!body->location)
            body->location = cpystr(s);
    } else if (n == "MD5") {
        if (!body->md5)
            body->md5 = cpystr(s);
    } else if (n == "DISPOSITION") {
        const char* end = rfc822_parse_word(s, mimespecials);
        if (body->disposition.type || !end)
            return;
        body->disposition.type = upper_copy(s, end);
        rfc822_skipws(&end);
        rfc822_parse_parameter(&body->disposition.parameter, end);
    } else if (n == "LANGUAGE") {
        if (body->language)
            return;
        STRINGLIST** tail = &body->language;
        while (const char* end = rfc822_parse_word(s, mimespecials)) {
            STRINGLIST* sl = mail_newstringlist();
            if (!sl)
                break;
            char* word = upper_copy(s, end);
            cpytxt(&sl->text, word ? word : "", word ? strlen(word) : 0);
            fs_give(&word);
            *tail = sl;
            tail = &sl->next;
            s = end;
            rfc822_skipws(&s);
            if (*s != ',')
                break;
            ++s;
            rfc822_skipws(&s);
        }
    } else if (n == "TYPE") {
        // Either field being set shows that a type was already read; a second line must not mix
        // with it.
        if (body->subtype || body->parameter)
            return;
        const char* end = rfc822_parse_word(s, mimespecials);
        if (!end)
            return;
        char* type = upper_copy(s, end);
        body->type = rfc822_type_code(type);
        fs_give(&type);
        s = end;
        rfc822_skipws(&s);
        // If no subtype follows, the field stays null and parse_content fills in the default for
        // the type.
        if (*s == '/') {
            ++s;
            rfc822_skipws(&s);
            if ((end = rfc822_parse_word(s, mimespecials))) {
                body->subtype = upper_copy(s, end);
                s = end;
                rfc822_skipws(&s);
            }
        }
        rfc822_parse_parameter(&body->parameter, s);
    } else if (n == "TRANSFER-ENCODING") {
        std::string encoding(s);
        encoding.resize(std::min(encoding.size(), encoding.find(' ')));
        body->encoding = rfc822_encoding_code(ucase(&encoding[0]));
    }
}

// New parameters go after those already in the list. Reading continues past a missing value, and
// at most one problem is reported per call.
void rfc822_parse_parameter(PARAMETER** par, const char* text) {
    PARAMETER* last = *par;
    while (last && last->next)
        last = last->next;
    const char* s = text ? text : "";
    rfc822::new_text();
    bool missing = false;  // an attribute or a value could not be read
    std::string unvalued;  // the first attribute whose value could not be read
    while (*s == ';') {
        ++s;
        rfc822_skipws(&s);
        const char* end = rfc822_parse_word(s, mimespecials);
        if (!end) {
            missing = true;
            break;
        }
        std::string attribute(s, end);
        s = end;
        rfc822_skipws(&s);
        std::string value;
        bool valued = false;
        // An attribute without "=" also gets the placeholder value, but is not counted as missing.
        if (*s == '=') {
            ++s;
            rfc822_skipws(&s);
            if ((end = rfc822_parse_word(s, mimespecials))) {
                value = unquoted(s, end);
                valued = true;
                s = end;
                rfc822_skipws(&s);
            } else {
                missing = true;
                if (unvalued.empty())
                    unvalued = attribute;
            }
        }
        if (attribute.empty())
            continue;
        PARAMETER* p = new_parameter(ucase(&attribute[0]), valued ? value.c_str() : unknown_value);
        if (!p)
            break;
        if (last)
            last->next = p;
        else
            *par = p;
        last = p;
    }
    if (missing) {
        // For "; a=; b=c" both parameters are kept, A with the placeholder, and the report names
        // A.
        if (!unvalued.empty())
            report("Missing parameter value: %.80s", ucase(&unvalued[0]));
        else if (last)
            report("Missing parameter value: %.80s", last->attribute);
        else
            report("Missing parameter");
    } else if (*s) {
        report("Unexpected characters at end of parameters: %.80s", s);
    }
}

void rfc822_parse_content(BODY* body, STRING* bs, const char* host, unsigned long depth,
                          unsigned long flags) {
    std::vector<char> data;
    Region content{"", 0, 0};
    if (bs) {
        // The position has to be taken before string_next advances it.
        content.offset = string_getpos(bs);
        data.resize(string_size(bs));
        for (char& c : data)
            c = string_next(bs);
        content.data = data.empty() ? "" : data.data();
        content.size = data.size();
    }
    // The buffer lives only until this call returns; the body's own records are offsets and sizes
    // into the source, not pointers into it.
    rfc822::parse_content(body, content, host ? host : MISSINGHOST, depth, flags);
}

namespace rfc822 {

void parse_content(BODY* body, const Region& c, const char* host, unsigned long depth,
                   unsigned long flags) {
    // Changing the type to text sends the switch below to its leaf case, which ends the recursion.
    // A depth equal to the limit is still parsed.
    if (depth > MAXMIMEDEPTH) {
        body->type = TYPETEXT;
        report("Ignoring excessively deep MIME recursion");
    }
    if (!body->subtype)
        body->subtype = cpystr(rfc822_default_subtype(body->type));
    body->contents.offset = c.offset;
    body->contents.text.size = c.size;
    body->size.bytes = (flags & RFC822_CRLF) ? c.size : crlf_size(c);
    switch (body->type) {
        case TYPETEXT:
            default_charset(body);
            body->size.lines = count_lines(c);
            break;
        case TYPEMESSAGE:
            // Other message subtypes stay opaque: no nested message and no line count.
            if (compare_cstring(body->subtype, "RFC822"))
                break;
            // Only reported: the contents are parsed as they stand, without decoding.
            if (body->encoding > ENCBINARY)
                report("Ignoring nested encoding of message contents");
            parse_nested_message(body, c, host, depth, flags);
            body->size.lines = count_lines(c);
            break;
        case TYPEMULTIPART:
            if (body->encoding > ENCBINARY)
                report("Ignoring nested encoding of multipart contents");
            parse_multipart(body, c, host, depth, flags);
            break;
        default:
            break;
    }
}

}  // namespace rfc822
