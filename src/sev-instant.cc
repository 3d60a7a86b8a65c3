/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * When a schedule rings: the recurrence engine's occurrences read in a time
 * zone as instants. In this order:
 *
 *   clock      wall-clock times as seconds since 1970 read as UTC, their
 *              dates as GDate's day numbers, the offsets of a GTimeZone
 *   reading    a wall-clock time as an instant: the first of a repeated
 *              hour, the offset before the gap for a skipped one
 *   iterator   the engine's iterator with a small queue that puts the
 *              occurrences of a skipped hour into the order of instants
 *   calls      the next instant, the instants of a range, a date value of
 *              an instant
 *
 * Only the public interface of the engine is used (schedule_iter_new (),
 * schedule_iter_next ()). The zone is GLib's, queried by instant only
 * (G_TIME_TYPE_UNIVERSAL), so that the reading of local times is ours;
 * after the last change its file lists, the file's own rule (sev-zone.cc),
 * where GLib is wrong.
 */
#include <sev/sev-instant.h>

#include "sev-zone.h"

#include <glib.h>

#include <cstring>

namespace
{

/* ------------------------------------------------------------------- clock */

using sev::day_seconds;
using sev::julian_1970;
using sev::julian_last;

/* The wall-clock time of a record as seconds since 1970 read as UTC. */
gint64
local_of (const DateTime *dt)
{
  /* a valid date's day number fits in 32 bits: one 32 x 32 multiplication */
  gint32 days = gint32 (g_date_get_julian (dt->date)) - gint32 (julian_1970);
  return gint64 (days) * day_seconds + dt->seconds;
}

bool
local_in_range (gint64 local)
{
  return sev::second_in_calendar (local);
}

/* Writes 'local' (in range) into a record whose date is not NULL. */
void
set_local (DateTime *dt, gint64 local)
{
  gint32 second;
  g_date_set_julian (dt->date, guint32 (sev::day_of_second (local, &second)));
  dt->seconds = second;
}

/* Writes 'local' into the record when it is in range; false when not. */
G_GNUC_NO_INLINE bool
set_in_range (DateTime *dt, gint64 local)
{
  if (!local_in_range (local))
    return false;
  set_local (dt, local);
  return true;
}

/* A GTimeZone with the rule of its file after the last change listed, and
 * a span of instants known to share one offset. */
struct Zone
{
  GTimeZone *tz; /* NULL: UTC */
  sev::ZoneRule rule;
  gint64 span_from, span_to; /* none while span_from > span_to */
  gint32 span_offset;
};

Zone
zone_new (GTimeZone *tz)
{
  Zone z = { tz != NULL ? g_time_zone_ref (tz) : g_time_zone_new_local (), {}, 1, 0, 0 };
  z.rule = sev::zone_rule_load (z.tz);
  return z;
}

void
zone_clear (Zone *z)
{
  if (z->tz != NULL)
    g_time_zone_unref (z->tz);
  z->tz = NULL;
}

gint32
offset_at (const Zone &zone, gint64 instant)
{
  if (zone.tz == NULL)
    return 0;
  if (zone.rule.valid && instant > zone.rule.after)
    return sev::zone_rule_offset (zone.rule, instant);
  gint interval = g_time_zone_find_interval (zone.tz, G_TIME_TYPE_UNIVERSAL, instant);
  return g_time_zone_get_offset (zone.tz, interval);
}

/* Whether the offset is the same from @from to @to, at most two days
 * later, and which it is. Two changes are never taken to lie less than two
 * days apart (the section's description says so), so equal offsets at both
 * ends of two days mean one offset between them, and two such spans that
 * overlap make one. GLib looks an instant up in a list of all the changes
 * (to the year 2999), so the span saves most lookups of a walk. */
bool
steady (Zone &z, gint64 from, gint64 to, gint32 *offset)
{
  if (z.tz == NULL)
    {
      *offset = 0;
      return true;
    }
  bool from_in = from >= z.span_from && from <= z.span_to;
  bool to_in = to >= z.span_from && to <= z.span_to;
  if (from_in && to_in)
    {
      *offset = z.span_offset;
      return true;
    }
  if (from_in || to_in)
    {
      if (offset_at (z, from_in ? to : from) != z.span_offset)
        return false;
      (from_in ? z.span_to : z.span_from) = from_in ? to : from;
      *offset = z.span_offset;
      return true;
    }
  gint32 a = offset_at (z, from);
  if (offset_at (z, to) != a)
    return false;
  z.span_from = from;
  z.span_to = to;
  z.span_offset = a;
  *offset = a;
  return true;
}

/* ----------------------------------------------------------------- reading */

/* A wall-clock time read in the zone: the instant it rings at, and a lower
 * bound of the instants of every later wall-clock time. */
struct Reading
{
  gint64 instant;
  gint64 floor;
};

/* Every instant t that shows 'local' satisfies t + offset (t) = local, and
 * an offset stays within a day, so the offsets of the day before and the
 * day after are the candidates. Both fit: a repeated hour, whose first
 * instant is the earlier one (of the larger offset). Neither fits: a gap,
 * read with the offset before it, the smaller one; the instants of the
 * gap then run on past the change at T, and the wall-clock times after the
 * gap begin again at T, which lies after local - (the larger offset): that
 * is the floor. Elsewhere the reading is increasing, so the instant is its
 * own floor. */
Reading
read_local (Zone &zone, gint64 local)
{
  gint32 steady_offset;
  if (steady (zone, local - day_seconds, local + day_seconds, &steady_offset))
    return { local - steady_offset, local - steady_offset };
  gint32 before = offset_at (zone, local - day_seconds);
  gint32 after = offset_at (zone, local + day_seconds);
  gint32 first = MAX (before, after);
  gint32 second = MIN (before, after);
  if (offset_at (zone, local - first) == first)
    return { local - first, local - first };
  if (offset_at (zone, local - second) == second)
    return { local - second, local - second };
  return { local - second, local - first };
}

/* ---------------------------------------------------------------- iterator */

struct Pending
{
  gint64 instant;
  gint64 local;
};

} // namespace

