/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * When a schedule occurs: the recurrence set of its VEVENT text (DTSTART,
 * RRULE, RDATE, EXRULE, EXDATE), one occurrence at a time.
 *
 * Threads: different iterators may be used in different threads at once,
 * one iterator by one thread at a time; an iterator copies what it needs,
 * so its schedule is free for other calls (see sev-schedule.h for those).
 */
#ifndef SEV_RECURRENCE_H
#define SEV_RECURRENCE_H

#include <glib.h>
#include <sev/sev-date-time.h>
#include <sev/sev-error.h>
#include <sev/sev-schedule.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

/**
 * SECTION:sev-recurrence
 * @title: Occurrences
 * @short_description: when a schedule occurs: its recurrence set, one
 *   occurrence after the other
 *
 * A #ScheduleIter walks the recurrence set of a schedule's VEVENT text in
 * time order: DTSTART, which is always the first instance and counts
 * towards the COUNT of every RRULE; the instances of every RRULE line; the
 * RDATE values (a PERIOD by its start); less the EXDATE values and the
 * instances of every EXRULE line. Every instance is given once, however
 * many lines produce it. The rules have the meaning of iCalendar's
 * RECUR value: FREQ from SECONDLY to YEARLY, INTERVAL, UNTIL, COUNT,
 * BYSECOND, BYMINUTE, BYHOUR, BYDAY (with and without an ordinal),
 * BYMONTHDAY, BYYEARDAY, BYWEEKNO, BYMONTH, BYSETPOS and WKST, in any
 * order and in upper or lower case. An instance on a date that does not exist
 * (30 February, a 53rd week in a year of 52) or at a second 60 never occurs
 * and is not counted. An EXRULE takes away the instances its rule makes
 * from DTSTART; DTSTART is one of them only when it matches that rule.
 *
 * Where the RECUR value leaves room, the engine reads it so:
 * - the weekdays of one BYDAY are a union: "MO,1TU" is every Monday and the
 *   first Tuesday;
 * - a numbered BYDAY in a YEARLY rule counts within the month when BYMONTH
 *   is given and within the year otherwise;
 * - BYWEEKNO keeps the days of the year whose week has one of the numbers;
 *   weeks begin on WKST (Monday unless given), week 1 is the first with at
 *   least four days in its year, and -1 is the last week of that year, so a
 *   week that spans New Year keeps its days in both years;
 * - BYSETPOS chooses among all instances of a period (the year, the month,
 *   the week beginning on WKST, the day, hour, minute or second), the ones
 *   before DTSTART included, which then do not occur.
 *
 * The occurrences have the form of DTSTART, which #ScheduleTimeForm names:
 * a DATE gives whole days, a DATE-TIME without "Z" gives floating local
 * times, a DATE-TIME with "Z" gives UTC times. The calendar is the Gregorian
 * one from year 1 to 9999 and a day always has 86400 seconds; no time_t is
 * involved, so the answers are the same on 32-bit targets, past 2038 and up
 * to 9999. Occurrences after 31 December 9999 are not given.
 *
 * A floating time is a time on whatever wall clock the device keeps; these
 * functions know no time zone. The functions of sev-instant.h (1.2) give
 * the instants at which a schedule rings in a #GTimeZone, with the skipped
 * and the repeated hour read as iCalendar reads a time with a TZID, the
 * same in every process and past 2038 on 32-bit targets. With 1.1 alone,
 * convert the #DateTime with
 * date_time_get_calendar_time(), which reads it in the process's time zone
 * through mktime(). On a day when the clocks go forward, a floating time in
 * the skipped hour (02:30 when 02:00 becomes 03:00) has no instant of its
 * own, and glibc's mktime() returns the instant one hour later by the clock
 * (03:30 in summer time); a caller that wants such an instance left out, as
 * zoned times are in iCalendar, compares the local time of the result with
 * the occurrence. On a day when the clocks go back, a time in the repeated
 * hour stands for two instants, and mktime() returns one of them (its choice
 * for `tm_isdst` = -1). A UTC occurrence is converted with
 * date_time_get_epoch(), which reads the value as UTC; on targets with a
 * 32-bit time_t it saturates in 2038, the #DateTime itself does not.
 *
 * What is refused: schedule_iter_new() and schedule_get_next_occurrence()
 * fail with %SCHEDULE_PARSE_ERR, naming the line and the part, for a text
 * without exactly one DTSTART, a TZID parameter on any of the five
 * properties, a value in none of the three forms (or a date that does not
 * exist), an RRULE or EXRULE part or value that the RECUR grammar does not
 * allow or gives twice (also a COUNT or INTERVAL of 0, and a rule without
 * FREQ), a combination that iCalendar forbids (COUNT with UNTIL, BYWEEKNO
 * outside YEARLY, BYYEARDAY in a DAILY, WEEKLY or MONTHLY rule, BYMONTHDAY
 * in a WEEKLY one, a BYDAY ordinal outside MONTHLY and YEARLY or beside
 * BYWEEKNO, BYSETPOS without another BYxxx part, BYHOUR, BYMINUTE, BYSECOND
 * or a FREQ finer than DAILY with a DATE start), an UNTIL, RDATE or EXDATE
 * in another form than
 * DTSTART (a DATE beside a DATE-TIME, a UTC time beside a floating one:
 * they cannot be compared without a time zone), and a moment outside the
 * years 1 to 9999.
 *
 * Every call is bounded: schedule_iter_new(), each schedule_iter_next()
 * and each schedule_get_next_occurrence() take at most
 * %SEV_RECURRENCE_MAX_STEPS steps in all, reading the text and merging the
 * lines included; on the build machine the slowest call known takes about
 * 37 milliseconds (a release build on the hardest texts known and on the
 * slowest inputs found by fuzzing: bench-recurrence-worst, in the bench
 * folder of the source tree, whose table its README keeps). Days that cannot
 * match are passed in whole months, sub-daily rules are expanded only on
 * the days and hours that can match, and a rule ends as soon as arithmetic
 * shows that it has no more instances: when BYSETPOS names no position
 * that a period can hold, when a sub-daily rule's step never meets a time
 * of day its parts allow, or after a whole joint period of its INTERVAL
 * and the calendar without an instance. The calendar repeats every 400
 * years, a whole number of weeks; a sub-daily step of s seconds meets the
 * same times of day again after s / gcd (s, 86400) days. A rule that runs
 * out of steps in one call goes on from there in the next; meanwhile what
 * the other lines give before the place it has reached is given. An EXRULE
 * with INTERVAL=1 and without COUNT or BYSETPOS takes away whole days,
 * hours or minutes at once from the rules without COUNT whose times it
 * covers. A schedule_iter_next() that cannot know its occurrence within its
 * steps, such as one that must reach a moment decades after DTSTART through
 * a SECONDLY rule with a COUNT (every earlier instance must be counted), or
 * one after an EXRULE that takes away instances of such a rule one by one,
 * fails with %SCHEDULE_PARSE_ERR ("line 2: RRULE needs more than 300000
 * steps to find its next instance", or "line 3: EXRULE removed every one of
 * the next 150001 instances", or "EXDATE removed ...") instead of working
 * on. A rule without COUNT goes straight to the start moment, however far
 * it lies.
 *
 * An iterator copies what it needs from the schedule: the schedule may
 * change or go away while the iterator lives. It holds at most 24 times
 * the bytes of its text and 4 KiB, and allocates nothing per occurrence.
 * Different iterators may be used in different threads at the same time;
 * one iterator must not be used by two threads at once.
 *
 * |[<!-- language="C" -->
 * g_autoptr (GError) error = NULL;
 * g_autoptr (ScheduleIter) iter = schedule_iter_new (schedule, NULL, &error);
 * g_autoptr (DateTime) when = date_time_new ();
 * for (int i = 0; iter != NULL && i < 5; i++)
 *   {
 *     if (!schedule_iter_next (iter, when, &error))
 *       break;
 *     g_autofree gchar *text = date_time_get_pretty_string (when);
 *     g_print ("%s\n", text);
 *   }
 * if (error != NULL)
 *   g_printerr ("%s\n", error->message);
 * ]|
 */

