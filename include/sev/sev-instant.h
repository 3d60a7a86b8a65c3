/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * When a schedule rings: its occurrences as instants, seconds since
 * 1970-01-01 00:00:00 UTC, read in a time zone; and date values of an
 * instant in the form a schedule needs.
 *
 * Threads: as for sev-recurrence.h: different iterators may be used in
 * different threads at once, one iterator by one thread at a time.
 */
#ifndef SEV_INSTANT_H
#define SEV_INSTANT_H

#include <glib.h>
#include <sev/sev-date-time.h>
#include <sev/sev-error.h>
#include <sev/sev-recurrence.h>
#include <sev/sev-schedule.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

/**
 * SECTION:sev-instant
 * @title: Instants
 * @short_description: when a schedule rings: its occurrences as instants in
 *   a time zone
 *
 * An instant is a #gint64 count of seconds since 1970-01-01 00:00:00 UTC,
 * the unit of GLib's g_date_time_to_unix() and of the intervals of a
 * #GTimeZone: occurrences fall on whole seconds, and 64 bits reach the year
 * 9999 on every target, past the 2038 limit of a 32-bit time_t. No time_t
 * and no C library time function is involved.
 *
 * The functions here read the occurrences of the recurrence engine
 * (sev-recurrence.h) in a time zone, a #GTimeZone (%NULL: the process's
 * local zone, g_time_zone_new_local()), as iCalendar reads a DATE-TIME
 * with a TZID parameter:
 * - a schedule whose DTSTART is in UTC ("20240101T070000Z") rings at its
 *   UTC times, and the zone is not used;
 * - a floating time ("20240101T070000") is read as the wall-clock time in
 *   the zone. In the hour repeated when the clocks go back it rings at the
 *   first of its two instants: 01:30 on 2027-11-07 in America/New_York is
 *   05:30Z, in summer time. A time in the hour skipped when the clocks go
 *   forward is read with the offset before the gap: 02:30 on 2027-03-14 in
 *   America/New_York rings at 07:30Z, which the clock shows as 03:30
 *   summer time;
 * - a DATE schedule ("20240101") rings at the start of its local day, the
 *   midnight read as a floating time (after a gap at midnight that is the
 *   first instant of the day).
 *
 * Every occurrence rings once, and the instants come in time order, each
 * instant once: after a skipped hour, the occurrences read through the gap
 * share their instants with those of the hour after it, so they are
 * interleaved with them by instant (02:30 and 02:45 in the gap come after
 * 03:00 and before 03:30), and two occurrences at one instant (02:00 and
 * 03:00 on that day are both 07:00Z) ring once, as the first of them by
 * the wall clock. In a repeated hour nothing rings twice.
 *
 * What differs from the 1.0 and 1.1 functions, which are unchanged:
 * date_time_get_calendar_time() converts one floating time with the C
 * library's mktime() in the process's zone, which picks either instant of a
 * repeated hour, moves a skipped time by its own rule and saturates where
 * time_t has 32 bits; date_time_now() and date_time_from_epoch() give the
 * local time of the process's zone only. The functions here read every
 * zone GLib knows, decide the repeated and the skipped hour the same way
 * in every process, and keep 64-bit instants on every target.
 *
 * The time zone is GLib's: a #GTimeZone reads the zone files of the
 * system (/usr/share/zoneinfo, or $TZDIR). After the last change a zone
 * file lists, the library applies the file's own rule (its TZ string)
 * itself, where GLib 2.74 is wrong: it has no changes after 2999, and it
 * reads a daylight time west of standard time wrongly (Europe/Dublin
 * gets +02:00 in winter from 2038 on). sev_time_zone_new() refuses a zone
 * name the system does not know. The mapping looks at
 * the offsets one day before and one day after a wall-clock time, so two
 * changes of the offset less than two days apart are taken for one.
 *
 * An alarm that rang last at @last and must catch up with what it missed
 * while it was not running, then sleep until the next one:
 *
 * |[<!-- language="C" -->
 * g_autoptr (GError) error = NULL;
 * gint64 now = g_get_real_time () / G_USEC_PER_SEC;
 * g_autoptr (GArray) missed =
 *   schedule_get_instants_between (schedule, NULL, last, now, 100, &error);
 * gint64 next;
 * if (missed != NULL && missed->len > 0)
 *   g_print ("missed %u, the last at %" G_GINT64_FORMAT "\n", missed->len,
 *            g_array_index (missed, gint64, missed->len - 1));
 * if (schedule_get_next_instant (schedule, NULL, now, &next, &error))
 *   g_print ("next in %" G_GINT64_FORMAT " s\n", next - now);
 * ]|
 */

