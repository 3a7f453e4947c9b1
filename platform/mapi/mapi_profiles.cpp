/*
 * Keeps MAPI profiles, with their services and providers, in one text file under the state
 * directory, and builds sections and tables from it. Access to the file goes through WithState,
 * which takes the locks, parses the text into a MapiState, runs the caller's function on it and,
 * for a write, replaces the file. Properties of services and providers sit in PropData sections,
 * saved as one hex line per value. A section handed to a caller is a private copy that stores
 * itself back through WithState when changed. Counts of initializations and open sessions live
 * only in this process, under a mutex of their own.
 */
#include "platform/mapi/mapi_profiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>

#include "platform/base/win32_base.h"
#include "platform/codepage/win32_com.h"
#include "platform/mapi/mapi_table.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_testing.h"
#include "platform/mapi/mapi_util.h"

namespace platform {
namespace mapi {

namespace {

// Allocated once and left alive on purpose of lifetime: a call made late in process exit still
// finds a valid mutex, whatever the order of static destruction.
std::recursive_mutex& Lock() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

std::string Dir() {
    return StateDir() + "/mapi";
}

// Empty input becomes "-", because Parse splits lines at blanks and an empty field would vanish
// and shift the ones after it. The loop variable is unsigned so that bytes from 0x80 up don't give
// a negative index. The bytes 0x0A 0xFF become "0aff".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Reverses Hex, with "-" giving empty bytes. An odd length or a character outside 0-9 and a-f
// fails, capital letters included, and out may then hold the bytes decoded so far. For "4d" the
// digits are 4 and 13, so v ends as 4 * 16 + 13 = 77.
bool Unhex(const std::string& text, std::string* out) {
    out->clear();
    if (text == "-")
        return true;
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = text[i + k];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out->push_back((char)v);
    }
    return true;
}

std::string UidBytes(const MAPIUID& uid) {
    return std::string(reinterpret_cast<const char*>(uid.ab), 16);
}

// Needs exactly 32 hex digits, that is 16 bytes; on failure uid is left as it was.
bool UidFromText(const std::string& hex, MAPIUID* uid) {
    std::string bytes;
    if (!Unhex(hex, &bytes) || bytes.size() != 16)
        return false;
    memcpy(uid->ab, bytes.data(), 16);
    return true;
}

// Lowest byte first, whatever the host's own order: 258 is written as 02 01 00 00.
void PutU32(std::string& out, ULONG v) {
    for (int i = 0; i < 4; ++i)
        out.push_back((char)((v >> (8 * i)) & 0xFF));
}

// Reads what PutU32 wrote and moves pos past it. With fewer than four bytes left it fails and
// changes neither pos nor v.
bool GetU32(const std::string& in, size_t& pos, ULONG* v) {
    if (pos + 4 > in.size())
        return false;
    *v = 0;
    // The cast to unsigned char comes first: a plain char of 0xFF could widen to a negative number
    // and set all the higher bits as well.
    for (int i = 0; i < 4; ++i)
        *v |= (ULONG)(unsigned char)in[pos + i] << (8 * i);
    pos += 4;
    return true;
}

// Counts code units before the terminator; a null pointer counts as an empty string, so Encode can
// store it as no bytes.
size_t WideLen(const WCHAR* w) {
    size_t n = 0;
    while (w && w[n])
        ++n;
    return n;
}

// A value's data as bytes, in a form Decode reads back; false for types a
// profile section does not keep.
bool Encode(const SPropValue& v, std::string* out) {
    out->clear();
    const _PV& p = v.Value;
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_I2:
            // Sign-extended to four bytes, so -1 is stored as ff ff ff ff; Decode's cast to short
            // brings back -1.
            PutU32(*out, (ULONG)(LONG)p.i);
            return true;
        case PT_BOOLEAN:
            PutU32(*out, p.b ? 1 : 0);
            return true;
        case PT_LONG:
            PutU32(*out, p.ul);
            return true;
        case PT_I8:
        case PT_CURRENCY:
        case PT_SYSTIME:
        case PT_DOUBLE:
        case PT_APPTIME:
            // These types all fill the same eight bytes of the union, so one raw copy serves
            // integers, times and doubles alike. Decode copies them back through the same member.
            out->assign(reinterpret_cast<const char*>(&p.li), 8);
            return true;
        case PT_STRING8:
            out->assign(p.lpszA ? p.lpszA : "");
            return true;
        case PT_UNICODE:
            // The terminator is not stored; the length of the encoded bytes alone says where the
            // text ends.
            out->assign(reinterpret_cast<const char*>(p.lpszW), WideLen(p.lpszW) * sizeof(WCHAR));
            return true;
        case PT_BINARY:
            out->assign(reinterpret_cast<const char*>(p.bin.lpb), p.bin.cb);
            return true;
        case PT_CLSID:
            if (!p.lpguid)
                return false;
            out->assign(reinterpret_cast<const char*>(p.lpguid), sizeof(GUID));
            return true;
        case PT_MV_STRING8:
            // A count, then each element as its length and bytes, so elements may hold any byte.
            // The list "ab", "c" takes 4 + (4 + 2) + (4 + 1) = 15 bytes.
            PutU32(*out, p.MVszA.cValues);
            for (ULONG i = 0; i < p.MVszA.cValues; ++i) {
                // A null element is stored as an empty string, which keeps the count and the
                // positions of the others right.
                std::string s = p.MVszA.lppszA[i] ? p.MVszA.lppszA[i] : "";
                PutU32(*out, (ULONG)s.size());
                *out += s;
            }
            return true;
        case PT_MV_BINARY:
            PutU32(*out, p.MVbin.cValues);
            for (ULONG i = 0; i < p.MVbin.cValues; ++i) {
                PutU32(*out, p.MVbin.lpbin[i].cb);
                out->append(reinterpret_cast<const char*>(p.MVbin.lpbin[i].lpb),
                            p.MVbin.lpbin[i].cb);
            }
            return true;
        // WriteSection passes over a value refused here, so a new property type needs a case both
        // here and in Decode before it survives a save.
        default:
            return false;
    }
}

// Sets the value of tag from its encoded bytes into data.
bool Decode(ULONG tag, const std::string& bytes, PropData& data) {
    SPropValue v{};
    v.ulPropTag = tag;
    size_t pos = 0;
    ULONG u = 0;
    // The pointers in v refer to these locals, so they are declared outside the switch and are
    // still alive when SetOne reads v at the end.
    std::string narrow;
    WString wide;
    std::vector<std::string> parts;
    std::vector<LPSTR> strings;
    std::vector<SBinary> bins;
    switch (PROP_TYPE(tag)) {
        case PT_I2:
        case PT_BOOLEAN:
        case PT_LONG:
            // Both too few and too many bytes are refused: after the number is read, pos must
            // stand exactly at the end.
            if (!GetU32(bytes, pos, &u) || pos != bytes.size())
                return false;
            if (PROP_TYPE(tag) == PT_I2)
                v.Value.i = (short)u;
            else if (PROP_TYPE(tag) == PT_BOOLEAN)
                v.Value.b = (unsigned short)(u ? 1 : 0);
            else
                v.Value.ul = u;
            break;
        case PT_I8:
        case PT_CURRENCY:
        case PT_SYSTIME:
        case PT_DOUBLE:
        case PT_APPTIME:
            if (bytes.size() != 8)
                return false;
            memcpy(&v.Value.li, bytes.data(), 8);
            break;
        case PT_STRING8:
            narrow = bytes;
            v.Value.lpszA = &narrow[0];
            break;
        case PT_UNICODE:
            // An odd number of bytes cannot be whole two-byte characters.
            if (bytes.size() % 2)
                return false;
            wide.assign(reinterpret_cast<const WCHAR*>(bytes.data()), bytes.size() / 2);
            v.Value.lpszW = &wide[0];
            break;
        case PT_BINARY:
            v.Value.bin.cb = (ULONG)bytes.size();
            v.Value.bin.lpb = (LPBYTE)bytes.data();
            break;
        case PT_CLSID:
            if (bytes.size() != sizeof(GUID))
                return false;
            v.Value.lpguid = (LPGUID)bytes.data();
            break;
        case PT_MV_STRING8:
        case PT_MV_BINARY: {
            ULONG n = 0;
            // Every element needs at least its four length bytes, so a count above the size of the
            // whole value cannot be true and is refused before the loop.
            if (!GetU32(bytes, pos, &n) || n > bytes.size())
                return false;
            for (ULONG i = 0; i < n; ++i) {
                ULONG len = 0;
                if (!GetU32(bytes, pos, &len) || pos + len > bytes.size())
                    return false;
                parts.push_back(bytes.substr(pos, len));
                pos += len;
            }
            // Pointers are taken only once parts is complete. Taken during the reading loop they
            // could dangle, since a later push_back may move the strings. Both lists are filled,
            // and the type picks the one used.
            for (std::string& s : parts) {
                strings.push_back(&s[0]);
                bins.push_back(SBinary{(ULONG)s.size(), (LPBYTE)s.data()});
            }
            if (PROP_TYPE(tag) == PT_MV_STRING8) {
                v.Value.MVszA.cValues = n;
                v.Value.MVszA.lppszA = strings.data();
            } else {
                v.Value.MVbin.cValues = n;
                v.Value.MVbin.lpbin = bins.data();
            }
            break;
        }
        default:
            return false;
    }
    return SUCCEEDED(data.SetOne(v));
}

// Raises the limit to the largest size_t, so that no value counts as too large and GetProps gives
// long ones whole. Saving a section and copying it to or from a caller both read it through
// GetProps and rely on this.
std::shared_ptr<PropData> NewSection() {
    auto d = std::make_shared<PropData>();
    d->SetLargeValueLimit((size_t)-1);
    return d;
}

// Writes one line for each value: kind, tag as eight hex digits, data in hex. A service's
// PR_DISPLAY_NAME_A (0x3001001e) of "A" becomes "s 3001001e 41". Kind is 's' for a service's
// section and 'r' for a provider's, and Parse uses it to find the section to fill.
void WriteSection(std::string& out, char kind, const PropData& data) {
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(data.GetProps(nullptr, 0, &count, &values)))
        return;
    for (ULONG i = 0; i < count; ++i) {
        std::string bytes;
        if (!Encode(values[i], &bytes))
            continue;
        char tag[16];
        snprintf(tag, sizeof tag, "%08x", (unsigned)values[i].ulPropTag);
        out += kind;
        out += ' ';
        out += tag;
        out += ' ';
        out += Hex(bytes);
        out += '\n';
    }
    MAPIFreeBuffer(values);
}

