/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The rule of a time zone after the last change its zone file lists (the
 * POSIX TZ string at the end of a TZif file), read and applied by the
 * library itself, for the instants where GLib's GTimeZone is wrong.
 */
#ifndef SEV_ZONE_H
#define SEV_ZONE_H

#include <glib.h>

namespace sev
{

/* Wall-clock times and instants as seconds since 1970-01-01 00:00:00 read
 * as UTC; their days as GDate's day numbers (1 January of year 1 is day 1),
 * within the engine's calendar, years 1 to 9999. */
constexpr gint64 day_seconds = 86400;
constexpr gint64 julian_1970 = 719163;
constexpr gint64 julian_last = 3652059;
constexpr gint64 first_second = (1 - julian_1970) * day_seconds;
constexpr gint64 last_second = (julian_last + 1 - julian_1970) * day_seconds - 1;

inline bool
second_in_calendar (gint64 t)
{
  return t >= first_second && t <= last_second;
}

/* The day number of @t (in the calendar) and the second of its day. A
 * 64-bit division would bring libgcc's 2 KB of __divdi3 and __moddi3 into
 * the library on 32-bit targets: 86400 is 128 x 675, and within the
 * calendar t / 128 fits in 32 bits, so two cheap divisions do it. */
inline gint64
day_of_second (gint64 t, gint32 *second_of_day)
{
  gint64 from_first = t - first_second; /* 0 to 3.2e11: no sign to round */
  guint32 quarter_hours = guint32 (from_first >> 7);
  guint32 days = quarter_hours / 675;
  *second_of_day = gint32 (from_first - gint64 (days) * day_seconds);
  return gint64 (days) + 1;
}

/* A day of a rule: Jn (1 to 365, 29 February never counted), n (0 to 365)
 * or Mm.w.d (the d-th weekday, Sunday 0, of week w of month m; week 5 is
 * the last). */
struct RuleDay
{
  enum Kind
  {
    JULIAN_NO_LEAP,
    ZERO_BASED,
    MONTH_WEEK_DAY
  } kind;
  gint32 day, week, month;
  gint32 time; /* seconds after midnight of local time before the change */
};

struct ZoneRule
{
  bool valid;
  /* the rule holds for the instants after this one */
  gint64 after;
  gint32 std_offset; /* seconds east of UTC */
  bool has_dst;
  gint32 dst_offset;
  RuleDay start, end; /* into and out of daylight time */
};

/* Reads the rule of @zone from its zone file (the identifier as a path,
 * or under $TZDIR or /usr/share/zoneinfo), or from the identifier itself
 * when it is a TZ string; rule.valid is false when there is none. */
ZoneRule zone_rule_load (GTimeZone *zone);

/* Reads a TZ string such as "EST5EDT,M3.2.0,M11.1.0"; false when it is none. */
bool zone_rule_parse (const char *text, gsize length, ZoneRule *rule);

/* The offset east of UTC, in seconds, that @rule gives at @instant. */
gint32 zone_rule_offset (const ZoneRule &rule, gint64 instant);

} // namespace sev

#endif /* SEV_ZONE_H */
