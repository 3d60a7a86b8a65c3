/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The rule of a time zone after the last change its zone file lists. In
 * this order:
 *
 *   file     the TZif file of a GTimeZone's identifier: the last listed
 *            change and the TZ string after the 64-bit data
 *   string   the TZ string: names, offsets, the days and times of change
 *   offset   the offset of an instant by the rule
 *
 * Why: GLib's GTimeZone expands the TZ string of a zone file into changes
 * up to a fixed year (measured: none after 2999 with GLib 2.74), and reads
 * a daylight time west of standard time wrongly (Europe/Dublin, whose
 * "IST-1GMT0,M10.5.0,M3.5.0/1" makes winter GMT: GLib gives +02:00 from
 * 2038 on). The changes the file lists are GLib's; after them, this rule.
 * The file is read with the bound of its own counts: nothing past its
 * bytes.
 */
#include "sev-zone.h"

#include <glib.h>

#include <cstring>

namespace sev
{

namespace
{

/* -------------------------------------------------------------------- file */

constexpr gsize header_size = 44;
constexpr gsize max_file_size = 1 << 20; /* the largest zone files have 100 KB */

guint32
read_be32 (const guchar *p)
{
  return (guint32 (p[0]) << 24) | (guint32 (p[1]) << 16) | (guint32 (p[2]) << 8) | p[3];
}

/* The size of the data after a header at @p (4- or 8-byte times) and its
 * count of changes; false when it is no header or the data do not fit in
 * @left bytes. */
bool
data_size (const guchar *p, gsize left, gsize time_size, gsize *size, guint32 *timecnt)
{
  if (left < header_size || memcmp (p, "TZif", 4) != 0)
    return false;
  /* each count takes a byte or more: none is larger than the file (1 MiB
   * at most), so the sum fits in 32 bits */
  guint32 count[6];
  for (int i = 0; i < 6; i++)
    if ((count[i] = read_be32 (p + 20 + 4 * i)) > left)
      return false;
  guint32 times = count[3];
  guint32 n = times * guint32 (time_size + 1) + count[4] * 6 + count[5]
              + count[2] * guint32 (time_size + 4) + count[1] + count[0];
  if (n > left - header_size)
    return false;
  *size = n;
  *timecnt = times;
  return true;
}

bool
rule_of_file (const guchar *p, gsize length, ZoneRule *rule)
{
  guint32 times;
  gsize v1, v2;
  /* version 1 has no TZ string */
  if (!data_size (p, length, 4, &v1, &times) || p[4] < '2')
    return false;
  gsize at = header_size + v1;
  if (!data_size (p + at, length - at, 8, &v2, &times))
    return false;
  const guchar *data = p + at + header_size;
  gint64 last = G_MININT64;
  if (times > 0)
    {
      const guchar *t = data + gsize (times - 1) * 8;
      last = gint64 ((guint64 (read_be32 (t)) << 32) | read_be32 (t + 4));
    }
  at += header_size + v2;
  /* "\n" TZ string "\n" */
  if (at >= length || p[at] != '\n')
    return false;
  const char *text = reinterpret_cast<const char *> (p + at + 1);
  const void *nl = memchr (text, '\n', length - at - 1);
  if (nl == NULL)
    return false;
  gsize n = gsize (static_cast<const char *> (nl) - text);
  if (n == 0 || !zone_rule_parse (text, n, rule))
    return false;
  rule->after = last;
  return true;
}

/* ------------------------------------------------------------------ string */

struct Cursor
{
  const char *p, *end;
  bool
  at (char c) const
  {
    return p < end && *p == c;
  }
  /* Steps over @c when it is next. */
  bool
  take (char c)
  {
    if (!at (c))
      return false;
    p++;
    return true;
  }
  bool
  digit () const
  {
    return p < end && g_ascii_isdigit (*p);
  }
};

bool
read_number (Cursor &c, gint32 min, gint32 max, gint32 *out)
{
  if (!c.digit ())
    return false;
  gint32 v = 0;
  while (c.digit ())
    {
      v = v * 10 + (*c.p++ - '0');
      if (v > max)
        return false;
    }
  *out = v;
  return v >= min;
}

/* [+-]hh[:mm[:ss]], hours up to 167 (the times of TZif version 3) */
bool
read_hms (Cursor &c, gint32 *seconds)
{
  gint32 sign = c.take ('-') ? -1 : 1;
  if (sign > 0)
    c.take ('+');
  gint32 h, m = 0, s = 0;
  if (!read_number (c, 0, 167, &h)
      || (c.take (':')
          && (!read_number (c, 0, 59, &m) || (c.take (':') && !read_number (c, 0, 59, &s)))))
    return false;
  *seconds = sign * (h * 3600 + m * 60 + s);
  return true;
}

bool
read_name (Cursor &c)
{
  const char *from = c.p;
  if (c.take ('<'))
    {
      while (c.p < c.end && *c.p != '>')
        c.p++;
      return c.take ('>') && c.p - from >= 5; /* "<" three or more ">" */
    }
  while (c.p < c.end && g_ascii_isalpha (*c.p))
    c.p++;
  return c.p - from >= 3;
}

bool
read_day (Cursor &c, RuleDay *d)
{
  d->time = 7200;
  bool ok;
  if (c.take ('J'))
    {
      d->kind = RuleDay::JULIAN_NO_LEAP;
      ok = read_number (c, 1, 365, &d->day);
    }
  else if (c.take ('M'))
    {
      d->kind = RuleDay::MONTH_WEEK_DAY;
      ok = read_number (c, 1, 12, &d->month) && c.take ('.') && read_number (c, 1, 5, &d->week)
           && c.take ('.') && read_number (c, 0, 6, &d->day);
    }
  else
    {
      d->kind = RuleDay::ZERO_BASED;
      ok = read_number (c, 0, 365, &d->day);
    }
  return ok && (!c.take ('/') || read_hms (c, &d->time));
}

/* --------------------------------------------------------------- offset */

/* The rule's day in @year as days after its 1 January. */
gint32
rule_day (const RuleDay &d, GDateYear year)
{
  if (d.kind == RuleDay::JULIAN_NO_LEAP)
    return d.day - 1 + (g_date_is_leap_year (year) && d.day >= 60);
  if (d.kind == RuleDay::ZERO_BASED)
    return d.day;
  GDate date;
  g_date_clear (&date, 1);
  g_date_set_dmy (&date, 1, GDateMonth (d.month), year);
  gint32 first = g_date_get_weekday (&date) % 7; /* Sunday 0 */
  gint32 dim = g_date_get_days_in_month (GDateMonth (d.month), year);
  gint32 day = (d.day - first + 7) % 7 + (d.week - 1) * 7;
  while (day >= dim)
    day -= 7;
  return gint32 (g_date_get_day_of_year (&date)) - 1 + day;
}

} // namespace

bool
zone_rule_parse (const char *text, gsize length, ZoneRule *rule)
{
  Cursor c = { text, text + length };
  ZoneRule r = {};
  gint32 west;
  if (!read_name (c) || !read_hms (c, &west))
    return false;
  r.std_offset = -west;
  if (c.p < c.end)
    {
      if (!read_name (c))
        return false;
      r.has_dst = true;
      r.dst_offset = r.std_offset + 3600;
      if (!c.at (',') && c.p < c.end)
        {
          if (!read_hms (c, &west))
            return false;
          r.dst_offset = -west;
        }
      /* without days, the rules of the United States */
      r.start = { RuleDay::MONTH_WEEK_DAY, 0, 2, 3, 7200 };
      r.end = { RuleDay::MONTH_WEEK_DAY, 0, 1, 11, 7200 };
      if (c.take (',') && (!read_day (c, &r.start) || !c.take (',') || !read_day (c, &r.end)))
        return false;
    }
  if (c.p != c.end)
    return false;
  r.valid = true;
  r.after = G_MININT64;
  *rule = r;
  return true;
}

gint32
zone_rule_offset (const ZoneRule &rule, gint64 instant)
{
  if (!rule.has_dst)
    return rule.std_offset;
  /* The year of the standard time, in the years of GDate's calendar. Every
   * change of a year lies within 16 days of it (a day's time and the
   * offsets are each under a week), so an instant more than 32 days out of
   * the calendar is on the same side of every change as the edge of the
   * calendar 32 days out: that one is taken, and all that follows is in
   * seconds from the year's 1 January, in 32 bits. */
  gint64 near = CLAMP (instant, first_second - 32 * day_seconds, last_second + 32 * day_seconds);
  gint32 second;
  GDate date;
  g_date_clear (&date, 1);
  g_date_set_julian (&date, guint32 (day_of_second (
                              CLAMP (near + rule.std_offset, first_second, last_second), &second)));
  GDateYear y = g_date_get_year (&date);
  gint32 jan1 = gint32 (g_date_get_julian (&date) - g_date_get_day_of_year (&date)) + 1;
  gint32 at = gint32 (near - gint64 (jan1 - julian_1970) * day_seconds);
  gint32 start
    = rule_day (rule.start, y) * gint32 (day_seconds) + rule.start.time - rule.std_offset;
  gint32 end = rule_day (rule.end, y) * gint32 (day_seconds) + rule.end.time - rule.dst_offset;
  bool dst = start < end ? (at >= start && at < end) : (at < end || at >= start);
  return dst ? rule.dst_offset : rule.std_offset;
}

ZoneRule
zone_rule_load (GTimeZone *zone)
{
  ZoneRule rule = {};
  const char *id = g_time_zone_get_identifier (zone);
  if (id[0] == ':')
    id++;
  g_autofree gchar *path = NULL;
  if (id[0] == '/')
    path = g_strdup (id);
  else if (id[0] != '\0' && strstr (id, "..") == NULL)
    {
      const char *dir = g_getenv ("TZDIR");
      path
        = g_build_filename (dir != NULL && dir[0] != '\0' ? dir : "/usr/share/zoneinfo", id, NULL);
    }
  /* a regular file only: a FIFO would block the read */
  gchar *bytes = NULL;
  gsize length = 0;
  if (path != NULL && g_file_test (path, G_FILE_TEST_IS_REGULAR)
      && g_file_get_contents (path, &bytes, &length, NULL))
    {
      if (length <= max_file_size)
        rule_of_file (reinterpret_cast<const guchar *> (bytes), length, &rule);
      g_free (bytes);
      return rule;
    }
  /* an identifier that is a TZ string itself */
  zone_rule_parse (id, strlen (id), &rule);
  return rule;
}

} // namespace sev
