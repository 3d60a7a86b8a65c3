/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The DateTime value: its parsers and printers, its day-carrying arithmetic
 * and its conversions to seconds since the epoch. In this order:
 *
 *   calendar    GLib's day numbers, the last day GDate can hold, and the
 *               saturation of time_t on 32-bit targets
 *   parsing     the numbers read the way scanf reads them (scan_number),
 *               the calendar check, and a quick path for the plain digit
 *               forms (parse_date_time, parse_date)
 *   arithmetic  moving a date by days and carrying seconds into days
 *   printing    the fields as the formats print them
 *   interface   the exported functions, in the order of sev-date-time.h
 */
#include <sev/sev-date-time.h>

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

namespace
{

constexpr gint64 seconds_per_day = 86400;

/* GLib numbers days from 1 January of year 1, which is day 1. */
constexpr gint64 epoch_julian = 719163;

constexpr gint64
days_up_to_year_end (gint64 year)
{
  return 365 * year + year / 4 - year / 100 + year / 400;
}

/* GDate keeps its year in 16 bits: the day after 31 December 65535 would
 * read as 1 January of year 0. GLib warns about a move before day 1. */
constexpr gint64 max_julian = days_up_to_year_end (65535);

static_assert (days_up_to_year_end (1969) + 1 == epoch_julian, "1970-01-01 is day 719163");

constexpr gsize date_time_length = 15;
constexpr gsize date_length = 8;

template <typename T>
T
saturate (gint64 value)
{
  if constexpr (sizeof (T) < sizeof (gint64))
    {
      if (value < std::numeric_limits<T>::min ())
        return std::numeric_limits<T>::min ();
      if (value > std::numeric_limits<T>::max ())
        return std::numeric_limits<T>::max ();
    }
  return static_cast<T> (value);
}

/* The white space of the C locale, which scanf skips before a number. */
bool
is_scanf_space (char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

/* One "%<width>d" conversion of text[pos, len) read the way scanf reads it:
 * leading white space, not counted in the width, then an optional sign and
 * the digits, which together take at most 'width' bytes. It fails where
 * scanf would stop converting: at the end of the text, or when no digit
 * follows. The widths used here are at most 4, so the value cannot
 * overflow. */
G_GNUC_NO_INLINE bool
scan_number (const char *text, gsize len, gsize &pos, gsize width, gint &value)
{
  gsize p = pos;
  while (p < len && is_scanf_space (text[p]))
    p++;
  gsize end = len - p > width ? p + width : len;

  bool negative = false;
  if (p < end && (text[p] == '+' || text[p] == '-'))
    {
      negative = text[p] == '-';
      p++;
    }
  if (p >= end || !g_ascii_isdigit (text[p]))
    return false;

  gint v = 0;
  for (; p < end && g_ascii_isdigit (text[p]); p++)
    v = v * 10 + (text[p] - '0');
  value = negative ? -v : v;
  pos = p;
  return true;
}

struct Fields
{
  gint year = 0;
  gint month = 0;
  gint day = 0;
  gint hour = 0;
  gint minute = 0;
  gint second = 0;
};

/* The "%4d%2d%2d" start shared by both text forms. */
bool
scan_date (const char *text, gsize len, gsize &pos, Fields &f)
{
  return scan_number (text, len, pos, 4, f.year) && scan_number (text, len, pos, 2, f.month)
         && scan_number (text, len, pos, 2, f.day);
}

/* The Gregorian calendar's check, as g_date_valid_dmy() makes it for the
 * years a four-digit field can hold: year 0 is refused, and so are the days
 * a month lacks. */
inline bool
date_is_valid (const Fields &f)
{
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31)
    return false;
  static constexpr gint8 month_days[13] = { 0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
  if (f.day <= month_days[f.month])
    return true;
  bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  return f.month == 2 && f.day == 29 && leap;
}

/* Whether text[0, n) are all ASCII digits; stops at the first byte that is
 * not, so it never reads past a terminator. */
inline bool
all_digits (const char *text, gsize n)
{
  for (gsize i = 0; i < n; i++)
    if (static_cast<unsigned char> (text[i] - '0') > 9)
      return false;
  return true;
}

inline gint
two_digits (const char *text)
{
  return (text[0] - '0') * 10 + (text[1] - '0');
}

/* The date of the plain forms: eight digits at 'str'. */
inline void
plain_date (const char *str, Fields &f)
{
  f.year = two_digits (str) * 100 + two_digits (str + 2);
  f.month = two_digits (str + 4);
  f.day = two_digits (str + 6);
}

/* The plain form, digits in every numeric place, which is what scanf reads
 * without any white space or sign: each field is then its fixed digits. */
bool
plain_date_time (const char *str, Fields &f)
{
  if (!all_digits (str, 8) || str[8] != 'T' || !all_digits (str + 9, 6) || str[15] != '\0')
    return false;
  plain_date (str, f);
  f.hour = two_digits (str + 9);
  f.minute = two_digits (str + 11);
  f.second = two_digits (str + 13);
  return true;
}

/* The text form as scanf reads it, for a text that is not in the plain
 * form (white space or a sign before a number, fewer digits); rare, and
 * kept out of the plain form's way. */
G_GNUC_NO_INLINE bool
scanned_date_time (const char *str, Fields &f)
{
  if (strnlen (str, date_time_length + 1) != date_time_length)
    return false;
  if (!g_ascii_isdigit (str[14]) || str[8] != 'T')
    return false;

  gsize pos = 0;
  if (!scan_date (str, date_time_length, pos, f))
    return false;
  if (pos >= date_time_length || str[pos] != 'T')
    return false;
  pos++;
  if (!scan_number (str, date_time_length, pos, 2, f.hour)
      || !scan_number (str, date_time_length, pos, 2, f.minute)
      || !scan_number (str, date_time_length, pos, 2, f.second))
    return false;

  if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59)
    return false;
  return date_is_valid (f);
}

bool
parse_date_time (const char *str, Fields &f)
{
  if (str == nullptr)
    return false;
  if (plain_date_time (str, f))
    return f.hour <= 23 && f.minute <= 59 && f.second <= 59 && date_is_valid (f);
  return scanned_date_time (str, f);
}

/* The date form as scanf reads it; see scanned_date_time(). */
G_GNUC_NO_INLINE bool
scanned_date (const char *str, Fields &f)
{
  if (strnlen (str, date_length + 1) != date_length)
    return false;
  gsize pos = 0;
  return scan_date (str, date_length, pos, f) && date_is_valid (f);
}

bool
parse_date (const char *str, Fields &f)
{
  if (str == nullptr)
    return false;
  if (all_digits (str, 8) && str[8] == '\0')
    {
      plain_date (str, f);
      return date_is_valid (f);
    }
  return scanned_date (str, f);
}

void
set_date (GDate *date, const Fields &f)
{
  g_date_set_dmy (date, static_cast<GDateDay> (f.day), static_cast<GDateMonth> (f.month),
                  static_cast<GDateYear> (f.year));
}

/* Moves a date by whole days. A date that was never set, or a move past
 * either end of GDate's calendar, leaves the date as it is. */
void
move_date (GDate *date, gint64 days)
{
  if (!g_date_valid (date))
    return;
  gint64 target = static_cast<gint64> (g_date_get_julian (date)) + days;
  if (target < 1 || target > max_julian)
    return;
  if (days >= 0)
    g_date_add_days (date, static_cast<guint> (days));
  else
    g_date_subtract_days (date, static_cast<guint> (-days));
}

/* Makes 'total' seconds after midnight of the record's date its new value:
 * the whole days, rounded down so that a negative total borrows, go into
 * the date, and the rest stays in 0 to 86399.
 * On a 32-bit target a 64-bit division is a call into the compiler's
 * division routines, which a shared library carries a copy of, so the
 * division is made of 32-bit ones: 86400 is 128 × 675, and rounding down
 * by each in turn rounds down by both; the 128 is a shift, the 675 is
 * divided into the quotient 16 bits at a time. */
G_GNUC_NO_INLINE void
carry (DateTime *dt, gint64 total)
{
  constexpr guint32 odd_part = 675;
  static_assert (seconds_per_day == 128 * odd_part, "86400 = 2^7 * 675");

  guint32 low_bits = static_cast<guint32> (total) & 127;
  /* rounded down, also for a negative total */
  gint64 units = total >> 7;
  /* A negative 'units' is -1 - u: rounding u down rounds 'units' down once
   * the quotient and the rest are mirrored. */
  bool negative = units < 0;
  guint64 u = static_cast<guint64> (negative ? ~units : units);
  guint64 quotient = 0;
  guint32 rest = 0;
  for (int shift = 48; shift >= 0; shift -= 16)
    {
      guint32 digits = (rest << 16) | static_cast<guint32> ((u >> shift) & 0xffff);
      quotient = (quotient << 16) | (digits / odd_part);
      rest = digits % odd_part;
    }
  gint64 days = static_cast<gint64> (quotient);
  if (negative)
    {
      days = -days - 1;
      rest = odd_part - 1 - rest;
    }
  dt->seconds = static_cast<gint> (rest * 128 + low_bits);
  if (days != 0)
    move_date (dt->date, days);
}

/* A date that was never set prints as zeros, which no parser accepts back. */
Fields
printed_values (const DateTime *dt)
{
  Fields p;
  if (g_date_valid (dt->date))
    {
      p.year = g_date_get_year (dt->date);
      p.month = g_date_get_month (dt->date);
      p.day = g_date_get_day (dt->date);
    }
  p.hour = dt->seconds / 3600;
  p.minute = (dt->seconds % 3600) / 60;
  p.second = dt->seconds % 60;
  return p;
}

/* Whether every field prints in its fixed width, which is all the formats
 * then do; other values (a year past 9999, seconds a caller set out of
 * range) go through printf. */
bool
fits_plain_form (const Fields &p)
{
  return p.year >= 0 && p.year <= 9999 && p.hour >= 0 && p.hour <= 99 && p.minute >= 0
         && p.second >= 0;
}

inline void
put_two_digits (gchar *out, gint value)
{
  out[0] = static_cast<gchar> ('0' + value / 10);
  out[1] = static_cast<gchar> ('0' + value % 10);
}

} // namespace

