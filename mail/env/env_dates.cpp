// Date texts and the toolkit's pseudo-random numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/env/env_private.h"

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The current local time and its offset from UTC in minutes: local minus UTC
// time of day, corrected by a whole day when the two fall on different days.
struct LocalTime {
    struct tm tm;
    int zone;
    char sign;  // of the offset; kept apart so that -0030 does not read +0030
    int zoneHours;
    int zoneMinutes;
};

LocalTime Now() {
    tzset();  // follow TZ as it stands now
    time_t t = envstate::now();
    struct tm gmt;
    LocalTime lt{};
    gmtime_r(&t, &gmt);
    localtime_r(&t, &lt.tm);
    lt.zone = (lt.tm.tm_hour * 60 + lt.tm.tm_min) - (gmt.tm_hour * 60 + gmt.tm_min);
    if (int julian = lt.tm.tm_yday - gmt.tm_yday) {
        // One day apart, or the year turned between them (364 or 365 apart).
        lt.zone += ((julian < 0) == (abs(julian) == 1)) ? -24 * 60 : 24 * 60;
    }
    lt.sign = lt.zone < 0 ? '-' : '+';
    lt.zoneHours = abs(lt.zone) / 60;
    lt.zoneMinutes = abs(lt.zone) % 60;
    return lt;
}

}  // namespace

void rfc822_date(char* date) {
    LocalTime lt = Now();
    int n =
        snprintf(date, MAILTMPLEN, "%s, %d %s %d %02d:%02d:%02d %c%02d%02d", kDays[lt.tm.tm_wday],
                 lt.tm.tm_mday, kMonths[lt.tm.tm_mon], lt.tm.tm_year + 1900, lt.tm.tm_hour,
                 lt.tm.tm_min, lt.tm.tm_sec, lt.sign, lt.zoneHours, lt.zoneMinutes);
    const char* name = lt.tm.tm_zone;
    if (!envstate::noTimeZones && name && *name && n > 0 && n < MAILTMPLEN)
        snprintf(date + n, MAILTMPLEN - n, " (%.50s)", name);
}

void rfc822_fixed_date(char* date) {
    LocalTime lt = Now();
    snprintf(date, MAILTMPLEN, "%02d %s %4d %02d:%02d:%02d %c%02d%02d", lt.tm.tm_mday,
             kMonths[lt.tm.tm_mon], lt.tm.tm_year + 1900, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec,
             lt.sign, lt.zoneHours, lt.zoneMinutes);
}

void internal_date(char* date) {
    LocalTime lt = Now();
    snprintf(date, MAILTMPLEN, "%02d-%s-%d %02d:%02d:%02d %c%02d%02d", lt.tm.tm_mday,
             kMonths[lt.tm.tm_mon], lt.tm.tm_year + 1900, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec,
             lt.sign, lt.zoneHours, lt.zoneMinutes);
}

void env_set_clock(time_t (*now)()) {
    envstate::clockHook = now;
}

namespace mailtk {

long random() {
    static bool seeded = false;
    if (!seeded) {
        srand(static_cast<unsigned int>(time(nullptr)));
        seeded = true;
    }
    return rand();
}

}  // namespace mailtk
