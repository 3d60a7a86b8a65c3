/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The instants of typical rules (bench-rules.h) in a time zone against
 * their occurrences: what reading each occurrence in Europe/Berlin costs
 * over the engine's step (ScheduleInstantIter against ScheduleIter), and
 * one schedule_get_next_instant () against one
 * schedule_get_next_occurrence () two years after DTSTART (each makes an
 * iterator; the first also loads the zone's rule from its file).
 *
 * Each walk makes an iterator and takes BENCH_BATCH steps, each make only
 * makes and frees it; per step is (walk - make) / BENCH_BATCH. */
#include <sev/sev.h>

#include "bench-report.h"
#include "bench-rules.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{

// Created in main before the benchmarks are registered and released only after sevbench::run
// returns. Both instant benchmarks read it while they are timed, so it must stay valid for the
// whole run.
GTimeZone *berlin;

// Registration in main and the lookups in print_table both build their keys here, as in "walk/" +
// key + "/instant". A change of the format on one side only would leave the table without its
// times.
std::string
name (const char *what, const BenchRule &rule, const char *variant)
{
  return std::string (what) + "/" + rule.key + "/" + variant;
}

// Serves two benchmarks: with steps = BENCH_BATCH it is the walk, with steps = 0 the inner loop is
// skipped and only making and freeing the iterator is timed. The schedule and dt are made outside
// the loop, so neither counts.
void
walk_occurrences (benchmark::State &state, const BenchRule *rule, int steps)
{
  Schedule *schedule = bench_rule_schedule (rule);
  DateTime *dt = date_time_new ();
  for (auto _ : state)
    {
      ScheduleIter *iter = schedule_iter_new (schedule, nullptr, nullptr);
      // The result of each step is not looked at, and the table divides by BENCH_BATCH regardless,
      // so the figure is per occurrence only for rules that yield at least that many.
      for (int i = 0; i < steps; i++)
        benchmark::DoNotOptimize (schedule_iter_next (iter, dt, nullptr));
      schedule_iter_free (iter);
    }
  date_time_free (dt);
  g_object_unref (schedule);
}

// Kept in the same shape as walk_occurrences, so that the difference between the two is the cost
// of the instants and not of the harness.
void
walk_instants (benchmark::State &state, const BenchRule *rule, int steps)
{
  Schedule *schedule = bench_rule_schedule (rule);
  DateTime *dt = date_time_new ();
  for (auto _ : state)
    {
      ScheduleInstantIter *iter = schedule_instant_iter_new (schedule, berlin, 0, nullptr);
      gint64 t;
      for (int i = 0; i < steps; i++)
        benchmark::DoNotOptimize (schedule_instant_iter_next (iter, &t, dt, nullptr));
      schedule_instant_iter_free (iter);
    }
  date_time_free (dt);
  g_object_unref (schedule);
}

void
next_occurrence (benchmark::State &state, const BenchRule *rule)
{
  Schedule *schedule = bench_rule_schedule (rule);
  DateTime *after = date_time_new ();
  date_time_set (after, rule->dtstart, nullptr);
  // Moves only the date and leaves the time of day: 1 January 2024 becomes 1 January 2026. GLib
  // turns 29 February into 28 February when the target year is not a leap year.
  g_date_add_years (after->date, 2);
  for (auto _ : state)
    {
      DateTime *next = schedule_get_next_occurrence (schedule, after, nullptr, nullptr);
      benchmark::DoNotOptimize (next);
      date_time_free (next);
    }
  date_time_free (after);
  g_object_unref (schedule);
}

void
next_instant (benchmark::State &state, const BenchRule *rule)
{
  Schedule *schedule = bench_rule_schedule (rule);
  DateTime *after = date_time_new ();
  date_time_set (after, rule->dtstart, nullptr);
  g_date_add_years (after->date, 2);
  gint64 at = 0, next;
  // Turns the same local moment that next_occurrence asks after into an instant in Berlin, once
  // and before the timed loop, so both benchmarks start from the same point.
  date_time_get_instant (after, SCHEDULE_TIME_FLOATING, berlin, &at);
  for (auto _ : state)
    benchmark::DoNotOptimize (schedule_get_next_instant (schedule, berlin, at, &next, nullptr));
  date_time_free (after);
  g_object_unref (schedule);
}

void
print_table (const sevbench::RatioReporter &reporter)
{
  // A negative time stands for a missing measurement and gives NAN, which carries through to the
  // ratio. With a batch of 100, a walk of 5200 ns and a make of 200 ns would give 50 ns per step.
  auto per = [&reporter] (const BenchRule &rule, const char *variant) {
    double walk = reporter.time_of (name ("walk", rule, variant));
    double make = reporter.time_of (name ("make", rule, variant));
    return walk < 0 || make < 0 ? NAN : (walk - make) / BENCH_BATCH;
  };
  std::printf ("\nper step, ns: (walk - make) / %d, in Europe/Berlin; one call two years on, ns\n",
               BENCH_BATCH);
  std::printf ("%-22s %11s %9s %6s  %15s %12s %6s\n", "rule", "occurrence", "instant", "ratio",
               "next-occurrence", "next-instant", "ratio");
  for (const BenchRule &rule : bench_rules)
    {
      double o = per (rule, "occurrence"), i = per (rule, "instant");
      double no = reporter.time_of (name ("next", rule, "occurrence"));
      double ni = reporter.time_of (name ("next", rule, "instant"));
      std::printf ("%-22s %11.0f %9.0f %6.2f  %15.0f %12.0f %6.2f\n", rule.name, o, i, i / o, no,
                   ni, ni / no);
    }
}

} // namespace

int
main (int argc, char **argv)
{
  // This constructor returns NULL for a zone it cannot load, where g_time_zone_new would fall back
  // to UTC and the figures would silently be for the wrong zone.
  berlin = g_time_zone_new_identifier ("Europe/Berlin");
  if (berlin == nullptr)
    {
      std::printf ("no zone file for Europe/Berlin (Debian's tzdata): nothing to time\n");
      return 0;
    }
  for (const BenchRule &rule : bench_rules)
    {
      // The benchmarks run after this loop has ended, so they get the address of the element in
      // bench_rules, which outlives the loop, and not of a local copy.
      const BenchRule *r = &rule;
      benchmark::RegisterBenchmark (name ("walk", rule, "occurrence").c_str (), walk_occurrences, r,
                                    BENCH_BATCH);
      benchmark::RegisterBenchmark (name ("walk", rule, "instant").c_str (), walk_instants, r,
                                    BENCH_BATCH);
      benchmark::RegisterBenchmark (name ("make", rule, "occurrence").c_str (), walk_occurrences, r,
                                    0);
      benchmark::RegisterBenchmark (name ("make", rule, "instant").c_str (), walk_instants, r, 0);
      benchmark::RegisterBenchmark (name ("next", rule, "occurrence").c_str (), next_occurrence, r);
      benchmark::RegisterBenchmark (name ("next", rule, "instant").c_str (), next_instant, r);
    }
  int status = sevbench::run (argc, argv, { "occurrence" }, print_table);
  g_time_zone_unref (berlin);
  return status;
}