/**
 * sev_time_zone_new:
 * @name: (nullable): a zone name such as "Europe/Berlin" (as the zone files
 *   under /usr/share/zoneinfo, or $TZDIR, name them), "UTC", or a TZ string
 *   such as "EST5EDT,M3.2.0,M11.1.0"; %NULL for the local zone of the
 *   process (g_time_zone_new_local())
 * @error: return location for a #GError, or %NULL
 *
 * The time zone of a name, or an error where the system has no zone of
 * that name (g_time_zone_new() would give UTC instead). The same with
 * GLib 2.66, which lacks g_time_zone_new_identifier().
 *
 * Errors: %SCHEDULE_PARSE_ERR, `"no time zone '%s' on this system"` with
 * the name in place of `%s`.
 *
 * Returns: (transfer full) (nullable): the zone (release it with
 *   g_time_zone_unref()), or %NULL with @error set
 *
 * Since: 1.2
 */
SEV_API GTimeZone *sev_time_zone_new (const gchar *name, GError **error);

/**
 * ScheduleInstantIter:
 *
 * An opaque iterator over the instants at which a schedule rings in a time
 * zone. Create it with schedule_instant_iter_new(), release it with
 * schedule_instant_iter_free().
 *
 * Since: 1.2
 */
typedef struct _ScheduleInstantIter ScheduleInstantIter;

/**
 * SEV_TYPE_SCHEDULE_INSTANT_ITER:
 *
 * The #GType of #ScheduleInstantIter; the same as
 * schedule_instant_iter_get_type().
 *
 * Since: 1.2
 */
#define SEV_TYPE_SCHEDULE_INSTANT_ITER (schedule_instant_iter_get_type ())

/**
 * schedule_instant_iter_get_type:
 *
 * The #GType of #ScheduleInstantIter, a boxed type registered as
 * "ScheduleInstantIter" on the first call (thread-safe), for #GValue and the
 * language bindings. An iterator is counted by reference, as a
 * #ScheduleIter is: g_boxed_copy() gives the same iterator with one more
 * reference (walking one walks both), and g_boxed_free() and
 * schedule_instant_iter_free() drop one; the last drop releases it. A
 * program that never copies one sees no difference.
 *
 * Returns: the #GType of #ScheduleInstantIter
 *
 * Since: 1.2
 */
SEV_API GType schedule_instant_iter_get_type (void);

/**
 * schedule_instant_iter_new:
 * @schedule: a #Schedule
 * @zone: (nullable): the time zone of the floating and DATE occurrences, or
 *   %NULL for the local zone of the process (g_time_zone_new_local()); not
 *   used for a UTC schedule. The iterator holds a reference.
 * @start: the first instant of interest, in seconds since 1970-01-01
 *   00:00:00 UTC: the iterator gives the instants at or after it
 * @error: return location for a #GError, or %NULL
 *
 * Reads the recurrence of @schedule's VEVENT text as schedule_iter_new()
 * does and makes an iterator over the instants it rings at, in @zone, at or
 * after @start (see the section's description for the skipped and the
 * repeated hour). Occurrences before @start count towards COUNT all the
 * same.
 *
 * Fails as schedule_iter_new() fails, with %SCHEDULE_PARSE_ERR. A @start
 * whose wall-clock time lies after the year 9999 gives an iterator without
 * instants; one before the year 1 starts at DTSTART.
 *
 * Returns: (transfer full) (nullable): a new #ScheduleInstantIter, or %NULL
 *   with @error set; release it with schedule_instant_iter_free()
 *
 * Since: 1.2
 */
SEV_API ScheduleInstantIter *schedule_instant_iter_new (Schedule *schedule,
                                                        GTimeZone *zone,
                                                        gint64 start,
                                                        GError **error);

