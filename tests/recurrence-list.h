/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The occurrences of a VEVENT text as one line of text, the form in which the
 * tests compare them with other calendars' answers and with the expected
 * values kept in tests/data/.
 *
 * The line is the occurrences in their basic iCalendar form, one word each
 * ("20240101" for a DATE schedule, "20240101T070000" floating,
 * "20240101T070000Z" UTC), separated by spaces and followed by one last word:
 *   "."  the set has no more occurrences;
 *   "+"  the limit was reached or the next occurrence lies after @end;
 *   "!"  a call failed: the rest of the line is its error message.
 * When asked to, each occurrence after the first is also asked for with
 * schedule_get_next_occurrence() after the one before it; a different answer
 * adds "?next" and what it gave, so the line no longer matches. */
#ifndef SEV_TEST_RECURRENCE_LIST_H
#define SEV_TEST_RECURRENCE_LIST_H

#include <sev/sev.h>

#include <glib.h>

#include <string.h>

/* A moment in basic form, read as the iterator reads it: "20240101" is a
 * DATE, "20240101T070000" a DATE-TIME, a final "Z" is left out; NULL or "-"
 * gives NULL, and so does a text neither parser takes. */
static inline DateTime *
recurrence_moment (const gchar *text)
{
  if (text == NULL || strcmp (text, "-") == 0)
    return NULL;

  g_autofree gchar *copy = g_strdup (text);
  gsize len = strlen (copy);
  if (len > 0 && copy[len - 1] == 'Z')
    copy[len - 1] = '\0';

  DateTime *moment = date_time_new ();
  gboolean ok = strlen (copy) == 8 ? date_time_set_date_only (moment, copy, NULL)
                                   : date_time_set (moment, copy, NULL);
  if (!ok)
    g_clear_pointer (&moment, date_time_free);
  return moment;
}

/* The basic form of an occurrence of a schedule of the given form. A value
 * that breaks the form's promise (a DATE with a time of day, a DATE-TIME
 * without has_time) is marked with "?form". */
static inline gchar *
recurrence_word (const DateTime *occurrence, ScheduleTimeForm form)
{
  g_autofree gchar *basic = date_time_get_string (occurrence);
  gboolean date = form == SCHEDULE_TIME_DATE;
  gboolean kept = date ? !occurrence->has_time && occurrence->seconds == 0 : occurrence->has_time;

  if (date)
    basic[8] = '\0';
  return g_strconcat (basic, form == SCHEDULE_TIME_UTC ? "Z" : "", kept ? "" : "?form", NULL);
}

/* The text of a schedule whose text is @vevent, as it is: not through
 * schedule_new_full(), whose check of the text is not what is tested here. */
static inline Schedule *
recurrence_schedule (const gchar *vevent)
{
  Schedule *schedule = schedule_new ();

  g_free (schedule->vevent);
  schedule->vevent = g_strdup (vevent);
  return schedule;
}

/* At most @limit occurrences of @vevent at or after @start (NULL: from
 * DTSTART) and not after @end (NULL: no end), as described above. */
static inline gchar *
recurrence_list (const gchar *vevent,
                 guint limit,
                 const gchar *start,
                 const gchar *end,
                 gboolean check_next)
{
  g_autoptr (Schedule) schedule = recurrence_schedule (vevent);
  g_autoptr (DateTime) from = recurrence_moment (start);
  g_autoptr (GError) error = NULL;
  g_autoptr (ScheduleIter) iter = schedule_iter_new (schedule, from, &error);
  GString *line = g_string_new (NULL);

  if (iter == NULL)
    {
      g_string_append_printf (line, "! %s", error->message);
      return g_string_free (line, FALSE);
    }

  ScheduleTimeForm form = schedule_iter_get_time_form (iter);
  g_autoptr (DateTime) occurrence = date_time_new ();
  g_autoptr (DateTime) previous = NULL;
  guint n = 0;
  const gchar *last = "+";

  while (n < limit)
    {
      if (!schedule_iter_next (iter, occurrence, &error))
        {
          last = error == NULL ? "." : "!";
          break;
        }
      g_autofree gchar *word = recurrence_word (occurrence, form);
      if (end != NULL && strcmp (end, "-") != 0 && strcmp (word, end) > 0)
        break;
      g_string_append_printf (line, "%s ", word);
      if (check_next && previous != NULL)
        {
          g_autoptr (GError) next_error = NULL;
          ScheduleTimeForm next_form = SCHEDULE_TIME_DATE;
          g_autoptr (DateTime) next
            = schedule_get_next_occurrence (schedule, previous, &next_form, &next_error);
          g_autofree gchar *next_word
            = next != NULL ? recurrence_word (next, next_form)
                           : g_strdup (next_error != NULL ? next_error->message : "none");
          if (strcmp (next_word, word) != 0 || next_form != form)
            g_string_append_printf (line, "?next %s ", next_word);
        }
      if (previous == NULL)
        previous = date_time_new ();
      date_time_copy_to (occurrence, previous);
      previous->has_time = occurrence->has_time;
      n++;
    }
  g_string_append (line, last);
  if (error != NULL)
    g_string_append_printf (line, " %s", error->message);
  return g_string_free (line, FALSE);
}

#endif /* SEV_TEST_RECURRENCE_LIST_H */
