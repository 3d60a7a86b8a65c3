/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The DateTime value: a local calendar date and a time of day, with no time
 * zone attached; its iCalendar DATE and DATE-TIME text forms, its arithmetic
 * and its conversions to seconds since the epoch.
 *
 * Threads: calls on different records may run at once in different threads;
 * calls on the same record must not overlap. The conversions to and from
 * local time read the process's time zone, which must not be changed
 * (setenv ("TZ"), tzset ()) while they run.
 */
#ifndef SEV_DATE_TIME_H
#define SEV_DATE_TIME_H

#include <time.h>

#include <glib-object.h>
#include <sev/sev-error.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

/**
 * SECTION:sev-date-time
 * @title: DateTime
 * @short_description: a local date and time of day, its iCalendar text forms
 *   and its arithmetic
 *
 * A #DateTime is the value of a DTSTART: a calendar date and a time of day
 * with no time zone. date_time_set() parses the fifteen-character DATE-TIME
 * form "20240305T070809" and date_time_set_date_only() the eight-digit DATE
 * form "20240305"; the UTC form ending in "Z" and forms with separators are
 * refused. date_time_get_string() and date_time_get_pretty_string() print
 * the basic and a readable form. The arithmetic carries whole days into the
 * date, and date_time_get_epoch() and date_time_get_calendar_time() turn the
 * value into seconds since the epoch, read as UTC or as local time.
 *
 * Parsing a DTSTART value, moving it and printing it:
 *
 * |[<!-- language="C" -->
 * g_autoptr (GError) error = NULL;
 * g_autoptr (DateTime) dt = date_time_new ();
 * if (date_time_set (dt, "20240229T233000", &error))
 *   {
 *     date_time_add_hours (dt, 1);
 *     g_autofree gchar *text = date_time_get_pretty_string (dt);
 *     g_print ("%s\n", text);   // 2024-03-01 00:30:00
 *   }
 * ]|
 *
 * `time_t` is 32 bits wide on 32-bit targets such as MIPS, and its limits
 * lie in the years 1901 and 2038 there: date_time_get_epoch() saturates at
 * them, and date_time_get_calendar_time() returns what mktime() returns,
 * (time_t) -1 for a time it cannot represent.
 *
 * Calls on different records may run at once in different threads; calls on
 * the same record must not overlap, and the process's time zone must not
 * change while a conversion to or from local time runs.
 */

/**
 * DateTime:
 * @date: the calendar date; owned by the record. It is never %NULL in a
 *   record the library made, and it is not valid (see g_date_valid()) until a
 *   parser or date_time_from_epoch() has set it.
 * @seconds: seconds since midnight of @date; 0 to 86399 after every operation
 *   of the library
 * @has_time: %TRUE after a successful date_time_set(), %FALSE after a
 *   successful date_time_set_date_only() and in every new record; no other
 *   function changes it
 *
 * A date and a time of day read as local wall-clock time. A plain record:
 * create it with date_time_new(), date_time_from_epoch(), date_time_now() or
 * date_time_copy(), release it with date_time_free(). The fields are public.
 *
 * A day is always 86400 seconds: there are no leap seconds and no
 * daylight-saving lengths. The date ranges over GDate's calendar, 1 January of
 * year 1 to 31 December of year 65535.
 *
 * Every function but date_time_free() and date_time_copy() expects a record
 * that is not %NULL and whose @date is not %NULL. A record whose date was never
 * set is accepted everywhere: its date stays unset and no GLib warning is
 * printed. A %NULL record, or one whose @date is %NULL, is the caller's bug:
 * as GLib's own functions do, the function then logs a critical in the log
 * domain "sev" and returns %FALSE, %NULL, 0 or -1 (the epoch functions) or
 * nothing, leaving every record as it was. date_time_copy() of %NULL is no
 * bug and returns %NULL.
 *
 * Since: 1.0
 */
typedef struct _DateTime
{
  GDate *date;
  gint seconds;
  gboolean has_time;
} DateTime;

/**
 * date_time_new:
 *
 * Creates a record whose date is not yet set, with @seconds 0 and @has_time
 * %FALSE.
 *
 * Returns: (transfer full): a new #DateTime; release it with date_time_free()
 *
 * Since: 1.0
 */
SEV_API DateTime *date_time_new (void);

/**
 * date_time_from_epoch: (constructor)
 * @t: seconds since 1970-01-01 00:00:00 UTC
 *
 * Creates a record holding the local date and time of day of the instant @t,
 * read in the process's time zone (localtime_r()). @has_time is %FALSE.
 *
 * When the local date of @t lies outside the years 1 to 65535, or the C
 * library cannot convert @t at all, the date is left unset; @seconds is then
 * the local time of day, or 0 when there is none.
 *
 * Returns: (transfer full): a new #DateTime; release it with date_time_free()
 *
 * Since: 1.0
 */
SEV_API DateTime *date_time_from_epoch (time_t t);

/**
 * date_time_now: (constructor)
 *
 * The same as date_time_from_epoch() with the current time (time()).
 *
 * Returns: (transfer full): a new #DateTime; release it with date_time_free()
 *
 * Since: 1.0
 */
