/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The recurrence engine: when a schedule occurs. In this order:
 *
 *   calendar    day numbers from 1 January of year 1 (day 0, a Monday),
 *               a day cursor that knows its month, year and week number
 *   values      DATE, DATE-TIME and UTC DATE-TIME values as instants
 *               (seconds since day 0) with their form
 *   rules       the RECUR grammar read into masks, with the parts that
 *               DTSTART supplies, and the combinations that are refused
 *   generator   one rule's instances, period after period; sub-daily rules
 *               jump over the days, hours and minutes that cannot match
 *   text        unfolding the content lines and reading the five
 *               properties
 *   interface   the iterator: DTSTART and RDATE, every RRULE, less EXDATE
 *               and every EXRULE, merged in time order
 *
 * No time_t and no C library time functions: the arithmetic is the
 * calendar's own, in 32 bits for days and 64 bits for instants, so that a
 * 32-bit target gives the same answers up to the year 9999.
 */
#include <sev/sev-recurrence.h>

#include <glib.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{

using std::string_view;

/* string_view::substr () throws on a bad position: this clamps. */
string_view
sub (string_view s, gsize pos, gsize n = string_view::npos)
{
  if (pos > s.size ())
    pos = s.size ();
  return string_view (s.data () + pos, n < s.size () - pos ? n : s.size () - pos);
}

/* ---------------------------------------------------------------- calendar */

constexpr gint64 day_seconds = 86400;

constexpr gint32
days_before_year (gint32 year)
{
  gint32 y = year - 1;
  return 365 * y + y / 4 - y / 100 + y / 400;
}

