/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The DATE-TIME and DATE parsers on arbitrary strings, held against their
 * plain sscanf version in tests/date-oracle.h: the same strings are
 * accepted, with the same fields; a refused string leaves the record as it
 * was and is quoted whole in the message; an accepted value prints in both
 * text forms and its DATE-TIME form reads back as the same value. */
#include <sev/sev.h>

#include "fuzz.h"

#include "../tests/date-oracle.h"
#include "../tests/sev-messages.h"

/* What the plain parser makes of a text: accepted or not, and the fields. */
typedef struct
{
  gboolean ok;
  DateFields fields;
} Expected;

static Expected
expected_parse (const char *str, gboolean with_time)
{
  Expected e;

  e.ok = (with_time ? date_oracle_date_time (str, &e.fields) : date_oracle_date (str, &e.fields))
         == DATE_ACCEPTED;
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
  g_autofree gchar *text = date_time_get_string (dt);
  g_autofree gchar *pretty = date_time_get_pretty_string (dt);
  g_autofree gchar *want_text = date_oracle_string (&e->fields);
  g_autofree gchar *want_pretty = date_oracle_pretty_string (&e->fields);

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
  Expected e = expected_parse (str, with_time);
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
      g_assert_cmpint (g_date_get_year (dt->date), ==, e.fields.year);
      g_assert_cmpint (g_date_get_month (dt->date), ==, e.fields.month);
      g_assert_cmpint (g_date_get_day (dt->date), ==, e.fields.day);
      g_assert_cmpint (dt->seconds, ==, date_oracle_seconds (&e.fields));
      g_assert_cmpint (dt->has_time, ==, with_time);
      check_printers (dt, &e);
    }
  else
    {
      g_autofree gchar *message = g_strdup_printf (with_time ? MSG_DATE_TIME : MSG_DATE, str);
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