DateTime *
date_time_new (void)
{
  DateTime *dt = g_new0 (DateTime, 1);
  dt->date = g_date_new ();
  return dt;
}

DateTime *
date_time_from_epoch (time_t t)
{
  DateTime *dt = date_time_new ();
  struct tm tm;

  /* Converted here rather than by g_date_set_time_t(), which warns when the
   * instant has no local date or one outside GDate's years. */
  if (localtime_r (&t, &tm) == nullptr)
    return dt;
  /* A leap second, which zones with leap-second tables report as :60, reads
   * as the second before it. */
  gint second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  dt->seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + second;

  gint64 year = static_cast<gint64> (tm.tm_year) + 1900;
  if (year >= 1 && year <= G_MAXUINT16
      && g_date_valid_dmy (static_cast<GDateDay> (tm.tm_mday),
                           static_cast<GDateMonth> (tm.tm_mon + 1), static_cast<GDateYear> (year)))
    g_date_set_dmy (dt->date, static_cast<GDateDay> (tm.tm_mday),
                    static_cast<GDateMonth> (tm.tm_mon + 1), static_cast<GDateYear> (year));
  return dt;
}

DateTime *
date_time_now (void)
{
  return date_time_from_epoch (time (nullptr));
}

void
date_time_free (DateTime *dt)
{
  if (dt == nullptr)
    return;
  if (dt->date != nullptr)
    g_date_free (dt->date);
  g_free (dt);
}

