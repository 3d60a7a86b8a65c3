/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* An alarm: rings a schedule at its instants in a time zone, and after a
 * restart first says what it missed while it was not running.
 *
 *   sev-alarm SCHEDULE_FILE STATE_FILE [ZONE [RINGS]]
 *
 * STATE_FILE holds the instant up to which every ring has been handled
 * (seconds since 1970, UTC); a missing one means now. ZONE is a zone name
 * such as Europe/Berlin, or "local" (the default) for the device's own.
 * After RINGS rings it ends (default: never); SIGTERM and SIGINT end it
 * at once.
 *
 * It sleeps at most a minute at a time and then asks the wall clock
 * again: a timeout runs on the monotonic clock, which stands still while
 * the device is suspended and does not follow when the wall clock is set.
 */
#include <sev/sev.h>

#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>

#define MAX_NAP_SECONDS 60
#define MAX_MISSED 1000

typedef struct
{
  Schedule *schedule;
  GTimeZone *zone;
  const char *state_path;
  gint64 handled;     /* every ring up to this instant is done */
  guint64 rings_left; /* 0: no end */
  GMainLoop *loop;
  guint timeout;
  int status;
} Alarm;

static gint64
now_instant (void)
{
  return g_get_real_time () / G_USEC_PER_SEC;
}

static gchar *
shown (Alarm *alarm, gint64 instant)
{
  g_autoptr (DateTime) local
    = date_time_new_from_instant (instant, SCHEDULE_TIME_FLOATING, alarm->zone);
  g_autoptr (GDateTime) utc = g_date_time_new_from_unix_utc (instant);
  g_autofree gchar *clock = local != NULL ? date_time_get_pretty_string (local) : g_strdup ("?");
  g_autofree gchar *z = utc != NULL ? g_date_time_format (utc, "%Y-%m-%dT%H:%M:%SZ") : NULL;
  return g_strdup_printf ("%s (%s)", clock, z != NULL ? z : "?");
}

static gboolean
save_state (Alarm *alarm)
{
  g_autoptr (GError) error = NULL;
  g_autofree gchar *text = g_strdup_printf ("%" G_GINT64_FORMAT "\n", alarm->handled);
  if (!g_file_set_contents (alarm->state_path, text, -1, &error))
    {
      fprintf (stderr, "sev-alarm: %s\n", error->message);
      return FALSE;
    }
  return TRUE;
}

static void
fail (Alarm *alarm, const GError *error)
{
  fprintf (stderr, "sev-alarm: %s\n", error->message);
  alarm->status = 1;
  g_main_loop_quit (alarm->loop);
}

static gboolean on_timeout (gpointer data);

/* Sleeps until the next instant after the handled one, a minute at most. */
static void
plan (Alarm *alarm)
{
  g_autoptr (GError) error = NULL;
  gint64 next;
  if (!schedule_get_next_instant (alarm->schedule, alarm->zone, alarm->handled, &next, &error))
    {
      if (error != NULL)
        fail (alarm, error);
      else
        {
          printf ("it rings no more\n");
          g_main_loop_quit (alarm->loop);
        }
      return;
    }
  /* in milliseconds, rounded up: waking before the second would spin */
  gint64 wait = (next * G_USEC_PER_SEC - g_get_real_time () + 999) / 1000;
  wait = CLAMP (wait, 0, MAX_NAP_SECONDS * 1000);
  alarm->timeout = g_timeout_add ((guint) wait, on_timeout, alarm);
}

static gboolean
on_timeout (gpointer data)
{
  Alarm *alarm = data;
  alarm->timeout = 0;
  g_autoptr (GError) error = NULL;
  gint64 next;
  if (!schedule_get_next_instant (alarm->schedule, alarm->zone, alarm->handled, &next, &error))
    {
      plan (alarm);
      return G_SOURCE_REMOVE;
    }
  if (next <= now_instant ())
    {
      g_autofree gchar *when = shown (alarm, next);
      printf ("ring: %s\n", when);
      fflush (stdout);
      alarm->handled = next;
      if (!save_state (alarm) || (alarm->rings_left > 0 && --alarm->rings_left == 0))
        {
          g_main_loop_quit (alarm->loop);
          return G_SOURCE_REMOVE;
        }
    }
  plan (alarm);
  return G_SOURCE_REMOVE;
}

/* What rang while the alarm was not running: one line for all of it. */
static gboolean
catch_up (Alarm *alarm)
{
  g_autoptr (GError) error = NULL;
  gint64 now = now_instant ();
  g_autoptr (GArray) missed = schedule_get_instants_between (
    alarm->schedule, alarm->zone, alarm->handled, now, MAX_MISSED, &error);
  if (missed == NULL)
    {
      fprintf (stderr, "sev-alarm: %s\n", error->message);
      return FALSE;
    }
  if (missed->len > 0)
    {
      g_autofree gchar *last = shown (alarm, g_array_index (missed, gint64, missed->len - 1));
      printf ("missed %u%s, the last at %s\n", missed->len,
              missed->len == MAX_MISSED ? " or more" : "", last);
    }
  else
    printf ("missed nothing\n");
  fflush (stdout);
  alarm->handled = now;
  return save_state (alarm);
}

static gboolean
on_signal (gpointer data)
{
  Alarm *alarm = data;
  g_main_loop_quit (alarm->loop);
  return G_SOURCE_CONTINUE;
}

int
main (int argc, char **argv)
{
  if (argc < 3 || argc > 5)
    {
      fprintf (stderr, "usage: sev-alarm SCHEDULE_FILE STATE_FILE [ZONE [RINGS]]\n");
      return 2;
    }
  Alarm alarm = { 0 };
  alarm.state_path = argv[2];
  const char *zone_name = argc > 3 ? argv[3] : "local";
  g_autoptr (GError) zone_error = NULL;
  alarm.zone
    = sev_time_zone_new (g_strcmp0 (zone_name, "local") == 0 ? NULL : zone_name, &zone_error);
  if (alarm.zone == NULL)
    {
      fprintf (stderr, "sev-alarm: %s\n", zone_error->message);
      return 2;
    }
  if (argc > 4
      && !g_ascii_string_to_unsigned (argv[4], 10, 1, G_MAXUINT32, &alarm.rings_left, NULL))
    {
      fprintf (stderr, "sev-alarm: RINGS is a number from 1, not '%s'\n", argv[4]);
      g_time_zone_unref (alarm.zone);
      return 2;
    }

  g_autoptr (GError) error = NULL;
  alarm.schedule = schedule_deserialize ("alarm", argv[1], &error);
  g_autofree gchar *state = NULL;
  alarm.handled = now_instant ();
  if (g_file_get_contents (alarm.state_path, &state, NULL, NULL))
    alarm.handled = g_ascii_strtoll (state, NULL, 10);
  alarm.loop = g_main_loop_new (NULL, FALSE);
  if (alarm.schedule == NULL)
    {
      fprintf (stderr, "sev-alarm: %s\n", error->message);
      alarm.status = 1;
    }
  else if (!catch_up (&alarm))
    alarm.status = 1;
  else
    {
      guint term = g_unix_signal_add (SIGTERM, on_signal, &alarm);
      guint interrupt = g_unix_signal_add (SIGINT, on_signal, &alarm);
      plan (&alarm);
      g_main_loop_run (alarm.loop);
      g_source_remove (term);
      g_source_remove (interrupt);
      if (alarm.timeout != 0)
        g_source_remove (alarm.timeout);
    }
  g_main_loop_unref (alarm.loop);
  g_clear_object (&alarm.schedule);
  g_time_zone_unref (alarm.zone);
  return alarm.status;
}