/**
 * SEV_RECURRENCE_MAX_STEPS:
 *
 * The most steps one call of schedule_iter_new(), schedule_iter_next() or
 * schedule_get_next_occurrence() takes before it fails: a step is one
 * candidate instant, one period of a rule, four days looked at, 16 bytes
 * of text read, or 16 lines looked at for one candidate of the merge.
 *
 * Since: 1.1
 */
#define SEV_RECURRENCE_MAX_STEPS 300000

/**
 * ScheduleTimeForm:
 * @SCHEDULE_TIME_DATE: DTSTART is a DATE ("20240101"): every occurrence is a
 *   whole day, with @seconds 0 and @has_time %FALSE
 * @SCHEDULE_TIME_FLOATING: DTSTART is a DATE-TIME without a zone
 *   ("20240101T070000"): the occurrences are local wall-clock times
 * @SCHEDULE_TIME_UTC: DTSTART is a DATE-TIME in UTC ("20240101T070000Z"):
 *   the occurrences are UTC times
 *
 * The form of a schedule's DTSTART, which every occurrence shares.
 *
 * Since: 1.1
 */
typedef enum
{
  SCHEDULE_TIME_DATE = 0,
  SCHEDULE_TIME_FLOATING = 1,
  SCHEDULE_TIME_UTC = 2
} ScheduleTimeForm;

/**
 * ScheduleIter:
 *
 * An opaque iterator over the occurrences of a schedule. Create it with
 * schedule_iter_new(), release it with schedule_iter_free().
 *
 * Since: 1.1
 */
typedef struct _ScheduleIter ScheduleIter;

/**
 * SEV_TYPE_SCHEDULE_ITER:
 *
 * The #GType of #ScheduleIter; the same as schedule_iter_get_type().
 *
 * Since: 1.2
 */
#define SEV_TYPE_SCHEDULE_ITER (schedule_iter_get_type ())