// Nesting is carried by line order alone: an S line belongs to the P line above it, an R line to
// the S line above it, and value lines to the S or R they follow. Names are written in hex, so
// blanks and line breaks in them cannot upset the format. Profiles marked pendingDelete are
// written too, so the mark outlasts the process.
std::string Serialize(const MapiState& state) {
    std::string out = "QBMAPI 1\n";
    for (const ProfileState& p : state.profiles) {
        out += "P " + Hex(UidBytes(p.uid)) + " " + Hex(p.name) + " " + (p.isDefault ? "1" : "0") +
               " " + (p.pendingDelete ? "1" : "0") + " " +
               (p.hasDefaultStore ? Hex(UidBytes(p.defaultStore)) : std::string("-")) + "\n";
        for (const ServiceState& s : p.services) {
            out += "S " + Hex(UidBytes(s.uid)) + " " + Hex(s.name) + "\n";
            WriteSection(out, 's', *s.section);
            for (const ProviderState& r : s.providers) {
                out += "R " + Hex(UidBytes(r.uid)) + " " + std::to_string(r.resourceType) + "\n";
                WriteSection(out, 'r', *r.section);
            }
        }
    }
    return out;
}

// Reads the text of Serialize. A malformed or unknown line fails the whole parse and may leave
// state partly filled, so the caller must drop it then, as WithState does.
bool Parse(const std::string& text, MapiState* state) {
    std::istringstream in(text);
    std::string line;
    // Empty text fails here as well, since it has no first line. An existing but empty file is
    // thus corrupt, while WithState takes a missing one as having no profiles.
    if (!std::getline(in, line) || line != "QBMAPI 1")
        return false;
    ProfileState* profile = nullptr;
    ServiceState* service = nullptr;
    ProviderState* provider = nullptr;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream f(line);
        std::string kind, a, b, c, d, e, extra;
        f >> kind;
        if (kind == "P") {
            // The last read must fail: a surplus field means that the line is not in this format.
            if (!(f >> a >> b >> c >> d >> e) || (f >> extra))
                return false;
            ProfileState p;
            // A profile must have a name; the "-" that Hex writes for empty text decodes without
            // error, so emptiness is tested separately.
            if (!UidFromText(a, &p.uid) || !Unhex(b, &p.name) || p.name.empty())
                return false;
            p.isDefault = c == "1";
            p.pendingDelete = d == "1";
            p.hasDefaultStore = e != "-";
            if (p.hasDefaultStore && !UidFromText(e, &p.defaultStore))
                return false;
            state->profiles.push_back(p);
            // These pointers lead into vectors, and push_back may move the elements, so each is
            // taken again after its own push. The pointers to lower levels are cleared, which
            // makes a provider or value line fail until its new parent has appeared.
            profile = &state->profiles.back();
            service = nullptr;
            provider = nullptr;
        } else if (kind == "S") {
            if (!profile || !(f >> a >> b) || (f >> extra))
                return false;
            ServiceState s;
            if (!UidFromText(a, &s.uid) || !Unhex(b, &s.name))
                return false;
            s.section = NewSection();
            profile->services.push_back(s);
            service = &profile->services.back();
            provider = nullptr;
        } else if (kind == "R") {
            if (!service || !(f >> a >> b) || (f >> extra))
                return false;
            ProviderState r;
            if (!UidFromText(a, &r.uid))
                return false;
            r.resourceType = (ULONG)strtoul(b.c_str(), nullptr, 10);
            r.section = NewSection();
            service->providers.push_back(r);
            provider = &service->providers.back();
        } else if (kind == "s" || kind == "r") {
            if (!(f >> a >> b) || (f >> extra))
                return false;
            // A value line with no open parent of its kind gives null here and fails the parse
            // below.
            PropData* data = kind == "s" ? (service ? service->section.get() : nullptr)
                                         : (provider ? provider->section.get() : nullptr);
            std::string bytes;
            if (!data || !Unhex(b, &bytes) ||
                !Decode((ULONG)strtoul(a.c_str(), nullptr, 16), bytes, *data))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Makes each parent in turn: "/a/b" gives "/a", then "/a/b". Counting from 1 skips the leading
// slash, which would otherwise yield an empty path. The result of mkdir is not looked at, since it
// also fails for a directory that exists. Mode 0700 keeps the new ones to their owner.
void MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos)
        if (pos == dir.size() || dir[pos] == '/')
            mkdir(dir.substr(0, pos).c_str(), 0700);
}

