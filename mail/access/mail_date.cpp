// Internal dates of cache elements: parsing date texts, writing them back,
// and converting them to seconds since 1970.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mail/access/mail_fetch.h"

namespace {

const unsigned long BASEYEAR = 1970;
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Named zones and their offsets in hours.
const struct {
    const char* name;
    int hours;
} zones[] = {{"UT", 0},    {"UTC", 0},  {"GMT", 0},  {"AST", -4}, {"EDT", -4},
             {"ADT", -3},  {"EST", -5}, {"CDT", -5}, {"CST", -6}, {"MDT", -6},
             {"MST", -7},  {"PDT", -7}, {"PST", -8}, {"YDT", -8}, {"YST", -9},
             {"HST", -10}, {"EET", 2},  {"MET", 1},  {"JST", 9}};

const char* month_name(unsigned int month) {
    return (month >= 1 && month <= 12) ? months[month - 1] : "???";
}

void skip_blanks(const char** s) {
    while (**s == ' ' || **s == '\t')
        ++*s;
}

// A decimal number of at most 9 digits at *s; false when none is there.
bool number(const char** s, unsigned long* n) {
    const char* start = *s;
    *n = 0;
    while (isdigit(static_cast<unsigned char>(**s))) {
        if (*s - start >= 9)
            return false;
        *n = *n * 10 + static_cast<unsigned long>(**s - '0');
        ++*s;
    }
    return *s > start;
}

// The C library's case mapping follows the locale the export sets; dates
// are ASCII.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// n characters of a and b equal, ASCII letters compared without regard to case.
bool same_letters(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!a[i] || upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

bool leap(unsigned long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1 January 1970 to the given date of the proleptic calendar.
long days_since_epoch(unsigned long year, unsigned int month, unsigned int day) {
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long d = 0;
    for (unsigned long y = BASEYEAR; y < year; ++y)
        d += leap(y) ? 366 : 365;
    if (month >= 1 && month <= 12)
        d += before[month - 1] + ((month > 2 && leap(year)) ? 1 : 0);
    return d + static_cast<long>(day) - 1;
}

// Sets the zone from the text at s: "+hhmm" / "-hhmm", a name, or a military
// letter. Anything else leaves UTC. The zone hours must fit their field.
void parse_zone(MESSAGECACHE* elt, const char* s) {
    if (*s == '+' || *s == '-') {
        bool west = *s == '-';
        if (!(isdigit(static_cast<unsigned char>(s[1])) &&
              isdigit(static_cast<unsigned char>(s[2])) &&
              isdigit(static_cast<unsigned char>(s[3])) &&
              isdigit(static_cast<unsigned char>(s[4]))))
            return;
        unsigned int hours = static_cast<unsigned int>((s[1] - '0') * 10 + (s[2] - '0'));
        unsigned int minutes = static_cast<unsigned int>((s[3] - '0') * 10 + (s[4] - '0'));
        if (minutes >= 60 || hours > 15)
            return;
        elt->zoccident = west;
        elt->zhours = hours;
        elt->zminutes = minutes;
        return;
    }
    char name[4];
    size_t n = 0;
    while (letter(s[n]) && n < 4)
        ++n;
    if (!n || n > 3 || letter(s[n]))
        return;
    memcpy(name, s, n);
    name[n] = '\0';
    int hours = 0;
    bool found = false;
    if (n == 1) {
        char c = upper(name[0]);
        if (c >= 'A' && c <= 'I')
            hours = c - 'A' + 1, found = true;
        else if (c >= 'K' && c <= 'M')
            hours = c - 'K' + 10, found = true;
        else if (c >= 'N' && c <= 'Y')
            hours = -(c - 'N' + 1), found = true;
        else if (c == 'Z')
            found = true;
    } else {
        for (const auto& z : zones)
            if (strlen(z.name) == n && same_letters(name, z.name, n)) {
                hours = z.hours;
                found = true;
                break;
            }
    }
    if (!found)
        return;
    elt->zoccident = hours < 0;
    elt->zhours = static_cast<unsigned int>(hours < 0 ? -hours : hours);
    elt->zminutes = 0;
}

void clear_date(MESSAGECACHE* elt) {
    elt->day = elt->month = elt->year = 0;
    elt->hours = elt->minutes = elt->seconds = 0;
    elt->zoccident = elt->zhours = elt->zminutes = 0;
}

}  // namespace

char* mail_date(char* string, MESSAGECACHE* elt) {
    snprintf(string, MAILTMPLEN, "%2d-%s-%d %02d:%02d:%02d %c%02d%02d", elt->day,
             month_name(elt->month), static_cast<int>(elt->year + BASEYEAR), elt->hours,
             elt->minutes, elt->seconds, elt->zoccident ? '-' : '+', elt->zhours, elt->zminutes);
    return string;
}

char* mail_cdate(char* string, MESSAGECACHE* elt) {
    unsigned long year = elt->year + BASEYEAR;
    long d = days_since_epoch(year, elt->month, elt->day ? elt->day : 1);
    const char* weekday = days[((d % 7) + 7 + 4) % 7];  // 1 January 1970 was a Thursday
    snprintf(string, MAILTMPLEN, "%s %s %2d %02d:%02d:%02d %4d %s%02d%02d\n", weekday,
             month_name(elt->month), elt->day, elt->hours, elt->minutes, elt->seconds,
             static_cast<int>(year), elt->zoccident ? "-" : "+", elt->zhours, elt->zminutes);
    return string;
}

long mail_parse_date(MESSAGECACHE* elt, const char* string) {
    clear_date(elt);
    if (!string)
        return 0;
    const char* s = string;
    skip_blanks(&s);
    // An optional weekday: three letters, a comma and a blank.
    if (letter(s[0]) && letter(s[1]) && letter(s[2]) && s[3] == ',') {
        s += 4;
        skip_blanks(&s);
    }
    unsigned long d, m = 0, y;
    if (!number(&s, &d))
        return 0;
    if (*s == '/') {  // month/day/year
        m = d;
        ++s;
        if (!number(&s, &d) || *s++ != '/' || !number(&s, &y))
            return 0;
    } else if (*s == ' ' || *s == '-') {
        char delimiter = *s++;
        for (unsigned int i = 0; i < 12 && !m; ++i)
            if (same_letters(s, months[i], 3))
                m = i + 1;
        if (!m || s[3] != delimiter)
            return 0;
        s += 4;
        skip_blanks(&s);
        if (!number(&s, &y))
            return 0;
    } else {
        return 0;
    }
    if (y < 49)
        y += 2000;
    else if (y < 999)
        y += 1900;
    if (y < BASEYEAR || y > BASEYEAR + 127 || d < 1 || d > 31 || m < 1 || m > 12)
        return 0;
    unsigned long hh = 0, mm = 0, ss = 0;
    skip_blanks(&s);
    bool zone = true;
    if (isdigit(static_cast<unsigned char>(*s))) {
        // Hours without minutes are no time: the date alone stands, at
        // midnight UTC, since no zone can be told from what follows.
        const char* t = s;
        if (number(&t, &hh) && *t == ':' && (++t, number(&t, &mm))) {
            if (*t == ':') {
                ++t;
                if (!number(&t, &ss))
                    return 0;
            }
            if (hh > 23 || mm > 59 || ss > 60)
                return 0;
            s = t;
            skip_blanks(&s);
        } else {
            hh = mm = 0;
            zone = false;
        }
    }
    elt->day = static_cast<unsigned int>(d);
    elt->month = static_cast<unsigned int>(m);
    elt->year = static_cast<unsigned int>(y - BASEYEAR);
    elt->hours = static_cast<unsigned int>(hh);
    elt->minutes = static_cast<unsigned int>(mm);
    elt->seconds = static_cast<unsigned int>(ss);
    if (zone)
        parse_zone(elt, s);
    return 1;
}

unsigned long mail_longdate(MESSAGECACHE* elt) {
    long long t = static_cast<long long>(
                      days_since_epoch(elt->year + BASEYEAR, elt->month, elt->day ? elt->day : 1)) *
                      86400 +
                  elt->hours * 3600LL + elt->minutes * 60LL + elt->seconds;
    long long zone = elt->zhours * 3600LL + elt->zminutes * 60LL;
    t += elt->zoccident ? zone : -zone;  // local time west of UTC is behind it
    return t < 0 ? 0 : static_cast<unsigned long>(t);
}