SEV_API DateTime *date_time_now (void);

/**
 * date_time_free: (skip)
 * @dt: (nullable): a #DateTime
 *
 * Releases the record and its date. %NULL is ignored, and so is a %NULL
 * @date. Not in the language bindings, which release a record through its
 * boxed type.
 *
 * Since: 1.0
 */
SEV_API void date_time_free (DateTime *dt);

/**
 * date_time_copy:
 * @dt: (nullable): a #DateTime
 *
 * Creates a record with a date of its own holding the same value as @dt's
 * (set or not) and the same @seconds. The copy's @has_time is always %FALSE.
 *
 * Returns: (transfer full) (nullable): a new #DateTime, or %NULL when @dt is
 *   %NULL
 *
 * Since: 1.0
 */
SEV_API DateTime *date_time_copy (const DateTime *dt);

/**
 * date_time_copy_to:
 * @src: the record to copy
 * @dest: the record to overwrite; may be @src
 *
 * Copies the date value and @seconds of @src into @dest, whose own date
 * object is kept and overwritten. @dest's @has_time is left as it was.
 *
 * Since: 1.0
 */
SEV_API void date_time_copy_to (const DateTime *src, DateTime *dest);

/**
 * SEV_TYPE_DATE_TIME:
 *
 * The #GType of #DateTime; the same as date_time_get_type().
 *
 * Since: 1.2
 */
#define SEV_TYPE_DATE_TIME (date_time_get_type ())

/**
 * date_time_get_type:
 *
 * The #GType of #DateTime, a boxed type registered as "DateTime" on the
 * first call (thread-safe), for #GValue, properties and the language
 * bindings. g_boxed_copy() copies the whole record, @has_time included
 * (date_time_copy() keeps 1.0's rule and clears it), and g_boxed_free()
 * is date_time_free().
 *
 * Returns: the #GType of #DateTime
 *
 * Since: 1.2
 */
SEV_API GType date_time_get_type (void);

/**
 * date_time_set:
 * @dt: a #DateTime
 * @str: (nullable): a DATE-TIME such as "20240305T070809"
 * @error: (nullable): return location for a #GError
 *
 * Parses a basic iCalendar DATE-TIME into @dt. The string must be exactly 15
 * bytes long, have "T" at index 8 and an ASCII digit at index 14, and read
 * completely as the scanf() format `"%4d%2d%2dT%2d%2d%2d"`: each number may be
 * preceded by white space (" ", "\t", "\n", "\v", "\f", "\r"), which does not
 * count towards its width, and may start with "+" or "-", which does; a number
 * ends at its width or at the first byte that is not a digit. So
 * "2024 1 1T 1 2 3" is 1 January 2024, 01:02:03. Then the year must be 0 or
 * more, the month 1 to 12, the day 1 to 31, the hour 0 to 23, the minute and
 * the second 0 to 59 (no leap second), and day, month and year must form a
 * Gregorian date from year 1 on.
 *
 * The value is local wall-clock time: the UTC form "20240305T070809Z" is 16
 * bytes long and refused, and so are forms with separators such as
 * "2024-03-05T07:08:09".
 *
 * On success the date and @seconds are set and @has_time becomes %TRUE. On
 * failure @dt is left untouched. A %NULL @str is refused and shown as
 * "(null)" in the message.
 *
 * Errors: %SCHEDULE_PARSE_ERR, `"invalid date time format or value: '%s'"` with
 * the whole string in place of `%s`.
 *
 * Returns: %TRUE on success, %FALSE with @error set otherwise
 *
 * Since: 1.0
 */
SEV_API gboolean date_time_set (DateTime *dt, const gchar *str, GError **error);

/**
 * date_time_set_date_only:
 * @dt: a #DateTime
 * @str: (nullable): a DATE such as "20240305"
 * @error: (nullable): return location for a #GError
 *
 * Parses a basic iCalendar DATE into @dt. The string must be exactly 8 bytes
 * long and read as the scanf() format `"%4d%2d%2d"`, with the number rules of
 * date_time_set(); bytes after the day are not looked at, so "2024011x" is 1
 * January 2024. Then the year must be 0 or more, the month 1 to 12, the day 1
 * to 31, and they must form a Gregorian date from year 1 on.
 *
 * On success the date is set, @seconds becomes 0 and @has_time %FALSE. On
 * failure @dt is left untouched. A %NULL @str is refused and shown as
 * "(null)" in the message.
 *
 * Errors: %SCHEDULE_PARSE_ERR, `"invalid date format or value: '%s'"` with the
 * whole string in place of `%s`.
 *
 * Returns: %TRUE on success, %FALSE with @error set otherwise
 *
 * Since: 1.0
 */
SEV_API gboolean date_time_set_date_only (DateTime *dt, const gchar *str, GError **error);

/**
 * date_time_get_string:
 * @dt: a #DateTime
 *
 * Formats @dt as a basic iCalendar DATE-TIME, `"%04d%02d%02dT%02d%02d%02d"`:
 * year, month, day, then @seconds as hours, minutes and seconds, the hours
 * being @seconds / 3600. The text has 15 bytes for the years up to 9999. A
 * date that was never set prints as "00000000", which no parser accepts.
 *
 * Returns: (transfer full): a new string; release it with g_free()
 *
 * Since: 1.0
 */
