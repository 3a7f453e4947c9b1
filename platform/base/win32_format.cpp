/*
 * Formats printf-style text for char and 16-bit WCHAR strings with one set of templates. Print and
 * FormatCut set a Sink's limit and run Format, which parses each conversion and passes its
 * argument to PutString, PutChar or PutNumber. These append to the Sink, which keeps at most one
 * character past the limit. That extra character is the sign of cut text: Print answers it with
 * -1, while FormatCut drops it and returns the rest.
 */
#include "platform/base/win32_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage/win32_codepage.h"

namespace {
// Stands for "no limit" in a Sink and "no precision" in PutString, since 0 is a real value for
// both.
const size_t kUnbounded = static_cast<size_t>(-1);

// Collects output up to one character past the limit, which is enough to
// tell a cut text from a whole one.
template <typename Ch>
struct Sink {
    // The limit has no default and must be set before the first put. Both put and pad clamp to
    // room(), so text never grows beyond limit + 1 and the subtraction in room() cannot wrap. With
    // limit 5 and 4 characters held, room() is 2.
    std::basic_string<Ch> text;
    size_t limit;
    // Text of exactly limit characters is not full yet, because more output may still follow and
    // would have to be noticed.
    bool full() const { return limit != kUnbounded && text.size() > limit; }
    size_t room() const { return limit == kUnbounded ? kUnbounded : limit + 1 - text.size(); }
    void put(const Ch* s, size_t n) {
        if (limit != kUnbounded && n > room())
            n = room();
        text.append(s, n);
    }
    void pad(Ch c, size_t n) {
        if (limit != kUnbounded && n > room())
            n = room();
        text.append(n, c);
    }
};

// Tests the count before reading, so a string printed with a precision needs no terminator within
// that many characters.
size_t Length(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}
size_t Length(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}

// Text of the other width, through the ANSI code page.
void Convert(const char* s, size_t n, std::u16string& out) {
    out.clear();
    if (n == 0)
        return;
    // The first call only measures and the second fills the buffer. A conversion that fails leaves
    // the result empty. Zero length returns earlier because MultiByteToWideChar treats it as an
    // error.
    int need = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
    if (need <= 0)
        return;
    out.resize(static_cast<size_t>(need));
    MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), &out[0], need);
}
void Convert(const WCHAR* s, size_t n, std::string& out) {
    out.clear();
    if (n == 0)
        return;
    int need = WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (need <= 0)
        return;
    out.resize(static_cast<size_t>(need));
    WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), &out[0], need, nullptr, nullptr);
}

// Copies unit by unit without a code page, so it suits ASCII only: the C library's number output
// and "(null)".
template <typename Ch>
void Widen(const std::string& ascii, std::basic_string<Ch>& out) {
    out.assign(ascii.begin(), ascii.end());
}

// One parsed conversion. The left and zero fields drive the padding done here, while flags goes to
// snprintf. A precision of -1 means none was given, as 0 is a valid one. The size picks the type
// read from the argument list; narrow and wide matter only to strings and characters.
struct Spec {
    bool left = false;
    bool zero = false;
    std::string flags;  // for the C library's number formatting
    long width = 0;
    long precision = -1;
    enum Size {
        kDefault,
        kChar,
        kShort,
        kLong,
        kLongLong,
        kPointer,
        kInt32,
        kLongDouble
    } size = kDefault;
    bool narrow = false;  // h
    bool wide = false;    // l or w
};

// Pads up to the width and never cuts: width 6 with 4 characters adds 2, before the text or after
// it when left is set.
template <typename Ch>
void PutPadded(Sink<Ch>& sink, const Spec& spec, const Ch* s, size_t n) {
    size_t w = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    size_t fill = w > n ? w - n : 0;
    if (!spec.left)
        sink.pad(spec.zero ? Ch('0') : Ch(' '), fill);
    sink.put(s, n);
    if (spec.left)
        sink.pad(Ch(' '), fill);
}

// A string argument; wideArg says which kind the caller passed.
template <typename Ch>
void PutString(Sink<Ch>& sink, const Spec& spec, const void* arg, bool wideArg) {
    size_t max = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : kUnbounded;
    std::basic_string<Ch> text;
    // The substitute text obeys the precision too, so "%.3s" with a null argument prints "(nu".
    if (!arg) {
        Widen("(null)", text);
    } else if (wideArg == (sizeof(Ch) == sizeof(WCHAR))) {
        const Ch* s = static_cast<const Ch*>(arg);
        text.assign(s, Length(s, max));
    } else if (wideArg) {
        const WCHAR* s = static_cast<const WCHAR*>(arg);
        std::string converted;
        Convert(s, Length(s, max), converted);
        text.assign(converted.begin(), converted.end());
    } else {
        const char* s = static_cast<const char*>(arg);
        std::u16string converted;
        Convert(s, Length(s, max), converted);
        text.assign(converted.begin(), converted.end());
    }
    // The precision first limited the characters read from the argument. Conversion can yield more
    // units than it was given, so it is applied again to the result.
    if (text.size() > max)
        text.resize(max);
    Spec s2 = spec;
    // Strings are padded with spaces even when the format asks for zeros.
    s2.zero = false;
    PutPadded(sink, s2, text.data(), text.size());
}