DateTime *
date_time_copy (const DateTime *dt)
{
  if (dt == nullptr)
    return nullptr;
  g_return_val_if_fail (dt->date != nullptr, nullptr);
  DateTime *copy = date_time_new ();
  *copy->date = *dt->date;
  copy->seconds = dt->seconds;
  return copy;
}

void
date_time_copy_to (const DateTime *src, DateTime *dest)
{
  g_return_if_fail (src != nullptr && src->date != nullptr);
  g_return_if_fail (dest != nullptr && dest->date != nullptr);
  *dest->date = *src->date;
  dest->seconds = src->seconds;
}

namespace
{

/* The boxed type's copy keeps all of the record, @has_time too (unlike
 * date_time_copy (), which keeps 1.0's behaviour), and takes a record
 * whose date is NULL, as a binding may allocate one, without a critical. */
gpointer
boxed_copy (gpointer boxed)
{
  const DateTime *dt = static_cast<const DateTime *> (boxed);
  DateTime *copy = date_time_new ();
  if (dt->date != nullptr)
    *copy->date = *dt->date;
  copy->seconds = dt->seconds;
  copy->has_time = dt->has_time;
  return copy;
}

void
boxed_free (gpointer boxed)
{
  date_time_free (static_cast<DateTime *> (boxed));
}

} // namespace

GType
date_time_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      GType id = g_boxed_type_register_static (g_intern_static_string ("DateTime"), boxed_copy,
                                               boxed_free);
      g_once_init_leave (&type_id, id);
    }
  return type_id;
}

gboolean
date_time_set (DateTime *dt, const gchar *str, GError **error)
{
  g_return_val_if_fail (dt != nullptr && dt->date != nullptr, FALSE);
  Fields f;
  if (!parse_date_time (str, f))
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "invalid date time format or value: '%s'",
                   str != nullptr ? str : "(null)");
      return FALSE;
    }
  set_date (dt->date, f);
  dt->seconds = f.hour * 3600 + f.minute * 60 + f.second;
  dt->has_time = TRUE;
  return TRUE;
}

