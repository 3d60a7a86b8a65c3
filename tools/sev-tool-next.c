/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The occurrences of a schedule for `next`: the moment asked for in the form
 * of DTSTART, then the library's iterator from there; with --zone, the
 * instants at which it rings in a time zone (sev-instant.h). What the
 * recurrence set is, and what is refused, is the library's
 * (sev-recurrence.h).
 */
#include "sev-tool-next.h"

#include <string.h>

static MomentForm
moment_form (ScheduleTimeForm form)
{
  switch (form)
    {
    case SCHEDULE_TIME_FLOATING:
      return MOMENT_LOCAL;
    case SCHEDULE_TIME_UTC:
      return MOMENT_UTC;
    case SCHEDULE_TIME_DATE:
    default:
      return MOMENT_DATE;
    }
}

static void
moment_to_date_time (const Moment *m, DateTime *dt)
{
  g_date_set_dmy (dt->date, (GDateDay) m->day, (GDateMonth) m->month, (GDateYear) m->year);
  dt->seconds = m->hour * 3600 + m->minute * 60 + m->second;
  dt->has_time = m->form != MOMENT_DATE;
}

static void
moment_from_date_time (const DateTime *dt, MomentForm form, Moment *m)
{
  m->year = g_date_get_year (dt->date);
  m->month = g_date_get_month (dt->date);
  m->day = g_date_get_day (dt->date);
  m->hour = dt->seconds / 3600;
  m->minute = dt->seconds / 60 % 60;
  m->second = dt->seconds % 60;
  m->form = form;
}

gboolean
next_occurrences (Schedule *schedule,
                  const Moment *after,
                  guint count,
                  GArray **found,
                  GError **error)
{
  *found = g_array_new (FALSE, FALSE, sizeof (Moment));

  /* The form of DTSTART first, which the asked moment is converted to. */
  ScheduleIter *iter = schedule_iter_new (schedule, NULL, error);
  if (iter == NULL)
    return FALSE;
  MomentForm form = moment_form (schedule_iter_get_time_form (iter));
  g_clear_pointer (&iter, schedule_iter_free);

  /* Now is taken in the form of DTSTART, not converted: a local time in
   * the hour that repeats when daylight-saving time ends is ambiguous. */
  Moment start;
  if (after == NULL)
    moment_now (form, &start);
  else
    moment_to_form (after, form, &start);
  g_autoptr (DateTime) at = date_time_new ();
  moment_to_date_time (&start, at);
  iter = schedule_iter_new (schedule, at, error);
  if (iter == NULL)
    return FALSE;

  gboolean ok = TRUE;
  while ((*found)->len < count)
    {
      GError *local = NULL;
      if (!schedule_iter_next (iter, at, &local))
        {
          if (local != NULL)
            {
              g_propagate_error (error, local);
              ok = FALSE;
            }
          break;
        }
      Moment m;
      moment_from_date_time (at, form, &m);
      g_array_append_val (*found, m);
    }
  schedule_iter_free (iter);
  return ok;
}

gboolean
moment_parse_instant (const char *text, Moment *moment)
{
  /* YYYY-MM-DDTHH:MM:SSZ, the basic form's digits with separators */
  static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (strlen (text) != sizeof shape - 1)
    return FALSE;
  char basic[17];
  gsize n = 0;
  for (gsize i = 0; shape[i] != '\0'; i++)
    {
      if (shape[i] == 'd' ? !g_ascii_isdigit (text[i]) : text[i] != shape[i])
        return FALSE;
      if (shape[i] == 'd' || shape[i] == 'T' || shape[i] == 'Z')
        basic[n++] = text[i];
    }
  basic[n] = '\0';
  return moment_parse (basic, moment);
}

gchar *
instant_text (gint64 instant)
{
  g_autoptr (GDateTime) dt = g_date_time_new_from_unix_utc (instant);
  if (dt == NULL)
    return g_strdup_printf ("%" G_GINT64_FORMAT, instant);
  return g_date_time_format (dt, "%Y-%m-%dT%H:%M:%SZ");
}

/* The instant of a moment asked for: a UTC one as it is, a local one or a
 * DATE read in the zone as the library reads an occurrence. */
static gboolean
moment_instant (const Moment *m, GTimeZone *zone, gint64 *instant)
{
  g_autoptr (DateTime) dt = date_time_new ();
  moment_to_date_time (m, dt);
  ScheduleTimeForm form = m->form == MOMENT_UTC     ? SCHEDULE_TIME_UTC
                          : m->form == MOMENT_LOCAL ? SCHEDULE_TIME_FLOATING
                                                    : SCHEDULE_TIME_DATE;
  return date_time_get_instant (dt, form, zone, instant);
}

gboolean
next_instants (Schedule *schedule,
               GTimeZone *zone,
               const Moment *after,
               guint count,
               GArray **found,
               GError **error)
{
  *found = g_array_new (FALSE, FALSE, sizeof (Ringing));
  g_autoptr (GDateTime) now = g_date_time_new_now_utc ();
  gint64 start = g_date_time_to_unix (now); /* no 64-bit division: no libgcc_s */
  if (after != NULL && !moment_instant (after, zone, &start))
    start = G_MAXINT64; /* after the year 9999: nothing */
  g_autoptr (ScheduleInstantIter) iter = schedule_instant_iter_new (schedule, zone, start, error);
  if (iter == NULL)
    return FALSE;
  MomentForm form = moment_form (schedule_instant_iter_get_time_form (iter));
  g_autoptr (DateTime) at = date_time_new ();
  while ((*found)->len < count)
    {
      GError *local = NULL;
      Ringing r;
      if (!schedule_instant_iter_next (iter, &r.instant, at, &local))
        {
          if (local != NULL)
            {
              g_propagate_error (error, local);
              return FALSE;
            }
          break;
        }
      moment_from_date_time (at, form, &r.occurrence);
      g_array_append_val (*found, r);
    }
  return TRUE;
}