// Writes a temporary file, syncs it and renames it over the old one, so a crash or a failed write
// leaves the previous state whole and no half-written file under the real name. The sync comes
// before the rename so that the name never points at data not yet on disk. On failure the
// temporary file is removed.
bool Save(const MapiState& state) {
    std::string text = Serialize(state);
    std::string dir = Dir();
    MakeDirs(dir);
    // It lies in the target directory because rename cannot cross file systems.
    std::string tmpl = dir + "/.profiles.XXXXXX";
    // mkstemp writes the chosen name into its argument, so it needs a writable buffer with a
    // terminator; rename and unlink then use that name.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is tried again from the same offset; a short write moves done on
        // and the loop sends the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += (size_t)n;
    }
    ok = ok && fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier failure, and its own error
    // still counts.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(name.data(), (dir + "/profiles").c_str()) == 0;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    // The rename is an entry in the directory, so the directory is synced as well. A failure here
    // does not fail the save, because the new file is already in place.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// The keys of counts are the 16 raw bytes of a profile's uid, and a profile without open sessions
// has no entry. No other lock is taken while this one is held, so these counters may be used
// inside a function run by WithState.
struct Sessions {
    std::mutex lock;
    std::map<std::string, int> counts;
    int initialized = 0;
};

// The object is never freed, so the hook can use it at any time. The hook is registered once, on
// first use, and takes the lock itself, so it must not run on a thread that already holds it.
Sessions& Live() {
    static Sessions* s = new Sessions;
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterResetHook([] {
            std::lock_guard<std::mutex> g(s->lock);
            s->counts.clear();
            s->initialized = 0;
        });
    });
    return *s;
}

}  // namespace

