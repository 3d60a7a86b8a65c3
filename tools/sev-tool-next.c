/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The occurrences of a VEVENT text, in this order: reading the content
 * lines (unfolding, name, parameters, value), collecting DTSTART, RRULE,
 * EXRULE, RDATE and EXDATE, and merging what libical's recurrence iterators
 * give with the listed dates.
 *
 * The recurrence set is that of RFC 5545: DTSTART is always its first
 * instance, whether or not the rule matches it; every RRULE and every RDATE
 * adds instances, an instance given twice is listed once, and EXDATE and
 * EXRULE take instances away. Only the expansion of one rule is libical's.
 *
 * Time zones are not resolved: DTSTART is a DATE, a local DATE-TIME or a UTC
 * DATE-TIME, and every RDATE and EXDATE value must be in the same form.
 */
#include "sev-tool-next.h"

#include <libical/ical.h>

#include <string.h>

/* clang-format would read the quark's name as a subtraction and space it */
/* clang-format off */
G_DEFINE_QUARK (sev-tool-next-error-quark, next_error)
/* clang-format on */

/* Candidates met before the first one at or after the asked moment, when
 * the iterators cannot be moved there directly (a rule with COUNT). Bounds
 * the time a hostile rule can take. */
#define MAX_SKIPPED 20000000

typedef struct
{
  const char *name;
  const char *params; /* after the ';' that ends the name, or NULL */
  const char *value;
} ContentLine;

/* A folded line goes on after a line break and one blank or tab; the
 * library's check reads the lines as the text holds them, this reads them
 * unfolded. */
static gchar *
unfold (const char *text)
{
  GString *out = g_string_sized_new (strlen (text));
  for (const char *p = text; *p != '\0'; p++)
    {
      if (p[0] == '\r' && p[1] == '\n' && (p[2] == ' ' || p[2] == '\t'))
        p += 2;
      else if (p[0] == '\n' && (p[1] == ' ' || p[1] == '\t'))
        p += 1;
      else
        g_string_append_c (out, *p);
    }
  return g_string_free (out, FALSE);
}

/* Splits one unfolded line in place. The value starts after the first
 * colon outside a quoted parameter value. */
static gboolean
split_line (gchar *line, ContentLine *cl)
{
  gsize name_end = strcspn (line, ";:");
  if (line[name_end] == '\0')
    return FALSE;
  cl->name = line;
  cl->params = NULL;
  gchar *p = line + name_end;
  if (*p == ';')
    {
      *p++ = '\0';
      cl->params = p;
      gboolean quoted = FALSE;
      for (; *p != '\0' && (quoted || *p != ':'); p++)
        if (*p == '"')
          quoted = !quoted;
      if (*p == '\0')
        return FALSE;
    }
  *p = '\0';
  cl->value = p + 1;
  return TRUE;
}

/* The value of parameter @key (case-insensitive), or NULL. */
static gchar *
param_value (const char *params, const char *key)
{
  if (params == NULL)
    return NULL;
  g_auto (GStrv) parts = g_strsplit (params, ";", -1);
  gsize key_len = strlen (key);
  for (gsize i = 0; parts[i] != NULL; i++)
    if (g_ascii_strncasecmp (parts[i], key, key_len) == 0 && parts[i][key_len] == '=')
      return g_strdup (parts[i] + key_len + 1);
  return NULL;
}

/* TZID would need the VTIMEZONE or the system's zone of that name. */
static gboolean
check_params (const ContentLine *cl, GError **error)
{
  g_autofree gchar *tzid = param_value (cl->params, "TZID");
  if (tzid != NULL)
    {
      g_set_error (error, NEXT_ERROR, 0,
                   "%s has a TZID parameter (%s); only %s can be used", cl->name, tzid,
                   MOMENT_FORMS);
      return FALSE;
    }
  return TRUE;
}

static gboolean
parse_value (const ContentLine *cl, const char *text, MomentForm form, Moment *m,
             GError **error)
{
  if (!moment_parse (text, m))
    {
      g_set_error (error, NEXT_ERROR, 0, "%s value '%s' is in no usable form: use %s", cl->name,
                   text, MOMENT_FORMS);
      return FALSE;
    }
  if (m->form != form)
    {
      g_set_error (error, NEXT_ERROR, 0, "%s value '%s' is %s, but DTSTART is %s", cl->name,
                   text, moment_form_name (m->form), moment_form_name (form));
      return FALSE;
    }
  return TRUE;
}