SEV_API gchar *date_time_get_string (const DateTime *dt);

/**
 * date_time_get_pretty_string:
 * @dt: a #DateTime
 *
 * Formats @dt for display as `"%04d-%02d-%02d %02d:%02d:%02d"`, with the values
 * of date_time_get_string(); a date that was never set prints as
 * "0000-00-00".
 *
 * Returns: (transfer full): a new string; release it with g_free()
 *
 * Since: 1.0
 */
SEV_API gchar *date_time_get_pretty_string (const DateTime *dt);

/**
 * date_time_add_hours:
 * @dt: a #DateTime
 * @hours: hours to add; may be negative
 *
 * Moves @dt by @hours × 3600 seconds, carrying whole days into the date (see
 * date_time_add_seconds()).
 *
 * Since: 1.0
 */
SEV_API void date_time_add_hours (DateTime *dt, gint hours);

/**
 * date_time_add_minutes:
 * @dt: a #DateTime
 * @minutes: minutes to add; may be negative
 *
 * Moves @dt by @minutes × 60 seconds, carrying whole days into the date (see
 * date_time_add_seconds()).
 *
 * Since: 1.0
 */
SEV_API void date_time_add_minutes (DateTime *dt, gint minutes);

/**
 * date_time_add_seconds:
 * @dt: a #DateTime
 * @seconds: seconds to add; may be negative
 *
 * Moves @dt by @seconds. The sum is computed without overflow and split into
 * whole days, rounded down, and a time of day of 0 to 86399 seconds; the date
 * moves by those days, backwards for a negative sum, so 2024-03-01 00:00:00
 * plus -1 second is 2024-02-29 23:59:59.
 *
 * A date that was never set stays unset, and a move that would take the date
 * before 1 January of year 1 or after 31 December 65535 leaves the date as it
 * is; in both cases @seconds still becomes the new time of day.
 *
 * Since: 1.0
 */
SEV_API void date_time_add_seconds (DateTime *dt, gint seconds);

/**
 * date_time_set_time:
 * @dt: a #DateTime
 * @hours: the hour; may lie outside 0 to 23
 * @minutes: the minute; may lie outside 0 to 59
 * @seconds: the second; may lie outside 0 to 59
 *
 * Sets the time of day to @hours × 3600 + @minutes × 60 + @seconds, computed
 * without overflow, and carries whole days into the date as
 * date_time_add_seconds() does: 25, 0, 0 is 01:00:00 on the next day, and a
 * negative total moves the date back.
 *
 * Since: 1.0
 */
SEV_API void date_time_set_time (DateTime *dt, gint hours, gint minutes, gint seconds);

/**
 * date_time_subtract_seconds:
 * @dt: a #DateTime
 * @seconds: seconds to take away
 *
 * Moves @dt back by @seconds, borrowing whole days from the date, with the
 * limits of date_time_add_seconds(): 2024-03-01 00:00:10 minus 20 seconds is
 * 2024-02-29 23:59:50.
 *
 * Since: 1.0
 */
SEV_API void date_time_subtract_seconds (DateTime *dt, guint seconds);

/**
 * date_time_diff:
 * @a: the #DateTime to count from
 * @b: the #DateTime to count to
 *
 * Counts the seconds from @a to @b: the days between their dates × 86400 plus
 * @b's @seconds minus @a's. When either date was never set, the dates are
 * taken as the same day. A result beyond the range of #gint is clamped to
 * %G_MININT or %G_MAXINT.
 *
 * Returns: the seconds from @a to @b, negative when @b is earlier than @a
 *
 * Since: 1.0
 */
SEV_API gint date_time_diff (const DateTime *a, const DateTime *b);

/**
 * date_time_get_epoch:
 * @dt: a #DateTime
 *
 * Reads @dt as a UTC date and time, whatever the process's time zone: the
 * days from 1970-01-01 to the date × 86400 plus @seconds. A result beyond the
 * range of time_t (32 bits wide on some platforms: years 1901 to 2038) is
 * clamped to its smallest or largest value.
 *
 * Returns: seconds since the epoch, or (time_t) -1 when the date was never
 *   set
 *
 * Since: 1.0
 */
SEV_API time_t date_time_get_epoch (const DateTime *dt);

/**
 * date_time_get_calendar_time:
 * @dt: a #DateTime
 *
 * Reads @dt as a local date and time in the process's time zone, through
 * mktime() with daylight-saving time left to the system to decide. In the
 * hour repeated when daylight-saving time ends, the system picks one of the
 * two instants; a time skipped when it starts is moved by the system.
 *
 * Returns: what mktime() returns: seconds since the epoch, or (time_t) -1 when
 *   the instant does not fit time_t; (time_t) -1 when the date was never set
 *
 * Since: 1.0
 */
SEV_API time_t date_time_get_calendar_time (const DateTime *dt);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (DateTime, date_time_free)

G_END_DECLS

#endif /* SEV_DATE_TIME_H */
