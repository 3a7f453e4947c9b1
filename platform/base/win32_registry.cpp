// Hive file format (text, UTF-8, one record a line):
//   QBREG 1
//   K <component>\<component>...      a key (every key is listed, parents first)
//   V <name> <type> <hex bytes>       a value of the key of the last K line
//                                     (before any K line: of the root itself)
// Names are escaped: bytes up to 0x20, '%', '\', '@' and 0x7F as %XX; the empty
// (default) value name is written "@", empty data "-".
#include "platform/base/win32_registry.h"

#include "platform/codepage/codepage_impl.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/codepage/win32_codepage.h"

// An open handle keeps the key's place as root and path, not a pointer into the tree. Each use
// walks the path again, so deleting the key or reloading the hive leaves no dangling pointer in
// it. The walk fails while the key is gone and works again once a key of that path is created
// anew.
struct HKEY__ {
    int root;
    std::vector<std::string> path;  // folded components
    REGSAM access;
};

namespace {

// The order is that of the predefined handles counted from 0x80000000, which RootIndex relies on.
// The names also form the hive file names, so a renamed entry would no longer find its stored
// data.
const int kRoots = 6;
const char* const kRootNames[kRoots] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",
                                        "HKEY_LOCAL_MACHINE",    "HKEY_USERS",
                                        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG"};
// Both limits are compared with the length of the UTF-8 name in bytes.
const size_t kMaxKeyName = 255;
const size_t kMaxValueName = 16383;

// name keeps the spelling of the first write. data holds raw bytes; for string types the A
// functions convert to UTF-16 before storing, and the W functions store what they are given.
struct Value {
    std::string name;
    DWORD type;
    std::string data;
};

// name keeps the spelling the key was created with, while the map is keyed by the folded form, so
// lookups ignore ASCII case and enumeration still shows the original.
struct Key {
    std::string name;
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name, so sorted
    std::vector<Value> values;                            // in order of first write
};

// loaded says that a read was tried, not that it succeeded; unreadable marks the failed one.
// Clearing loaded makes HiveRoot drop the tree in memory and read the file again.
struct Hive {
    bool loaded = false;
    bool unreadable = false;
    Key root;
};

// One refusal set by DenyRegistryAccess. The path is compared whole, so it covers that key and not
// the keys below it; value counts only when wholeKey is false.
struct Deny {
    int root;
    std::vector<std::string> path;
    bool wholeKey;
    std::string value;  // folded
};

// mu guards all the other members. The handle set holds the live HKEY__ records, and membership in
// it is what makes a handle valid.
struct Registry {
    std::recursive_mutex mu;
    Hive hives[kRoots];
    std::set<HKEY__*> handles;
    std::vector<Deny> denies;
};

Registry& Reg() {
    static Registry* r = new Registry;  // never destroyed: handles may outlive statics
    return *r;
}

// Changes ASCII letters alone. The bytes of multi-byte UTF-8 characters are 0x80 or above and pass
// unchanged, so two names that differ in the case of an accented letter are two names.
std::string Fold(const std::string& s) {
    std::string f = s;
    for (char& c : f)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return f;
}

// ---- text conversion: names are kept as UTF-8, string data as UTF-16 ----

std::string Utf16ToUtf8(const std::u16string& w) {
    std::string out;
    platform::codepage::EncodeUtf8(w.data(), w.size(), out, nullptr);
    return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        size_t n;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
        } else {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // Tested before the loop reads on, so a sequence cut off by the end of the string is not
        // followed past it.
        bool ok = i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        // A bad sequence costs one byte and yields one U+FFFD; reading resumes at the next byte,
        // which may start a good character.
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // Split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
        // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

// ANSI code page text, embedded NULs included.
std::u16string AnsiToWide(const char* s, size_t n) {
    // A length of 0 is an error to MultiByteToWideChar, so empty text is answered here.
    if (n == 0)
        return std::u16string();
    // The first call measures and the second fills. Passing the length keeps embedded NULs, which
    // separate the strings of REG_MULTI_SZ data.
    int len = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
    if (len <= 0)
        return std::u16string();
    std::u16string w(static_cast<size_t>(len), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), &w[0], len);
    return w;
}

std::string WideToAnsi(const char16_t* w, size_t n) {
    if (n == 0)
        return std::string();
    int len = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len <= 0)
        return std::string();
    std::string s(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(n), &s[0], len, nullptr, nullptr);
    return s;
}