/* RDATE and EXDATE: comma-separated values; a PERIOD counts by its start. */
static gboolean
add_dates (const ContentLine *cl, MomentForm form, GArray *dates, GError **error)
{
  if (!check_params (cl, error))
    return FALSE;
  g_auto (GStrv) values = g_strsplit (cl->value, ",", -1);
  for (gsize i = 0; values[i] != NULL; i++)
    {
      char *slash = strchr (values[i], '/');
      if (slash != NULL)
        *slash = '\0';
      Moment m;
      if (!parse_value (cl, values[i], form, &m, error))
        return FALSE;
      g_array_append_val (dates, m);
    }
  return TRUE;
}

static gint
compare_moments (gconstpointer a, gconstpointer b)
{
  return moment_compare (a, b);
}

static gboolean
dates_contain (const GArray *dates, const Moment *m)
{
  guint low = 0, high = dates->len;
  while (low < high)
    {
      guint mid = low + (high - low) / 2;
      int c = moment_compare (&g_array_index (dates, Moment, mid), m);
      if (c == 0)
        return TRUE;
      if (c < 0)
        low = mid + 1;
      else
        high = mid;
    }
  return FALSE;
}

/* One RRULE or EXRULE being expanded, with its next instance. */
typedef struct
{
  icalrecur_iterator *it;
  MomentForm form;
  gboolean done;
  gboolean endless; /* neither COUNT nor UNTIL */
  gboolean ran_out; /* endless, and libical ended it all the same */
  Moment head;
} Rule;

static struct icaltimetype
to_ical (const Moment *m)
{
  struct icaltimetype t = icaltime_null_time ();
  t.year = m->year;
  t.month = m->month;
  t.day = m->day;
  t.is_date = m->form == MOMENT_DATE;
  if (!t.is_date)
    {
      t.hour = m->hour;
      t.minute = m->minute;
      t.second = m->second;
    }
  if (m->form == MOMENT_UTC)
    t.zone = icaltimezone_get_utc_timezone ();
  return t;
}

/* Seconds on the moment's own clock since 1 January of year 1: a
 * difference of two is the distance on the wall clock of the form. */
static gint64
clock_seconds (const Moment *m)
{
  GDate date;
  g_date_clear (&date, 1);
  g_date_set_dmy (&date, (GDateDay) m->day, (GDateMonth) m->month, (GDateYear) m->year);
  return (gint64) g_date_get_julian (&date) * 86400 + m->hour * 3600 + m->minute * 60 + m->second;
}

static gint64
gcd (gint64 a, gint64 b)
{
  while (b != 0)
    {
      gint64 t = a % b;
      a = b;
      b = t;
    }
  return a;
}

/* Where a SECONDLY, MINUTELY or HOURLY rule without COUNT can start, at or
 * before @after, without walking every instance from DTSTART.
 * icalrecur_iterator_set_start () takes the start as the base of the
 * interval and, for SECONDLY and MINUTELY, moves it to the time of day of
 * DTSTART; so the start is a whole number of days and of intervals after
 * DTSTART, which both readings leave in place. Daily and longer rules walk
 * from DTSTART, which takes few steps. */
static gboolean
sub_daily_jump (const struct icalrecurrencetype *recur, const Moment *start, const Moment *after,
                Moment *jump)
{
  static const gint64 unit[] = { 1, 60, 3600 };
  if (recur->count != 0 || recur->freq < ICAL_SECONDLY_RECURRENCE
      || recur->freq > ICAL_HOURLY_RECURRENCE)
    return FALSE;
  gint64 period = unit[recur->freq - ICAL_SECONDLY_RECURRENCE] * MAX (recur->interval, 1);
  gint64 step_days = period / gcd (period, 86400);
  gint64 distance = clock_seconds (after) - clock_seconds (start);
  gint64 days = distance / 86400 / step_days * step_days;
  if (days <= 0)
    return FALSE;

  GDate date;
  g_date_clear (&date, 1);
  g_date_set_dmy (&date, (GDateDay) start->day, (GDateMonth) start->month,
                  (GDateYear) start->year);
  g_date_add_days (&date, (guint) days);
  *jump = *start;
  jump->year = g_date_get_year (&date);
  jump->month = g_date_get_month (&date);
  jump->day = g_date_get_day (&date);
  return TRUE;
}

static void
rule_advance (Rule *rule)
{
  struct icaltimetype t = icalrecur_iterator_next (rule->it);
  if (icaltime_is_null_time (t))
    {
      rule->done = TRUE;
      rule->ran_out = rule->endless;
      return;
    }
  Moment m = { t.year, t.month, t.day, t.hour, t.minute, t.second, rule->form };
  /* A DATE start makes DATE instances, whatever BYHOUR says. */
  if (rule->form == MOMENT_DATE)
    m.hour = m.minute = m.second = 0;
  rule->head = m;
}

static void
rule_clear (gpointer data)
{
  Rule *rule = data;
  g_clear_pointer (&rule->it, icalrecur_iterator_free);
}

