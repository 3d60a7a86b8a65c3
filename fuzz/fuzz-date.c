/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The DATE-TIME and DATE parsers on arbitrary strings, held against sscanf
 * with the formats "%4d%2d%2dT%2d%2d%2d" and "%4d%2d%2d" and the layout and
 * range checks around them: the same strings are accepted, with the same
 * fields; a refused string leaves the record as it was and is quoted whole in
 * the message; an accepted value prints in both text forms and its DATE-TIME
 * form reads back as the same value. */
#include <sev/sev.h>

#include "fuzz.h"

#include <stdio.h>

typedef struct
{
  gboolean ok;
  int year;
  int month;
  int day;
  int seconds;
} Expected;

static gboolean
date_is_valid (int year, int month, int day)
{
  return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31
         && g_date_valid_dmy ((GDateDay) day, (GDateMonth) month, (GDateYear) year);
}

static Expected
expected_date_time (const char *str)
{
  Expected e = { FALSE, 0, 0, 0, 0 };
  int year, month, day, hour, minute, second;

  if (strlen (str) != 15 || !g_ascii_isdigit (str[14]) || str[8] != 'T')
    return e;
  if (sscanf (str, "%4d%2d%2dT%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) != 6)
    return e;
  if (!date_is_valid (year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59
      || second < 0 || second > 59)
    return e;
  e.ok = TRUE;
  e.year = year;
  e.month = month;
  e.day = day;
  e.seconds = hour * 3600 + minute * 60 + second;
  return e;
}

static Expected
expected_date (const char *str)
{
  Expected e = { FALSE, 0, 0, 0, 0 };
  int year, month, day;

  if (strlen (str) != 8)
    return e;
  if (sscanf (str, "%4d%2d%2d", &year, &month, &day) != 3)
    return e;
  if (!date_is_valid (year, month, day))
    return e;
  e.ok = TRUE;
  e.year = year;
  e.month = month;
  e.day = day;
  return e;
}

static gboolean
parse (DateTime *dt, const char *str, gboolean with_time, GError **error)
{
  return with_time ? date_time_set (dt, str, error) : date_time_set_date_only (dt, str, error);
}

static void
check_printers (const DateTime *dt, const Expected *e)
{
  int h = e->seconds / 3600, m = e->seconds % 3600 / 60, s = e->seconds % 60;
  g_autofree gchar *text = date_time_get_string (dt);
  g_autofree gchar *pretty = date_time_get_pretty_string (dt);
  g_autofree gchar *want_text
    = g_strdup_printf ("%04d%02d%02dT%02d%02d%02d", e->year, e->month, e->day, h, m, s);
  g_autofree gchar *want_pretty
    = g_strdup_printf ("%04d-%02d-%02d %02d:%02d:%02d", e->year, e->month, e->day, h, m, s);

  g_assert_cmpstr (text, ==, want_text);
  g_assert_cmpstr (pretty, ==, want_pretty);

  DateTime *back = date_time_new ();
  g_assert_true (date_time_set (back, text, NULL));
  g_assert_cmpint (g_date_compare (back->date, dt->date), ==, 0);
  g_assert_cmpint (back->seconds, ==, dt->seconds);
  date_time_free (back);
}

/* Parses into a new record, or into one that already holds 29 February 2000
 * 12:34:56 and the other kind of value, and checks the outcome. */
static void
check_parse (const char *str, gboolean with_time, gboolean preset)
{
  Expected e = with_time ? expected_date_time (str) : expected_date (str);
  DateTime *dt = date_time_new ();
  GDate *before = g_date_new_dmy (29, G_DATE_FEBRUARY, 2000);
  GError *error = NULL;

  if (preset)
    {
      *dt->date = *before;
      dt->seconds = 45296;
      dt->has_time = !with_time;
    }

  gboolean ok = parse (dt, str, with_time, &error);
  g_assert_cmpint (ok, ==, e.ok);
  if (ok)
    {
      g_assert_no_error (error);
      g_assert_true (g_date_valid (dt->date));
      g_assert_cmpint (g_date_get_year (dt->date), ==, e.year);
      g_assert_cmpint (g_date_get_month (dt->date), ==, e.month);
      g_assert_cmpint (g_date_get_day (dt->date), ==, e.day);
      g_assert_cmpint (dt->seconds, ==, e.seconds);
      g_assert_cmpint (dt->has_time, ==, with_time);
      check_printers (dt, &e);
    }
  else
    {
      g_autofree gchar *message = g_strdup_printf (
        with_time ? "invalid date time format or value: '%s'" : "invalid date format or value: '%s'",
        str);
      g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
      g_assert_cmpstr (error->message, ==, message);
      g_error_free (error);
      if (preset)
        {
          g_assert_true (g_date_valid (dt->date));
          g_assert_cmpint (g_date_compare (dt->date, before), ==, 0);
          g_assert_cmpint (dt->seconds, ==, 45296);
          g_assert_cmpint (dt->has_time, ==, !with_time);
        }
      else
        {
          g_assert_false (g_date_valid (dt->date));
          g_assert_cmpint (dt->seconds, ==, 0);
          g_assert_false (dt->has_time);
        }
    }
  date_time_free (dt);
  g_date_free (before);

  /* The answer does not depend on whether the caller wants the error. */
  dt = date_time_new ();
  g_assert_cmpint (parse (dt, str, with_time, NULL), ==, ok);
  date_time_free (dt);
}

static void
check_string (const char *str)
{
  for (int with_time = 0; with_time < 2; with_time++)
    {
      check_parse (str, with_time, FALSE);
      check_parse (str, with_time, TRUE);
    }
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autofree gchar *str = fuzz_strndup (data, size);
  size_t len = strlen (str);

  check_string (str);
  /* Most inputs are longer than either form; their heads are tried too. */
  for (size_t cut = 8; cut <= 15; cut += 7)
    {
      if (len > cut)
        {
          g_autofree gchar *head = g_strndup (str, cut);
          check_string (head);
        }
    }
  return 0;
}