// Null becomes the empty name, which means the default value where a value is named and the key
// itself where a subkey path is opened.
std::string NameFromA(const char* s) {
    return s ? Utf16ToUtf8(AnsiToWide(s, strlen(s))) : "";
}
std::string NameFromW(const WCHAR* s) {
    if (!s)
        return "";
    std::u16string w(s);
    return Utf16ToUtf8(w);
}
std::string NameToA(const std::string& utf8) {
    std::u16string w = Utf8ToUtf16(utf8);
    return WideToAnsi(w.data(), w.size());
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// String data is widened before it is stored, so the A and W functions can share one value: the 3
// bytes of "ab" with its NUL are kept as 6. Other types are stored byte for byte.
std::string DataFromA(DWORD type, const BYTE* data, DWORD cb) {
    if (!IsStringType(type))
        return std::string(reinterpret_cast<const char*>(data), cb);
    std::u16string w = AnsiToWide(reinterpret_cast<const char*>(data), cb);
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

std::string DataToA(const Value& v) {
    if (!IsStringType(v.type))
        return v.data;
    // Takes whole UTF-16 units, so of 5 stored bytes the last is left out. memcpy is used because
    // a byte string does not promise the alignment of char16_t.
    std::u16string w(v.data.size() / 2, u'\0');
    if (!w.empty())
        memcpy(&w[0], v.data.data(), w.size() * 2);
    return WideToAnsi(w.data(), w.size());
}

// Empty components vanish: "\A\\B\" gives "A" and "B", and an empty path gives no parts. ParseHive
// also uses it on escaped paths, where a '\' inside a name is written %5C and cannot split it.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// ---- hive files ----

std::string HiveDir() {
    return platform::StateDir() + "/registry";
}
std::string HivePath(int root) {
    return HiveDir() + "/" + kRootNames[root] + ".hive";
}

// Keeps a name in one field, since ParseHive splits lines at white space: "My Key" becomes
// "My%20Key". A name that really is "@" becomes "%40", which leaves the bare sign free for the
// empty name.
std::string Escape(const std::string& s) {
    if (s.empty())
        return "@";
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c == '%' || c == '\\' || c == '@' || c == 0x7F) {
            // Room for '%', two digits and the NUL.
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string& s, std::string* out) {
    out->clear();
    if (s == "@")
        return true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        // Both digits must be present: "%4" fails, while "%41" gives 'A'.
        if (i + 2 >= s.size())
            return false;
        int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
        if (h < 0 || l < 0)
            return false;
        *out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

bool FromHex(const std::string& s, std::string* out) {
    out->clear();
    if (s == "-")
        return true;
    // Two digits make a byte, so an odd length means a damaged field; it also lets the loop read
    // s[i + 1] without a further test.
    if (s.size() % 2)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        int h = HexDigit(s[i]), l = HexDigit(s[i + 1]);
        if (h < 0 || l < 0)
            return false;
        *out += static_cast<char>(h * 16 + l);
    }
    return true;
}

// Writes a key's own line, then its values, then its subkeys. The order carries meaning: values
// written after a subkey would belong to that subkey at the next load. The root has no K line, so
// its values must come first in the file.
void WriteKey(std::string& out, const Key& k, const std::string& path) {
    if (!path.empty())
        out += "K " + path + "\n";
    for (const Value& v : k.values) {
        out += "V " + Escape(v.name) + " " + std::to_string(v.type) + " ";
        // Keeps the third field present, as ParseHive refuses a V line with fewer than three.
        if (v.data.empty())
            out += "-";
        static const char hex[] = "0123456789ABCDEF";
        for (unsigned char c : v.data) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        out += "\n";
    }
    for (const auto& sub : k.subkeys)
        WriteKey(out, *sub.second,
                 path.empty() ? Escape(sub.second->name) : path + "\\" + Escape(sub.second->name));
}

// One malformed line, unknown tag or surplus field rejects the whole text. What was built up to
// then stays in root, so the caller must discard it on false, as HiveRoot does.
bool ParseHive(const std::string& text, Key* root) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "QBREG 1")
        return false;
    Key* cur = root;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "K") {
            std::string path, extra;
            if (!(fields >> path) || (fields >> extra))
                return false;
            cur = root;
            for (const std::string& part : SplitPath(path)) {
                std::string name;
                if (!Unescape(part, &name) || name.empty())
                    return false;
                // A new name adds a null entry, which is filled at once because the walks
                // elsewhere follow subkey pointers without testing them. A parent that has no K
                // line of its own is made on the way.
                auto& slot = cur->subkeys[Fold(name)];
                if (!slot) {
                    slot.reset(new Key);
                    slot->name = name;
                }
                cur = slot.get();
            }
        } else if (tag == "V") {
            std::string name, hex, extra;
            DWORD type;
            if (!(fields >> name >> type >> hex) || (fields >> extra))
                return false;
            Value v;
            if (!Unescape(name, &v.name) || !FromHex(hex, &v.data))
                return false;
            v.type = type;
            cur->values.push_back(v);
        } else {
            return false;
        }
    }
    return true;
}