/**
 * schedule_instant_iter_next:
 * @iter: a #ScheduleInstantIter
 * @instant: (out) (optional): return location for the instant, seconds since
 *   1970-01-01 00:00:00 UTC, or %NULL
 * @occurrence: (nullable): a #DateTime whose @date is not %NULL (made with
 *   date_time_new(); in a language binding, Sev.DateTime.new()), to
 *   receive the occurrence as the schedule gives it (as
 *   schedule_iter_next() fills it: UTC for a UTC schedule, the wall-clock
 *   time, which may lie in a skipped hour, for a floating one, the day for
 *   a DATE one), or %NULL. date_time_new_from_instant() gives the time the
 *   clock shows.
 * @error: return location for a #GError, or %NULL
 *
 * Gives the next instant at which the schedule rings, and the occurrence
 * that rings then. Each call reads the engine's occurrences one ahead, and
 * while it passes a skipped hour it keeps those of the gap and of the hour
 * after it, to give them in the order of their instants: memory grows
 * with the occurrences of one gap (3600 for a SECONDLY rule and a gap of
 * an hour), 16 bytes each, and nothing else is allocated per instant. One
 * call makes one schedule_iter_next() call for each occurrence it reads,
 * each within %SEV_RECURRENCE_MAX_STEPS steps: one or two, and those of a
 * gap in a sub-daily rule at most.
 *
 * Returns %FALSE with @error unset when there are no more instants, and then
 * on every later call. Returns %FALSE with %SCHEDULE_PARSE_ERR when
 * schedule_iter_next() fails (an occurrence that takes more than
 * %SEV_RECURRENCE_MAX_STEPS steps to find); the iterator is spent then and
 * every later call fails the same way. @instant and @occurrence are changed
 * only when the result is %TRUE.
 *
 * Returns: %TRUE when @instant holds the next instant
 *
 * Since: 1.2
 */
SEV_API gboolean schedule_instant_iter_next (ScheduleInstantIter *iter,
                                             gint64 *instant,
                                             DateTime *occurrence,
                                             GError **error);

/**
 * schedule_instant_iter_get_time_form:
 * @iter: a #ScheduleInstantIter
 *
 * Tells how the occurrences of schedule_instant_iter_next() read: as whole
 * days, floating local times or UTC times.
 *
 * Returns: the form of the schedule's DTSTART
 *
 * Since: 1.2
 */
SEV_API ScheduleTimeForm schedule_instant_iter_get_time_form (const ScheduleInstantIter *iter);

/**
 * schedule_instant_iter_free: (skip)
 * @iter: (nullable): a #ScheduleInstantIter
 *
 * Releases the iterator and its reference to the zone (drops a reference,
 * see schedule_instant_iter_get_type()). %NULL is ignored. Not in the
 * language bindings, which release an iterator through its boxed type.
 *
 * Since: 1.2
 */
SEV_API void schedule_instant_iter_free (ScheduleInstantIter *iter);

/**
 * schedule_get_next_instant:
 * @schedule: a #Schedule
 * @zone: (nullable): the time zone, as for schedule_instant_iter_new(), or
 *   %NULL for the local zone
 * @after: the instant after which to look, seconds since 1970-01-01
 *   00:00:00 UTC
 * @instant: (out): return location for the first instant strictly after
 *   @after at which @schedule rings
 * @error: return location for a #GError, or %NULL
 *
 * What an alarm service asks after it has rung at @after, or with the
 * current time (g_get_real_time() / %G_USEC_PER_SEC): the same as an
 * iterator started at @after + 1.
 *
 * Returns: %TRUE with @instant set; %FALSE with @error unset when the
 *   schedule rings no more after @after, with @error set on the failures of
 *   schedule_instant_iter_new() and schedule_instant_iter_next()
 *
 * Since: 1.2
 */
SEV_API gboolean schedule_get_next_instant (Schedule *schedule,
                                            GTimeZone *zone,
                                            gint64 after,
                                            gint64 *instant,
                                            GError **error);

