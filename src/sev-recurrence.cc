/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The recurrence engine: when a schedule occurs. It is one translation
 * unit, so that the compiler sees it whole and keeps it small, made of
 * these parts, each a file with its own map, in this order:
 *
 *   calendar    day numbers from 1 January of year 1 (day 0, a Monday),
 *               a day cursor that knows its month, year and week number
 *               (sev-recurrence-calendar.inc)
 *   values      DATE, DATE-TIME and UTC DATE-TIME values as instants
 *               (seconds since day 0) with their form
 *               (sev-recurrence-values.inc)
 *   rules       the RECUR grammar read into masks, with the parts that
 *               DTSTART supplies, and the combinations that are refused
 *               (sev-recurrence-rules.inc)
 *   generator   one rule's instances, period after period; sub-daily rules
 *               jump over the days, hours and minutes that cannot match
 *               (sev-recurrence-generator.inc)
 *   text        unfolding the content lines and reading the five
 *               properties (sev-recurrence-text.inc)
 *   iterator    this file, after the parts: DTSTART and RDATE, every RRULE,
 *               less EXDATE and every EXRULE, merged in time order, and the
 *               functions of the interface
 *
 * Each part uses only what the parts before it define, all of it in the
 * anonymous namespace. No time_t and no C library time functions: the
 * arithmetic is the calendar's own, in 32 bits for days and 64 bits for
 * instants, so that a 32-bit target gives the same answers up to the year
 * 9999.
 */
#include <sev/sev-recurrence.h>

#include <glib.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{

using std::string_view;

/* string_view::substr () throws on a bad position: this clamps. */
string_view
sub (string_view s, gsize pos, gsize n = string_view::npos)
{
  if (pos > s.size ())
    pos = s.size ();
  return string_view (s.data () + pos, n < s.size () - pos ? n : s.size () - pos);
}

} // namespace

#include "sev-recurrence-calendar.inc"
#include "sev-recurrence-values.inc"
#include "sev-recurrence-rules.inc"
#include "sev-recurrence-generator.inc"
#include "sev-recurrence-text.inc"

/* ---------------------------------------------------------------- iterator */

struct _ScheduleIter
{
  Form form;
  gint64 start;
  gint64 from;
  gint64 *dates; /* DTSTART and the RDATE values, sorted, each once */
  gint64 *exdates;
  guint n_dates, n_exdates, next_date, next_exdate;
  Gen *rules;
  guint n_rules, n_exrules; /* the EXRULEs follow the RRULEs */
  bool done;
  GError *failure;      /* what ended the iterator early, repeated on each call */
  gatomicrefcount refs; /* g_boxed_copy () takes one, schedule_iter_free () drops one */
};