struct _ScheduleInstantIter
{
  ScheduleIter *engine;
  Zone zone; /* no GTimeZone for a UTC schedule */
  ScheduleTimeForm form;
  gint64 start;
  /* occurrences read ahead, sorted by instant and then wall-clock time;
   * 'floor' bounds the instants of those not yet read */
  GArray *pending;
  gint64 floor;
  bool engine_done;
  bool spent;
  bool has_last;
  gint64 last;
  DateTime *scratch;
  gatomicrefcount refs; /* g_boxed_copy () takes one, schedule_instant_iter_free () drops one */
};

namespace
{

void
push_pending (ScheduleInstantIter *iter, Pending p)
{
  GArray *a = iter->pending;
  guint lo = 0, hi = a->len;
  while (lo < hi)
    {
      guint mid = lo + (hi - lo) / 2;
      const Pending &m = g_array_index (a, Pending, mid);
      if (m.instant < p.instant || (m.instant == p.instant && m.local <= p.local))
        lo = mid + 1;
      else
        hi = mid;
    }
  g_array_insert_val (a, lo, p);
}

/* Reads the engine's next occurrence into the queue; false on its failure. */
bool
read_ahead (ScheduleInstantIter *iter, GError **error)
{
  if (!schedule_iter_next (iter->engine, iter->scratch, error))
    {
      if (error != NULL && *error != NULL)
        return false;
      iter->engine_done = true;
      return true;
    }
  gint64 local = local_of (iter->scratch);
  Reading r = read_local (iter->zone, local);
  iter->floor = r.floor;
  if (r.instant >= iter->start)
    push_pending (iter, { r.instant, local });
  return true;
}

} // namespace