// The text carries its own length, so a zero character in the output's own width is written like
// any other. The precision is not used.
template <typename Ch>
void PutChar(Sink<Ch>& sink, const Spec& spec, int arg, bool wideArg) {
    std::basic_string<Ch> text;
    if (wideArg == (sizeof(Ch) == sizeof(WCHAR))) {
        text.assign(1, static_cast<Ch>(arg));
    } else if (wideArg) {
        WCHAR u = static_cast<WCHAR>(arg);
        std::string converted;
        Convert(&u, 1, converted);
        text.assign(converted.begin(), converted.end());
    } else {
        char c = static_cast<char>(arg);
        std::u16string converted;
        Convert(&c, 1, converted);
        text.assign(converted.begin(), converted.end());
    }
    Spec s2 = spec;
    s2.zero = false;
    PutPadded(sink, s2, text.data(), text.size());
}

// Numbers go through the C library with the spec rebuilt in its terms.
template <typename Ch, typename T>
void PutNumber(Sink<Ch>& sink, const Spec& spec, const char* length, char type, T value) {
    // Rebuilds the conversion as a narrow format: flag "-", width 8, precision 3, length "ll" and
    // type 'd' give "%-8.3lld". The type of value must be the one that length and type name,
    // because snprintf reads it as a variable argument.
    std::string f = "%" + spec.flags;
    // Anything beyond the room left is cut anyway; keep the C library's
    // buffer bounded (floats keep enough digits to round the same).
    long cap = sink.limit == kUnbounded ? 0x7fffffffL
                                        : static_cast<long>(std::min<size_t>(sink.room(), 1 << 20));
    if (spec.width > 0)
        f += std::to_string(std::min(spec.width, cap));
    if (spec.precision >= 0)
        f += "." + std::to_string(std::min(spec.precision, cap + 1200));
    f += length;
    f += type;
    // Measures first, then prints into a string with one spare byte for the terminator, which the
    // resize drops. Nothing is written on an error or for empty output, such as "%.0d" with 0.
    int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0)
        return;
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), f.c_str(), value);
    out.resize(static_cast<size_t>(n));
    std::basic_string<Ch> text;
    Widen(out, text);
    sink.put(text.data(), text.size());
}

// Advances p past the digits and returns 0 when there are none, so "%.f" means precision 0. From
// 100000000 on, further digits are skipped without being added, which keeps the value below
// 1000000000: "1234567890" reads as 123456789.
template <typename Ch>
long ReadNumber(const Ch*& p) {
    long v = 0;
    while (*p >= Ch('0') && *p <= Ch('9')) {
        if (v < 100000000L)
            v = v * 10 + (*p - Ch('0'));
        ++p;
    }
    return v;
}