/**
 * schedule_get_instants_between:
 * @schedule: a #Schedule
 * @zone: (nullable): the time zone, as for schedule_instant_iter_new(), or
 *   %NULL for the local zone
 * @after: the instant after which to look: the last one that rang
 * @until: the last instant of interest: now
 * @max_instants: the most instants to give
 * @error: return location for a #GError, or %NULL
 *
 * The instants at which @schedule rings after @after and at or before
 * @until, in time order, at most @max_instants of them (the first ones): what
 * a service that was not running missed. When the array holds
 * @max_instants instants there may be more; ask again after the last.
 *
 * Returns: (transfer full) (element-type gint64) (nullable): a new array of
 *   #gint64 instants, empty when there is none, or %NULL with @error set on
 *   the failures of schedule_instant_iter_new() and
 *   schedule_instant_iter_next(); release it with g_array_unref()
 *
 * Since: 1.2
 */
SEV_API GArray *schedule_get_instants_between (Schedule *schedule,
                                               GTimeZone *zone,
                                               gint64 after,
                                               gint64 until,
                                               guint max_instants,
                                               GError **error);

/**
 * date_time_new_from_instant:
 * @instant: seconds since 1970-01-01 00:00:00 UTC
 * @form: the form to give: %SCHEDULE_TIME_UTC for the UTC date and time,
 *   %SCHEDULE_TIME_FLOATING for the wall-clock time in @zone,
 *   %SCHEDULE_TIME_DATE for the wall-clock time in @zone with @has_time
 *   %FALSE
 * @zone: (nullable): the time zone of the wall-clock time, or %NULL for the
 *   local zone of the process; not used for %SCHEDULE_TIME_UTC
 *
 * The date and time of day of @instant in the form of a schedule: a value
 * that schedule_iter_new() and schedule_get_next_occurrence() read as the
 * same instant as the functions of this section do (in a repeated hour,
 * the wall-clock time of either instant reads as the first). Unlike
 * date_time_from_epoch(), it takes a 64-bit instant and any zone.
 *
 * Returns: (transfer full) (nullable): a new #DateTime with @has_time
 *   %TRUE for the forms with a time, or %NULL when the date lies outside
 *   the years 1 to 9999 (or @form is none of the three); release it with
 *   date_time_free()
 *
 * Since: 1.2
 */
SEV_API DateTime *date_time_new_from_instant (gint64 instant,
                                              ScheduleTimeForm form,
                                              GTimeZone *zone);

/**
 * date_time_get_instant:
 * @dt: a #DateTime
 * @form: how to read @dt: %SCHEDULE_TIME_UTC as a UTC date and time,
 *   %SCHEDULE_TIME_FLOATING as the wall-clock time in @zone,
 *   %SCHEDULE_TIME_DATE as the start of its day in @zone (@seconds is not
 *   looked at)
 * @zone: (nullable): the time zone of the wall-clock time, or %NULL for the
 *   local zone of the process; not used for %SCHEDULE_TIME_UTC
 * @instant: (out): return location for the instant, seconds since
 *   1970-01-01 00:00:00 UTC
 *
 * The instant at which an occurrence of schedule_iter_next() rings, read
 * as the functions of this section read it: in a repeated hour the first
 * instant, in a skipped hour with the offset before the gap. Unlike
 * date_time_get_calendar_time(), the answer is the same in every process
 * and does not saturate in 2038.
 *
 * Returns: %TRUE with @instant set; %FALSE when the date of @dt was never
 *   set, lies after the year 9999, or @form is none of the three
 *
 * Since: 1.2
 */
SEV_API gboolean date_time_get_instant (const DateTime *dt,
                                        ScheduleTimeForm form,
                                        GTimeZone *zone,
                                        gint64 *instant);

/**
 * date_time_now_in_form:
 * @form: the form of the schedule's DTSTART, as
 *   schedule_iter_get_time_form() gives it
 * @zone: (nullable): the time zone, or %NULL for the local zone of the
 *   process; not used for %SCHEDULE_TIME_UTC
 *
 * "Now" in the form a schedule needs: date_time_new_from_instant() of the
 * current time (g_get_real_time()). A UTC schedule needs the UTC time,
 * which date_time_now() does not give.
 *
 * Returns: (transfer full) (nullable): a new #DateTime, or %NULL as
 *   date_time_new_from_instant() returns it; release it with
 *   date_time_free()
 *
 * Since: 1.2
 */
SEV_API DateTime *date_time_now_in_form (ScheduleTimeForm form, GTimeZone *zone);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (ScheduleInstantIter, schedule_instant_iter_free)

G_END_DECLS

#endif /* SEV_INSTANT_H */
