/*
 * Reads a header block into ordered name and value pairs and edits, merges or writes them. Parse
 * and ReplaceHeaderBlock share ReadLine, so both find the end of the header at the same blank
 * line. Merge and Remove build a new vector and swap it in at the end. Values keep their leading
 * space and folded line breaks, which lets Serialize put back just the colon and the line end.
 */
#include "message/HeaderList.h"

#include <cstdlib>
#include <cstring>

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

bool StartsWithName(const std::string& name, const char* prefix) {
    size_t n = strlen(prefix);
    return name.size() >= n && SameName(name.substr(0, n), prefix);
}

bool IsMimeHeader(const std::string& name) {
    return SameName(name, "MIME-Version") || StartsWithName(name, "Content-");
}

// Reads one logical line (continuations folded in as "\r\n" + the line) from
// text at pos; returns false at the end of the text with nothing read.
bool ReadLine(const std::string& text, size_t& pos, std::string& line) {
    line.clear();
    if (pos >= text.size())
        return false;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c != '\n' && c != '\r') {
            line += c;
            continue;
        }
        // CR LF counts as one line end; a lone CR or a lone LF also ends a line.
        if (c == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
        // An empty line is not continued, even when the next one starts with a space. Otherwise a
        // body with an indented first line would be pulled into the header.
        if (!line.empty() && pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
            line += "\r\n";
            continue;
        }
        return true;
    }
    // The text ran out without a line end; what was gathered still counts as a line.
    return true;
}

}  // namespace

HeaderList::HeaderList() {}

HeaderList::~HeaderList() {}

void HeaderList::Parse(std::string text) {
    entries.clear();
    size_t pos = 0;
    std::string line;
    while (ReadLine(text, pos, line)) {
        if (line.empty())
            break;
        // A line without a colon is dropped. "Subject: Hi" is split into "Subject" and " Hi", the
        // space staying with the value.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        entries.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
}

void HeaderList::Merge(HeaderList* other, bool otherMimeWins) {
    std::vector<std::pair<std::string, std::string>> merged;
    auto countIn = [](const std::vector<std::pair<std::string, std::string>>& list,
                      const std::string& name) {
        size_t n = 0;
        for (const auto& e : list)
            if (SameName(e.first, name))
                ++n;
        return n;
    };
    bool mimePlaced = false;
    for (const auto& entry : entries) {
        if (otherMimeWins && IsMimeHeader(entry.first)) {
            // other's MIME lines go where this list's first one stood.
            if (!mimePlaced && other) {
                for (const auto& o : other->entries)
                    if (IsMimeHeader(o.first))
                        merged.push_back(o);
            }
            mimePlaced = true;
            continue;
        }
        const std::pair<std::string, std::string>* first = nullptr;
        // Counts are taken from entries, which stays unchanged until the final swap, so lines
        // already merged do not affect the choice.
        if (other && countIn(entries, entry.first) == 1) {
            for (const auto& o : other->entries)
                if (SameName(o.first, entry.first)) {
                    first = &o;
                    break;
                }
        }
        merged.push_back(first ? *first : entry);
    }
    if (other) {
        for (const auto& o : other->entries) {
            if (otherMimeWins && IsMimeHeader(o.first)) {
                // This list had no MIME line to mark the place, so other's MIME lines are appended
                // here instead.
                if (!mimePlaced)
                    merged.push_back(o);
                continue;
            }
            // Checked against this list rather than merged, so a name that other repeats is added
            // with every one of its lines.
            if (countIn(entries, o.first) == 0)
                merged.push_back(o);
        }
    }
    entries.swap(merged);
}

void HeaderList::Remove(const std::string& name, bool prefix) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& e : entries) {
        bool match = prefix ? StartsWithName(e.first, name.c_str()) : SameName(e.first, name);
        // Kept entries are moved out, leaving entries with emptied strings until the swap below.
        if (!match)
            kept.push_back(std::move(e));
    }
    entries.swap(kept);
}

void HeaderList::Serialize(std::string* out) {
    out->clear();
    for (const auto& e : entries) {
        out->append(e.first);
        out->push_back(':');
        out->append(e.second);
        out->append("\r\n");
    }
}

void HeaderList::ReplaceHeaderBlock(std::string headers, char** message) {
    if (!message)
        return;
    std::string text = *message ? *message : "";
    size_t pos = 0;
    std::string line;
    std::string rest;
    bool ended = false;
    while (ReadLine(text, pos, line)) {
        if (line.empty()) {
            ended = true;
            break;
        }
    }
    // pos now stands just after the blank line. For "A: 1\r\n\r\nbody" the rest is "body"; without
    // a blank line the whole text counts as header and the body is empty.
    if (ended)
        rest = text.substr(pos);
    // Text after a NUL is not part of the body.
    std::string result = headers + "\r\n" + std::string(rest.c_str());
    char* fresh = static_cast<char*>(malloc(result.size() + 1));
    if (!fresh)
        return;
    memcpy(fresh, result.c_str(), result.size() + 1);
    // The old text must be null or come from malloc. It is released only once the new copy is
    // complete, so a failed allocation leaves the message as it was.
    free(*message);
    *message = fresh;
}