// Creates each level in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
// slash. Results are ignored because existing directories are the usual case; if a level is really
// missing, mkstemp in SaveHive fails.
void MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/')
            mkdir(dir.substr(0, pos).c_str(), 0700);
    }
}

// Written to a temporary file made exclusively beside the hive, synced and
// renamed over it, so a crash leaves either the old hive or the new one.
bool SaveHive(int root) {
    std::string text = "QBREG 1\n";
    WriteKey(text, Reg().hives[root].root, "");
    std::string dir = HiveDir();
    MakeDirs(dir);
    // Placed in the same directory because rename replaces a file in one step only within a file
    // system.
    std::string tmpl = dir + "/." + kRootNames[root] + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    // write may take part of the text, or be interrupted before it takes any; in both cases the
    // loop goes on from done.
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // Synced before the rename, or the new name could reach the disk ahead of its contents.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(name.data(), HivePath(root).c_str()) != 0)
        ok = false;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    // Syncs the directory so that the rename itself lasts. A failure here is not reported, as the
    // new hive is already in place.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Forgets the trees and the denials; each hive is read from disk again at its next use. Open
// handles stay in the set and resolve their paths against the reloaded tree.
void ResetState() {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    for (Hive& h : r.hives) {
        h.loaded = false;
        h.unreadable = false;
        h.root = Key();
    }
    r.denies.clear();
}

// Returns the registry after registering ResetState, once per process. It does not take the lock:
// callers lock r.mu themselves and hold it until their operation ends.
Registry& Locked() {
    static std::once_flag once;
    std::call_once(once, [] { platform::RegisterResetHook(ResetState); });
    return Reg();
}

// Null when the hive cannot be read; every call on it then fails.
Key* HiveRoot(int root) {
    Hive& h = Reg().hives[root];
    if (!h.loaded) {
        // Set before the read, so a damaged file is parsed once and not at every call. The hive
        // then stays unreadable until loaded is cleared.
        h.loaded = true;
        h.unreadable = false;
        h.root = Key();
        std::ifstream in(HivePath(root), std::ios::binary);
        // With no file yet, the hive is an empty root. A file of zero bytes is another matter: it
        // lacks the header line and makes the hive unreadable.
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            if (in.bad() || !ParseHive(ss.str(), &h.root)) {
                h.unreadable = true;
                h.root = Key();
            }
        }
    }
    return h.unreadable ? nullptr : &h.root;
}