namespace
{

int
compare_instants (gconstpointer a, gconstpointer b)
{
  gint64 x = *static_cast<const gint64 *> (a), y = *static_cast<const gint64 *> (b);
  return x < y ? -1 : x > y;
}

guint
sort_unique (gint64 *v, guint n)
{
  if (n == 0)
    return 0;
  qsort (v, n, sizeof *v, compare_instants);
  guint out = 1;
  for (guint i = 1; i < n; i++)
    if (v[i] != v[out - 1])
      v[out++] = v[i];
  return out;
}

/* What ran out of steps: the rule that needed them, or the exceptions
 * that took away so many instances in the call. */
struct Blame
{
  const Where *rule;    /* the RRULE or EXRULE that needed the steps */
  const Where *remover; /* the EXRULE that took away the last, NULL: EXDATE */
  guint32 removed;      /* instances taken away in the call */
};

/* So many instances taken away in one call put the blame on the
 * exceptions. */
constexpr guint32 many_removed = 1000;

void
fail_steps (ScheduleIter *iter, const Blame &blame, GError **error)
{
  if (iter->failure == NULL)
    {
      if (blame.removed >= many_removed && blame.remover != NULL)
        iter->failure = g_error_new (SEV_ERROR, SCHEDULE_PARSE_ERR,
                                     "line %u: EXRULE removed every one of the next %u instances",
                                     blame.remover->line, blame.removed);
      else if (blame.removed >= many_removed)
        iter->failure
          = g_error_new (SEV_ERROR, SCHEDULE_PARSE_ERR,
                         "EXDATE removed every one of the next %u instances", blame.removed);
      else
        iter->failure
          = g_error_new (SEV_ERROR, SCHEDULE_PARSE_ERR,
                         "line %u: %s needs more than %d steps to find its next "
                         "instance",
                         blame.rule->line, blame.rule->property, SEV_RECURRENCE_MAX_STEPS);
    }
  g_propagate_error (error, g_error_copy (iter->failure));
}

bool
iter_read (ScheduleIter *iter, const char *text, Budget &budget, GError **error)
{
  /* reading the text is counted too, a step for 16 bytes: a text the file
   * bound allows leaves most of the call's steps to the rules */
  gsize length = strlen (text);
  budget.spend (guint32 (MIN (length / 16, gsize (G_MAXUINT32))));
  char *buffer = static_cast<char *> (g_malloc (length + 1));
  GArray *lines = read_lines (text, buffer);
  bool ok = false;
  const Line *start_line = NULL;
  guint n_values = 0, n_ex_values = 0, n_rules = 0, n_exrules = 0;
  for (guint i = 0; i < lines->len; i++)
    {
      const Line &l = g_array_index (lines, Line, i);
      if (!check_tzid (l, error))
        goto out;
      if (l.prop == PROP_DTSTART)
        {
          if (start_line != NULL)
            {
              fail (error, l.number, "a second DTSTART (the first is on line %u)",
                    start_line->number);
              goto out;
            }
          start_line = &l;
        }
      /* a value a line can hold: at most one per byte and comma */
      guint values = 1;
      for (char ch : l.value)
        values += ch == ',';
      if (l.prop == PROP_RDATE)
        n_values += values;
      else if (l.prop == PROP_EXDATE)
        n_ex_values += values;
      else if (l.prop == PROP_RRULE)
        n_rules++;
      else if (l.prop == PROP_EXRULE)
        n_exrules++;
    }
  if (start_line == NULL)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR,
                           "the text has no DTSTART line (DTSTART:YYYYMMDD, "
                           "DTSTART:YYYYMMDDTHHMMSS or DTSTART:YYYYMMDDTHHMMSSZ)");
      goto out;
    }
  {
    Form form;
    Parsed p = parse_moment (start_line->value, &iter->start, &form);
    if (p != Parsed::ok)
      {
        fail_quoted (error, start_line->number, "DTSTART", "value", start_line->value,
                     moment_why (p));
        goto out;
      }
    bool has_type;
    string_view type = param_value (start_line->params, "VALUE", &has_type);
    if (has_type && !ascii_equal (type, form == FORM_DATE ? "DATE" : "DATE-TIME"))
      {
        fail_type (error, start_line->number, "DTSTART", start_line->value, form, type);
        goto out;
      }
    iter->form = form;
  }
  iter->dates = g_new (gint64, n_values + 1);
  iter->exdates = g_new (gint64, n_ex_values + 1);
  iter->rules = g_new0 (Gen, n_rules + n_exrules + 1);
  /* every rule's block is freed with the iterator, also when a later line
   * is refused */
  iter->n_rules = n_rules;
  iter->n_exrules = n_exrules;
  iter->dates[iter->n_dates++] = iter->start;
  {
    guint rule_at = 0, exrule_at = n_rules;
    for (guint i = 0; i < lines->len; i++)
      {
        const Line &l = g_array_index (lines, Line, i);
        bool ex = l.prop == PROP_EXDATE;
        if ((ex || l.prop == PROP_RDATE)
            && !read_dates (l, iter->form, ex ? iter->exdates : iter->dates,
                            ex ? &iter->n_exdates : &iter->n_dates, error))
          goto out;
        if (l.prop != PROP_RRULE && l.prop != PROP_EXRULE)
          continue;
        Gen &g = iter->rules[l.prop == PROP_RRULE ? rule_at++ : exrule_at++];
        g.where = { l.number, prop_names[l.prop] };
        if (!parse_rule (l.value, g.where, iter->form, iter->start, g.r, error))
          goto out;
        g.start = iter->start;
        /* DTSTART is the first instance of every RRULE and counts towards
         * its COUNT; an EXRULE has the instances its rule makes */
        g.floor = l.prop == PROP_RRULE ? iter->start + 1 : iter->start;
        g.limit = l.prop == PROP_RRULE ? g.r.count - 1 : g.r.count;
      }
    iter->n_dates = sort_unique (iter->dates, iter->n_dates);
    iter->n_exdates = sort_unique (iter->exdates, iter->n_exdates);
  }
  ok = true;