// Shared with mapi_session.cpp through these two.
void SetInitializedCount(int delta) {
    Sessions& s = Live();
    std::lock_guard<std::mutex> g(s.lock);
    s.initialized += delta;
    // Stops at zero so that a surplus decrement leaves no debt: from 0, -1 stays 0 and a following
    // +1 gives 1. Without this the sum would be 0 and MapiInitialized would answer false.
    if (s.initialized < 0)
        s.initialized = 0;
}

bool MapiInitialized() {
    Sessions& s = Live();
    std::lock_guard<std::mutex> g(s.lock);
    return s.initialized > 0;
}

// The first session of a profile creates its entry at zero before the increment. Each call needs a
// matching SessionClosed.
void SessionOpened(const MAPIUID& profile) {
    Sessions& s = Live();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.counts[UidBytes(profile)];
}

// Tells whether the profile now has no open session here. With two open, the first close goes from
// 2 to 1 and gives false, the second reaches 0, erases the entry and gives true. A profile without
// an entry gives true too, as after the reset hook has cleared the counts.
bool SessionClosed(const MAPIUID& profile) {
    Sessions& s = Live();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.counts.find(UidBytes(profile));
    if (it == s.counts.end())
        return true;
    if (--it->second > 0)
        return false;
    s.counts.erase(it);
    return true;
}

// Sees only sessions of this process; one opened by another process does not count.
bool ProfileInUse(const MAPIUID& profile) {
    Sessions& s = Live();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.counts.find(UidBytes(profile));
    return it != s.counts.end() && it->second > 0;
}

