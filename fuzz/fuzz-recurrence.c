/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The recurrence engine on arbitrary VEVENT text: the iterator either
 * refuses the text with SCHEDULE_PARSE_ERR and a message, or gives
 * occurrences of one form, strictly in time order, at or after the start,
 * within the years 1 to 9999; once it stops it stops the same way on every
 * later call; schedule_get_next_occurrence() agrees with it, and so does an
 * iterator started at one of its occurrences. The instants in a time zone
 * (sev-instant.h) come strictly in order, at or after their start, and
 * agree with schedule_get_next_instant() (check_instants ()).
 *
 * An input that begins with '@' names the start moment on its first line
 * ("@20240101" or "@20240101T070000"); the rest is the text. In the
 * libFuzzer build every call must also return within SEV_FUZZ_CALL_LIMIT_MS
 * milliseconds of the processor's time for this thread, far above what
 * SEV_RECURRENCE_MAX_STEPS steps take: the time the thread ran, not the
 * time that passed, so that other work on a loaded machine (the fuzz
 * stage runs the targets side by side) does not count against the call. A
 * slow call aborts, which libFuzzer catches and keeps the input of. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime () in C11 */

#include <sev/sev.h>

#include "fuzz.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* How many occurrences of a text are looked at. */
#define OCCURRENCES 40

static gint64 call_started;

/* The thread's processor time in microseconds, or the monotonic clock
 * where there is no such clock. */
static gint64
now (void)
{
#ifdef CLOCK_THREAD_CPUTIME_ID
  struct timespec ts;
  if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
    return (gint64) ts.tv_sec * G_USEC_PER_SEC + ts.tv_nsec / 1000;
#endif
  return g_get_monotonic_time ();
}

static void
call_begin (void)
{
  call_started = now ();
}

static void
call_end (const char *what)
{
#ifdef SEV_FUZZ_CALL_LIMIT_MS
  static gint64 slowest = 1000;
  gint64 took_us = now () - call_started;
  gint64 took = took_us / 1000;
  if (took_us > slowest)
    {
      /* the slowest call of the run so far, from a millisecond on, for the
       * log; the corpus holds the input (bench-recurrence-worst finds it) */
      slowest = took_us;
      fprintf (stderr, "fuzz-recurrence: slowest call so far: %s, %.1f ms\n", what,
               (double) took_us / 1000);
    }
  if (took > SEV_FUZZ_CALL_LIMIT_MS)
    {
      /* not g_error (): its SIGTRAP ends the process without libFuzzer
       * keeping the input */
      fprintf (stderr, "%s took %" G_GINT64_FORMAT " ms\n", what, took);
      abort ();
    }
#else
  (void) what;
#endif
}

/* A moment as a comparable number: days since year 1 and seconds. */
static gint64
instant (const DateTime *dt)
{
  return (gint64) g_date_get_julian (dt->date) * 86400 + dt->seconds;
}

static void
check_error (const GError *error)
{
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_true (error->message[0] != '\0');
}

static void
check_occurrence (const DateTime *dt, ScheduleTimeForm form)
{
  g_assert_true (g_date_valid (dt->date));
  g_assert_cmpuint (g_date_get_year (dt->date), <=, 9999);
  g_assert_cmpint (dt->seconds, >=, 0);
  g_assert_cmpint (dt->seconds, <, 86400);
  g_assert_cmpint (dt->has_time, ==, form != SCHEDULE_TIME_DATE);
  if (form == SCHEDULE_TIME_DATE)
    g_assert_cmpint (dt->seconds, ==, 0);
}

/* The occurrences of the schedule at or after @start, at most OCCURRENCES;
 * the first one that failed is left in @error. */
static GArray *
walk (Schedule *schedule, const DateTime *start, ScheduleTimeForm *form, GError **error)
{
  call_begin ();
  ScheduleIter *iter = schedule_iter_new (schedule, start, error);
  call_end ("schedule_iter_new");
  if (iter == NULL)
    {
      check_error (*error);
      return NULL;
    }
  *form = schedule_iter_get_time_form (iter);
  g_assert_cmpint (*form, >=, SCHEDULE_TIME_DATE);
  g_assert_cmpint (*form, <=, SCHEDULE_TIME_UTC);

  GArray *found = g_array_new (FALSE, FALSE, sizeof (DateTime *));
  DateTime *dt = date_time_new ();
  gboolean more = TRUE;
  while (found->len < OCCURRENCES)
    {
      call_begin ();
      more = schedule_iter_next (iter, dt, error);
      call_end ("schedule_iter_next");
      if (!more)
        break;
      check_occurrence (dt, *form);
      if (start != NULL)
        g_assert_cmpint (instant (dt), >=, instant (start));
      if (found->len > 0)
        g_assert_cmpint (instant (dt), >,
                         instant (g_array_index (found, DateTime *, found->len - 1)));
      DateTime *copy = date_time_copy (dt);
      copy->has_time = dt->has_time;
      g_array_append_val (found, copy);
    }
  if (!more)
    {
      /* stopped: the same answer again */
      g_autofree gchar *message = *error != NULL ? g_strdup ((*error)->message) : NULL;
      if (*error != NULL)
        check_error (*error);
      GError *again = NULL;
      call_begin ();
      g_assert_false (schedule_iter_next (iter, dt, &again));
      call_end ("schedule_iter_next");
      g_assert_cmpstr (again != NULL ? again->message : NULL, ==, message);
      g_clear_error (&again);
    }
  date_time_free (dt);
  schedule_iter_free (iter);
  return found;
}

static void
free_found (GArray *found)
{
  for (guint i = 0; i < found->len; i++)
    date_time_free (g_array_index (found, DateTime *, i));
  g_array_free (found, TRUE);
}