static gboolean
add_rule (const ContentLine *cl, const Moment *start, const Moment *after, GArray *rules,
          GError **error)
{
  icalerror_clear_errno ();
  struct icalrecurrencetype recur = icalrecurrencetype_from_string (cl->value);
  if (recur.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR)
    {
      icalerror_clear_errno ();
      g_set_error (error, NEXT_ERROR, 0, "libical cannot parse the %s '%s'", cl->name, cl->value);
      return FALSE;
    }
  if (recur.freq == ICAL_YEARLY_RECURRENCE && recur.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX
      && recur.by_month[0] == ICAL_RECURRENCE_ARRAY_MAX
      && recur.by_year_day[0] == ICAL_RECURRENCE_ARRAY_MAX
      && recur.by_week_no[0] == ICAL_RECURRENCE_ARRAY_MAX)
    {
      /* RFC 5545 expands a year by BYMONTHDAY in every month; libical
       * keeps to the month of DTSTART unless BYMONTH names the months. */
      for (int month = 1; month <= 12; month++)
        recur.by_month[month - 1] = (short) month;
      recur.by_month[12] = ICAL_RECURRENCE_ARRAY_MAX;
    }
  Rule rule = { NULL, start->form, FALSE, recur.count == 0 && icaltime_is_null_time (recur.until),
                FALSE, *start };
  rule.it = icalrecur_iterator_new (recur, to_ical (start));
  if (rule.it == NULL)
    {
      icalerror_clear_errno ();
      g_set_error (error, NEXT_ERROR, 0, "libical cannot expand the %s '%s' from DTSTART",
                   cl->name, cl->value);
      return FALSE;
    }
  Moment jump;
  if (sub_daily_jump (&recur, start, after, &jump))
    icalrecur_iterator_set_start (rule.it, to_ical (&jump));
  icalerror_clear_errno ();
  rule_advance (&rule);
  g_array_append_val (rules, rule);
  return TRUE;
}

typedef struct
{
  Moment start;
  GArray *dates;   /* RDATE values and DTSTART */
  GArray *exdates; /* EXDATE values */
  GArray *rules;   /* RRULE */
  GArray *exrules; /* EXRULE */
} Recurrence;

static void
recurrence_clear (Recurrence *r)
{
  g_clear_pointer (&r->dates, g_array_unref);
  g_clear_pointer (&r->exdates, g_array_unref);
  g_clear_pointer (&r->rules, g_array_unref);
  g_clear_pointer (&r->exrules, g_array_unref);
}

static gboolean
is_name (const ContentLine *cl, const char *name)
{
  return g_ascii_strcasecmp (cl->name, name) == 0;
}

/* DTSTART first, since every other value is read in its form. */
static gboolean
read_start (GPtrArray *lines, Moment *start, GError **error)
{
  gboolean found = FALSE;
  for (guint i = 0; i < lines->len; i++)
    {
      ContentLine *cl = lines->pdata[i];
      if (!is_name (cl, "DTSTART"))
        continue;
      if (found)
        {
          g_set_error_literal (error, NEXT_ERROR, 0, "more than one DTSTART line");
          return FALSE;
        }
      found = TRUE;
      if (!check_params (cl, error))
        return FALSE;
      if (!moment_parse (cl->value, start))
        {
          g_set_error (error, NEXT_ERROR, 0, "DTSTART '%s' is in no usable form: use %s",
                       cl->value, MOMENT_FORMS);
          return FALSE;
        }
      g_autofree gchar *type = param_value (cl->params, "VALUE");
      if (type != NULL
          && g_ascii_strcasecmp (type, start->form == MOMENT_DATE ? "DATE" : "DATE-TIME") != 0)
        {
          g_set_error (error, NEXT_ERROR, 0, "DTSTART '%s' does not match VALUE=%s", cl->value,
                       type);
          return FALSE;
        }
    }
  if (!found)
    g_set_error_literal (error, NEXT_ERROR, 0, "no DTSTART line");
  return found;
}