namespace {

// The lock file of the state, held for one call and let go on every way out.
class StateLock {
  public:
    // Writers take the lock exclusively and readers share it; flock waits for its turn and is
    // called again when a signal interrupts it. The directory must exist before this, which is why
    // WithState calls MakeDirs first.
    explicit StateLock(bool write) {
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise
        // go on holding the lock after this process closed it.
        m_fd = open((Dir() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            while (flock(m_fd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
    }
    // Closing the only descriptor of this open file also releases its flock.
    ~StateLock() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor twice and give up the lock while the other object
    // still relied on it.
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

  private:
    int m_fd = -1;
};

}  // namespace

// Loads the state afresh for each call and runs f on it; with no file yet, f gets an empty state.
// A write is saved only when f succeeds, so an error from f discards its changes, and changes made
// in a read call are lost. Pointers into the state die on return. f must not call WithState again
// if either call writes: the inner one opens the lock file anew, and flock would make it wait for
// the outer one.
HRESULT WithState(bool write, const std::function<HRESULT(MapiState&)>& f) {
    // Threads of this process queue here; the file lock taken further down does the same between
    // processes.
    std::lock_guard<std::recursive_mutex> g(Lock());
    // A MAPI call reports running out of memory; it never throws.
    try {
        MakeDirs(Dir());
        // Other processes share the state: one lock file for every change.
        StateLock held(write);
        MapiState state;
        HRESULT hr = S_OK;
        std::ifstream in(Dir() + "/profiles", std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            if (in.bad() || !Parse(ss.str(), &state))
                hr = MAPI_E_CORRUPT_DATA;
        }
        if (SUCCEEDED(hr))
            hr = f(state);
        if (SUCCEEDED(hr) && write && !Save(state))
            hr = MAPI_E_DISK_ERROR;
        return hr;
    } catch (const std::bad_alloc&) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

// Ignores case and skips profiles marked for deletion, so such a name counts as free. The pointer
// holds only until profiles is changed.
ProfileState* MapiState::FindProfile(const char* name) {
    if (!name)
        return nullptr;
    for (ProfileState& p : profiles)
        if (!p.pendingDelete && _stricmp(p.name.c_str(), name) == 0)
            return &p;
    return nullptr;
}

// Unlike the search by name, this also finds profiles marked for deletion, so a section opened
// earlier can still store its changes.
ProfileState* MapiState::FindProfile(const MAPIUID& uid) {
    for (ProfileState& p : profiles)
        if (SameUid(p.uid, uid))
            return &p;
    return nullptr;
}

ServiceState* MapiState::FindService(ProfileState& profile, const MAPIUID& uid) {
    for (ServiceState& s : profile.services)
        if (SameUid(s.uid, uid))
            return &s;
    return nullptr;
}

// The uid may name a service or one of its providers. For a service, provider is set to null, and
// callers use that to choose between the two sections. When nothing matches, both outputs are left
// alone, so callers set them to null beforehand.
bool MapiState::FindSection(ProfileState& profile, const MAPIUID& uid, ServiceState** service,
                            ProviderState** provider) {
    for (ServiceState& s : profile.services) {
        if (SameUid(s.uid, uid)) {
            *service = &s;
            *provider = nullptr;
            return true;
        }
        for (ProviderState& r : s.providers) {
            if (SameUid(r.uid, uid)) {
                *service = &s;
                *provider = &r;
                return true;
            }
        }
    }
    return false;
}

// A GUID and a MAPIUID are both 16 bytes, so the generated id is copied over as it stands.
MAPIUID NewUid() {
    GUID g;
    CoCreateGuid(&g);
    MAPIUID uid;
    memcpy(uid.ab, &g, 16);
    return uid;
}

bool SameUid(const MAPIUID& a, const MAPIUID& b) {
    return memcmp(a.ab, b.ab, 16) == 0;
}

// Accepts exactly 16 bytes; otherwise uid is not touched.
bool UidFromBinary(const SBinary& bin, MAPIUID* uid) {
    if (bin.cb != 16 || !bin.lpb)
        return false;
    memcpy(uid->ab, bin.lpb, 16);
    return true;
}

// The catalogue

namespace {

struct CatalogueProvider {
    ULONG resourceType;
    const char* dll;
};

struct CatalogueService {
    const char* name;
    const char* defaultDisplayName;
    const char* dll;
    std::vector<CatalogueProvider> providers;
};

// The fixed list of services that can be added. Each provider's resource type decides whether
// AddCatalogueService gives it a store entry id, so the address book entry gets none.
const std::vector<CatalogueService>& Catalogue() {
    static const std::vector<CatalogueService>* c = new std::vector<CatalogueService>{
        {"MSPST MS", "Personal Folders", "mspst.dll", {{MAPI_STORE_PROVIDER, "mspst.dll"}}},
        {"MSUPST MS", "Personal Folders", "mspst.dll", {{MAPI_STORE_PROVIDER, "mspst.dll"}}},
        {"ARCWELL_CONNECTOR",
         "Arcwell Server Folders",
         "Linkprov32.dll",
         {{MAPI_STORE_PROVIDER, "Linkprov32.dll"}}},
        {"TLVLDAPABX", "LDAP Address Book", "tlvldapab.dll", {{MAPI_AB_PROVIDER, "tlvldapab.dll"}}},
    };
    return *c;
}

bool IsPstService(const std::string& name) {
    return name == "MSPST MS" || name == "MSUPST MS";
}

// Keeps the pointer without copying, so the text must stay alive until Set or AddRow has read the
// value. The const_cast only satisfies the field's type.
SPropValue Text(ULONG tag, const char* text) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<LPSTR>(text);
    return v;
}

// Points into the string's own storage: pass a named string that is neither changed nor destroyed
// before the value has been read, not a temporary.
SPropValue Bin(ULONG tag, const std::string& bytes) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = (ULONG)bytes.size();
    v.Value.bin.lpb = (LPBYTE)bytes.data();
    return v;
}

SPropValue Long(ULONG tag, LONG value) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    return v;
}

// The connector keeps its per-profile file beside its installation.
std::string ConnectorConfigPath(const MAPIUID& uid) {
    // The service's uid as file name gives every service its own file. Only the directories are
    // made, at the mapped host path; the file is not, and the path returned is the Windows one.
    std::string hex = Hex(UidBytes(uid));
    std::string path = "C:\\Program Files\\Telvane\\Arcwell Connector\\Profiles\\" + hex + ".xml";
    std::string host = HostPath(path);
    MakeDirs(host.substr(0, host.rfind('/')));
    return path;
}

}  // namespace

// Adds a service from the catalogue with new uids for itself and its providers. The service name
// must match exactly, case included; a null or empty displayName takes the catalogue's default.
// The service is built aside and joins the profile only after all its sections are filled. uid may
// be null.
HRESULT AddCatalogueService(ProfileState& profile, const char* serviceName, const char* displayName,
                            MAPIUID* uid) {
    const CatalogueService* entry = nullptr;
    for (const CatalogueService& c : Catalogue())
        if (serviceName && strcmp(c.name, serviceName) == 0)
            entry = &c;
    if (!entry)
        return MAPI_E_NOT_FOUND;
    const char* display = displayName && *displayName ? displayName : entry->defaultDisplayName;
    ServiceState s;
    s.uid = NewUid();
    s.name = entry->name;
    s.section = NewSection();
    std::string serviceUid = UidBytes(s.uid);
    std::vector<SPropValue> values = {
        Bin(PR_SERVICE_UID, serviceUid), Text(PR_SERVICE_NAME_A, entry->name),
        Text(PR_DISPLAY_NAME_A, display), Text(PR_SERVICE_DLL_NAME_A, entry->dll)};
    // Declared outside the branch because the value pushed there points into this string until Set
    // reads it.
    std::string configPath;
    if (s.name == "ARCWELL_CONNECTOR") {
        configPath = ConnectorConfigPath(s.uid);
        values.push_back(Text(PROP_TAG(PT_STRING8, 0x6718), configPath.c_str()));
    }
    if (SCODE sc = s.section->Set((ULONG)values.size(), values.data()))
        return sc;
    for (const CatalogueProvider& cp : entry->providers) {
        ProviderState r;
        r.uid = NewUid();
        r.resourceType = cp.resourceType;
        r.section = NewSection();
        std::string providerUid = UidBytes(r.uid);
        std::vector<SPropValue> pv = {
            Bin(PR_PROVIDER_UID, providerUid),    Long(PR_RESOURCE_TYPE, (LONG)cp.resourceType),
            Text(PR_DISPLAY_NAME_A, display),     Text(PR_PROVIDER_DISPLAY_A, display),
            Text(PR_PROVIDER_DLL_NAME_A, cp.dll), Bin(PR_SERVICE_UID, serviceUid),
            Text(PR_SERVICE_NAME_A, entry->name)};
        std::string entryId;
        // Only stores get an entry id, of 4 + 16 + 4 = 24 bytes. FindStoreProvider skips the first
        // four and compares the remaining 20, so a change of layout must be made in both places.
        if (cp.resourceType == MAPI_STORE_PROVIDER) {
            // Flags, the provider, and a mark of this stand-in's store ids.
            entryId = std::string(4, '\0') + providerUid + "QBMS";
            pv.push_back(Bin(PR_ENTRYID, entryId));
        }
        if (SCODE sc = r.section->Set((ULONG)pv.size(), pv.data()))
            return sc;
        s.providers.push_back(r);
        // The first store added becomes the default; later ones leave an existing choice alone.
        if (cp.resourceType == MAPI_STORE_PROVIDER && !profile.hasDefaultStore) {
            profile.hasDefaultStore = true;
            profile.defaultStore = r.uid;
        }
    }
    profile.services.push_back(s);
    if (uid)
        *uid = s.uid;
    return S_OK;
}

// Puts the values into the service's section and then into each provider's, so both show the same
// settings. For a personal folders service, a value with property id 0x6700 is first checked as
// the path of such a file, before anything is set. errorText and component are written only with
// MAPI_E_EXTENDED_ERROR and must not be null.
HRESULT ConfigureService(ServiceState& service, ULONG count, const SPropValue* values,
                         std::string* errorText, std::string* component) {
    if (count && !values)
        return MAPI_E_INVALID_PARAMETER;
    if (IsPstService(service.name)) {
        const SPropValue* path = nullptr;
        // Only the id is compared, so the path may come as either string type; if it is given more
        // than once, the last one counts.
        for (ULONG i = 0; i < count; ++i)
            if (PROP_ID(values[i].ulPropTag) == 0x6700)
                path = &values[i];
        if (path) {
            std::string text = PROP_TYPE(path->ulPropTag) == PT_UNICODE
                                   ? AnsiFromWide(path->Value.lpszW)
                                   : std::string(path->Value.lpszA ? path->Value.lpszA : "");
            // The PST back-end reads the file; here it must at least be a PST.
            std::ifstream file(HostPath(text), std::ios::binary);
            char magic[4] = {0, 0, 0, 0};
            if (!file || !file.read(magic, 4) || memcmp(magic, "!BDN", 4) != 0) {
                *errorText = file ? "The file " + text + " is not a personal folders file."
                                  : "The file " + text + " could not be found.";
                *component = "Personal Folders";
                return MAPI_E_EXTENDED_ERROR;
            }
        }
    }
    SCODE sc = service.section->Set(count, values);
    // The first error stops further providers from being changed and is the one returned. Sections
    // set before it keep the new values in memory, and WithState drops them if its function
    // returns that error.
    for (ProviderState& r : service.providers)
        if (SUCCEEDED(sc))
            sc = r.section->Set(count, values);
    return sc;
}

// An empty result means that the provider is not a store or has no entry id; StoresTable and
// FindStoreProvider both skip it then.
std::string StoreEntryId(const ProviderState& provider) {
    std::string bytes;
    if (provider.resourceType != MAPI_STORE_PROVIDER ||
        !provider.section->Bytes(PR_ENTRYID, &bytes))
        return std::string();
    return bytes;
}

bool FindStoreProvider(ProfileState& profile, const SBinary& entryId, ServiceState** service,
                       ProviderState** provider) {
    // Four bytes of flags and 16 of provider uid make 20, the least that can name a store. It also
    // guarantees that the comparison from offset 4 stays inside the string.
    if (!entryId.lpb || entryId.cb < 20)
        return false;
    std::string wanted(reinterpret_cast<const char*>(entryId.lpb), entryId.cb);
    for (ServiceState& s : profile.services)
        for (ProviderState& r : s.providers) {
            std::string id = StoreEntryId(r);
            // Flags may differ; the provider part names the store.
            if (!id.empty() && id.size() == wanted.size() &&
                id.compare(4, std::string::npos, wanted, 4) == 0) {
                *service = &s;
                *provider = &r;
                return true;
            }
        }
    return false;
}

// Sections

namespace {

// The IProfSect given to callers. Its data is a copy detached from any MapiState; the two uids are
// kept so that the stored section can be found again for each change.
class ProfSect final : public PropObject<IProfSect> {
  public:
    ProfSect(std::shared_ptr<PropData> data, bool writable, const MAPIUID& profile,
             const MAPIUID& uid)
        : PropObject(std::move(data), nullptr, writable), m_profile(profile), m_uid(uid) {}