constexpr bool
is_leap (gint32 year)
{
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* Days before each month, and the year's length at index 12. */
constexpr guint16 month_starts[2][13] = {
  { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
  { 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

constexpr gint32 max_day = days_before_year (10000) - 1; /* 31 December 9999 */
constexpr gint64 end_instant = gint64 (max_day) * day_seconds + day_seconds - 1;

/* The Gregorian calendar repeats every 400 years, a whole number of weeks:
 * a pattern of days that finds nothing in that long never finds anything. */
constexpr gint32 cycle_days = 146097;

/* The day and the second of the day of an instant from 0 to end_instant,
 * in 32-bit divisions (86400 is 128 times 675): a 32-bit target has no
 * 64-bit divide instruction and the library no runtime routine for one. */
constexpr gint32
day_of (gint64 t)
{
  return gint32 (guint32 (guint64 (t) >> 7) / 675);
}

constexpr gint32
second_of (gint64 t)
{
  return gint32 (t - gint64 (day_of (t)) * day_seconds);
}

static_assert (end_instant < (gint64 (1) << 39), "instants fit day_of ()");

/* n / d for the few 64-bit quotients the lattice of sub-daily rules needs,
 * a bit at a time. Kept out of line, as the small ones below, for size. */
G_GNUC_NO_INLINE guint64
quotient (guint64 n, guint64 d)
{
  if ((n | d) >> 32 == 0)
    return guint32 (n) / guint32 (d);
  /* shifts by one only: no runtime routine for a variable 64-bit shift */
  guint64 q = 0, r = 0;
  for (gint32 i = 0; i < 64; i++)
    {
      r = r << 1 | n >> 63;
      n <<= 1;
      q <<= 1;
      if (r >= d)
        {
          r -= d;
          q |= 1;
        }
    }
  return q;
}

/* Bit @i, 0 to 63, of a 64-bit mask and the mask of that bit alone, in
 * 32-bit shifts: a 32-bit target has no 64-bit shift instruction. */
constexpr bool
has_bit (guint64 mask, guint32 i)
{
  return (guint32 (i < 32 ? mask : mask >> 32) >> (i & 31)) & 1;
}

constexpr guint64
one_bit (guint32 i)
{
  return i < 32 ? guint64 (1u << i) : guint64 (1u << (i & 31)) << 32;
}

G_GNUC_NO_INLINE guint32
gcd (guint32 a, guint32 b)
{
  while (b != 0)
    {
      guint32 t = a % b;
      a = b;
      b = t;
    }
  return a;
}

constexpr gint32
day_number (gint32 year, gint32 month, gint32 day)
{
  return days_before_year (year) + month_starts[is_leap (year)][month - 1] + day - 1;
}

constexpr gint32
weekday (gint32 day)
{
  return (day % 7 + 7) % 7; /* 0 is Monday */
}

/* The day on which the week that holds 4 January of @year begins: the first
 * day of week 1, whatever day @wkst starts the week. */
constexpr gint32
week_one (gint32 year, gint32 wkst)
{
  gint32 jan4 = days_before_year (year) + 3;
  return jan4 - (weekday (jan4) - wkst + 7) % 7;
}

/* One day with what the rule parts ask of it. */
struct Cal
{
  gint32 day;
  gint32 year, month, mday, yday; /* month and mday from 1, yday from 0 */
  gint32 month_len, year_len, wday;
  gint32 wkst;
  gint32 weeks_of_year; /* for the week number: the year they were made for */
  gint32 week1_prev, week1, week1_next;
};

void
cal_year (Cal &c)
{
  c.year_len = is_leap (c.year) ? 366 : 365;
}

void
cal_set (Cal &c, gint32 day)
{
  gint32 year = day * 400 / cycle_days + 1; /* within a year of the answer */
  while (days_before_year (year + 1) <= day)
    year++;
  while (days_before_year (year) > day)
    year--;
  c.day = day;
  c.year = year;
  c.yday = day - days_before_year (year);
  const guint16 *starts = month_starts[is_leap (year)];
  gint32 m = 1;
  while (c.yday >= starts[m])
    m++;
  c.month = m;
  c.mday = c.yday - starts[m - 1] + 1;
  c.month_len = starts[m] - starts[m - 1];
  c.wday = weekday (day);
  cal_year (c);
}

/* The first day of the next month. */
void
cal_next_month (Cal &c)
{
  gint32 ahead = c.month_len - c.mday + 1;
  c.day += ahead;
  c.yday += ahead;
  c.wday = (c.wday + ahead) % 7;
  c.mday = 1;
  if (++c.month > 12)
    {
      c.month = 1;
      c.year++;
      c.yday = 0;
      cal_year (c);
    }
  const guint16 *starts = month_starts[c.year_len == 366];
  c.month_len = starts[c.month] - starts[c.month - 1];
}

void
cal_next (Cal &c)
{
  if (c.mday == c.month_len)
    {
      cal_next_month (c);
      return;
    }
  c.day++;
  c.yday++;
  c.mday++;
  c.wday = c.wday == 6 ? 0 : c.wday + 1;
}

/* The week number of the day in its own week-numbering year, from 1, and
 * counted from the end, from -1. */
void
cal_week (Cal &c, gint32 *week, gint32 *from_end)
{
  if (c.weeks_of_year != c.year)
    {
      c.weeks_of_year = c.year;
      c.week1_prev = week_one (c.year - 1, c.wkst);
      c.week1 = week_one (c.year, c.wkst);
      c.week1_next = week_one (c.year + 1, c.wkst);
    }
  gint32 first = c.week1, next = c.week1_next;
  if (c.day >= c.week1_next)
    {
      first = c.week1_next;
      next = week_one (c.year + 2, c.wkst);
    }
  else if (c.day < c.week1)
    {
      first = c.week1_prev;
      next = c.week1;
    }
  *week = (c.day - first) / 7 + 1;
  *from_end = *week - (next - first) / 7 - 1;
}

/* ------------------------------------------------------------------ values */

enum Form : guint8
{
  FORM_DATE = SCHEDULE_TIME_DATE,
  FORM_FLOATING = SCHEDULE_TIME_FLOATING,
  FORM_UTC = SCHEDULE_TIME_UTC,
};

const char *const form_names[] = { "a DATE", "a floating DATE-TIME", "a UTC DATE-TIME" };

bool
digits (string_view s, gsize at, gsize n, gint32 *value)
{
  gint32 v = 0;
  for (gsize i = at; i < at + n; i++)
    {
      if (s[i] < '0' || s[i] > '9')
        return false;
      v = v * 10 + (s[i] - '0');
    }
  *value = v;
  return true;
}

enum class Parsed
{
  ok,
  bad_form,
  bad_date,
};

/* YYYYMMDD, YYYYMMDDTHHMMSS or YYYYMMDDTHHMMSSZ, digits only. A leap
 * second has no place on a clock of 86400-second days. */
Parsed
parse_moment (string_view s, gint64 *instant, Form *form)
{
  gint32 y, mo, d, h = 0, mi = 0, se = 0;
  if (s.size () != 8 && s.size () != 15 && s.size () != 16)
    return Parsed::bad_form;
  if (!digits (s, 0, 4, &y) || !digits (s, 4, 2, &mo) || !digits (s, 6, 2, &d))
    return Parsed::bad_form;
  Form f = FORM_DATE;
  if (s.size () > 8)
    {
      if (s[8] != 'T' || !digits (s, 9, 2, &h) || !digits (s, 11, 2, &mi) || !digits (s, 13, 2, &se)
          || (s.size () == 16 && s[15] != 'Z'))
        return Parsed::bad_form;
      f = s.size () == 16 ? FORM_UTC : FORM_FLOATING;
    }
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59
      || d > month_starts[is_leap (y)][mo] - month_starts[is_leap (y)][mo - 1])
    return Parsed::bad_date;
  *instant = gint64 (day_number (y, mo, d)) * day_seconds + h * 3600 + mi * 60 + se;
  *form = f;
  return Parsed::ok;
}

/* ------------------------------------------------------------------- rules */

enum Freq : guint8
{
  SECONDLY,
  MINUTELY,
  HOURLY,
  DAILY,
  WEEKLY,
  MONTHLY,
  YEARLY,
};

const char *const freq_names[]
  = { "SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY" };
const char *const weekday_names[] = { "MO", "TU", "WE", "TH", "FR", "SA", "SU" };

/* The rule parts, in the order their bits are kept. */
enum Part : guint8
{
  P_FREQ,
  P_UNTIL,
  P_COUNT,
  P_INTERVAL,
  P_BYSECOND,
  P_BYMINUTE,
  P_BYHOUR,
  P_BYDAY,
  P_BYMONTHDAY,
  P_BYYEARDAY,
  P_BYWEEKNO,
  P_BYMONTH,
  P_BYSETPOS,
  P_WKST,
  P_COUNT_OF_PARTS,
};

const char *const part_names[]
  = { "FREQ",  "UNTIL",      "COUNT",     "INTERVAL", "BYSECOND", "BYMINUTE", "BYHOUR",
      "BYDAY", "BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYMONTH",  "BYSETPOS", "WKST" };

/* A set of numbers from -366 to 366, as two bit sets. */
struct Signed366
{
  guint32 pos[12], neg[12];

  bool
  has (gint32 n) const
  {
    guint32 a = guint32 (n < 0 ? -n : n);
    const guint32 *w = n < 0 ? neg : pos;
    return (w[a >> 5] >> (a & 31)) & 1;
  }
  void
  add (gint32 n)
  {
    guint32 *w = n < 0 ? neg : pos;
    guint32 a = guint32 (n < 0 ? -n : n);
    w[a >> 5] |= 1u << (a & 31);
  }
};

struct Rule
{
  guint8 freq;
  guint8 wkst;
  guint16 parts; /* bits of Part given in the text */
  guint32 count; /* 0: none */
  gint64 interval;
  gint64 until; /* the last instant that may occur */
  /* the values of the list parts, BYSECOND to BYSETPOS but BYDAY, by the
   * part's index from P_BYSECOND */
  Signed366 lists[9];
  /* What the time parts and BYMONTH allow, with what DTSTART supplies where
   * a part is missing; a missing part that the frequency limits allows
   * everything. */
  guint64 seconds, minutes;
  guint32 hours;
  guint16 months;   /* bits 1 to 12 */
  guint8 wdays;     /* weekdays of BYDAY without an ordinal */
  bool nth;         /* BYDAY has ordinals */
  bool nth_in_year; /* ... counted in the year, not the month */
  guint64 nth_pos[7], nth_neg[7];
  guint8 hour_list[24], minute_list[60], second_list[60];
  guint8 n_hours, n_minutes, n_seconds;
  guint16 n_setpos;
};

constexpr guint16
bit (Part p)
{
  return guint16 (1u << p);
}

constexpr guint16 day_parts
  = bit (P_BYDAY) | bit (P_BYMONTHDAY) | bit (P_BYYEARDAY) | bit (P_BYWEEKNO);

bool
ascii_equal (string_view a, const char *b)
{
  gsize n = strlen (b);
  return a.size () == n && g_ascii_strncasecmp (a.data (), b, n) == 0;
}

/* Where a text error is raised: the line and the property. */
struct Where
{
  guint line;
  const char *property;
};

/* Every refusal of the text: "line N: " and the rest. */
void fail (GError **error, guint line, const char *format, ...) G_GNUC_PRINTF (3, 4);

void
fail (GError **error, guint line, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  char *rest = g_strdup_vprintf (format, args);
  va_end (args);
  g_set_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "line %u: %s", line, rest);
  g_free (rest);
}

/* "line N: PROPERTY part|value 'TEXT' WHY" */
void
fail_quoted (GError **error,
             guint line,
             const char *property,
             const char *kind,
             string_view text,
             const char *why)
{
  fail (error, line, "%s %s '%.*s' %s", property, kind, int (text.size ()), text.data (), why);
}

void
fail_part (GError **error, const Where &w, string_view part, const char *why)
{
  fail_quoted (error, w.line, w.property, "part", part, why);
}

/* A value of the wrong form: "... is a DATE, but DTSTART is a UTC
 * DATE-TIME: TAIL" */
void
fail_form (GError **error,
           guint line,
           const char *property,
           const char *kind,
           string_view text,
           Form f,
           Form form,
           const char *tail)
{
  fail (error, line, "%s %s '%.*s' is %s, but DTSTART is %s: %s must have the form of DTSTART",
        property, kind, int (text.size ()), text.data (), form_names[f], form_names[form], tail);
}

/* "... is a DATE, but VALUE=DATE-TIME" */
void
fail_type (GError **error,
           guint line,
           const char *property,
           string_view text,
           Form f,
           string_view type)
{
  fail (error, line, "%s value '%.*s' is %s, but VALUE=%.*s", property, int (text.size ()),
        text.data (), form_names[f], int (type.size ()), type.data ());
}

const char *
moment_why (Parsed p)
{
  return p == Parsed::bad_date ? "is not a real date"
                               : "is no DATE (YYYYMMDD) or DATE-TIME (YYYYMMDDTHHMMSS, Z at the "
                                 "end for UTC)";
}

/* A signed number of one to @max_digits digits in @lo..@hi, 0 excluded
 * when @lo is negative. */
bool
parse_number (string_view s, gsize max_digits, gint32 lo, gint32 hi, gint32 *out)
{
  bool negative = false;
  if (!s.empty () && (s[0] == '+' || s[0] == '-') && lo < 0)
    {
      negative = s[0] == '-';
      s.remove_prefix (1);
    }
  gint32 v;
  if (s.empty () || s.size () > max_digits || !digits (s, 0, s.size (), &v))
    return false;
  if (negative)
    v = -v;
  if (v < lo || v > hi || (lo < 0 && v == 0))
    return false;
  *out = v;
  return true;
}

gint32
parse_weekday (string_view s)
{
  for (gint32 i = 0; i < 7; i++)
    if (ascii_equal (s, weekday_names[i]))
      return i;
  return -1;
}

/* An unsigned count of any length, saturated at @cap. */
bool
parse_count (string_view s, gint64 cap, gint64 *out)
{
  if (s.empty ())
    return false;
  gint64 v = 0;
  for (char ch : s)
    {
      if (ch < '0' || ch > '9')
        return false;
      v = v * 10 + (ch - '0');
      if (v > cap)
        v = cap;
    }
  *out = v;
  return true;
}

/* The sorted values of a mask, for the product of the time parts. */
guint8
mask_list (guint64 mask, gint32 n, guint8 *list)
{
  guint8 k = 0;
  for (gint32 i = 0; i < n; i++)
    if (has_bit (mask, guint32 (i)))
      list[k++] = guint8 (i);
  return k;
}

/* The list parts but BYDAY, from P_BYSECOND: digits, range, and what the
 * refusal says. */
struct ListPart
{
  guint8 digits;
  gint16 lo, hi;
  const char *what;
};

constexpr ListPart list_parts[] = {
  { 2, 0, 60, "a second from 0 to 60" },
  { 2, 0, 59, "a minute from 0 to 59" },
  { 2, 0, 23, "an hour from 0 to 23" },
  { 0, 0, 0,
    "a weekday (SU, MO, TU, WE, TH, FR or SA), maybe after an ordinal from 1 to 53 "
    "or -53 to -1" },
  { 2, -31, 31, "a day of the month from 1 to 31 or -31 to -1" },
  { 3, -366, 366, "a day of the year from 1 to 366 or -366 to -1" },
  { 2, -53, 53, "a week from 1 to 53 or -53 to -1" },
  { 2, 1, 12, "a month from 1 to 12" },
  { 3, -366, 366, "a position from 1 to 366 or -366 to -1" },
};

/* One value of BYDAY. */
bool
parse_byday (Rule &r, string_view v)
{
  gint32 wd = v.size () >= 2 ? parse_weekday (sub (v, v.size () - 2)) : -1;
  gint32 n;
  if (wd < 0)
    return false;
  if (v.size () == 2)
    r.wdays |= guint8 (1u << wd);
  else if (parse_number (sub (v, 0, v.size () - 2), 2, -53, 53, &n))
    {
      r.nth = true;
      (n < 0 ? r.nth_neg : r.nth_pos)[wd] |= one_bit (guint32 (n < 0 ? -n : n));
    }
  else
    return false;
  return true;
}

/* Reads one list part into the rule; FALSE with @error set. */
bool
parse_list (Rule &r,
            Part part,
            string_view name_value,
            string_view values,
            const Where &w,
            GError **error)
{
  const ListPart &lp = list_parts[part - P_BYSECOND];
  Signed366 &set = r.lists[part - P_BYSECOND];
  while (true)
    {
      gsize comma = values.find (',');
      string_view v = sub (values, 0, comma);
      gint32 n;
      bool ok
        = part == P_BYDAY ? parse_byday (r, v) : parse_number (v, lp.digits, lp.lo, lp.hi, &n);
      if (!ok)
        {
          fail (error, w.line, "%s part '%.*s' is not allowed: '%.*s' is not %s", w.property,
                int (name_value.size ()), name_value.data (), int (v.size ()), v.data (), lp.what);
          return false;
        }
      if (part != P_BYDAY && !set.has (n))
        {
          set.add (n);
          if (part == P_BYSETPOS)
            r.n_setpos++;
        }
      if (comma == string_view::npos)
        return true;
      values.remove_prefix (comma + 1);
    }
}

/* The values 0 to 63 of a list part, as a mask. */
guint64
low_mask (const Signed366 &set)
{
  return set.pos[0] | guint64 (set.pos[1]) << 32;
}

/* The spans of the years 1 to 9999 in each frequency's unit: an INTERVAL
 * longer than that gives DTSTART's period only, so it is kept in range. */
constexpr gint64 interval_caps[] = { gint64 (max_day + 1) * day_seconds,
                                     gint64 (max_day + 1) * 1440,
                                     gint64 (max_day + 1) * 24,
                                     max_day + 1,
                                     max_day / 7 + 2,
                                     120000,
                                     10000 };

/* What a rule may have beside its parts, as bits above them. */
enum Fact : guint8
{
  F_NTH = P_COUNT_OF_PARTS, /* BYDAY has ordinals */
  F_DATE,                   /* DTSTART is a DATE */
  F_NO_FREQ,
  F_NO_BYXXX,   /* no BYxxx part but BYSETPOS */
  F_TIME_PARTS, /* BYHOUR, BYMINUTE or BYSECOND */
};

constexpr guint32
fact (guint8 f)
{
  return guint32 (1) << f;
}

/* A combination refused: when the rule has all of @facts and a frequency
 * among @freqs (bits of Freq). */
struct Refusal
{
  guint32 facts;
  guint8 freqs;
  const char *why;
};

constexpr guint8 any_freq = 0x7f;

const Refusal refusals[] = {
  { fact (F_NO_FREQ), any_freq, "has no FREQ part" },
  { fact (P_COUNT) | fact (P_UNTIL), any_freq, "has both COUNT and UNTIL: give one of them" },
  { fact (P_BYWEEKNO), any_freq & ~(1 << YEARLY), "has BYWEEKNO, which needs FREQ=YEARLY" },
  { fact (P_BYYEARDAY), 1 << DAILY | 1 << WEEKLY | 1 << MONTHLY,
    "has BYYEARDAY, which FREQ=DAILY, WEEKLY and MONTHLY do not take" },
  { fact (P_BYMONTHDAY), 1 << WEEKLY, "has BYMONTHDAY, which FREQ=WEEKLY does not take" },
  { fact (F_NTH), any_freq & ~(1 << MONTHLY | 1 << YEARLY),
    "has a BYDAY weekday with an ordinal, which needs FREQ=MONTHLY or YEARLY" },
  { fact (F_NTH) | fact (P_BYWEEKNO), any_freq,
    "has a BYDAY weekday with an ordinal beside BYWEEKNO" },
  { fact (P_BYSETPOS) | fact (F_NO_BYXXX), any_freq,
    "has BYSETPOS without another BYxxx part to choose from" },
  { fact (F_DATE), 1 << SECONDLY | 1 << MINUTELY | 1 << HOURLY,
    "repeats more often than daily, which a DATE DTSTART cannot" },
  { fact (F_DATE) | fact (F_TIME_PARTS), any_freq,
    "has BYHOUR, BYMINUTE or BYSECOND, which a DATE DTSTART cannot take" },
};

bool
parse_rule (string_view value, const Where &w, Form form, gint64 start, Rule &r, GError **error)
{
  memset (&r, 0, sizeof r);
  r.interval = 1;
  r.until = end_instant;
  bool has_freq = false;
  while (true)
    {
      gsize semi = value.find (';');
      string_view nv = sub (value, 0, semi);
      gsize eq = nv.find ('=');
      string_view name = sub (nv, 0, eq);
      gint32 part = 0;
      while (part < P_COUNT_OF_PARTS && !ascii_equal (name, part_names[part]))
        part++;
      if (eq == string_view::npos || part == P_COUNT_OF_PARTS)
        {
          fail_part (error, w, nv,
                     "is not a rule part (NAME=VALUE with a name of the RECUR "
                     "grammar)");
          return false;
        }
      if (r.parts & bit (Part (part)))
        {
          fail_part (error, w, nv, "is given a second time");
          return false;
        }
      r.parts |= bit (Part (part));
      string_view v = sub (nv, eq + 1);
      bool ok = true;
      const char *why = "";
      switch (part)
        {
        case P_FREQ:
          r.freq = 0;
          while (r.freq <= YEARLY && !ascii_equal (v, freq_names[r.freq]))
            r.freq++;
          ok = r.freq <= YEARLY;
          has_freq = true;
          why = "names no frequency: SECONDLY, MINUTELY, HOURLY, DAILY, WEEKLY, MONTHLY or "
                "YEARLY";
          break;
        case P_UNTIL:
          {
            Form f;
            Parsed p = parse_moment (v, &r.until, &f);
            if (p != Parsed::ok)
              {
                ok = false;
                why = moment_why (p);
              }
            else if (f != form)
              {
                fail_form (error, w.line, w.property, "part", nv, f, form, "UNTIL");
                return false;
              }
            break;
          }
        case P_COUNT:
          {
            gint64 c;
            ok = parse_count (v, G_MAXUINT32, &c) && c >= 1;
            r.count = guint32 (c);
            why = "is not a count of 1 or more";
            break;
          }
        case P_INTERVAL:
          ok = parse_count (v, G_GINT64_CONSTANT (1) << 40, &r.interval) && r.interval >= 1;
          why = "is not an interval of 1 or more";
          break;
        case P_WKST:
          r.wkst = guint8 (parse_weekday (v));
          ok = r.wkst < 7;
          why = "names no weekday: SU, MO, TU, WE, TH, FR or SA";
          break;
        default:
          if (!parse_list (r, Part (part), nv, v, w, error))
            return false;
        }
      if (!ok)
        {
          fail_part (error, w, nv, why);
          return false;
        }
      if (semi == string_view::npos)
        break;
      value.remove_prefix (semi + 1);
    }

  /* the combinations that iCalendar forbids, the first that applies */
  guint16 p = r.parts;
  constexpr guint16 time_parts = bit (P_BYHOUR) | bit (P_BYMINUTE) | bit (P_BYSECOND);
  guint32 facts = p | guint32 (r.nth) << F_NTH | guint32 (form == FORM_DATE) << F_DATE
                  | guint32 (!has_freq) << F_NO_FREQ
                  | guint32 (!(p & (day_parts | bit (P_BYMONTH) | time_parts))) << F_NO_BYXXX
                  | guint32 ((p & time_parts) != 0) << F_TIME_PARTS;
  for (const Refusal &no : refusals)
    if ((facts & no.facts) == no.facts && ((no.freqs >> r.freq) & 1))
      {
        fail (error, w.line, "%s %s", w.property, no.why);
        return false;
      }
  if (r.interval > interval_caps[r.freq])
    r.interval = interval_caps[r.freq];

  /* What DTSTART supplies: the time parts finer than the frequency, and the
   * day of a rule that names no day. */
  Cal c;
  cal_set (c, day_of (start));
  gint32 sod = second_of (start);
  r.seconds = low_mask (r.lists[0]);
  r.minutes = low_mask (r.lists[1]);
  r.hours = guint32 (low_mask (r.lists[2]));
  r.months = guint16 (low_mask (r.lists[P_BYMONTH - P_BYSECOND]));
  if (!(p & bit (P_BYSECOND)))
    r.seconds = r.freq > SECONDLY ? one_bit (guint32 (sod % 60)) : ~guint64 (0);
  if (!(p & bit (P_BYMINUTE)))
    r.minutes = r.freq > MINUTELY ? one_bit (guint32 (sod / 60 % 60)) : ~guint64 (0);
  if (!(p & bit (P_BYHOUR)))
    r.hours = r.freq > HOURLY ? 1u << (sod / 3600) : ~0u;
  if (!(p & day_parts))
    {
      if (r.freq == YEARLY && !(p & bit (P_BYMONTH)))
        r.months = guint16 (1u << c.month);
      if (r.freq == YEARLY || r.freq == MONTHLY)
        {
          r.lists[P_BYMONTHDAY - P_BYSECOND].add (c.mday);
          r.parts |= bit (P_BYMONTHDAY);
        }
      else if (r.freq == WEEKLY)
        {
          r.wdays = guint8 (1u << c.wday);
          r.parts |= bit (P_BYDAY);
        }
    }
  if (!(r.parts & bit (P_BYMONTH)) && !(r.freq == YEARLY && !(p & day_parts)))
    r.months = 0x1ffe;
  r.nth_in_year = r.freq == YEARLY && !(p & bit (P_BYMONTH));
  r.n_hours = mask_list (r.hours, 24, r.hour_list);
  r.n_minutes = mask_list (r.minutes, 60, r.minute_list);
  r.n_seconds = mask_list (r.seconds, 60, r.second_list); /* second 60 never occurs */
  return true;
}

/* Whether @c is one of the rule's days, by every day part it has. */
bool
day_matches (const Rule &r, Cal &c)
{
  if (!((r.months >> c.month) & 1))
    return false;
  guint16 p = r.parts;
  const Signed366 &mdays = r.lists[P_BYMONTHDAY - P_BYSECOND];
  const Signed366 &ydays = r.lists[P_BYYEARDAY - P_BYSECOND];
  const Signed366 &weeks = r.lists[P_BYWEEKNO - P_BYSECOND];
  if ((p & bit (P_BYMONTHDAY)) && !mdays.has (c.mday) && !mdays.has (c.mday - c.month_len - 1))
    return false;
  if ((p & bit (P_BYYEARDAY)) && !ydays.has (c.yday + 1) && !ydays.has (c.yday - c.year_len))
    return false;
  if (p & bit (P_BYWEEKNO))
    {
      gint32 week, from_end;
      cal_week (c, &week, &from_end);
      if (!weeks.has (week) && !weeks.has (from_end))
        return false;
    }
  if (p & bit (P_BYDAY))
    {
      if ((r.wdays >> c.wday) & 1)
        return true;
      if (!r.nth)
        return false;
      gint32 at = r.nth_in_year ? c.yday : c.mday - 1;
      gint32 len = r.nth_in_year ? c.year_len : c.month_len;
      gint32 nth = at / 7 + 1, nth_from_end = (len - 1 - at) / 7 + 1;
      return has_bit (r.nth_pos[c.wday], guint32 (nth))
             || has_bit (r.nth_neg[c.wday], guint32 (nth_from_end));
    }
  return true;
}

/* --------------------------------------------------------------- generator */

/* The steps one call may take, shared by everything the call does. */
struct Budget
{
  guint32 left;
  const Where *rule; /* the rule that ran out, NULL for none */

  bool
  spend (guint32 n, const Where *at)
  {
    if (left <= n)
      {
        left = 0;
        rule = at;
        return false;
      }
    left -= n;
    return true;
  }
};

constexpr gint64 never = G_MAXINT64;

/* One RRULE or EXRULE: its instances after (RRULE) or from (EXRULE) DTSTART,
 * period by period. A period's instances are the product of its days and
 * the hours, minutes and seconds the rule gives them, in time order; with
 * BYSETPOS, the chosen positions of that product. */
struct Gen
{
  Rule r;
  Where where;
  gint64 start;  /* DTSTART */
  gint64 floor;  /* instances before this one are not the rule's */
  guint32 limit; /* instances it may still give, if it has a COUNT */
  gint64 head;   /* the next instance, or never; when stalled, the
                  * lowest instant the next instance may have */
  gint64 from;   /* the iterator's start: earlier instances are not given */
  bool stalled;  /* the steps ran out before the next instance was found */
  bool pending;  /* sub-daily: the present period is still to be looked at */
  /* the period: a year, month, week start or day number, or for sub-daily
   * rules the instant its hour, minute or second begins */
  gint64 period;
  gint64 lattice0;  /* the first sub-daily period */
  gint64 step;      /* sub-daily: the period's length times INTERVAL */
  gint32 first_day; /* of the period */
  guint32 total, cursor;
  guint32 n_sel;
  guint32 empty_periods;
  guint16 n_days;
  guint8 fixed[3]; /* the hour, minute and second of a sub-daily period */
  const guint8 *lists[3];
  guint8 lens[3];
  guint16 *days;      /* the period's days, from first_day */
  guint32 *sel;       /* the positions BYSETPOS chose, in order */
  gint32 phases;      /* sub-daily: the places the lattice takes in a day */
  gint32 quiet_limit; /* in days, at most G_MAXINT32 - 1: more than any span */
  gint32 quiet_since; /* the last day with an instance, or the first looked at */
  gint32 empty_ok_days;
  gint32 last_day_seen;
  bool found_in_day;
  bool cal_ok;
  Cal cal; /* the day the rule looked at last */
};

/* The instant of position @i of the period's product. */
gint64
gen_instant (const Gen &g, guint32 i)
{
  guint32 per_day = guint32 (g.lens[0]) * g.lens[1] * g.lens[2];
  guint32 d = i / per_day, t = i % per_day;
  guint32 hm = t / g.lens[2];
  return gint64 (g.first_day + g.days[d]) * day_seconds + g.lists[0][hm / g.lens[1]] * 3600
         + g.lists[1][hm % g.lens[1]] * 60 + g.lists[2][t % g.lens[2]];
}

/* The hours, minutes and seconds of the period's product: the rule's from
 * @expand on, the period's own before. */
void
gen_lists (Gen &g, gint32 expand)
{
  const Rule &r = g.r;
  const guint8 *lists[] = { r.hour_list, r.minute_list, r.second_list };
  const guint8 lens[] = { r.n_hours, r.n_minutes, r.n_seconds };
  for (gint32 k = 0; k < 3; k++)
    {
      g.lists[k] = k >= expand ? lists[k] : &g.fixed[k];
      g.lens[k] = k >= expand ? lens[k] : 1;
    }
}

/* Fills in which of the period's positions count: all, or those BYSETPOS
 * names, in order and each once. */
G_GNUC_NO_INLINE void
gen_choose (Gen &g)
{
  g.total = guint32 (g.n_days) * g.lens[0] * g.lens[1] * g.lens[2];
  g.cursor = 0;
  if (!(g.r.parts & bit (P_BYSETPOS)) || g.total == 0)
    {
      g.n_sel = g.total;
      return;
    }
  /* positive positions ascending, then negative ones from the far end, and
   * the two runs merged */
  guint32 n = 0, cut;
  for (gint32 v = 1; v <= 366 && guint32 (v) <= g.total; v++)
    if (g.r.lists[P_BYSETPOS - P_BYSECOND].has (v))
      g.sel[n++] = guint32 (v - 1);
  cut = n;
  for (gint32 v = 366; v >= 1; v--)
    if (guint32 (v) <= g.total && g.r.lists[P_BYSETPOS - P_BYSECOND].has (-v))
      g.sel[n++] = g.total - guint32 (v);
  /* merge in place through the free tail is not possible; the runs are short */
  guint32 a = 0, b = cut, out = 0;
  guint32 merged[2 * 366];
  while (a < cut || b < n)
    {
      guint32 x = (b >= n || (a < cut && g.sel[a] <= g.sel[b])) ? g.sel[a++] : g.sel[b++];
      if (out == 0 || merged[out - 1] != x)
        merged[out++] = x;
    }
  memcpy (g.sel, merged, out * sizeof (guint32));
  g.n_sel = out;
}

/* @c set to @day, moved on from the day the rule looked at last when that
 * lies close behind. */
void
gen_cal (Gen &g, gint32 day, Cal &c)
{
  Cal &k = g.cal;
  if (g.cal_ok && day >= k.day && day - k.day <= 62)
    while (k.day < day)
      {
        if (day - k.day > k.month_len - k.mday)
          cal_next_month (k);
        else
          cal_next (k);
      }
  else
    {
      k.weeks_of_year = 0;
      k.wkst = g.r.wkst;
      cal_set (k, day);
      g.cal_ok = true;
    }
  c = k;
}

/* The days of period @period (a frequency of DAILY or longer) that the rule
 * keeps; TRUE when the period lies within the calendar. */
bool
gen_fill_days (Gen &g, gint64 period, Budget &budget)
{
  const Rule &r = g.r;
  Cal c;
  c.weeks_of_year = 0;
  c.wkst = r.wkst;
  gint32 first, len;
  switch (r.freq)
    {
    case YEARLY:
      if (period > 9999)
        return false;
      first = days_before_year (gint32 (period));
      len = is_leap (gint32 (period)) ? 366 : 365;
      break;
    case MONTHLY:
      {
        if (period >= 9999 * 12)
          return false;
        gint32 y = gint32 (period) / 12 + 1, m = gint32 (period) % 12 + 1;
        first = day_number (y, m, 1);
        len = month_starts[is_leap (y)][m] - month_starts[is_leap (y)][m - 1];
        if (!((r.months >> m) & 1))
          len = 0;
        break;
      }
    case WEEKLY:
      first = gint32 (period);
      len = 7;
      break;
    default:
      first = gint32 (period);
      len = 1;
    }
  if (first > max_day)
    return false;
  if (first + len - 1 > max_day)
    len = max_day - first + 1;
  g.first_day = first;
  g.n_days = 0;
  if (len > 0)
    {
      /* a week may begin before 1 January of year 1 */
      gint32 i = first < 0 ? -first : 0;
      gen_cal (g, first + i, c);
      gint32 looked_at = 0;
      while (i < len)
        {
          /* a whole month that the rule leaves out is passed at once */
          if (!((r.months >> c.month) & 1))
            {
              i += c.month_len - c.mday + 1;
              if (i < len)
                cal_next_month (c);
              continue;
            }
          if (day_matches (r, c))
            g.days[g.n_days++] = guint16 (i);
          looked_at++;
          i++;
          cal_next (c);
        }
      budget.spend (guint32 (looked_at) / 4 + 1, &g.where);
    }
  gen_lists (g, 0);
  gen_choose (g);
  return true;
}

/* The periods of this rule after which nothing new can come: the calendar's
 * cycle in the rule's periods. */
guint32
gen_cycle (const Gen &g)
{
  static constexpr guint32 cycle_periods[] = { 0, 0, 0, cycle_days, cycle_days / 7, 4800, 400 };
  guint32 n = cycle_periods[g.r.freq];
  return n / gcd (n, guint32 (g.r.interval));
}

/* The smallest sub-daily period start at or after @t (and after the
 * present one). */
gint64
lattice_ceil (const Gen &g, gint64 t)
{
  if (t <= g.period)
    return g.period;
  guint64 k = quotient (guint64 (t - g.lattice0 + g.step - 1), guint64 (g.step));
  return g.lattice0 + gint64 (k) * g.step;
}

/* The next allowed value above @v in @mask of @n values, or -1. */
gint32
next_in_mask (guint64 mask, gint32 v, gint32 n)
{
  for (gint32 i = v + 1; i < n; i++)
    if (has_bit (mask, guint32 (i)))
      return i;
  return -1;
}

/* The first day at or after @day that the rule's day parts keep, or -1
 * when there is none within the calendar's cycle or the years up to 9999.
 * Months the rule leaves out are passed whole. */
gint32
next_matching_day (Gen &g, gint32 day, Budget &budget)
{
  Cal c;
  c.weeks_of_year = 0;
  c.wkst = g.r.wkst;
  if (day > max_day)
    return -1;
  cal_set (c, day);
  gint32 stop = day + cycle_days;
  guint32 steps = 0;
  while (c.day <= max_day && c.day < stop)
    {
      if (++steps == 64)
        {
          steps = 0;
          if (!budget.spend (16, &g.where))
            return -1;
        }
      if (!((g.r.months >> c.month) & 1))
        {
          if (c.day + c.month_len - c.mday + 1 > max_day)
            return -1;
          cal_next_month (c);
          continue;
        }
      if (day_matches (g.r, c))
        return c.day;
      cal_next (c);
    }
  return -1;
}

/* Finds the next sub-daily period with instances and fills them in; FALSE
 * when there is none. */
bool
gen_next_subdaily (Gen &g, Budget &budget, bool advance)
{
  const Rule &r = g.r;
  if (advance)
    g.period += g.step;
  bool day_parts_given = (r.parts & (day_parts | bit (P_BYMONTH))) != 0;
  while (true)
    {
      if (g.period > g.r.until || g.period > end_instant)
        return false;
      if (!budget.spend (1, &g.where))
        return false;
      gint32 day = day_of (g.period);
      gint32 sod = second_of (g.period);
      if (day != g.last_day_seen)
        {
          /* A day the rule keeps went by without an instance. When the
           * lattice of periods meets every such day in the same places, or
           * has met every day in each of its places, none ever will. The
           * first day may have been entered in the middle. */
          if (g.last_day_seen >= 0)
            g.empty_ok_days = g.found_in_day ? 0 : g.empty_ok_days + 1;
          if (g.last_day_seen >= 0 && g.found_in_day)
            g.quiet_since = g.last_day_seen;
          if (g.empty_ok_days >= 2
              && (g.phases == 1 || (!day_parts_given && g.empty_ok_days > g.phases + 1)))
            return false;
          /* the days the rule keeps and the lattice's places in them repeat
           * together after quiet_limit days */
          if (day - g.quiet_since > g.quiet_limit + 1)
            return false;
          g.last_day_seen = day;
          g.found_in_day = false;
          Cal c;
          gen_cal (g, day, c);
          if (!day_matches (r, c))
            {
              gint32 next = next_matching_day (g, day + 1, budget);
              if (next < 0)
                return false;
              g.last_day_seen = -1; /* not a day the rule keeps */
              g.period = lattice_ceil (g, gint64 (next) * day_seconds);
              continue;
            }
        }
      /* the hour, then for MINUTELY and SECONDLY the minute, then for
       * SECONDLY the second: the first one the rule leaves out moves the
       * period on to its next allowed value, or past the unit above */
      static constexpr gint32 units[] = { 86400, 3600, 60, 1 };
      static constexpr guint8 ranges[] = { 24, 60, 60 };
      const guint64 masks[] = { r.hours, r.minutes, r.seconds };
      gint32 hms[] = { sod / 3600, sod / 60 % 60, sod % 60 };
      gint64 base = gint64 (day) * day_seconds;
      gint32 k = 0;
      for (; k < 3 - r.freq; k++)
        {
          if (!has_bit (masks[k], guint32 (hms[k])))
            {
              gint32 next = next_in_mask (masks[k], hms[k], ranges[k]);
              g.period = lattice_ceil (g, base + (next < 0 ? units[k] : next * units[k + 1]));
              break;
            }
          base += hms[k] * units[k + 1];
        }
      if (k < 3 - r.freq)
        continue;
      g.first_day = day;
      g.n_days = 1;
      g.days[0] = 0;
      /* HOURLY expands minutes and seconds, MINUTELY seconds */
      for (k = 0; k < 3; k++)
        g.fixed[k] = guint8 (hms[k]);
      gen_lists (g, 3 - r.freq);
      gen_choose (g);
      if (g.n_sel > 0)
        {
          g.found_in_day = true;
          return true;
        }
      g.period += g.step;
    }
}

void
gen_done (Gen &g)
{
  g.head = never;
}

/* Moves the head to the rule's next instance. */
void
gen_advance (Gen &g, Budget &budget)
{
  if (g.head == never)
    return;
  if (g.r.count != 0 && g.limit == 0)
    {
      gen_done (g);
      return;
    }
  while (true)
    {
      while (g.cursor < g.n_sel)
        {
          guint32 i = (g.r.parts & bit (P_BYSETPOS)) ? g.sel[g.cursor] : g.cursor;
          g.cursor++;
          gint64 t = gen_instant (g, i);
          if (t < g.floor)
            {
              if (!budget.spend (1, &g.where))
                return;
              continue;
            }
          if (t > g.r.until || t > end_instant)
            {
              gen_done (g);
              return;
            }
          g.head = t;
          g.empty_periods = 0;
          if (g.r.count != 0)
            g.limit--;
          return;
        }
      if (!budget.left)
        return;
      if (g.r.freq < DAILY)
        {
          if (!gen_next_subdaily (g, budget, !g.pending))
            {
              g.pending = !budget.left;
              if (budget.left)
                gen_done (g);
              return;
            }
          g.pending = false;
          continue;
        }
      /* periods of DAILY and longer rules are day, week, month and year
       * numbers: their steps fit 32 bits */
      guint32 interval = guint32 (g.r.interval);
      guint32 periods = 1;
      while (true)
        {
          g.period += periods * interval * (g.r.freq == WEEKLY ? 7 : 1);
          if (!gen_fill_days (g, g.period, budget)
              || gint64 (g.first_day) * day_seconds > g.r.until)
            {
              gen_done (g);
              return;
            }
          /* the filled period is taken up again on the next call */
          if (!budget.left)
            return;
          if (g.n_sel > 0)
            break;
          g.empty_periods += periods;
          if (g.empty_periods > gen_cycle (g))
            {
              gen_done (g);
              return;
            }
          if (!budget.spend (1, &g.where))
            return;
          periods = 1;
          if (g.r.freq == DAILY)
            {
              /* straight to the first period on or after the next day the
               * rule keeps */
              gint32 next = next_matching_day (g, g.first_day + 1, budget);
              if (next < 0)
                {
                  if (budget.left)
                    gen_done (g);
                  return;
                }
              periods = (guint32 (next - g.first_day) + interval - 1) / interval;
            }
        }
    }
}

/* Moves the head to the rule's next instance at or after the iterator's
 * start. When the steps run out first, the rule is stalled: its head is the
 * lowest instant its next instance may have, and the next call goes on
 * from where this one stopped. */
void
gen_step (Gen &g, Budget &budget)
{
  gint64 before = g.head;
  g.stalled = false;
  do
    gen_advance (g, budget);
  while (g.head != never && g.head < g.from && budget.left);
  if (budget.left || g.head == never || (g.head != before && g.head >= g.from))
    return;
  gint64 at = g.r.freq < DAILY ? g.period : gint64 (g.first_day) * day_seconds;
  g.stalled = true;
  g.head = MAX (at, g.head + 1);
}

/* The period of a rule of DAILY or longer that holds day @c. */
gint32
period_of (const Rule &r, const Cal &c)
{
  switch (r.freq)
    {
    case YEARLY:
      return c.year;
    case MONTHLY:
      return (c.year - 1) * 12 + c.month - 1;
    case WEEKLY:
      return c.day - (c.wday - r.wkst + 7) % 7;
    default:
      return c.day;
    }
}

/* Puts the rule at the period that holds @from (or DTSTART's, if later) and
 * its head on the first instance at or after @from. A rule with a COUNT is
 * walked from DTSTART, since every earlier instance counts. */
void
gen_seek (Gen &g, gint64 from, Budget &budget)
{
  const Rule &r = g.r;
  Cal c;
  cal_set (c, day_of (g.start));
  gint64 target = (r.count == 0 && from > g.start) ? from : g.start;
  gint32 tday = day_of (MIN (target, end_instant));
  g.head = 0;
  g.cursor = g.n_sel = 0;
  g.empty_periods = 0;
  g.last_day_seen = -1;
  g.empty_ok_days = 0;
  g.found_in_day = false;
  if (r.freq < DAILY)
    {
      static constexpr gint32 units[] = { 1, 60, 3600 };
      gint32 unit = units[r.freq];
      g.step = r.interval * unit;
      g.lattice0 = g.start - second_of (g.start) % unit;
      /* the step is below 2^39 seconds, so its rest of a day is too */
      guint32 a = gcd (guint32 (second_of (g.step)), guint32 (day_seconds));
      guint32 phases = g.step < day_seconds ? guint32 (g.step) / a : guint32 (day_seconds) / a;
      g.phases = gint32 (phases);
      /* lcm (phases, cycle_days) in days, or a bound above every span of
       * days when it is larger */
      guint32 ratio = phases / gcd (phases, cycle_days);
      g.quiet_limit
        = ratio > (G_MAXINT32 - 1) / cycle_days ? G_MAXINT32 - 1 : gint32 (ratio) * cycle_days;
      g.quiet_since = tday;
      g.period = g.lattice0;
      if (target > g.lattice0)
        g.period = g.lattice0
                   + gint64 (quotient (guint64 (target - g.lattice0), guint64 (g.step))) * g.step;
      g.pending = true;
    }
  else
    {
      Cal t;
      cal_set (t, tday);
      gint32 p0 = period_of (r, c), pt = period_of (r, t);
      guint32 span = guint32 (r.interval) * (r.freq == WEEKLY ? 7 : 1);
      g.step = r.interval;
      g.period = p0 + gint64 (guint32 (pt - p0) / span * span);
      if (!gen_fill_days (g, g.period, budget))
        {
          gen_done (g);
          return;
        }
      if (g.n_sel == 0)
        g.empty_periods = 1;
    }
  /* a rule without COUNT skips what lies before @from; one with a COUNT
   * walks up to it, counting as it goes */
  if (target > g.floor)
    g.floor = target;
  g.from = from;
  g.head = g.floor - 1;
  gen_step (g, budget);
}

/* -------------------------------------------------------------------- text */

enum Prop : guint8
{
  PROP_DTSTART,
  PROP_RRULE,
  PROP_EXRULE,
  PROP_RDATE,
  PROP_EXDATE,
  PROP_OTHER,
};

const char *const prop_names[] = { "DTSTART", "RRULE", "EXRULE", "RDATE", "EXDATE" };

struct Line
{
  guint number;
  Prop prop;
  string_view params; /* after the name's ';', up to the value's ':' */
  string_view value;
};

/* The value of parameter @name in @params, or an empty view; @found tells
 * whether it was there. */
string_view
param_value (string_view params, const char *name, bool *found)
{
  *found = false;
  while (!params.empty ())
    {
      gsize end = 0;
      bool quoted = false;
      while (end < params.size () && (quoted || params[end] != ';'))
        {
          if (params[end] == '"')
            quoted = !quoted;
          end++;
        }
      string_view p = sub (params, 0, end);
      gsize eq = p.find ('=');
      if (eq != string_view::npos && ascii_equal (sub (p, 0, eq), name))
        {
          *found = true;
          return sub (p, eq + 1);
        }
      params.remove_prefix (end < params.size () ? end + 1 : end);
    }
  return string_view ();
}

/* Splits one unfolded content line into name, parameters and value. */
bool
split_line (string_view s, string_view *name, string_view *params, string_view *value)
{
  gsize n = 0;
  while (n < s.size () && s[n] != ';' && s[n] != ':')
    n++;
  if (n == s.size ())
    return false;
  *name = sub (s, 0, n);
  gsize v = n;
  if (s[n] == ';')
    {
      bool quoted = false;
      for (v = n + 1; v < s.size () && (quoted || s[v] != ':'); v++)
        if (s[v] == '"')
          quoted = !quoted;
      if (v == s.size ())
        return false;
      *params = sub (s, n + 1, v - n - 1);
    }
  else
    *params = string_view ();
  *value = sub (s, v + 1);
  return true;
}

} // namespace

/* --------------------------------------------------------------- interface */

struct _ScheduleIter
{
  Form form;
  gint64 start;
  gint64 from;
  gint64 *dates; /* DTSTART and the RDATE values, sorted, each once */
  gint64 *exdates;
  guint n_dates, n_exdates, next_date, next_exdate;
  Gen *rules;
  guint n_rules, n_exrules; /* the EXRULEs follow the RRULEs */
  bool done;
  GError *failure; /* what ended the iterator early, repeated on each call */
  guint16 *day_buffers;
  guint32 *sel_buffers;
  gatomicrefcount refs; /* g_boxed_copy () takes one, schedule_iter_free () drops one */
};

namespace
{

int
compare_instants (gconstpointer a, gconstpointer b)
{
  gint64 x = *static_cast<const gint64 *> (a), y = *static_cast<const gint64 *> (b);
  return x < y ? -1 : x > y;
}

guint
sort_unique (gint64 *v, guint n)
{
  if (n == 0)
    return 0;
  qsort (v, n, sizeof *v, compare_instants);
  guint out = 1;
  for (guint i = 1; i < n; i++)
    if (v[i] != v[out - 1])
      v[out++] = v[i];
  return out;
}

/* RDATE and EXDATE values: DATE or DATE-TIME by VALUE, PERIOD for RDATE
 * (its start counts), each in the form of DTSTART. */
bool
read_dates (const Line &l, Form form, gint64 *out, guint *n, GError **error)
{
  bool has_type;
  string_view type = param_value (l.params, "VALUE", &has_type);
  bool period = has_type && ascii_equal (type, "PERIOD");
  if (has_type && !period && !ascii_equal (type, "DATE") && !ascii_equal (type, "DATE-TIME"))
    {
      fail (error, l.number, "%s has VALUE=%.*s; it takes DATE, DATE-TIME%s", prop_names[l.prop],
            int (type.size ()), type.data (), l.prop == PROP_RDATE ? " or PERIOD" : "");
      return false;
    }
  if (period && l.prop == PROP_EXDATE)
    {
      fail (error, l.number, "EXDATE has VALUE=PERIOD; it takes DATE or DATE-TIME");
      return false;
    }
  const char *property = prop_names[l.prop];
  string_view rest = l.value;
  while (true)
    {
      gsize comma = rest.find (',');
      string_view v = sub (rest, 0, comma);
      string_view whole = v;
      gsize slash = v.find ('/');
      const char *no_period = "is no PERIOD (START/END or START/DURATION)";
      const char *why;
      if (period != (slash != string_view::npos))
        {
          why = period ? no_period : "has a '/': a PERIOD needs VALUE=PERIOD";
          goto refuse;
        }
      if (period)
        {
          /* the end or duration is not needed, but it must be one */
          string_view end = sub (v, slash + 1);
          gint64 ignored;
          Form f;
          bool duration = !end.empty () && (end[0] == 'P' || end[0] == '+' || end[0] == '-');
          if (duration)
            {
              gsize i = end[0] == 'P' ? 1 : 2;
              duration = end.size () > i && (end[0] == 'P' || end[1] == 'P');
              bool any = false;
              for (; duration && i < end.size (); i++)
                {
                  char ch = end[i];
                  if (ch >= '0' && ch <= '9')
                    any = true;
                  else if (ch == 'T')
                    ;
                  else if ((ch == 'W' || ch == 'D' || ch == 'H' || ch == 'M' || ch == 'S') && any)
                    any = false;
                  else
                    duration = false;
                }
              duration = duration && !any && end[end.size () - 1] != 'T';
            }
          if (!duration && parse_moment (end, &ignored, &f) != Parsed::ok)
            {
              why = no_period;
              goto refuse;
            }
          v = sub (v, 0, slash);
        }
      {
        Form f;
        Parsed p = parse_moment (v, &out[*n], &f);
        if (p != Parsed::ok)
          {
            why = moment_why (p);
            goto refuse;
          }
        bool typed_ok
          = period ? f != FORM_DATE : !has_type || ascii_equal (type, "DATE") == (f == FORM_DATE);
        if (!typed_ok)
          {
            fail_type (error, l.number, property, v, f, type);
            return false;
          }
        if (f != form)
          {
            fail_form (error, l.number, property, "value", v, f, form, "the values");
            return false;
          }
      }
      (*n)++;
      if (comma == string_view::npos)
        return true;
      rest.remove_prefix (comma + 1);
      continue;
    refuse:
      fail_quoted (error, l.number, property, "value", whole, why);
      return false;
    }
}

bool
check_tzid (const Line &l, GError **error)
{
  bool found;
  string_view tz = param_value (l.params, "TZID", &found);
  if (!found)
    return true;
  fail (error, l.number,
        "%s has TZID=%.*s; time zones are not supported: use a floating DATE-TIME "
        "(YYYYMMDDTHHMMSS) or UTC (YYYYMMDDTHHMMSSZ)",
        prop_names[l.prop], int (tz.size ()), tz.data ());
  return false;
}

/* Unfolds @text into @buffer (no longer than the text) and notes the lines
 * of the five properties, outside any nested component. */
GArray *
read_lines (const char *text, char *buffer)
{
  GArray *lines = g_array_new (FALSE, FALSE, sizeof (Line));
  gsize len = strlen (text);
  gsize at = 0, out = 0;
  guint number = 0;
  guint depth = 0;
  while (at < len)
    {
      /* one content line: a physical line and the ones that continue it */
      gsize begin = out;
      guint first_number = ++number;
      while (true)
        {
          gsize eol = at;
          while (eol < len && text[eol] != '\n')
            eol++;
          gsize end = eol;
          if (end > at && text[end - 1] == '\r')
            end--;
          memcpy (buffer + out, text + at, end - at);
          out += end - at;
          at = eol < len ? eol + 1 : eol;
          if (at < len && (text[at] == ' ' || text[at] == '\t'))
            {
              at++;
              number++;
              continue;
            }
          break;
        }
      string_view s (buffer + begin, out - begin);
      string_view name, params, value;
      if (!split_line (s, &name, &params, &value))
        continue;
      if (ascii_equal (name, "BEGIN"))
        {
          if (depth > 0 || !ascii_equal (value, "VEVENT"))
            depth++;
          continue;
        }
      if (ascii_equal (name, "END"))
        {
          if (depth > 0)
            depth--;
          continue;
        }
      if (depth > 0)
        continue;
      Line l = { first_number, PROP_OTHER, params, value };
      for (guint8 p = 0; p < PROP_OTHER; p++)
        if (ascii_equal (name, prop_names[p]))
          l.prop = Prop (p);
      if (l.prop != PROP_OTHER)
        g_array_append_val (lines, l);
    }
  return lines;
}

void
fail_steps (ScheduleIter *iter, const Where *rule, GError **error)
{
  if (iter->failure == NULL)
    {
      if (rule != NULL)
        iter->failure = g_error_new (SEV_ERROR, SCHEDULE_PARSE_ERR,
                                     "line %u: %s needs more than %d steps to find its next "
                                     "instance",
                                     rule->line, rule->property, SEV_RECURRENCE_MAX_STEPS);
      else
        iter->failure = g_error_new (SEV_ERROR, SCHEDULE_PARSE_ERR,
                                     "more than %d steps without an occurrence: EXDATE or "
                                     "EXRULE take away every instance found",
                                     SEV_RECURRENCE_MAX_STEPS);
    }
  g_propagate_error (error, g_error_copy (iter->failure));
}

bool
iter_read (ScheduleIter *iter, const char *text, GError **error)
{
  char *buffer = static_cast<char *> (g_malloc (strlen (text) + 1));
  GArray *lines = read_lines (text, buffer);
  bool ok = false;
  const Line *start_line = NULL;
  guint n_values = 0, n_ex_values = 0, n_rules = 0, n_exrules = 0;
  for (guint i = 0; i < lines->len; i++)
    {
      const Line &l = g_array_index (lines, Line, i);
      if (!check_tzid (l, error))
        goto out;
      if (l.prop == PROP_DTSTART)
        {
          if (start_line != NULL)
            {
              fail (error, l.number, "a second DTSTART (the first is on line %u)",
                    start_line->number);
              goto out;
            }
          start_line = &l;
        }
      /* a value a line can hold: at most one per byte and comma */
      guint values = 1;
      for (char ch : l.value)
        values += ch == ',';
      if (l.prop == PROP_RDATE)
        n_values += values;
      else if (l.prop == PROP_EXDATE)
        n_ex_values += values;
      else if (l.prop == PROP_RRULE)
        n_rules++;
      else if (l.prop == PROP_EXRULE)
        n_exrules++;
    }
  if (start_line == NULL)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR,
                           "the text has no DTSTART line (DTSTART:YYYYMMDD, "
                           "DTSTART:YYYYMMDDTHHMMSS or DTSTART:YYYYMMDDTHHMMSSZ)");
      goto out;
    }
  {
    Form form;
    Parsed p = parse_moment (start_line->value, &iter->start, &form);
    if (p != Parsed::ok)
      {
        fail_quoted (error, start_line->number, "DTSTART", "value", start_line->value,
                     moment_why (p));
        goto out;
      }
    bool has_type;
    string_view type = param_value (start_line->params, "VALUE", &has_type);
    if (has_type && !ascii_equal (type, form == FORM_DATE ? "DATE" : "DATE-TIME"))
      {
        fail_type (error, start_line->number, "DTSTART", start_line->value, form, type);
        goto out;
      }
    iter->form = form;
  }
  iter->dates = g_new (gint64, n_values + 1);
  iter->exdates = g_new (gint64, n_ex_values + 1);
  iter->rules = g_new0 (Gen, n_rules + n_exrules + 1);
  iter->dates[iter->n_dates++] = iter->start;
  {
    guint rule_at = 0, exrule_at = n_rules;
    guint n_days = 0, n_sel = 0;
    for (guint i = 0; i < lines->len; i++)
      {
        const Line &l = g_array_index (lines, Line, i);
        bool ex = l.prop == PROP_EXDATE;
        if ((ex || l.prop == PROP_RDATE)
            && !read_dates (l, iter->form, ex ? iter->exdates : iter->dates,
                            ex ? &iter->n_exdates : &iter->n_dates, error))
          goto out;
        if (l.prop != PROP_RRULE && l.prop != PROP_EXRULE)
          continue;
        Gen &g = iter->rules[l.prop == PROP_RRULE ? rule_at++ : exrule_at++];
        g.where = { l.number, prop_names[l.prop] };
        if (!parse_rule (l.value, g.where, iter->form, iter->start, g.r, error))
          goto out;
        g.start = iter->start;
        /* DTSTART is the first instance of every RRULE and counts towards
         * its COUNT; an EXRULE has the instances its rule makes */
        g.floor = l.prop == PROP_RRULE ? iter->start + 1 : iter->start;
        g.limit = l.prop == PROP_RRULE ? g.r.count - 1 : g.r.count;
        static constexpr guint16 days_per_period[] = { 1, 1, 1, 1, 7, 31, 366 };
        n_days += days_per_period[g.r.freq];
        if (g.r.parts & bit (P_BYSETPOS))
          n_sel += g.r.n_setpos;
      }
    iter->n_rules = n_rules;
    iter->n_exrules = n_exrules;
    iter->n_dates = sort_unique (iter->dates, iter->n_dates);
    iter->n_exdates = sort_unique (iter->exdates, iter->n_exdates);
    iter->day_buffers = g_new (guint16, n_days + 1);
    iter->sel_buffers = g_new (guint32, n_sel + 1);
    n_days = n_sel = 0;
    for (guint i = 0; i < n_rules + n_exrules; i++)
      {
        Gen &g = iter->rules[i];
        static constexpr guint16 days_per_period[] = { 1, 1, 1, 1, 7, 31, 366 };
        g.days = iter->day_buffers + n_days;
        n_days += days_per_period[g.r.freq];
        g.sel = iter->sel_buffers + n_sel;
        if (g.r.parts & bit (P_BYSETPOS))
          n_sel += g.r.n_setpos;
      }
  }
  ok = true;
out:
  g_array_unref (lines);
  g_free (buffer);
  return ok;
}

