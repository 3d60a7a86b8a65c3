/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Moments: the strict parser of the three DTSTART forms, the two printers,
 * the comparison, and the conversions between the forms in the process's
 * time zone.
 *
 * Conversions go through GDateTime rather than mktime () and gmtime (), whose
 * 32-bit time_t on the target ends in 2038.
 */
#include "sev-tool-moment.h"

#include <string.h>

static gboolean
all_digits (const char *text, gsize length)
{
  for (gsize i = 0; i < length; i++)
    if (!g_ascii_isdigit (text[i]))
      return FALSE;
  return TRUE;
}

static int
number (const char *text, gsize length)
{
  int value = 0;
  for (gsize i = 0; i < length; i++)
    value = value * 10 + (text[i] - '0');
  return value;
}

/* Reads the fields of TEXT if it has one of the three forms, without asking
 * whether they make a real date and time. Unlike the library's scanf-based
 * date_time_set (), this takes digits only: no blanks and no signs, so that
 * what it accepts is what RFC 5545 writes. */
static gboolean
moment_scan (const char *text, Moment *m)
{
  gsize length = strlen (text);

  *m = (Moment){ 0, 0, 0, 0, 0, 0, MOMENT_DATE };
  if (length == 8 && all_digits (text, 8))
    m->form = MOMENT_DATE;
  else if ((length == 15 || (length == 16 && text[15] == 'Z')) && all_digits (text, 8)
           && text[8] == 'T' && all_digits (text + 9, 6))
    {
      m->form = length == 16 ? MOMENT_UTC : MOMENT_LOCAL;
      m->hour = number (text + 9, 2);
      m->minute = number (text + 11, 2);
      m->second = number (text + 13, 2);
    }
  else
    return FALSE;
  m->year = number (text, 4);
  m->month = number (text + 4, 2);
  m->day = number (text + 6, 2);
  return TRUE;
}

static gboolean
real_date (const Moment *m)
{
  return m->year >= 1 && m->month >= 1 && m->month <= 12 && m->day >= 1
         && g_date_valid_dmy ((GDateDay) m->day, (GDateMonth) m->month, (GDateYear) m->year);
}

/* A leap second (60) has no place in a recurrence and is refused. */
static gboolean
real_time (const Moment *m)
{
  return m->hour <= 23 && m->minute <= 59 && m->second <= 59;
}

gboolean
moment_parse (const char *text, Moment *moment)
{
  Moment m;

  if (!moment_scan (text, &m) || !real_date (&m) || !real_time (&m))
    return FALSE;
  *moment = m;
  return TRUE;
}

gchar *
moment_refusal (const char *option, const char *text)
{
  Moment m;

  if (!moment_scan (text, &m))
    return g_strdup_printf ("%s '%s' is none of %s", option, text, MOMENT_FORMS);
  if (m.month < 1 || m.month > 12)
    return g_strdup_printf ("%s '%s' is not a real date: months run from 01 to 12", option, text);
  if (m.year < 1)
    return g_strdup_printf ("%s '%s' is not a real date: years run from 0001", option, text);
  if (!real_date (&m))
    return g_strdup_printf ("%s '%s' is not a real date: %04d-%02d has no day %02d", option, text,
                            m.year, m.month, m.day);
  return g_strdup_printf ("%s '%s' is not a real time of day: hours run from 00 to 23, "
                          "minutes and seconds from 00 to 59",
                          option, text);
}

gchar *
moment_basic (const Moment *m)
{
  if (m->form == MOMENT_DATE)
    return g_strdup_printf ("%04d%02d%02d", m->year, m->month, m->day);
  return g_strdup_printf ("%04d%02d%02dT%02d%02d%02d%s", m->year, m->month, m->day, m->hour,
                          m->minute, m->second, m->form == MOMENT_UTC ? "Z" : "");
}

gchar *
moment_readable (const Moment *m)
{
  if (m->form == MOMENT_DATE)
    return g_strdup_printf ("%04d-%02d-%02d", m->year, m->month, m->day);
  return g_strdup_printf ("%04d-%02d-%02d %02d:%02d:%02d%s", m->year, m->month, m->day, m->hour,
                          m->minute, m->second, m->form == MOMENT_UTC ? " UTC" : "");
}

const char *
moment_form_name (MomentForm form)
{
  switch (form)
    {
    case MOMENT_DATE:
      return "a DATE";
    case MOMENT_LOCAL:
      return "a local DATE-TIME";
    case MOMENT_UTC:
      return "a UTC DATE-TIME";
    default:
      return "?";
    }
}

/* By the fields alone; the caller brings both moments into one form. */
int
moment_compare (const Moment *a, const Moment *b)
{
  const int left[] = { a->year, a->month, a->day, a->hour, a->minute, a->second };
  const int right[] = { b->year, b->month, b->day, b->hour, b->minute, b->second };
  for (gsize i = 0; i < G_N_ELEMENTS (left); i++)
    if (left[i] != right[i])
      return left[i] < right[i] ? -1 : 1;
  return 0;
}

static void
moment_from_date_time (GDateTime *dt, MomentForm form, Moment *m)
{
  m->year = g_date_time_get_year (dt);
  m->month = g_date_time_get_month (dt);
  m->day = g_date_time_get_day_of_month (dt);
  m->form = form;
  if (form == MOMENT_DATE)
    m->hour = m->minute = m->second = 0;
  else
    {
      m->hour = g_date_time_get_hour (dt);
      m->minute = g_date_time_get_minute (dt);
      m->second = g_date_time_get_second (dt);
    }
}

void
moment_now (MomentForm form, Moment *m)
{
  g_autoptr (GDateTime) now
    = form == MOMENT_UTC ? g_date_time_new_now_utc () : g_date_time_new_now_local ();
  moment_from_date_time (now, form, m);
}

/* A DATE stands for its local midnight; a moment seen as a DATE is the
 * local date it falls on. */
void
moment_to_form (const Moment *m, MomentForm form, Moment *result)
{
  if (m->form == form)
    {
      *result = *m;
      return;
    }
  g_autoptr (GDateTime) dt
    = m->form == MOMENT_UTC
        ? g_date_time_new_utc (m->year, m->month, m->day, m->hour, m->minute, m->second)
        : g_date_time_new_local (m->year, m->month, m->day, m->hour, m->minute, m->second);
  g_autoptr (GDateTime) moved = NULL;
  if (dt != NULL)
    moved = form == MOMENT_UTC ? g_date_time_to_utc (dt) : g_date_time_to_local (dt);
  if (moved == NULL)
    {
      /* Only at the very ends of the calendar: keep the fields. */
      *result = *m;
      result->form = form;
      if (form == MOMENT_DATE)
        result->hour = result->minute = result->second = 0;
      return;
    }
  moment_from_date_time (moved, form, result);
}