gboolean
date_time_set_date_only (DateTime *dt, const gchar *str, GError **error)
{
  g_return_val_if_fail (dt != nullptr && dt->date != nullptr, FALSE);
  Fields f;
  if (!parse_date (str, f))
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "invalid date format or value: '%s'",
                   str != nullptr ? str : "(null)");
      return FALSE;
    }
  set_date (dt->date, f);
  dt->seconds = 0;
  dt->has_time = FALSE;
  return TRUE;
}

gchar *
date_time_get_string (const DateTime *dt)
{
  g_return_val_if_fail (dt != nullptr && dt->date != nullptr, nullptr);
  Fields p = printed_values (dt);
  if (!fits_plain_form (p))
    return g_strdup_printf ("%04d%02d%02dT%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute,
                            p.second);
  gchar *text = static_cast<gchar *> (g_malloc (date_time_length + 1));
  put_two_digits (text, p.year / 100);
  put_two_digits (text + 2, p.year % 100);
  put_two_digits (text + 4, p.month);
  put_two_digits (text + 6, p.day);
  text[8] = 'T';
  put_two_digits (text + 9, p.hour);
  put_two_digits (text + 11, p.minute);
  put_two_digits (text + 13, p.second);
  text[date_time_length] = '\0';
  return text;
}

gchar *
date_time_get_pretty_string (const DateTime *dt)
{
  g_return_val_if_fail (dt != nullptr && dt->date != nullptr, nullptr);
  Fields p = printed_values (dt);
  return g_strdup_printf ("%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                          p.second);
}

void
date_time_add_hours (DateTime *dt, gint hours)
{
  g_return_if_fail (dt != nullptr && dt->date != nullptr);
  carry (dt, static_cast<gint64> (dt->seconds) + static_cast<gint64> (hours) * 3600);
}

void
date_time_add_minutes (DateTime *dt, gint minutes)
{
  g_return_if_fail (dt != nullptr && dt->date != nullptr);
  carry (dt, static_cast<gint64> (dt->seconds) + static_cast<gint64> (minutes) * 60);
}

void
date_time_add_seconds (DateTime *dt, gint seconds)
{
  g_return_if_fail (dt != nullptr && dt->date != nullptr);
  carry (dt, static_cast<gint64> (dt->seconds) + seconds);
}

void
date_time_set_time (DateTime *dt, gint hours, gint minutes, gint seconds)
{
  g_return_if_fail (dt != nullptr && dt->date != nullptr);
  carry (dt, static_cast<gint64> (hours) * 3600 + static_cast<gint64> (minutes) * 60 + seconds);
}

void
date_time_subtract_seconds (DateTime *dt, guint seconds)
{
  g_return_if_fail (dt != nullptr && dt->date != nullptr);
  carry (dt, static_cast<gint64> (dt->seconds) - static_cast<gint64> (seconds));
}

gint
date_time_diff (const DateTime *a, const DateTime *b)
{
  g_return_val_if_fail (a != nullptr && a->date != nullptr, 0);
  g_return_val_if_fail (b != nullptr && b->date != nullptr, 0);
  gint64 days = 0;
  if (g_date_valid (a->date) && g_date_valid (b->date))
    days = g_date_days_between (a->date, b->date);
  gint64 total = days * seconds_per_day + static_cast<gint64> (b->seconds) - a->seconds;
  return saturate<gint> (total);
}

time_t
date_time_get_epoch (const DateTime *dt)
{
  g_return_val_if_fail (dt != nullptr && dt->date != nullptr, static_cast<time_t> (-1));
  if (!g_date_valid (dt->date))
    return static_cast<time_t> (-1);
  gint64 days = static_cast<gint64> (g_date_get_julian (dt->date)) - epoch_julian;
  return saturate<time_t> (days * seconds_per_day + dt->seconds);
}

time_t
date_time_get_calendar_time (const DateTime *dt)
{
  g_return_val_if_fail (dt != nullptr && dt->date != nullptr, static_cast<time_t> (-1));
  if (!g_date_valid (dt->date))
    return static_cast<time_t> (-1);

  struct tm tm = {};
  tm.tm_sec = dt->seconds % 60;
  tm.tm_min = (dt->seconds / 60) % 60;
  tm.tm_hour = dt->seconds / 3600;
  tm.tm_mday = g_date_get_day (dt->date);
  tm.tm_mon = g_date_get_month (dt->date) - 1;
  tm.tm_year = g_date_get_year (dt->date) - 1900;
  tm.tm_isdst = -1;
  return mktime (&tm);
}