/* The next occurrence at or after the iterator's place (never at the end):
 * FALSE when the steps ran out before it was known, with @blame the rule
 * that needed them or NULL when the exceptions took them. */
bool
iter_step (ScheduleIter *iter, Budget &budget, gint64 *next, const Where **blame)
{
  /* so many instances taken away in one call put the blame on the
   * exceptions */
  constexpr guint32 many_excluded = 1000;
  guint32 excluded_steps = 0;
  Gen *rules = iter->rules, *exrules = iter->rules + iter->n_rules;
  while (true)
    {
      gint64 best = iter->next_date < iter->n_dates ? iter->dates[iter->next_date] : never;
      Gen *lowest = NULL;
      for (guint i = 0; i < iter->n_rules; i++)
        if (rules[i].head < best || (rules[i].head == best && rules[i].stalled))
          {
            best = rules[i].head;
            lowest = &rules[i];
          }
      /* a stalled rule may come first: it goes on looking */
      if (lowest != NULL && lowest->stalled)
        {
          if (budget.left)
            gen_step (*lowest, budget);
          if (lowest->stalled)
            {
              *blame = excluded_steps >= many_excluded ? NULL : &lowest->where;
              return false;
            }
          continue;
        }
      *next = best;
      if (best == never)
        return true;
      bool excluded = best < iter->from;
      while (iter->next_exdate < iter->n_exdates && iter->exdates[iter->next_exdate] < best)
        iter->next_exdate++;
      excluded
        = excluded
          || (iter->next_exdate < iter->n_exdates && iter->exdates[iter->next_exdate] == best);
      for (guint i = 0; !excluded && i < iter->n_exrules; i++)
        {
          Gen &g = exrules[i];
          while (g.head < best || (g.stalled && g.head == best))
            {
              gen_step (g, budget);
              if (g.stalled && g.head <= best)
                {
                  *blame = excluded_steps >= many_excluded ? NULL : &g.where;
                  return false;
                }
            }
          excluded = g.head == best;
        }
      /* every source moves past the instance, so that it comes once */
      while (iter->next_date < iter->n_dates && iter->dates[iter->next_date] <= best)
        iter->next_date++;
      for (guint i = 0; i < iter->n_rules; i++)
        if (rules[i].head == best && !rules[i].stalled)
          gen_step (rules[i], budget);
      if (!excluded)
        return true;
      excluded_steps++;
      budget.spend (1, NULL);
    }
}