  protected:
    bool Supports(REFIID iid) const override {
        return iid == IID_IMAPIProp || iid == IID_IProfSect;
    }
    const char* CallPrefix() const override { return "IProfSect"; }
    // Profile sections keep what is set at once; SaveChanges adds nothing.
    HRESULT Changed() override {
        // The whole stored section is replaced by this object's values, not merged with them.
        std::shared_ptr<PropData> mine = Data();
        return WithState(true, [&](MapiState& state) -> HRESULT {
            // Looked up anew each time, since pointers into an earlier state are gone. A profile,
            // service or provider removed since the section was opened gives
            // MAPI_E_OBJECT_DELETED.
            ProfileState* p = state.FindProfile(m_profile);
            ServiceState* s = nullptr;
            ProviderState* r = nullptr;
            if (!p || !state.FindSection(*p, m_uid, &s, &r))
                return MAPI_E_OBJECT_DELETED;
            // Filled completely before it takes the place of the stored section, so a failed copy
            // leaves the old one in force.
            std::shared_ptr<PropData> fresh = NewSection();
            ULONG count = 0;
            LPSPropValue values = nullptr;
            HRESULT hr = mine->GetProps(nullptr, 0, &count, &values);
            if (FAILED(hr))
                return hr;
            hr = fresh->Set(count, values);
            // Freed before the result is tested, so the failure path does not leak the array.
            MAPIFreeBuffer(values);
            if (FAILED(hr))
                return hr;
            (r ? r->section : s->section) = fresh;
            return S_OK;
        });
    }