// The argument types must agree with the format, as each conversion takes its argument from args
// by the parsed size. For "a%03d" and 7, the literal run puts "a", then zero and width 3 make
// PutNumber add "007". The loop ends once the Sink is full, leaving later arguments unread.
template <typename Ch>
void Format(Sink<Ch>& sink, const Ch* format, va_list args) {
    const bool wideFormat = sizeof(Ch) == sizeof(WCHAR);
    const Ch* p = format;
    while (*p && !sink.full()) {
        if (*p != Ch('%')) {
            const Ch* start = p;
            while (*p && *p != Ch('%'))
                ++p;
            sink.put(start, static_cast<size_t>(p - start));
            continue;
        }
        // Kept so that an unfinished or unknown conversion can be copied out as it was written.
        const Ch* specStart = p++;
        if (*p == Ch('%')) {
            sink.put(p, 1);
            ++p;
            continue;
        }
        Spec spec;
        for (;; ++p) {
            if (*p == Ch('-'))
                spec.left = true;
            else if (*p == Ch('0'))
                spec.zero = true;
            else if (*p == Ch('+') || *p == Ch(' ') || *p == Ch('#'))
                spec.flags += static_cast<char>(*p);
            else
                break;
        }
        if (*p == Ch('*')) {
            spec.width = va_arg(args, int);
            // A negative width argument means left alignment: -8 acts as "-" with width 8.
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++p;
        } else {
            spec.width = ReadNumber(p);
        }
        if (*p == Ch('.')) {
            ++p;
            if (*p == Ch('*')) {
                spec.precision = va_arg(args, int);
                // A negative precision argument counts as no precision at all.
                if (spec.precision < 0)
                    spec.precision = -1;
                ++p;
            } else {
                spec.precision = ReadNumber(p);
            }
        }
        // Decided only after the width is read, because a negative width argument can still set
        // left. Left alignment overrides zero padding.
        if (spec.left)
            spec.flags += '-';
        if (spec.zero && !spec.left)
            spec.flags += '0';
        if (*p == Ch('h')) {
            spec.narrow = true;
            spec.size = Spec::kShort;
            if (*++p == Ch('h')) {
                spec.size = Spec::kChar;
                ++p;
            }
        } else if (*p == Ch('l')) {
            spec.wide = true;
            spec.size = Spec::kLong;
            if (*++p == Ch('l')) {
                spec.size = Spec::kLongLong;
                ++p;
            }
        } else if (*p == Ch('w')) {
            // Changes only strings and characters; the size stays at its default, so "%wd" still
            // reads an int.
            spec.wide = true;
            ++p;
        } else if (*p == Ch('L')) {
            spec.size = Spec::kLongDouble;
            ++p;
        } else if (*p == Ch('z') || *p == Ch('t') || *p == Ch('j')) {
            spec.size = Spec::kPointer;
            ++p;
        } else if (*p == Ch('I')) {
            // Each test runs only if the one before it held, so a format that ends right after the
            // 'I' is not read past its terminator.
            if (p[1] == Ch('6') && p[2] == Ch('4')) {
                spec.size = Spec::kLongLong;
                p += 3;
            } else if (p[1] == Ch('3') && p[2] == Ch('2')) {
                spec.size = Spec::kInt32;
                p += 3;
            } else {
                spec.size = Spec::kPointer;
                ++p;
            }
        }
        Ch type = *p;
        // The format ended inside a conversion, so its text is output as it stands: "50%" prints
        // "50%".
        if (!type) {
            sink.put(specStart, static_cast<size_t>(p - specStart));
            break;
        }
        ++p;
        switch (type) {
            case Ch('s'):
            case Ch('S'): {
                // Lower-case s takes the format's own width and upper-case S the other: in a wide
                // format "%s" reads WCHAR text and "%S" char text. An h or an l or w prefix
                // overrides this.
                bool wideArg = spec.wide || (!spec.narrow && ((type == Ch('s')) == wideFormat));
                PutString(sink, spec, va_arg(args, const void*), wideArg);
                break;
            }
            case Ch('c'):
            case Ch('C'): {
                bool wideArg = spec.wide || (!spec.narrow && ((type == Ch('c')) == wideFormat));
                PutChar(sink, spec, va_arg(args, int), wideArg);
                break;
            }
            case Ch('d'):
            case Ch('i'):
                switch (spec.size) {
                    // Small integers arrive promoted to int, so they are read as int and then
                    // narrowed: 200 with "%hhd" prints -56.
                    case Spec::kChar:
                        PutNumber(sink, spec, "", 'd',
                                  static_cast<int>(static_cast<signed char>(va_arg(args, int))));
                        break;
                    case Spec::kShort:
                        PutNumber(sink, spec, "", 'd',
                                  static_cast<int>(static_cast<short>(va_arg(args, int))));
                        break;
                    case Spec::kLong:
                        PutNumber(sink, spec, "l", 'd', va_arg(args, long));
                        break;
                    case Spec::kLongLong:
                        PutNumber(sink, spec, "ll", 'd', va_arg(args, long long));
                        break;
                    case Spec::kPointer:
                        // Widened to long long so that the value matches "ll" whatever the pointer
                        // size.
                        PutNumber(sink, spec, "ll", 'd',
                                  static_cast<long long>(va_arg(args, intptr_t)));
                        break;
                    case Spec::kInt32:
                    default:
                        PutNumber(sink, spec, "", 'd', va_arg(args, int));
                        break;
                }
                break;
            case Ch('u'):
            case Ch('x'):
            case Ch('X'):
            case Ch('o'): {
                char t = static_cast<char>(type);
                switch (spec.size) {
                    // Narrowed as in the signed case but without a sign: 0x1FF with "%hhu" prints
                    // 255.
                    case Spec::kChar:
                        PutNumber(sink, spec, "", t,
                                  static_cast<unsigned>(
                                      static_cast<unsigned char>(va_arg(args, unsigned))));
                        break;
                    case Spec::kShort:
                        PutNumber(sink, spec, "", t,
                                  static_cast<unsigned>(
                                      static_cast<unsigned short>(va_arg(args, unsigned))));
                        break;
                    case Spec::kLong:
                        PutNumber(sink, spec, "l", t, va_arg(args, unsigned long));
                        break;
                    case Spec::kLongLong:
                        PutNumber(sink, spec, "ll", t, va_arg(args, unsigned long long));
                        break;
                    case Spec::kPointer:
                        PutNumber(sink, spec, "ll", t,
                                  static_cast<unsigned long long>(va_arg(args, uintptr_t)));
                        break;
                    case Spec::kInt32:
                    default:
                        PutNumber(sink, spec, "", t, va_arg(args, unsigned));
                        break;
                }
                break;
            }
            case Ch('e'):
            case Ch('E'):
            case Ch('f'):
            case Ch('F'):
            case Ch('g'):
            case Ch('G'):
            case Ch('a'):
            case Ch('A'):
                // A float is promoted to double when passed, so only the L prefix changes the type
                // that is read.
                if (spec.size == Spec::kLongDouble)
                    PutNumber(sink, spec, "L", static_cast<char>(type), va_arg(args, long double));
                else
                    PutNumber(sink, spec, "", static_cast<char>(type), va_arg(args, double));
                break;
            case Ch('p'): {
                // The Windows form: every hex digit of the pointer, upper case.
                Spec s2 = spec;
                s2.flags = spec.left ? "-" : "";
                // Replaces any precision in the format: with 8-byte pointers, 0x1234 prints as
                // 0000000000001234. Of the flags only left alignment is kept.
                s2.precision = static_cast<long>(2 * sizeof(void*));
                PutNumber(sink, s2, "ll", 'X',
                          static_cast<unsigned long long>(
                              reinterpret_cast<uintptr_t>(va_arg(args, void*))));
                break;
            }
            // The pointer is still taken from the list so that later arguments stay in step, but
            // nothing is stored through it.
            case Ch('n'):
                // Writing through an argument is what format attacks use.
                (void)va_arg(args, void*);
                break;
            // No argument is taken, since the type of an unknown conversion cannot be told.
            default:
                sink.put(specStart, static_cast<size_t>(p - specStart));
                break;
        }
    }
}

