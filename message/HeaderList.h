// The header lines of an RFC 822 message as ordered name and value pairs:
// parsed, merged by name, written out again, and put in place of a message's
// header block.
#pragma once

#include <string>
#include <utility>
#include <vector>

class HeaderList {
  public:
    HeaderList();
    ~HeaderList();

    // Only the header block; the previous entries are dropped first.
    void Parse(std::string text);
    // This list is replaced by the merge of this list with other. A name this
    // list holds once takes other's first line of that name (ASCII case
    // folded); a name it holds more than once is a repeated header (Received
    // and the other trace lines) and keeps every line as it stands. other's
    // names this list lacks follow at the end, every line of them. With
    // otherMimeWins the top-level MIME headers (MIME-Version and every
    // Content-*) come from other alone: this list's lines of them are
    // dropped, other's take the place of the first of them.
    void Merge(HeaderList* other, bool otherMimeWins = false);
    // Removes every entry whose name matches (ASCII case folded); with
    // prefix, every entry whose name begins with it.
    void Remove(const std::string& name, bool prefix = false);
    void Serialize(std::string* out);
    // *message gets headers, "\r\n" and the body after its header block (a
    // new malloc'd text; unchanged when that allocation fails).
    void ReplaceHeaderBlock(std::string headers, char** message);

    size_t Count() const { return entries.size(); }
    const std::string& NameAt(size_t index) const { return entries[index].first; }
    const std::string& ValueAt(size_t index) const { return entries[index].second; }

  private:
    std::vector<std::pair<std::string, std::string>> entries;
};
