/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Answers many questions about instants in one process, for the
 * comparisons with Python's zoneinfo (test-instant-zoneinfo.py).
 *
 * Input, one question a line; ZONE is a zone name, or "-" for the local
 * zone of the process:
 *   "local ZONE INSTANT"  the wall-clock time of INSTANT in ZONE, as
 *                         date_time_new_from_instant() gives it
 *   "ring ZONE START MAX TEXT"  the first MAX instants at or after START of
 *                         the VEVENT TEXT (its lines joined by "|"), in ZONE
 * Output, one line an answer: the basic form of the time, or the instants
 * as "INSTANT=OCCURRENCE" separated by spaces; "! MESSAGE" on an error.
 * Each list is also checked against schedule_get_next_instant() and
 * schedule_get_instants_between(), which must give the same instants; a
 * difference is printed as "! differs: ...". */
#include <sev/sev.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GTimeZone *
zone_named (const char *name)
{
  return sev_time_zone_new (g_strcmp0 (name, "-") == 0 ? NULL : name, NULL);
}

static void
answer_local (GTimeZone *zone, gint64 instant, GString *out)
{
  g_autoptr (DateTime) dt = date_time_new_from_instant (instant, SCHEDULE_TIME_FLOATING, zone);
  if (dt == NULL)
    {
      g_string_append (out, "! none");
      return;
    }
  g_autofree gchar *text = date_time_get_string (dt);
  g_string_append (out, text);
}

/* The instants of the list again, by the two other calls. */
static const char *
cross_check (Schedule *s, GTimeZone *zone, gint64 start, GArray *got)
{
  gint64 next;
  for (guint i = 1; i < got->len; i++)
    if (!schedule_get_next_instant (s, zone, g_array_index (got, gint64, i - 1), &next, NULL)
        || next != g_array_index (got, gint64, i))
      return "schedule_get_next_instant";
  if (got->len == 0)
    return NULL;
  g_autoptr (GArray) between = schedule_get_instants_between (
    s, zone, start - 1, g_array_index (got, gint64, got->len - 1), got->len, NULL);
  if (between == NULL || between->len != got->len
      || memcmp (between->data, got->data, got->len * sizeof (gint64)) != 0)
    return "schedule_get_instants_between";
  return NULL;
}

static void
answer_ring (GTimeZone *zone, gint64 start, guint max, const char *text, GString *out)
{
  g_autoptr (GError) error = NULL;
  g_auto (GStrv) lines = g_strsplit (text, "|", 0);
  g_autofree gchar *vevent = g_strjoinv ("\r\n", lines);
  g_autoptr (Schedule) s = schedule_new_full ("case", NULL, vevent, &error);
  if (s == NULL)
    {
      g_string_append_printf (out, "! %s", error->message);
      return;
    }
  g_autoptr (ScheduleInstantIter) iter = schedule_instant_iter_new (s, zone, start, &error);
  g_autoptr (GArray) got = g_array_new (FALSE, FALSE, sizeof (gint64));
  g_autoptr (DateTime) occurrence = date_time_new ();
  gint64 instant;
  while (iter != NULL && got->len < max
         && schedule_instant_iter_next (iter, &instant, occurrence, &error))
    {
      g_autofree gchar *when = date_time_get_string (occurrence);
      if (!occurrence->has_time)
        when[8] = '\0';
      g_string_append_printf (out, "%s%" G_GINT64_FORMAT "=%s", got->len ? " " : "", instant, when);
      g_array_append_val (got, instant);
    }
  if (error != NULL)
    {
      g_string_append_printf (out, "%s! %s", got->len ? " " : "", error->message);
      return;
    }
  const char *differs = cross_check (s, zone, start, got);
  if (differs != NULL)
    g_string_append_printf (out, " ! differs: %s", differs);
}

int
main (void)
{
  char line[4096];
  g_autoptr (GString) out = g_string_new (NULL);
  while (fgets (line, sizeof line, stdin) != NULL)
    {
      g_strchomp (line);
      g_auto (GStrv) f = g_strsplit (line, " ", 5);
      guint n = g_strv_length (f);
      g_string_truncate (out, 0);
      g_autoptr (GTimeZone) zone = n >= 3 ? zone_named (f[1]) : NULL;
      if (n >= 3 && zone == NULL)
        g_string_append (out, "! unknown zone");
      else if (n == 3 && g_strcmp0 (f[0], "local") == 0)
        answer_local (zone, g_ascii_strtoll (f[2], NULL, 10), out);
      else if (n == 5 && g_strcmp0 (f[0], "ring") == 0)
        answer_ring (zone, g_ascii_strtoll (f[2], NULL, 10),
                     (guint) g_ascii_strtoull (f[3], NULL, 10), f[4], out);
      else
        {
          fprintf (stderr, "instant-list: not a question: '%s'\n", line);
          return EXIT_FAILURE;
        }
      printf ("%s\n", out->str);
    }
  return fflush (stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