// A null buffer with count 0 only measures and returns the full length, or -1 when that does not
// fit an int. A null buffer with any other count is refused.
template <typename Ch>
int Print(Ch* buffer, size_t count, const Ch* format, va_list args) {
    if (!format || (!buffer && count != 0))
        return -1;
    Sink<Ch> sink;
    sink.limit = (!buffer && count == 0) ? kUnbounded : count;
    Format(sink, format, args);
    if (!buffer)
        return sink.text.size() > 0x7fffffff ? -1 : static_cast<int>(sink.text.size());
    size_t n = sink.text.size() < count ? sink.text.size() : count;
    std::memcpy(buffer, sink.text.data(), n * sizeof(Ch));
    // The terminator is written only if there is room for it. With count 4, "abc" is terminated
    // and returns 3, "abcd" fills the buffer without a terminator and returns 4, and "abcde"
    // stores "abcd" and returns -1. Callers must terminate the buffer themselves in the last two
    // cases.
    if (sink.text.size() < count) {
        buffer[n] = Ch(0);
        return static_cast<int>(n);
    }
    return sink.text.size() == count ? static_cast<int>(count) : -1;
}

// Cuts without telling the caller: maxChars 3 turns "abcd" into "abc". A null format gives an
// empty string.
template <typename Ch>
std::basic_string<Ch> FormatCut(size_t maxChars, const Ch* format, va_list args) {
    if (!format)
        return {};
    Sink<Ch> sink;
    sink.limit = maxChars;
    Format(sink, format, args);
    if (sink.text.size() > maxChars)
        sink.text.resize(maxChars);
    return sink.text;
}
}  // namespace

// The call uses up args; a caller that measures first and then prints needs a va_copy for the
// second pass.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    return Print(buffer, count, format, args);
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = Print(buffer, count, format, ap);
    va_end(ap);
    return n;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    return Print(buffer, count, format, args);
}

// Returns and terminates as Print does, so a result of count or -1 means the buffer has no
// terminator.
int _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = Print(buffer, count, format, ap);
    va_end(ap);
    return n;
}

namespace platform {

// For callers that already hold a va_list; FormatWide starts and ends its own.
WString FormatWideV(size_t maxChars, const WCHAR* format, va_list args) {
    return FormatCut(maxChars, format, args);
}

WString FormatWide(size_t maxChars, const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    WString s = FormatCut(maxChars, format, ap);
    va_end(ap);
    return s;
}

// Here maxChars counts bytes, so a multibyte character can be cut at the limit.
std::string FormatNarrow(size_t maxChars, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = FormatCut(maxChars, format, ap);
    va_end(ap);
    return s;
}

}  // namespace platform