gint64
moment_instant (const DateTime *dt)
{
  return gint64 (g_date_get_julian (dt->date) - 1) * day_seconds + dt->seconds;
}

} // namespace

ScheduleIter *
schedule_iter_new (Schedule *schedule, const DateTime *start, GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  const char *text = schedule_get_vevent (schedule);
  if (text == NULL)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "the schedule has no VEVENT text");
      return NULL;
    }
  if (start != NULL && (start->date == NULL || !g_date_valid (start->date)))
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR,
                           "the start moment has no valid date");
      return NULL;
    }
  ScheduleIter *iter = g_new0 (ScheduleIter, 1);
  g_atomic_ref_count_init (&iter->refs);
  if (!iter_read (iter, text, error))
    {
      schedule_iter_free (iter);
      return NULL;
    }
  iter->from = start != NULL ? moment_instant (start) : G_MININT64;
  Budget budget = { SEV_RECURRENCE_MAX_STEPS, NULL };
  while (iter->next_date < iter->n_dates && iter->dates[iter->next_date] < iter->from)
    iter->next_date++;
  /* a rule that runs out of steps here goes on in the first calls of
   * schedule_iter_next () */
  for (guint i = 0; i < iter->n_rules + iter->n_exrules; i++)
    gen_seek (iter->rules[i], iter->from, budget);
  return iter;
}