  private:
    MAPIUID m_profile;
    MAPIUID m_uid;
};

}  // namespace

// Finds the section of a service or provider by uid, copies its values under the shared lock and
// wraps the copy in a ProfSect. The caller gets one to release. A null iid is accepted. With
// onlyOfService and a service given, a uid belonging to another service is reported as not found.
HRESULT OpenSection(const MAPIUID& profile, const MAPIUID& uid, LPCIID iid, ULONG flags,
                    bool onlyOfService, const MAPIUID* service, LPPROFSECT* out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid && *iid != IID_IProfSect && *iid != IID_IMAPIProp && *iid != IID_IUnknown)
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    // MAPI below version 11 does not know MAPI_FORCE_ACCESS, so it is refused as an unknown flag
    // there, before the general check that would let it through.
    bool older = MapiOutlookVersion() < 11;
    if ((flags & MAPI_FORCE_ACCESS) && older)
        return MAPI_E_UNKNOWN_FLAGS;
    if (flags & ~(MAPI_MODIFY | MAPI_FORCE_ACCESS | MAPI_DEFERRED_ERRORS | MAPI_UNICODE))
        return MAPI_E_UNKNOWN_FLAGS;
    // Created outside the function passed to WithState because it must outlive the state, which is
    // gone when that call returns.
    std::shared_ptr<PropData> copy = NewSection();
    bool writable = (flags & MAPI_MODIFY) != 0;
    HRESULT hr = WithState(false, [&](MapiState& state) -> HRESULT {
        ProfileState* p = state.FindProfile(profile);
        ServiceState* s = nullptr;
        ProviderState* r = nullptr;
        if (!p || !state.FindSection(*p, uid, &s, &r))
            return MAPI_E_NOT_FOUND;
        if (onlyOfService && service && !SameUid(s->uid, *service))
            return MAPI_E_NOT_FOUND;
        // A provider's own section is the provider's: others change it only
        // by force, which older MAPIs grant for MAPI_MODIFY alone instead.
        if (r && writable && !(flags & MAPI_FORCE_ACCESS) && !older)
            return MAPI_E_NO_ACCESS;
        ULONG count = 0;
        LPSPropValue values = nullptr;
        HRESULT got = (r ? r->section : s->section)->GetProps(nullptr, 0, &count, &values);
        if (FAILED(got))
            return got;
        got = copy->Set(count, values);
        MAPIFreeBuffer(values);
        return got;
    });
    if (FAILED(hr))
        return hr;
    // This lies outside the try block in WithState, so the nothrow form turns a shortage of memory
    // into a return code.
    ProfSect* sect = new (std::nothrow) ProfSect(copy, writable, profile, uid);
    if (!sect)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = sect;
    return S_OK;
}

// Tables

namespace {

// The row is a copy made by CopyTableRow, so the borrowed pointers in values need to last only for
// this call. On failure rows stays as it was.
HRESULT AddRow(std::vector<TableRow>& rows, const std::vector<SPropValue>& values) {
    TableRow row;
    HRESULT hr = CopyTableRow((ULONG)values.size(), values.data(), &row);
    if (SUCCEEDED(hr))
        rows.push_back(row);
    return hr;
}

// For the error paths, where the rows have not been handed to CreateRowTable and their buffers
// still belong to this code.
void FreeRows(std::vector<TableRow>& rows) {
    for (TableRow& r : rows)
        MAPIFreeBuffer(r.props);
    rows.clear();
}

// The section's value of tag (either string type), kept alive in holder.
bool SectionValue(const PropData& data, ULONG tag, LPVOID holder, SPropValue* out) {
    return data.Get(PROP_TAG(PT_UNSPECIFIED, PROP_ID(tag)), holder, out);
}

}  // namespace

// Builds one row per service as a snapshot, so later changes to the profile do not show in it.
// holder is a one-byte buffer that merely anchors the memory of values read from the sections;
// freeing it releases them together.
HRESULT ServiceTable(const ProfileState& profile, LPMAPITABLE* out) {
    std::vector<TableRow> rows;
    LPVOID holder = nullptr;
    HRESULT hr = MAPIAllocateBuffer(1, &holder);
    if (FAILED(hr))
        return hr;
    for (const ServiceState& s : profile.services) {
        std::string uid = UidBytes(s.uid);
        std::vector<SPropValue> values = {Bin(PR_SERVICE_UID, uid),
                                          Text(PR_SERVICE_NAME_A, s.name.c_str()),
                                          Bin(PR_INSTANCE_KEY, uid), Long(PR_RESOURCE_FLAGS, 0)};
        // A property missing from the section is left out of the row and does not fail the table.
        SPropValue v{};
        if (SectionValue(*s.section, PR_DISPLAY_NAME_A, holder, &v))
            values.push_back(v);
        if (SectionValue(*s.section, PR_SERVICE_DLL_NAME_A, holder, &v))
            values.push_back(v);
        if (FAILED(hr = AddRow(rows, values)))
            break;
    }
    // Safe in this order only because AddRow has copied the values by now; the section values go
    // with the holder.
    MAPIFreeBuffer(holder);
    if (FAILED(hr)) {
        FreeRows(rows);
        return hr;
    }
    return CreateRowTable(std::move(rows),
                          {PR_INSTANCE_KEY, PR_SERVICE_UID, PR_SERVICE_NAME_A, PR_DISPLAY_NAME_A,
                           PR_RESOURCE_FLAGS, PR_SERVICE_DLL_NAME_A},
                          out);
}

// One row per provider, for the given service or, when service is null, for all of the profile. A
// service uid that matches nothing gives an empty table, not an error.
HRESULT ProviderTable(const ProfileState& profile, const MAPIUID* service, LPMAPITABLE* out) {
    std::vector<TableRow> rows;
    LPVOID holder = nullptr;
    HRESULT hr = MAPIAllocateBuffer(1, &holder);
    if (FAILED(hr))
        return hr;
    for (const ServiceState& s : profile.services) {
        if (service && !SameUid(s.uid, *service))
            continue;
        for (const ProviderState& r : s.providers) {
            std::string uid = UidBytes(r.uid), suid = UidBytes(s.uid);
            std::vector<SPropValue> values = {Bin(PR_PROVIDER_UID, uid),
                                              Long(PR_RESOURCE_TYPE, (LONG)r.resourceType),
                                              Bin(PR_INSTANCE_KEY, uid), Bin(PR_SERVICE_UID, suid),
                                              Text(PR_SERVICE_NAME_A, s.name.c_str())};
            SPropValue v{};
            if (SectionValue(*r.section, PR_DISPLAY_NAME_A, holder, &v))
                values.push_back(v);
            if (SectionValue(*r.section, PR_PROVIDER_DISPLAY_A, holder, &v))
                values.push_back(v);
            if (SectionValue(*r.section, PR_PROVIDER_DLL_NAME_A, holder, &v))
                values.push_back(v);
            if (FAILED(hr = AddRow(rows, values)))
                break;
        }
    }
    MAPIFreeBuffer(holder);
    if (FAILED(hr)) {
        FreeRows(rows);
        return hr;
    }
    return CreateRowTable(
        std::move(rows),
        {PR_INSTANCE_KEY, PR_PROVIDER_UID, PR_RESOURCE_TYPE, PR_DISPLAY_NAME_A,
         PR_PROVIDER_DISPLAY_A, PR_PROVIDER_DLL_NAME_A, PR_SERVICE_UID, PR_SERVICE_NAME_A},
        out);
}

// One row per provider that has a store entry id, so address book providers do not appear. The
// provider uid serves as instance key and record key too, which keeps a store's keys the same from
// one table to the next.
HRESULT StoresTable(const ProfileState& profile, LPMAPITABLE* out) {
    std::vector<TableRow> rows;
    LPVOID holder = nullptr;
    HRESULT hr = MAPIAllocateBuffer(1, &holder);
    if (FAILED(hr))
        return hr;
    for (const ServiceState& s : profile.services) {
        for (const ProviderState& r : s.providers) {
            std::string id = StoreEntryId(r);
            if (id.empty())
                continue;
            std::string uid = UidBytes(r.uid);
            // hasDefaultStore is tested first because defaultStore means nothing without it. At
            // most the one provider with that uid is marked as default.
            bool isDefault = profile.hasDefaultStore && SameUid(profile.defaultStore, r.uid);
            SPropValue def{};
            def.ulPropTag = PR_DEFAULT_STORE;
            def.Value.b = isDefault ? 1 : 0;
            std::vector<SPropValue> values = {Bin(PR_ENTRYID, id),
                                              def,
                                              Bin(PR_INSTANCE_KEY, uid),
                                              Bin(PR_RECORD_KEY, uid),
                                              Bin(PR_PROVIDER_UID, uid),
                                              Long(PR_RESOURCE_FLAGS, isDefault ? 1 : 0),
                                              Long(PR_OBJECT_TYPE, (LONG)MAPI_STORE),
                                              Text(PR_SERVICE_NAME_A, s.name.c_str())};
            SPropValue v{};
            if (SectionValue(*r.section, PR_DISPLAY_NAME_A, holder, &v))
                values.push_back(v);
            if (FAILED(hr = AddRow(rows, values)))
                break;
        }
    }
    MAPIFreeBuffer(holder);
    if (FAILED(hr)) {
        FreeRows(rows);
        return hr;
    }
    return CreateRowTable(std::move(rows),
                          {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEFAULT_STORE,
                           PR_PROVIDER_UID, PR_RESOURCE_FLAGS, PR_RECORD_KEY, PR_OBJECT_TYPE},
                          out);
}

}  // namespace mapi
}  // namespace platform
