/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Walks BENCH_BATCH occurrences of one rule of bench-rules.h with one
 * engine: the library (schedule_iter_next), libical (icalrecur_iterator_next,
 * when built with it) or the rule's floor (floor_step). Run under callgrind
 * with --toggle-collect on that function to count the instructions of the
 * steps alone (see recurrence-instructions.sh).
 * Usage: recurrence-walk sev|libical|floor RULE-KEY */
#include <sev/sev.h>

#include "bench-rules.h"

#include <stdio.h>
#include <string.h>

#ifdef SEV_BENCH_HAVE_LIBICAL
#include <libical/ical.h>
#endif

void floor_step (const BenchRule *rule, DateTime *dt);

void __attribute__ ((noinline)) floor_step (const BenchRule *rule, DateTime *dt)
{
  rule->floor_next (dt);
}

int
main (int argc, char **argv)
{
  const BenchRule *rule = NULL;
  for (int i = 0; argc == 3 && i < BENCH_N_RULES; i++)
    if (strcmp (argv[2], bench_rules[i].key) == 0)
      rule = &bench_rules[i];
  if (rule == NULL)
    {
      fprintf (stderr, "usage: recurrence-walk sev|libical|floor RULE-KEY\n");
      return 2;
    }

  int walked = 0;
  DateTime *dt = date_time_new ();
  if (strcmp (argv[1], "sev") == 0)
    {
      Schedule *schedule = bench_rule_schedule (rule);
      ScheduleIter *iter = schedule != NULL ? schedule_iter_new (schedule, NULL, NULL) : NULL;
      while (iter != NULL && walked < BENCH_BATCH && schedule_iter_next (iter, dt, NULL))
        walked++;
      schedule_iter_free (iter);
      g_clear_object (&schedule);
    }
  else if (strcmp (argv[1], "floor") == 0)
    {
      date_time_set (dt, rule->dtstart, NULL);
      for (; walked < BENCH_BATCH; walked++)
        floor_step (rule, dt);
    }
#ifdef SEV_BENCH_HAVE_LIBICAL
  else if (strcmp (argv[1], "libical") == 0)
    {
      struct icalrecurrencetype recur = icalrecurrencetype_from_string (rule->rrule);
      icalrecur_iterator *it = icalrecur_iterator_new (recur, icaltime_from_string (rule->dtstart));
      while (walked < BENCH_BATCH && !icaltime_is_null_time (icalrecur_iterator_next (it)))
        walked++;
      icalrecur_iterator_free (it);
    }
#endif
  else
    {
      fprintf (stderr, "recurrence-walk: no engine %s here\n", argv[1]);
      date_time_free (dt);
      return 2;
    }
  date_time_free (dt);
  printf ("%d\n", walked);
  return 0;
}