ScheduleInstantIter *
schedule_instant_iter_new (Schedule *schedule, GTimeZone *zone, gint64 start, GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  /* The first wall-clock time whose instant can be 'start' or later; the
   * engine starts there, and the instants before 'start' are dropped. Past
   * ±2^62 no wall-clock time is in the engine's calendar. */
  Zone local_zone = zone_new (zone);
  gint64 earliest = start;
  if (start >= G_MININT64 / 4 && start <= G_MAXINT64 / 4)
    earliest += MIN (offset_at (local_zone, start - day_seconds),
                     offset_at (local_zone, start + day_seconds));
  g_autoptr (DateTime) from = date_time_new ();
  bool beyond = !set_in_range (from, earliest) && earliest > 0;
  ScheduleIter *engine
    = schedule_iter_new (schedule, g_date_valid (from->date) ? from : NULL, error);
  /* A UTC schedule is not read in the zone: it starts again at 'start'
   * itself, rather than read the occurrences of the zone's offset ahead. */
  if (engine != NULL && schedule_iter_get_time_form (engine) == SCHEDULE_TIME_UTC
      && (!g_date_valid (from->date) || local_of (from) != start))
    {
      schedule_iter_free (engine);
      g_autoptr (DateTime) utc = date_time_new ();
      bool in_range = set_in_range (utc, start);
      beyond = !in_range && start > 0;
      engine = schedule_iter_new (schedule, in_range ? utc : NULL, error);
    }
  if (engine == NULL)
    {
      zone_clear (&local_zone);
      return NULL;
    }
  ScheduleInstantIter *iter = g_new0 (ScheduleInstantIter, 1);
  g_atomic_ref_count_init (&iter->refs);
  iter->engine = engine;
  iter->form = schedule_iter_get_time_form (engine);
  if (iter->form == SCHEDULE_TIME_UTC)
    zone_clear (&local_zone);
  iter->zone = local_zone;
  iter->start = start;
  iter->pending = g_array_new (FALSE, FALSE, sizeof (Pending));
  iter->engine_done = beyond;
  iter->scratch = date_time_new ();
  return iter;
}

gboolean
schedule_instant_iter_next (ScheduleInstantIter *iter,
                            gint64 *instant,
                            DateTime *occurrence,
                            GError **error)
{
  g_return_val_if_fail (iter != NULL, FALSE);
  g_return_val_if_fail (occurrence == NULL || occurrence->date != NULL, FALSE);
  GArray *a = iter->pending;
  for (;;)
    {
      if (iter->spent)
        return schedule_iter_next (iter->engine, iter->scratch, error);
      if (a->len > 0 && (iter->engine_done || g_array_index (a, Pending, 0).instant < iter->floor))
        {
          /* a few entries, but a gap's occurrences in a sub-daily rule */
          Pending p = g_array_index (a, Pending, 0);
          g_array_remove_index (a, 0);
          /* two occurrences at one instant ring once, as the first */
          if (iter->has_last && p.instant == iter->last)
            continue;
          iter->has_last = true;
          iter->last = p.instant;
          if (instant != NULL)
            *instant = p.instant;
          if (occurrence != NULL)
            {
              set_local (occurrence, p.local);
              occurrence->has_time = iter->form != SCHEDULE_TIME_DATE;
            }
          return TRUE;
        }
      if (iter->engine_done)
        return FALSE;
      g_autoptr (GError) failure = NULL;
      if (!read_ahead (iter, &failure))
        {
          iter->spent = true;
          g_propagate_error (error, g_steal_pointer (&failure));
          return FALSE;
        }
    }
}

ScheduleTimeForm
schedule_instant_iter_get_time_form (const ScheduleInstantIter *iter)
{
  g_return_val_if_fail (iter != NULL, SCHEDULE_TIME_DATE);
  return iter->form;
}

void
schedule_instant_iter_free (ScheduleInstantIter *iter)
{
  if (iter == NULL || !g_atomic_ref_count_dec (&iter->refs))
    return;
  schedule_iter_free (iter->engine);
  zone_clear (&iter->zone);
  g_array_unref (iter->pending);
  date_time_free (iter->scratch);
  g_free (iter);
}

namespace
{

/* A copy of the boxed type is the same iterator with one more reference, as
 * for ScheduleIter: walking one walks them all. */
gpointer
instant_iter_ref (gpointer boxed)
{
  g_atomic_ref_count_inc (&static_cast<ScheduleInstantIter *> (boxed)->refs);
  return boxed;
}

void
instant_iter_unref (gpointer boxed)
{
  schedule_instant_iter_free (static_cast<ScheduleInstantIter *> (boxed));
}

} // namespace

GType
schedule_instant_iter_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      GType id = g_boxed_type_register_static (g_intern_static_string ("ScheduleInstantIter"),
                                               instant_iter_ref, instant_iter_unref);
      g_once_init_leave (&type_id, id);
    }
  return type_id;
}

/* ------------------------------------------------------------------- calls */