/* The lines of @text, split in place; they are needed only here. */
static gboolean
recurrence_read (Recurrence *r, const char *text, const Moment *after_asked, Moment *after,
                 GError **error)
{
  g_autoptr (GPtrArray) lines = g_ptr_array_new_with_free_func (g_free);
  g_auto (GStrv) raw = g_strsplit (text, "\n", -1);
  for (gsize i = 0; raw[i] != NULL; i++)
    {
      gsize len = strlen (raw[i]);
      if (len > 0 && raw[i][len - 1] == '\r')
        raw[i][len - 1] = '\0';
      ContentLine cl;
      if (split_line (raw[i], &cl))
        {
          ContentLine *copy = g_new (ContentLine, 1);
          *copy = cl;
          g_ptr_array_add (lines, copy);
        }
    }
  if (!read_start (lines, &r->start, error))
    return FALSE;
  /* Now is taken in the form of DTSTART, not converted: a local time in
   * the hour that repeats when daylight-saving time ends is ambiguous. */
  if (after_asked == NULL)
    moment_now (r->start.form, after);
  else
    moment_to_form (after_asked, r->start.form, after);

  r->dates = g_array_new (FALSE, FALSE, sizeof (Moment));
  r->exdates = g_array_new (FALSE, FALSE, sizeof (Moment));
  r->rules = g_array_new (FALSE, FALSE, sizeof (Rule));
  r->exrules = g_array_new (FALSE, FALSE, sizeof (Rule));
  g_array_set_clear_func (r->rules, rule_clear);
  g_array_set_clear_func (r->exrules, rule_clear);
  g_array_append_val (r->dates, r->start);

  gboolean ok = TRUE;
  for (guint i = 0; ok && i < lines->len; i++)
    {
      const ContentLine *cl = lines->pdata[i];
      if (is_name (cl, "RRULE"))
        ok = add_rule (cl, &r->start, after, r->rules, error);
      else if (is_name (cl, "EXRULE"))
        ok = add_rule (cl, &r->start, after, r->exrules, error);
      else if (is_name (cl, "RDATE"))
        ok = add_dates (cl, r->start.form, r->dates, error);
      else if (is_name (cl, "EXDATE"))
        ok = add_dates (cl, r->start.form, r->exdates, error);
    }
  g_array_sort (r->dates, compare_moments);
  g_array_sort (r->exdates, compare_moments);
  return ok;
}

static gboolean
excluded (Recurrence *r, const Moment *m)
{
  if (dates_contain (r->exdates, m))
    return TRUE;
  for (guint i = 0; i < r->exrules->len; i++)
    {
      Rule *rule = &g_array_index (r->exrules, Rule, i);
      while (!rule->done && moment_compare (&rule->head, m) < 0)
        rule_advance (rule);
      if (!rule->done && moment_compare (&rule->head, m) == 0)
        return TRUE;
    }
  return FALSE;
}

GArray *
next_occurrences (const char *vevent, const Moment *after_asked, guint count, gchar **note,
                  GError **error)
{
  g_autofree gchar *text = unfold (vevent != NULL ? vevent : "");
  Recurrence r = { { 0, 0, 0, 0, 0, 0, MOMENT_DATE }, NULL, NULL, NULL, NULL };
  Moment after;

  if (!recurrence_read (&r, text, after_asked, &after, error))
    {
      recurrence_clear (&r);
      return NULL;
    }

  GArray *out = g_array_new (FALSE, FALSE, sizeof (Moment));
  guint next_date = 0;
  guint64 skipped = 0;
  while (out->len < count)
    {
      const Moment *best = NULL;
      if (next_date < r.dates->len)
        best = &g_array_index (r.dates, Moment, next_date);
      for (guint i = 0; i < r.rules->len; i++)
        {
          const Rule *rule = &g_array_index (r.rules, Rule, i);
          if (!rule->done && (best == NULL || moment_compare (&rule->head, best) < 0))
            best = &rule->head;
        }
      if (best == NULL)
        break;
      Moment cur = *best;

      /* Every source moves past the instance, so one given twice counts
       * once. */
      while (next_date < r.dates->len
             && moment_compare (&g_array_index (r.dates, Moment, next_date), &cur) <= 0)
        next_date++;
      for (guint i = 0; i < r.rules->len; i++)
        {
          Rule *rule = &g_array_index (r.rules, Rule, i);
          while (!rule->done && moment_compare (&rule->head, &cur) <= 0)
            rule_advance (rule);
        }

      if (moment_compare (&cur, &after) < 0 || excluded (&r, &cur))
        {
          if (++skipped > MAX_SKIPPED)
            {
              g_set_error (error, NEXT_ERROR, 0,
                           "gave up after %d instances before the asked moment",
                           MAX_SKIPPED);
              g_array_unref (out);
              recurrence_clear (&r);
              return NULL;
            }
          continue;
        }
      g_array_append_val (out, cur);
    }

  /* libical ends every rule in a year of its own (2582, or 2037 where
   * time_t has 32 bits); say so rather than let the list look complete. */
  *note = NULL;
  for (guint i = 0; out->len < count && *note == NULL && i < r.rules->len; i++)
    {
      const Rule *rule = &g_array_index (r.rules, Rule, i);
      if (rule->ran_out)
        *note = g_strdup_printf ("libical ends the RRULE after %d on this system; later "
                                 "occurrences are not listed",
                                 rule->head.year);
    }
  recurrence_clear (&r);
  return out;
}