/**
 * schedule_iter_get_type:
 *
 * The #GType of #ScheduleIter, a boxed type registered as "ScheduleIter"
 * on the first call (thread-safe), for #GValue and the language bindings.
 * An iterator is counted by reference: g_boxed_copy() gives the same
 * iterator with one more reference (walking one walks both), and
 * g_boxed_free() and schedule_iter_free() drop one; the last drop releases
 * it. A program that never copies one sees no difference.
 *
 * Returns: the #GType of #ScheduleIter
 *
 * Since: 1.2
 */
SEV_API GType schedule_iter_get_type (void);

/**
 * schedule_iter_new:
 * @schedule: a #Schedule
 * @start: (nullable): the first moment of interest, or %NULL for all
 *   occurrences from DTSTART on
 * @error: return location for a #GError, or %NULL
 *
 * Reads the recurrence of @schedule's VEVENT text and makes an iterator
 * over its occurrences at or after @start. @start is read in the form of
 * DTSTART: as UTC for a UTC schedule, as wall-clock time otherwise; for a
 * DATE schedule an occurrence stands for the midnight that begins its day,
 * so @start at 00:00:00 includes its own day and any later time leaves it
 * out. Occurrences before @start count towards COUNT all the same.
 *
 * Fails with %SCHEDULE_PARSE_ERR when @schedule has no VEVENT text, when the
 * text is refused (see the section's description; the message names the
 * line and the part), or when @start has no valid date. A rule that cannot
 * reach @start within %SEV_RECURRENCE_MAX_STEPS steps goes on in
 * schedule_iter_next().
 *
 * Returns: (transfer full) (nullable): a new #ScheduleIter, or %NULL with
 *   @error set; release it with schedule_iter_free()
 *
 * Since: 1.1
 */
SEV_API ScheduleIter *schedule_iter_new (Schedule *schedule, const DateTime *start, GError **error);

/**
 * schedule_iter_next:
 * @iter: a #ScheduleIter
 * @occurrence: a #DateTime whose @date is not %NULL, to receive the
 *   occurrence (made with date_time_new(); in a language binding,
 *   Sev.DateTime.new())
 * @error: return location for a #GError, or %NULL
 *
 * Gives the next occurrence: its date and time of day go into @occurrence,
 * and its @has_time becomes %TRUE for a DATE-TIME schedule, %FALSE for a
 * DATE schedule.
 *
 * Returns %FALSE with @error unset when there are no more occurrences, and
 * then on every later call. Returns %FALSE with %SCHEDULE_PARSE_ERR when the
 * next occurrence would take more than %SEV_RECURRENCE_MAX_STEPS steps to
 * find; the iterator is spent then and every later call fails the same way.
 * @occurrence is changed only when the result is %TRUE.
 *
 * Returns: %TRUE when @occurrence holds the next occurrence
 *
 * Since: 1.1
 */
SEV_API gboolean schedule_iter_next (ScheduleIter *iter, DateTime *occurrence, GError **error);

/**
 * schedule_iter_get_time_form:
 * @iter: a #ScheduleIter
 *
 * Tells how to read the occurrences: as whole days, floating local times or
 * UTC times.
 *
 * Returns: the form of the schedule's DTSTART
 *
 * Since: 1.1
 */
SEV_API ScheduleTimeForm schedule_iter_get_time_form (const ScheduleIter *iter);

/**
 * schedule_iter_free: (skip)
 * @iter: (nullable): a #ScheduleIter
 *
 * Releases the iterator (drops a reference, see schedule_iter_get_type()).
 * %NULL is ignored. Not in the language bindings, which release an
 * iterator through its boxed type.
 *
 * Since: 1.1
 */
SEV_API void schedule_iter_free (ScheduleIter *iter);

/**
 * schedule_get_next_occurrence:
 * @schedule: a #Schedule
 * @after: the moment after which to look, read as schedule_iter_new() reads
 *   its start
 * @form: (out) (optional): return location for the form of the occurrence,
 *   or %NULL
 * @error: return location for a #GError, or %NULL
 *
 * The first occurrence of @schedule strictly after @after: what an alarm
 * service asks after it has rung at @after. The same as an iterator started
 * at @after, skipping an occurrence equal to @after, but in one call of at
 * most %SEV_RECURRENCE_MAX_STEPS steps for all of it: where the iterator
 * would go on in schedule_iter_next() after schedule_iter_new() ran out of
 * steps, this call fails as schedule_iter_next() does when its steps run
 * out.
 *
 * Returns: (transfer full) (nullable): a new #DateTime (release it with
 *   date_time_free()), or %NULL when there is none: with @error unset when
 *   the schedule has no occurrence after @after, with @error set on the
 *   failures of schedule_iter_new() and schedule_iter_next()
 *
 * Since: 1.1
 */
SEV_API DateTime *schedule_get_next_occurrence (Schedule *schedule,
                                                const DateTime *after,
                                                ScheduleTimeForm *form,
                                                GError **error);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (ScheduleIter, schedule_iter_free)

G_END_DECLS

#endif /* SEV_RECURRENCE_H */
