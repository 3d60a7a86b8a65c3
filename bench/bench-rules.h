/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The typical rules the recurrence benchmarks walk (daily, weekly by day,
 * monthly on the last Friday, the last workday of the month, yearly on 29
 * February, hourly at some hours),
 * each with DTSTART on one of its instances, and each with its floor: the
 * step from one occurrence to the next written by hand for that one rule
 * with GLib's GDate, as a program that needs only that rule would write
 * it. A general engine cannot be expected to do less per occurrence. Plain
 * C, for the host benchmark, the allocation test and the instruction counts
 * on the target alike. */
#ifndef SEV_BENCH_RULES_H
#define SEV_BENCH_RULES_H

#include <sev/sev.h>

#include <glib.h>

typedef struct
{
  const char *name;    /* the row of the tables */
  const char *key;     /* the same, for benchmark names and command lines */
  const char *dtstart; /* a DATE-TIME the rule matches */
  const char *rrule;
  /* the floor: moves @dt, an occurrence, to the next one */
  void (*floor_next) (DateTime *dt);
} BenchRule;

static inline void
bench_floor_daily (DateTime *dt)
{
  g_date_add_days (dt->date, 1);
}

/* Monday, Wednesday and Friday: the days to the next of them, by weekday. */
static inline void
bench_floor_weekly (DateTime *dt)
{
  static const guint8 days[8] = { 0, 2, 1, 2, 1, 3, 2, 1 };
  g_date_add_days (dt->date, days[g_date_get_weekday (dt->date)]);
}

static inline void
bench_floor_last_friday (DateTime *dt)
{
  GDate *d = dt->date;
  g_date_set_day (d, 1);
  g_date_add_months (d, 1);
  g_date_set_day (d, g_date_get_days_in_month (g_date_get_month (d), g_date_get_year (d)));
  g_date_subtract_days (d, (guint) (g_date_get_weekday (d) + 7 - G_DATE_FRIDAY) % 7);
}

/* The last day of the next month, moved back from a Saturday or Sunday. */
static inline void
bench_floor_last_workday (DateTime *dt)
{
  GDate *d = dt->date;
  g_date_set_day (d, 1);
  g_date_add_months (d, 1);
  g_date_set_day (d, g_date_get_days_in_month (g_date_get_month (d), g_date_get_year (d)));
  GDateWeekday wd = g_date_get_weekday (d);
  if (wd == G_DATE_SATURDAY || wd == G_DATE_SUNDAY)
    g_date_subtract_days (d, wd == G_DATE_SATURDAY ? 1 : 2);
}

static inline void
bench_floor_leap_day (DateTime *dt)
{
  GDateYear year = g_date_get_year (dt->date) + 1;
  while (!g_date_is_leap_year (year))
    year++;
  g_date_set_dmy (dt->date, 29, G_DATE_FEBRUARY, year);
}

/* 08:00, 12:00 and 18:00. */
static inline void
bench_floor_hours (DateTime *dt)
{
  int hour = dt->seconds / 3600;
  if (hour < 12)
    hour = hour < 8 ? 8 : 12;
  else if (hour < 18)
    hour = 18;
  else
    {
      g_date_add_days (dt->date, 1);
      hour = 8;
    }
  dt->seconds = hour * 3600;
}

static const BenchRule bench_rules[] = {
  { "daily", "daily", "20240101T070000", "FREQ=DAILY", bench_floor_daily },
  { "weekly by day", "weekly-by-day", "20240101T070000", "FREQ=WEEKLY;BYDAY=MO,WE,FR",
    bench_floor_weekly },
  { "monthly last Friday", "monthly-last-friday", "20240126T180000", "FREQ=MONTHLY;BYDAY=-1FR",
    bench_floor_last_friday },
  { "last workday of the month", "last-workday", "20240131T170000",
    "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", bench_floor_last_workday },
  { "yearly 29 February", "yearly-29-february", "20240229T090000",
    "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", bench_floor_leap_day },
  { "hourly with BYHOUR", "hourly-byhour", "20240101T080000", "FREQ=HOURLY;BYHOUR=8,12,18",
    bench_floor_hours },
};

#define BENCH_N_RULES ((int) G_N_ELEMENTS (bench_rules))

/* Occurrences walked from one iterator before a new one is made: the 100th
 * yearly 29 February is in the 25th century, within every engine's range. */
#define BENCH_BATCH 100

/* The VEVENT text of a rule (g_free). */
static inline gchar *
bench_rule_text (const BenchRule *rule)
{
  return g_strdup_printf ("BEGIN:VEVENT\r\nDTSTART:%s\r\nRRULE:%s\r\nEND:VEVENT\r\n", rule->dtstart,
                          rule->rrule);
}

/* A schedule of the rule, or NULL when the library refuses it. */
static inline Schedule *
bench_rule_schedule (const BenchRule *rule)
{
  gchar *text = bench_rule_text (rule);
  Schedule *schedule = schedule_new_full ("bench.rule", NULL, text, NULL);
  g_free (text);
  return schedule;
}

#endif /* SEV_BENCH_RULES_H */