gboolean
schedule_iter_next (ScheduleIter *iter, DateTime *occurrence, GError **error)
{
  g_return_val_if_fail (iter != NULL, FALSE);
  g_return_val_if_fail (occurrence != NULL && occurrence->date != NULL, FALSE);
  if (iter->failure != NULL)
    {
      g_propagate_error (error, g_error_copy (iter->failure));
      return FALSE;
    }
  if (iter->done)
    return FALSE;
  Budget budget = { SEV_RECURRENCE_MAX_STEPS, NULL };
  gint64 t;
  const Where *blame;
  if (!iter_step (iter, budget, &t, &blame))
    {
      fail_steps (iter, blame, error);
      return FALSE;
    }
  if (t == never)
    {
      iter->done = true;
      return FALSE;
    }
  g_date_set_julian (occurrence->date, guint32 (day_of (t) + 1));
  occurrence->seconds = second_of (t);
  occurrence->has_time = iter->form != FORM_DATE;
  return TRUE;
}

ScheduleTimeForm
schedule_iter_get_time_form (const ScheduleIter *iter)
{
  g_return_val_if_fail (iter != NULL, SCHEDULE_TIME_DATE);
  return ScheduleTimeForm (iter->form);
}

void
schedule_iter_free (ScheduleIter *iter)
{
  if (iter == NULL || !g_atomic_ref_count_dec (&iter->refs))
    return;
  g_free (iter->dates);
  g_free (iter->exdates);
  g_free (iter->rules);
  g_free (iter->day_buffers);
  g_free (iter->sel_buffers);
  if (iter->failure != NULL)
    g_error_free (iter->failure);
  g_free (iter);
}

