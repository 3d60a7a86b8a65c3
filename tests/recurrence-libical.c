/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* libical's answer for many recurrences, in the form of recurrence-list:
 * the same records on standard input (see recurrence-list.c), one line of
 * occurrences per record on standard output. Only DTSTART and one RRULE are
 * read (the generated cases it is given have no other line); libical's
 * iterator starts at DTSTART, and the occurrences before START are left
 * out, so that COUNT counts them. A rule libical cannot read gives
 * "! libical". A test-only program: the library does not use libical. */
#include <libical/ical.h>

#include <glib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gchar *
word (struct icaltimetype t)
{
  if (t.is_date)
    return g_strdup_printf ("%04d%02d%02d", t.year, t.month, t.day);
  return g_strdup_printf ("%04d%02d%02dT%02d%02d%02d%s", t.year, t.month, t.day, t.hour, t.minute,
                          t.second, icaltime_is_utc (t) ? "Z" : "");
}

/* The value of the first line that starts with @name and a ':' or ';'. */
static const gchar *
value_of (gchar **lines, const gchar *name)
{
  gsize n = strlen (name);
  for (gsize i = 0; lines[i] != NULL; i++)
    {
      if (strncmp (lines[i], name, n) == 0 && (lines[i][n] == ':' || lines[i][n] == ';'))
        {
          const gchar *colon = strchr (lines[i], ':');
          return colon != NULL ? colon + 1 : NULL;
        }
    }
  return NULL;
}

static gchar *
answer (gchar **lines)
{
  g_auto (GStrv) head = g_strsplit (lines[0], " ", 0);
  const gchar *dtstart_text = value_of (lines + 1, "DTSTART");
  const gchar *rule_text = value_of (lines + 1, "RRULE");
  if (g_strv_length (head) != 3 || dtstart_text == NULL || rule_text == NULL)
    return g_strdup ("! libical: no DTSTART or RRULE");

  guint64 limit = g_ascii_strtoull (head[0], NULL, 10);
  const gchar *start = strcmp (head[1], "-") == 0 ? NULL : head[1];
  const gchar *end = strcmp (head[2], "-") == 0 ? NULL : head[2];
  struct icaltimetype dtstart = icaltime_from_string (dtstart_text);
  struct icalrecurrencetype rule = icalrecurrencetype_from_string (rule_text);
  if (icaltime_is_null_time (dtstart) || rule.freq == ICAL_NO_RECURRENCE)
    {
      icalerror_clear_errno ();
      return g_strdup ("! libical: cannot read it");
    }

  icalrecur_iterator *iter = icalrecur_iterator_new (rule, dtstart);
  if (iter == NULL)
    {
      icalerror_clear_errno ();
      return g_strdup ("! libical: no iterator");
    }
  GString *line = g_string_new (NULL);
  const gchar *last = "+";
  guint64 n = 0;
  while (n < limit)
    {
      struct icaltimetype t = icalrecur_iterator_next (iter);
      if (icaltime_is_null_time (t))
        {
          last = ".";
          break;
        }
      g_autofree gchar *w = word (t);
      /* moments of one form compare as text; a DATE start with a time of
       * day (never 00:00:00) leaves its own day out */
      if (start != NULL && strcmp (w, start) < 0)
        continue;
      if (end != NULL && strcmp (w, end) > 0)
        break;
      g_string_append_printf (line, "%s ", w);
      n++;
    }
  icalrecur_iterator_free (iter);
  g_string_append (line, last);
  return g_string_free (line, FALSE);
}

int
main (void)
{
  g_autoptr (GString) input = g_string_new (NULL);
  gchar buffer[65536];
  size_t got;

  icalerror_set_errors_are_fatal (0);
  while ((got = fread (buffer, 1, sizeof buffer, stdin)) > 0)
    g_string_append_len (input, buffer, (gssize) got);

  g_auto (GStrv) records = g_strsplit (input->str, "\n\n", 0);
  for (gsize i = 0; records[i] != NULL; i++)
    {
      g_strstrip (records[i]);
      if (records[i][0] == '\0')
        continue;
      g_auto (GStrv) lines = g_strsplit (records[i], "\n", 0);
      g_autofree gchar *line = answer (lines);
      printf ("%s\n", line);
    }
  return fflush (stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