out:
  g_array_unref (lines);
  g_free (buffer);
  return ok;
}

/* The next occurrence at or after the iterator's place (never at the end):
 * FALSE when the steps ran out before it was known, with @blame saying
 * why. */
bool
iter_step (ScheduleIter *iter, Budget &budget, gint64 *next, Blame *blame)
{
  Gen *rules = iter->rules, *exrules = iter->rules + iter->n_rules;
  *blame = { NULL, NULL, 0 };
  while (true)
    {
      /* a step for every 16 lines the merge looks at */
      budget.spend ((iter->n_rules + iter->n_exrules) / 16);
      gint64 best = iter->next_date < iter->n_dates ? iter->dates[iter->next_date] : never;
      Gen *lowest = NULL;
      for (guint i = 0; i < iter->n_rules; i++)
        if (rules[i].head < best || (rules[i].head == best && rules[i].stalled))
          {
            best = rules[i].head;
            lowest = &rules[i];
          }
      /* a stalled rule may come first: it goes on looking */
      if (lowest != NULL && lowest->stalled)
        {
          if (budget.left)
            gen_step (*lowest, budget);
          if (lowest->stalled)
            {
              blame->rule = &lowest->where;
              return false;
            }
          continue;
        }
      *next = best;
      if (best == never)
        return true;
      bool excluded = best < iter->from;
      while (iter->next_exdate < iter->n_exdates && iter->exdates[iter->next_exdate] < best)
        iter->next_exdate++;
      excluded
        = excluded
          || (iter->next_exdate < iter->n_exdates && iter->exdates[iter->next_exdate] == best);
      const Where *remover = NULL;
      Gen *block = NULL; /* a plain EXRULE that takes the instance away */
      for (guint i = 0; !excluded && i < iter->n_exrules; i++)
        {
          Gen &g = exrules[i];
          if (g.plain)
            {
              excluded = g.head != never && exrule_covers (g, best);
              block = excluded ? &g : NULL;
            }
          else
            {
              while (g.head < best || (g.stalled && g.head == best))
                {
                  gen_step (g, budget);
                  if (g.stalled && g.head <= best)
                    {
                      blame->rule = &g.where;
                      return false;
                    }
                }
              excluded = g.head == best;
            }
          if (excluded)
            remover = &g.where;
        }
      /* every source moves past the instance, so that it comes once; a
       * plain EXRULE's block of instances is passed at once by the rules
       * without COUNT (those with one count every instance) */
      while (iter->next_date < iter->n_dates && iter->dates[iter->next_date] <= best)
        iter->next_date++;
      for (guint i = 0; i < iter->n_rules; i++)
        {
          Gen &g = rules[i];
          if (g.head != best || g.stalled)
            continue;
          gint64 end = block != NULL && g.r.count == 0 ? block_end (*block, g, best, budget) : 0;
          if (end > end_instant)
            gen_done (g);
          else if (end > best + 1)
            gen_seek (g, end, budget);
          else
            gen_step (g, budget);
        }
      if (!excluded)
        return true;
      blame->remover = remover;
      blame->removed++;
      budget.spend (1);
    }
}

gint64
moment_instant (const DateTime *dt)
{
  return gint64 (g_date_get_julian (dt->date) - 1) * day_seconds + dt->seconds;
}

/* schedule_iter_new () and schedule_iter_next () within the steps left in
 * @budget, which schedule_get_next_occurrence () shares between them. */
ScheduleIter *
iter_new (Schedule *schedule, const DateTime *start, Budget &budget, GError **error)
{
  const char *text = schedule_get_vevent (schedule);
  if (text == NULL)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "the schedule has no VEVENT text");
      return NULL;
    }
  if (start != NULL && (start->date == NULL || !g_date_valid (start->date)))
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR,
                           "the start moment has no valid date");
      return NULL;
    }
  ScheduleIter *iter = g_new0 (ScheduleIter, 1);
  g_atomic_ref_count_init (&iter->refs);
  if (!iter_read (iter, text, budget, error))
    {
      schedule_iter_free (iter);
      return NULL;
    }
  iter->from = start != NULL ? moment_instant (start) : G_MININT64;
  while (iter->next_date < iter->n_dates && iter->dates[iter->next_date] < iter->from)
    iter->next_date++;
  /* a rule that runs out of steps here goes on in the first calls of
   * schedule_iter_next () */
  for (guint i = 0; i < iter->n_rules + iter->n_exrules; i++)
    {
      Gen &g = iter->rules[i];
      if (!gen_init (g))
        gen_done (g);
      else if (i < iter->n_rules || !g.plain)
        gen_seek (g, iter->from, budget);
    }
  return iter;
}