// Undo an in-memory change whose hive could not be saved.
LONG Commit(int root) {
    if (SaveHive(root))
        return ERROR_SUCCESS;
    // The next HiveRoot call reads the file again and so brings back the saved state. That
    // replaces the tree, so no Key or Value pointer may be kept across it.
    Reg().hives[root].loaded = false;
    return ERROR_CANTWRITE;
}

// Turns a predefined handle into its index, 0x80000002 into 2, and anything else into -1. Those
// handles are plain numbers and must not be followed as pointers.
int RootIndex(HKEY key) {
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(key);
    if (v >= 0x80000000u && v < 0x80000000u + kRoots)
        return static_cast<int>(v - 0x80000000u);
    return -1;
}

// The open key behind a handle (roots have full access).
LONG Resolve(HKEY key, HKEY__* out) {
    int root = RootIndex(key);
    if (root >= 0) {
        out->root = root;
        out->path.clear();
        out->access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    // Membership is tested before the pointer is followed, so a closed or made-up handle is
    // refused without being read. The caller gets a copy, whose path it can extend without
    // changing the handle.
    if (!key || !Reg().handles.count(key))
        return ERROR_INVALID_HANDLE;
    *out = *key;
    return ERROR_SUCCESS;
}

// The path is folded already, so its parts are looked up as they are. A missing part means the key
// went away after the handle was opened, hence ERROR_KEY_DELETED here and ERROR_FILE_NOT_FOUND
// where callers walk a subkey path.
LONG Find(const HKEY__& h, Key** out) {
    Key* k = HiveRoot(h.root);
    if (!k)
        return ERROR_CANTREAD;
    for (const std::string& part : h.path) {
        auto it = k->subkeys.find(part);
        if (it == k->subkeys.end())
            return ERROR_KEY_DELETED;
        k = it->second.get();
    }
    *out = k;
    return ERROR_SUCCESS;
}

// The key behind a handle, when the handle grants every right in needed.
LONG Reach(HKEY key, REGSAM needed, HKEY__* h, Key** k) {
    LONG rc = Resolve(key, h);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Tested before the walk, so a handle without the right gets ERROR_ACCESS_DENIED even if its
    // key is gone. With needed 0 the test passes for any live handle.
    if ((h->access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    return Find(*h, k);
}

// Asked when a key is opened, created or deleted, so a handle opened before the denial keeps
// working.
bool KeyDenied(const HKEY__& h) {
    for (const Deny& d : Reg().denies)
        if (d.wholeKey && d.root == h.root && d.path == h.path)
            return true;
    return false;
}

bool ValueDenied(const HKEY__& h, const std::string& name) {
    for (const Deny& d : Reg().denies)
        if (!d.wholeKey && d.root == h.root && d.path == h.path && d.value == Fold(name))
            return true;
    return false;
}

// Compares folded names one by one. The result points into the values vector and must not be used
// after a value is added or removed.
Value* FindValue(Key* k, const std::string& name) {
    std::string f = Fold(name);
    for (Value& v : k->values)
        if (Fold(v.name) == f)
            return &v;
    return nullptr;
}

// h must already carry the path of the new key; its access is replaced here. The WOW64 bits select
// a registry view rather than a right and are dropped, so both views show the same keys. The
// record lives until RegCloseKey deletes it.
HKEY NewHandle(const HKEY__& h, REGSAM desired) {
    HKEY__* k = new HKEY__(h);
    desired &= ~static_cast<REGSAM>(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    k->access = (desired & MAXIMUM_ALLOWED) ? KEY_ALL_ACCESS : desired;
    Reg().handles.insert(k);
    return k;
}

// Moves k and h.path forward together, so h names the key that k points at when the handle is
// made. An empty subKey skips the loop and gives a second handle to the same key. The result is
// cleared first, so a failure leaves it null.
LONG OpenCore(HKEY key, const std::string& subKey, REGSAM desired, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    Key* k;
    LONG rc = Reach(key, 0, &h, &k);
    if (rc != ERROR_SUCCESS)
        return rc;
    for (const std::string& part : SplitPath(subKey)) {
        auto it = k->subkeys.find(Fold(part));
        if (it == k->subkeys.end())
            return ERROR_FILE_NOT_FOUND;
        k = it->second.get();
        h.path.push_back(Fold(part));
    }
    // Comes after the walk because denials are matched by the full path.
    if (KeyDenied(h))
        return ERROR_ACCESS_DENIED;
    *result = NewHandle(h, desired);
    return ERROR_SUCCESS;
}

// Opens a path and adds the keys it lacks. New keys exist in memory only until Commit, so the
// handle and the disposition are given out after the save has succeeded; a call that adds nothing
// writes no file.
LONG CreateCore(HKEY key, const std::string& subKey, REGSAM desired, PHKEY result,
                LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    Key* k;
    LONG rc = Reach(key, 0, &h, &k);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> parts = SplitPath(subKey);
    bool created = false;
    for (const std::string& part : parts) {
        if (part.size() > kMaxKeyName)
            return ERROR_INVALID_PARAMETER;
        auto& slot = k->subkeys[Fold(part)];
        if (!slot) {
            // The right tested is that of the handle passed in, not the desired one. The lookup
            // above has already put a null entry in the map; it has to go before the return, or
            // later walks and WriteKey would follow it.
            if (!(h.access & KEY_CREATE_SUB_KEY)) {
                k->subkeys.erase(Fold(part));
                if (created)
                    Reg().hives[h.root].loaded = false;
                return ERROR_ACCESS_DENIED;
            }
            slot.reset(new Key);
            slot->name = part;
            created = true;
        }
        k = slot.get();
        h.path.push_back(Fold(part));
    }
    if (KeyDenied(h)) {
        // Discards the keys just added by having the next use read the file again.
        if (created)
            Reg().hives[h.root].loaded = false;
        return ERROR_ACCESS_DENIED;
    }
    if (created && (rc = Commit(h.root)) != ERROR_SUCCESS)
        return rc;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(h, desired);
    return ERROR_SUCCESS;
}

// Looks up a value for reading; on success *out points at it.
LONG ValueForRead(HKEY key, const std::string& name, HKEY__* h, Value** out) {
    Key* k;
    LONG rc = Reach(key, KEY_QUERY_VALUE, h, &k);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Tested before the search, so a denied value reports ERROR_ACCESS_DENIED whether or not it
    // exists.
    if (ValueDenied(*h, name))
        return ERROR_ACCESS_DENIED;
    *out = FindValue(k, name);
    return *out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// cbData carries the buffer's size in and the data's size out, also when the data does not fit: 6
// bytes for a buffer of 4 set it to 6, copy nothing and return ERROR_MORE_DATA. Null data asks for
// the size; with both null the call just confirms that the value exists.
LONG CopyOut(const std::string& bytes, LPBYTE data, LPDWORD cbData) {
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    if (!cbData)
        return ERROR_SUCCESS;
    DWORD have = *cbData;
    *cbData = static_cast<DWORD>(bytes.size());
    if (!data)
        return ERROR_SUCCESS;
    if (have < bytes.size())
        return ERROR_MORE_DATA;
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG QueryCore(HKEY key, const std::string& name, bool ansi, LPDWORD type, LPBYTE data,
               LPDWORD cbData) {
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    Value* v;
    LONG rc = ValueForRead(key, name, &h, &v);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Set before the copy, so the caller learns the type even when its buffer is too small.
    if (type)
        *type = v->type;
    // Sizes are those of the converted text: "ab" with its NUL, stored as 6 bytes, counts as 3 for
    // the A functions in a single-byte code page.
    return CopyOut(ansi ? DataToA(*v) : v->data, data, cbData);
}

// bytes must already be in stored form; the A function converts string data before it calls. The
// hive file is written anew for each value set.
LONG SetCore(HKEY key, const std::string& name, DWORD type, const std::string& bytes) {
    if (name.size() > kMaxValueName)
        return ERROR_INVALID_PARAMETER;
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    Key* k;
    LONG rc = Reach(key, KEY_SET_VALUE, &h, &k);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (ValueDenied(h, name))
        return ERROR_ACCESS_DENIED;
    // An existing value keeps its position and the spelling of its name; just type and data
    // change.
    if (Value* v = FindValue(k, name)) {
        v->type = type;
        v->data = bytes;
    } else {
        k->values.push_back(Value{name, type, bytes});
    }
    return Commit(h.root);
}

LONG DeleteValueCore(HKEY key, const std::string& name) {
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    Key* k;
    LONG rc = Reach(key, KEY_SET_VALUE, &h, &k);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (ValueDenied(h, name))
        return ERROR_ACCESS_DENIED;
    std::string f = Fold(name);
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (Fold(it->name) == f) {
            // Erasing ends the iterator, so the function returns at once.
            k->values.erase(it);
            return Commit(h.root);
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// Removes one key without subkeys, together with its values. It needs a live handle but tests none
// of its access rights. Handles still open on the key get ERROR_KEY_DELETED at their next use.
LONG DeleteKeyCore(HKEY key, const std::string& subKey) {
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    LONG rc = Resolve(key, &h);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> parts = SplitPath(subKey);
    // With no component left, the call would mean the handle's own key, which has no parent at
    // hand to be removed from.
    if (parts.empty())
        return ERROR_INVALID_PARAMETER;
    Key* parent;
    if ((rc = Find(h, &parent)) != ERROR_SUCCESS)
        return rc;
    // Stops before the last component, because the entry is erased from its parent's map.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = parent->subkeys.find(Fold(parts[i]));
        if (it == parent->subkeys.end())
            return ERROR_FILE_NOT_FOUND;
        parent = it->second.get();
        h.path.push_back(Fold(parts[i]));
    }
    auto it = parent->subkeys.find(Fold(parts.back()));
    if (it == parent->subkeys.end())
        return ERROR_FILE_NOT_FOUND;
    h.path.push_back(Fold(parts.back()));
    // Subkeys have to be deleted first, from the lowest level up.
    if (KeyDenied(h) || !it->second->subkeys.empty())
        return ERROR_ACCESS_DENIED;
    parent->subkeys.erase(it);
    return Commit(h.root);
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM desired, PHKEY result) {
    return OpenCore(key, NameFromA(subKey), desired, result);
}

LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, REGSAM desired, PHKEY result) {
    return OpenCore(key, NameFromW(subKey), desired, result);
}

// A null or empty subKey hands back the same handle, not a second one, so closing either closes
// both. RegOpenKeyExA makes a new handle in that case.
LONG RegOpenKeyA(HKEY key, const char* subKey, PHKEY result) {
    if (result && (!subKey || !*subKey)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    return OpenCore(key, NameFromA(subKey), MAXIMUM_ALLOWED, result);
}

LONG RegOpenKeyW(HKEY key, const WCHAR* subKey, PHKEY result) {
    if (result && (!subKey || !*subKey)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    return OpenCore(key, NameFromW(subKey), MAXIMUM_ALLOWED, result);
}

// Options, class and security attributes are accepted and ignored. A null subKey is refused, while
// an empty one opens the key itself.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM desired,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return CreateCore(key, NameFromA(subKey), desired, result, disposition);
}

LONG RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD, WCHAR*, DWORD, REGSAM desired,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return CreateCore(key, NameFromW(subKey), desired, result, disposition);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD cbData) {
    return QueryCore(key, NameFromA(valueName), true, type, data, cbData);
}

LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD cbData) {
    return QueryCore(key, NameFromW(valueName), false, type, data, cbData);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD cbData) {
    // Null data is accepted with a count of 0 and stores an empty value.
    if (!data && cbData)
        return ERROR_INVALID_PARAMETER;
    return SetCore(key, NameFromA(valueName), type, data ? DataFromA(type, data, cbData) : "");
}

LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD cbData) {
    if (!data && cbData)
        return ERROR_INVALID_PARAMETER;
    // Stored unchanged, so string data keeps the terminators the caller counted in cbData and gets
    // none added.
    return SetCore(key, NameFromW(valueName), type,
                   data ? std::string(reinterpret_cast<const char*>(data), cbData) : "");
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
    return DeleteValueCore(key, NameFromA(valueName));
}

LONG RegDeleteValueW(HKEY key, const WCHAR* valueName) {
    return DeleteValueCore(key, NameFromW(valueName));
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKeyCore(key, NameFromA(subKey));
}

LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKeyCore(key, NameFromW(subKey));
}

// The index counts subkeys in the order of their folded names. Adding or deleting a key shifts the
// ones behind it, so a caller that deletes as it goes should ask for index 0 again.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, LPDWORD cchName, LPDWORD, char* keyClass,
                   LPDWORD cchClass, FILETIME* lastWriteTime) {
    if (!name || !cchName)
        return ERROR_INVALID_PARAMETER;
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    Key* k;
    LONG rc = Reach(key, KEY_ENUMERATE_SUB_KEYS, &h, &k);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (index >= k->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    auto it = k->subkeys.begin();
    std::advance(it, index);
    std::string text = NameToA(it->second->name);
    // cchName counts the NUL on the way in but not on the way out: "Run" needs 4 and returns 3.
    // When the name does not fit, the count is left as it was.
    if (text.size() + 1 > *cchName)
        return ERROR_MORE_DATA;
    memcpy(name, text.c_str(), text.size() + 1);
    *cchName = static_cast<DWORD>(text.size());
    if (keyClass && cchClass && *cchClass)
        keyClass[0] = '\0';
    if (cchClass)
        *cchClass = 0;
    if (lastWriteTime)
        *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

// Values come in the order of their first write. The name is copied before the data, so it is
// already filled in when CopyOut returns ERROR_MORE_DATA.
LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, LPDWORD cchValueName, LPDWORD,
                   LPDWORD type, LPBYTE data, LPDWORD cbData) {
    if (!valueName || !cchValueName)
        return ERROR_INVALID_PARAMETER;
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    HKEY__ h;
    Key* k;
    LONG rc = Reach(key, KEY_QUERY_VALUE, &h, &k);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (index >= k->values.size())
        return ERROR_NO_MORE_ITEMS;
    const Value& v = k->values[index];
    // A denied value keeps its index and fails there; it is not skipped.
    if (ValueDenied(h, v.name))
        return ERROR_ACCESS_DENIED;
    std::string text = NameToA(v.name);
    if (text.size() + 1 > *cchValueName)
        return ERROR_MORE_DATA;
    memcpy(valueName, text.c_str(), text.size() + 1);
    *cchValueName = static_cast<DWORD>(text.size());
    if (type)
        *type = v.type;
    return CopyOut(DataToA(v), data, cbData);
}

LONG RegCloseKey(HKEY key) {
    if (RootIndex(key) >= 0)
        return ERROR_SUCCESS;
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    // erase both tests and withdraws the handle, so a second close finds nothing and returns
    // ERROR_INVALID_HANDLE instead of deleting the record twice.
    if (!key || !r.handles.erase(key))
        return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

namespace platform {

// Adds a refusal that lasts until ResetState. root must be a predefined handle, otherwise the call
// does nothing; a null or empty subKey means the root key itself.
void DenyRegistryAccess(HKEY root, const char* subKey, const char* valueName) {
    Registry& r = Locked();
    std::lock_guard<std::recursive_mutex> g(r.mu);
    int index = RootIndex(root);
    if (index < 0)
        return;
    Deny d;
    d.root = index;
    for (const std::string& part : SplitPath(NameFromA(subKey)))
        d.path.push_back(Fold(part));
    // A null valueName denies the key as a whole, while "" denies its default value.
    d.wholeKey = valueName == nullptr;
    d.value = valueName ? Fold(NameFromA(valueName)) : "";
    r.denies.push_back(d);
}

}  // namespace platform