/* ------------------------------------------------ instants in a zone */

/* The instants of the schedule in Europe/Berlin (UTC where the system has
 * no zone files) from the first occurrence's own instant: strictly in
 * order, the first at or after the start, the next after each the one
 * schedule_get_next_instant() gives, and a spent iterator stays spent. */
static void
check_instants (Schedule *schedule, const GArray *found, ScheduleTimeForm form)
{
  g_autoptr (GTimeZone) zone = sev_time_zone_new ("Europe/Berlin", NULL);
  if (zone == NULL)
    zone = g_time_zone_new_utc ();
  gint64 start = 0;
  if (found->len > 0)
    g_assert_true (
      date_time_get_instant (g_array_index (found, DateTime *, 0), form, zone, &start));
  GError *error = NULL;
  call_begin ();
  ScheduleInstantIter *iter = schedule_instant_iter_new (schedule, zone, start, &error);
  call_end ("schedule_instant_iter_new");
  if (iter == NULL)
    {
      check_error (error);
      g_error_free (error);
      return;
    }
  g_assert_cmpint (schedule_instant_iter_get_time_form (iter), ==, form);
  g_autoptr (DateTime) occurrence = date_time_new ();
  gint64 last = G_MININT64, t;
  gboolean more = TRUE;
  for (guint i = 0; i < 8 && more; i++)
    {
      call_begin ();
      more = schedule_instant_iter_next (iter, &t, occurrence, &error);
      call_end ("schedule_instant_iter_next");
      if (!more)
        break;
      check_occurrence (occurrence, form);
      g_assert_cmpint (t, >=, start);
      g_assert_cmpint (t, >, last);
      if (i > 0 && i < 3)
        {
          gint64 next = 0;
          GError *next_error = NULL;
          call_begin ();
          gboolean got = schedule_get_next_instant (schedule, zone, last, &next, &next_error);
          call_end ("schedule_get_next_instant");
          if (got)
            g_assert_cmpint (next, ==, t);
          else if (next_error != NULL)
            g_error_free (next_error); /* only the bound may stop it */
        }
      last = t;
    }
  if (!more)
    {
      if (error != NULL)
        check_error (error);
      GError *again = NULL;
      g_assert_false (schedule_instant_iter_next (iter, &t, NULL, &again));
      g_assert_cmpint (again != NULL, ==, error != NULL);
      g_clear_error (&again);
      g_clear_error (&error);
    }
  schedule_instant_iter_free (iter);
}

static void
check_text (const char *text, const DateTime *start)
{
  Schedule *schedule = schedule_new ();
  schedule->vevent = g_strdup (text);
  GError *error = NULL;
  ScheduleTimeForm form = SCHEDULE_TIME_DATE;
  GArray *found = walk (schedule, start, &form, &error);

  if (found == NULL)
    {
      /* the one-call form refuses the same way */
      g_autoptr (DateTime) after = start != NULL ? date_time_copy (start) : NULL;
      if (after != NULL)
        {
          GError *next_error = NULL;
          call_begin ();
          g_assert_null (schedule_get_next_occurrence (schedule, after, NULL, &next_error));
          call_end ("schedule_get_next_occurrence");
          check_error (next_error);
          g_error_free (next_error);
        }
      g_error_free (error);
      g_object_unref (schedule);
      return;
    }
  g_clear_error (&error);

  /* the next occurrence after the first few is the one that follows it */
  for (guint i = 0; i + 1 < found->len && i < 3; i++)
    {
      const DateTime *at = g_array_index (found, DateTime *, i);
      GError *next_error = NULL;
      ScheduleTimeForm next_form = SCHEDULE_TIME_DATE;
      call_begin ();
      DateTime *next = schedule_get_next_occurrence (schedule, at, &next_form, &next_error);
      call_end ("schedule_get_next_occurrence");
      if (next == NULL)
        {
          /* only the bound may stop it */
          check_error (next_error);
          g_error_free (next_error);
          break;
        }
      g_assert_no_error (next_error);
      g_assert_cmpint (next_form, ==, form);
      g_assert_cmpint (instant (next), ==, instant (g_array_index (found, DateTime *, i + 1)));
      date_time_free (next);
    }

  /* an iterator started at an occurrence gives it first */
  if (found->len > 2)
    {
      const DateTime *at = g_array_index (found, DateTime *, 2);
      ScheduleTimeForm again_form;
      GArray *again = walk (schedule, at, &again_form, &error);
      if (again == NULL)
        g_error_free (error);
      else
        {
          g_clear_error (&error);
          g_assert_cmpint (again_form, ==, form);
          for (guint i = 0; i < again->len && i + 2 < found->len; i++)
            g_assert_cmpint (instant (g_array_index (again, DateTime *, i)), ==,
                             instant (g_array_index (found, DateTime *, i + 2)));
          free_found (again);
        }
    }
  check_instants (schedule, found, form);
  free_found (found);
  g_object_unref (schedule);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autofree gchar *input = fuzz_strndup (data, size);
  const gchar *text = input;
  g_autoptr (DateTime) start = NULL;

  if (input[0] == '@')
    {
      gchar *newline = strchr (input, '\n');
      if (newline == NULL)
        return 0;
      *newline = '\0';
      text = newline + 1;
      start = date_time_new ();
      gboolean ok = strlen (input + 1) == 8 ? date_time_set_date_only (start, input + 1, NULL)
                                            : date_time_set (start, input + 1, NULL);
      if (!ok)
        g_clear_pointer (&start, date_time_free);
    }
  check_text (text, start);
  return 0;
}