namespace
{

/* A copy of the boxed type is the same iterator with one more reference, as
 * GLib's reference-counted boxed types copy: walking one walks them all. */
gpointer
iter_ref (gpointer boxed)
{
  g_atomic_ref_count_inc (&static_cast<ScheduleIter *> (boxed)->refs);
  return boxed;
}

void
iter_unref (gpointer boxed)
{
  schedule_iter_free (static_cast<ScheduleIter *> (boxed));
}

} // namespace

GType
schedule_iter_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      GType id = g_boxed_type_register_static (g_intern_static_string ("ScheduleIter"), iter_ref,
                                               iter_unref);
      g_once_init_leave (&type_id, id);
    }
  return type_id;
}

DateTime *
schedule_get_next_occurrence (Schedule *schedule,
                              const DateTime *after,
                              ScheduleTimeForm *form,
                              GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  g_return_val_if_fail (after != NULL, NULL);
  ScheduleIter *iter = schedule_iter_new (schedule, after, error);
  if (iter == NULL)
    return NULL;
  DateTime *out = date_time_new ();
  gint64 at = moment_instant (after);
  gboolean found;
  while ((found = schedule_iter_next (iter, out, error)) && moment_instant (out) == at)
    ;
  if (form != NULL)
    *form = ScheduleTimeForm (iter->form);
  schedule_iter_free (iter);
  if (!found)
    {
      date_time_free (out);
      return NULL;
    }
  return out;
}