gboolean
iter_next (ScheduleIter *iter, DateTime *occurrence, Budget &budget, GError **error)
{
  if (iter->failure != NULL)
    {
      g_propagate_error (error, g_error_copy (iter->failure));
      return FALSE;
    }
  if (iter->done)
    return FALSE;
  gint64 t;
  Blame blame;
  if (!iter_step (iter, budget, &t, &blame))
    {
      fail_steps (iter, blame, error);
      return FALSE;
    }
  if (t == never)
    {
      iter->done = true;
      return FALSE;
    }
  g_date_set_julian (occurrence->date, guint32 (day_of (t) + 1));
  occurrence->seconds = second_of (t);
  occurrence->has_time = iter->form != FORM_DATE;
  return TRUE;
}

} // namespace

ScheduleIter *
schedule_iter_new (Schedule *schedule, const DateTime *start, GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  Budget budget = { SEV_RECURRENCE_MAX_STEPS };
  return iter_new (schedule, start, budget, error);
}

gboolean
schedule_iter_next (ScheduleIter *iter, DateTime *occurrence, GError **error)
{
  g_return_val_if_fail (iter != NULL, FALSE);
  g_return_val_if_fail (occurrence != NULL && occurrence->date != NULL, FALSE);
  Budget budget = { SEV_RECURRENCE_MAX_STEPS };
  return iter_next (iter, occurrence, budget, error);
}

ScheduleTimeForm
schedule_iter_get_time_form (const ScheduleIter *iter)
{
  g_return_val_if_fail (iter != NULL, SCHEDULE_TIME_DATE);
  return ScheduleTimeForm (iter->form);
}

void
schedule_iter_free (ScheduleIter *iter)
{
  if (iter == NULL || !g_atomic_ref_count_dec (&iter->refs))
    return;
  g_free (iter->dates);
  g_free (iter->exdates);
  for (guint i = 0; iter->rules != NULL && i < iter->n_rules + iter->n_exrules; i++)
    g_free (iter->rules[i].r.block);
  g_free (iter->rules);
  if (iter->failure != NULL)
    g_error_free (iter->failure);
  g_free (iter);
}

namespace
{

/* A copy of the boxed type is the same iterator with one more reference, as
 * GLib's reference-counted boxed types copy: walking one walks them all. */
gpointer
iter_ref (gpointer boxed)
{
  g_atomic_ref_count_inc (&static_cast<ScheduleIter *> (boxed)->refs);
  return boxed;
}

void
iter_unref (gpointer boxed)
{
  schedule_iter_free (static_cast<ScheduleIter *> (boxed));
}

} // namespace

GType
schedule_iter_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      GType id = g_boxed_type_register_static (g_intern_static_string ("ScheduleIter"), iter_ref,
                                               iter_unref);
      g_once_init_leave (&type_id, id);
    }
  return type_id;
}

DateTime *
schedule_get_next_occurrence (Schedule *schedule,
                              const DateTime *after,
                              ScheduleTimeForm *form,
                              GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  g_return_val_if_fail (after != NULL, NULL);
  /* one call, one budget: for the iterator and every step it takes */
  Budget budget = { SEV_RECURRENCE_MAX_STEPS };
  ScheduleIter *iter = iter_new (schedule, after, budget, error);
  if (iter == NULL)
    return NULL;
  DateTime *out = date_time_new ();
  gint64 at = moment_instant (after);
  gboolean found;
  while ((found = iter_next (iter, out, budget, error)) && moment_instant (out) == at)
    ;
  if (form != NULL)
    *form = ScheduleTimeForm (iter->form);
  schedule_iter_free (iter);
  if (!found)
    {
      date_time_free (out);
      return NULL;
    }
  return out;
}