gboolean
schedule_get_next_instant (Schedule *schedule,
                           GTimeZone *zone,
                           gint64 after,
                           gint64 *instant,
                           GError **error)
{
  g_return_val_if_fail (schedule != NULL, FALSE);
  g_return_val_if_fail (instant != NULL, FALSE);
  g_autoptr (ScheduleInstantIter) iter
    = schedule_instant_iter_new (schedule, zone, after < G_MAXINT64 ? after + 1 : after, error);
  if (iter == NULL)
    return FALSE;
  gint64 at;
  if (after == G_MAXINT64 || !schedule_instant_iter_next (iter, &at, NULL, error))
    return FALSE;
  *instant = at;
  return TRUE;
}

GArray *
schedule_get_instants_between (Schedule *schedule,
                               GTimeZone *zone,
                               gint64 after,
                               gint64 until,
                               guint max_instants,
                               GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  g_autoptr (ScheduleInstantIter) iter
    = schedule_instant_iter_new (schedule, zone, after < G_MAXINT64 ? after + 1 : after, error);
  if (iter == NULL)
    return NULL;
  g_autoptr (GArray) out = g_array_new (FALSE, FALSE, sizeof (gint64));
  g_autoptr (GError) failure = NULL;
  gint64 at;
  while (after < until && out->len < max_instants
         && schedule_instant_iter_next (iter, &at, NULL, &failure) && at <= until)
    g_array_append_val (out, at);
  if (failure != NULL)
    {
      g_propagate_error (error, g_steal_pointer (&failure));
      return NULL;
    }
  return g_steal_pointer (&out);
}

DateTime *
date_time_new_from_instant (gint64 instant, ScheduleTimeForm form, GTimeZone *zone)
{
  if (form != SCHEDULE_TIME_UTC && form != SCHEDULE_TIME_FLOATING && form != SCHEDULE_TIME_DATE)
    return NULL;
  /* beyond ±2^62 the sum below could overflow; no such date is in range */
  if (instant < G_MININT64 / 4 || instant > G_MAXINT64 / 4)
    return NULL;
  gint64 local = instant;
  if (form != SCHEDULE_TIME_UTC)
    {
      Zone z = zone_new (zone);
      local += offset_at (z, instant);
      zone_clear (&z);
    }
  DateTime *dt = date_time_new ();
  if (!set_in_range (dt, local))
    {
      date_time_free (dt);
      return NULL;
    }
  dt->has_time = form != SCHEDULE_TIME_DATE;
  return dt;
}

gboolean
date_time_get_instant (const DateTime *dt, ScheduleTimeForm form, GTimeZone *zone, gint64 *instant)
{
  g_return_val_if_fail (dt != NULL && dt->date != NULL, FALSE);
  g_return_val_if_fail (instant != NULL, FALSE);
  if (form != SCHEDULE_TIME_UTC && form != SCHEDULE_TIME_FLOATING && form != SCHEDULE_TIME_DATE)
    return FALSE;
  if (!g_date_valid (dt->date) || g_date_get_julian (dt->date) > julian_last)
    return FALSE;
  gint64 local = local_of (dt);
  if (form == SCHEDULE_TIME_DATE)
    local -= dt->seconds;
  if (form == SCHEDULE_TIME_UTC)
    {
      *instant = local;
      return TRUE;
    }
  Zone z = zone_new (zone);
  *instant = read_local (z, local).instant;
  zone_clear (&z);
  return TRUE;
}

DateTime *
date_time_now_in_form (ScheduleTimeForm form, GTimeZone *zone)
{
  g_autoptr (GDateTime) now = g_date_time_new_now_utc ();
  return date_time_new_from_instant (g_date_time_to_unix (now), form, zone);
}

GTimeZone *
sev_time_zone_new (const gchar *name, GError **error)
{
  if (name == NULL)
    return g_time_zone_new_local ();
#if GLIB_CHECK_VERSION(2, 68, 0)
  GTimeZone *zone = g_time_zone_new_identifier (name);
#else
  /* before 2.68 an unknown name gives UTC, under the name "UTC" */
  GTimeZone *zone = g_time_zone_new (name);
  if (strcmp (g_time_zone_get_identifier (zone), name) != 0)
    g_clear_pointer (&zone, g_time_zone_unref);
#endif
  if (zone == NULL)
    g_set_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "no time zone '%s' on this system", name);
  return zone;
}
