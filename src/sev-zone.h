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
