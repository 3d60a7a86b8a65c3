/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Occurrences of typical rules (bench-rules.h), one after the other: the
 * library's iterator against libical's recurrence iterator (when libical is
 * available), python-dateutil's rrule (when python3 has it, timed by
 * bench-recurrence-dateutil.py in a process of its own) and the rule's
 * hand-written floor.
 *
 * Each case makes an iterator from the text and walks BENCH_BATCH
 * occurrences ("walk"), or only makes and frees the iterator ("make"); the
 * cost of one occurrence is (walk - make) / BENCH_BATCH, so that neither
 * the parsing of the text nor a first step that the engines may do when
 * they are made is spread over the occurrences. Before timing, each
 * engine's first BENCH_BATCH occurrences are compared with the library's,
 * and a difference is printed. */
#include <sev/sev.h>

#include "bench-report.h"
#include "bench-rules.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef SEV_BENCH_HAVE_LIBICAL
#include <libical/ical.h>
#endif

namespace
{

/* The basic form of an occurrence, to compare the engines by. */
std::string
basic (int y, int mo, int d, int seconds)
{
  // A full result is 15 characters, so 32 leaves room to spare. The seconds count from midnight:
  // 27000 gives 27000 / 3600 = 7, 27000 / 60 % 60 = 30 and 27000 % 60 = 0, which prints as
  // T073000.
  char text[32];
  std::snprintf (text, sizeof text, "%04d%02d%02dT%02d%02d%02d", y, mo, d, seconds / 3600,
                 seconds / 60 % 60, seconds % 60);
  return text;
}

std::string
basic (const DateTime *dt)
{
  return basic (g_date_get_year (dt->date), g_date_get_month (dt->date), g_date_get_day (dt->date),
                dt->seconds);
}

/* The library. */

std::vector<std::string>
first_sev (const BenchRule *rule)
{
  std::vector<std::string> out;
  Schedule *schedule = bench_rule_schedule (rule);
  // A refused rule leaves the iterator NULL, the loop below is then not entered, and the empty
  // list shows up as a difference in check_same().
  ScheduleIter *iter
    = schedule != nullptr ? schedule_iter_new (schedule, nullptr, nullptr) : nullptr;
  DateTime *dt = date_time_new ();
  // The size is tested before the step, so the iterator is not asked for an occurrence beyond the
  // batch. A rule that ends early gives a shorter list.
  while (iter != nullptr && out.size () < BENCH_BATCH && schedule_iter_next (iter, dt, nullptr))
    out.push_back (basic (dt));
  date_time_free (dt);
  schedule_iter_free (iter);
  if (schedule != nullptr)
    g_object_unref (schedule);
  return out;
}

/* The schedule of a rule whose iterator can be made, or NULL after
 * skipping the case. */
Schedule *
schedule_or_skip (benchmark::State &state, const BenchRule *rule)
{
  // Only schedule_iter_new() can fill this, because bench_rule_schedule() passes no error on. The
  // fixed text "not a schedule" below stands for a schedule that could not be made.
  GError *error = nullptr;
  Schedule *schedule = bench_rule_schedule (rule);
  ScheduleIter *iter
    = schedule != nullptr ? schedule_iter_new (schedule, nullptr, &error) : nullptr;
  // This trial iterator lets the callers make theirs in the timed loop without looking at errors.
  if (iter == nullptr)
    {
      std::string why = std::string ("the library refuses the rule: ")
                        + (error != nullptr ? error->message : "not a schedule");
      state.SkipWithError (why.c_str ());
      g_clear_error (&error);
      // Clearing also sets the pointer to NULL, which is what the return below hands to the
      // callers as the sign to stop.
      g_clear_object (&schedule);
    }
  schedule_iter_free (iter);
  return schedule;
}

// Serves both kinds of case: BENCH_BATCH steps for "walk", 0 for "make". Sharing one body keeps
// the cost of making and freeing the iterator the same in both, so it cancels in the subtraction.
void
walk_sev (benchmark::State &state, const BenchRule *rule, int steps)
{
  Schedule *schedule = schedule_or_skip (state, rule);
  if (schedule == nullptr)
    return;
  // One DateTime is reused for the whole run, so its allocation stays out of the timing, as does
  // making the schedule above.
  DateTime *dt = date_time_new ();
  for (auto _ : state)
    {
      ScheduleIter *iter = schedule_iter_new (schedule, nullptr, nullptr);
      for (int i = 0; i < steps; i++)
        benchmark::DoNotOptimize (schedule_iter_next (iter, dt, nullptr));
      schedule_iter_free (iter);
    }
  date_time_free (dt);
  g_object_unref (schedule);
}

/* The floor: the hand-written step of the rule, from DTSTART. */

void
floor_start (const BenchRule *rule, DateTime *dt)
{
  date_time_set (dt, rule->dtstart, nullptr);
}

std::vector<std::string>
first_floor (const BenchRule *rule)
{
  std::vector<std::string> out;
  DateTime *dt = date_time_new ();
  floor_start (rule, dt);
  // The date is recorded before the step, so the list starts with DTSTART itself, as the rule's
  // own occurrences do. The step after the last recorded date is made but not kept.
  for (int i = 0; i < BENCH_BATCH; i++, rule->floor_next (dt))
    out.push_back (basic (dt));
  date_time_free (dt);
  return out;
}

void
walk_floor (benchmark::State &state, const BenchRule *rule, int steps)
{
  DateTime *dt = date_time_new ();
  for (auto _ : state)
    {
      // Every iteration starts again from DTSTART. Without this the date would run on from batch
      // to batch: 100 steps of the 29 February rule lead from 2024 to 2436, and GDate's 16-bit
      // year would run out after some 150 batches.
      floor_start (rule, dt);
      for (int i = 0; i < steps; i++)
        {
          rule->floor_next (dt);
          benchmark::DoNotOptimize (dt->seconds);
        }
    }
  date_time_free (dt);
}

#ifdef SEV_BENCH_HAVE_LIBICAL
/* libical's iterator, as a program would use it: the rule read from its
 * text, DTSTART from its own. */
struct Libical
{
  struct icalrecurrencetype recur;
  struct icaltimetype start;
};

Libical
libical_read (const BenchRule *rule)
{
  return { icalrecurrencetype_from_string (rule->rrule), icaltime_from_string (rule->dtstart) };
}

std::vector<std::string>
first_libical (const BenchRule *rule)
{
  std::vector<std::string> out;
  Libical l = libical_read (rule);
  icalrecur_iterator *it = icalrecur_iterator_new (l.recur, l.start);
  while (it != nullptr && out.size () < BENCH_BATCH)
    {
      struct icaltimetype t = icalrecur_iterator_next (it);
      // libical marks the end of a rule with the null time, which must not enter the list as an
      // occurrence.
      if (icaltime_is_null_time (t))
        break;
      // basic() takes the time of day as one number of seconds, so 18:00:00 goes in as 64800.
      out.push_back (basic (t.year, t.month, t.day, t.hour * 3600 + t.minute * 60 + t.second));
    }
  if (it != nullptr)
    icalrecur_iterator_free (it);
  return out;
}

void
walk_libical (benchmark::State &state, const BenchRule *rule, int steps)
{
  for (auto _ : state)
    {
      // The texts are read inside the timed loop, in "walk" and "make" alike. The reading
      // therefore cancels in the cost per occurrence but is part of libical's "make" time.
      Libical l = libical_read (rule);
      icalrecur_iterator *it = icalrecur_iterator_new (l.recur, l.start);
      for (int i = 0; i < steps; i++)
        benchmark::DoNotOptimize (icalrecur_iterator_next (it));
      icalrecur_iterator_free (it);
    }
}
#endif

/* One call of the convenience function, two years after DTSTART: what an
 * alarm service asks when it has rung. */
void
next_after_sev (benchmark::State &state, const BenchRule *rule)
{
  Schedule *schedule = schedule_or_skip (state, rule);
  if (schedule == nullptr)
    return;
  DateTime *after = date_time_new ();
  date_time_set (after, rule->dtstart, nullptr);
  // The time of day stays as it was. GDate turns 29 February into 28 February when the new year is
  // not a leap year, so that rule is asked from 2026-02-28 and its next occurrence is in 2028.
  g_date_add_years (after->date, 2);
  for (auto _ : state)
    {
      DateTime *next = schedule_get_next_occurrence (schedule, after, nullptr, nullptr);
      benchmark::DoNotOptimize (next);
      // The result belongs to the caller, so freeing it is counted in the time of the call.
      date_time_free (next);
    }
  date_time_free (after);
  g_object_unref (schedule);
}

void
check_same (const char *engine,
            const BenchRule *rule,
            const std::vector<std::string> &ours,
            const std::vector<std::string> &theirs)
{
  if (ours == theirs)
    return;
  // Finds the first difference. When one list is the start of the other, i stops at the shorter
  // size: 40 equal entries against 100 are reported as occurrence 41, with "(none)" for the short
  // side.
  size_t i = 0;
  while (i < ours.size () && i < theirs.size () && ours[i] == theirs[i])
    i++;
  std::printf ("note: %s: %s differs from the library at occurrence %zu: %s against %s\n",
               rule->name, engine, i + 1, i < theirs.size () ? theirs[i].c_str () : "(none)",
               i < ours.size () ? ours[i].c_str () : "(none)");
}

/* dateutil's cost per occurrence and of making a rule, in nanoseconds, by
 * rule key, from the script; empty when it cannot run. */
struct Dateutil
{
  double walk;
  double make;
  std::vector<std::string> first;
};

std::map<std::string, Dateutil>
run_dateutil ()
{
  std::map<std::string, Dateutil> out;
  std::vector<std::string> args = { "python3", SEV_BENCH_SOURCE_DIR "/bench-recurrence-dateutil.py",
                                    std::to_string (BENCH_BATCH) };
  // Three arguments per rule follow the batch size, in the order key, DTSTART, RRULE.
  for (const BenchRule &rule : bench_rules)
    {
      args.push_back (rule.key);
      args.push_back (rule.dtstart);
      args.push_back (rule.rrule);
    }
  // These pointers lead into the strings of args, so they are taken only once args is complete; a
  // later push_back could move the strings and leave them dangling.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back (&a[0]);
  argv.push_back (nullptr);

  gchar *output = nullptr;
  gchar *errors = nullptr;
  gint status = 0;
  GError *error = nullptr;
  // Fails both when python3 cannot be started and when the script ends with a failure status.
  // Either call sets the error, so its message can be printed below.
  if (!g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output,
                     &errors, &status, &error)
      || !g_spawn_check_wait_status (status, &error))
    {
      std::printf ("dateutil: not timed (%s) %s\n", error->message,
                   errors != nullptr ? errors : "");
      g_clear_error (&error);
    }
  else
    {
      gchar **lines = g_strsplit (output, "\n", -1);
      for (gchar **l = lines; *l != nullptr; l++)
        {
          // The scan width of 63 leaves one byte for the terminator.
          char key[64];
          double walk, make;
          if (g_str_has_prefix (*l, "list "))
            {
              // The line reads "list KEY A,B,C". Skipping five characters and splitting once gives
              // the key and the whole comma-separated list; a line without a list has no second
              // part and is passed over.
              gchar **parts = g_strsplit (*l + 5, " ", 2);
              if (parts[0] != nullptr && parts[1] != nullptr)
                {
                  gchar **list = g_strsplit (parts[1], ",", -1);
                  for (gchar **o = list; *o != nullptr; o++)
                    out[parts[0]].first.push_back (*o);
                  g_strfreev (list);
                }
              g_strfreev (parts);
            }
          else if (std::sscanf (*l, "%63s %lf %lf", key, &walk, &make) == 3)
            {
              out[key].walk = walk;
              out[key].make = make;
            }
          else if (**l != '\0')
            std::printf ("dateutil: %s\n", *l);
        }
      g_strfreev (lines);
    }
  g_free (output);
  g_free (errors);
  return out;
}

// Builds names such as "walk/daily/sev". The reporter splits them at the last slash into group and
// variant, and print_table() looks times up by the same string, so registration and lookup must
// both come through here.
std::string
name (const char *what, const BenchRule &rule, const char *engine)
{
  return std::string (what) + "/" + rule.key + "/" + engine;
}

void
print_table (const sevbench::RatioReporter &reporter)
{
  // The script runs only now, after the benchmarks, so its process does not compete with the timed
  // loops.
  std::map<std::string, Dateutil> dateutil = run_dateutil ();
  for (const BenchRule &rule : bench_rules)
    {
      auto d = dateutil.find (rule.key);
      // A rule without an entry is not compared, so a script that could not run does not bring a
      // difference note for every rule.
      if (d != dateutil.end ())
        check_same ("dateutil", &rule, first_sev (&rule), d->second.first);
    }
  auto per = [&reporter] (const BenchRule &rule, const char *engine) {
    double walk = reporter.time_of (name ("walk", rule, engine));
    double make = reporter.time_of (name ("make", rule, engine));
    // time_of() is negative for a case that was filtered out, and NAN then carries through the
    // ratios. Otherwise a walk of 5200 ns and a make of 200 ns give 50 ns.
    return walk < 0 || make < 0 ? NAN : (walk - make) / BENCH_BATCH;
  };
  std::printf ("\nper occurrence, ns: (walk - make) / %d; make: a new iterator, ns\n", BENCH_BATCH);
  std::printf ("%-22s %8s %8s %9s %9s %7s  %9s %10s %9s %9s  %9s\n", "rule", "sev", "floor",
               "libical", "dateutil", "x floor", "libical/", "dateutil/", "make sev", "make ical",
               "next-after");
  for (const BenchRule &rule : bench_rules)
    {
      double sev = per (rule, "sev");
      // The floor has no "make" case, so nothing is subtracted; setting the date to DTSTART is
      // spread over the batch.
      double floor = reporter.time_of (name ("walk", rule, "floor")) / BENCH_BATCH;
      double ical = per (rule, "libical");
      auto d = dateutil.find (rule.key);
      // dateutil's time counts only when its occurrences came too. It is already per occurrence
      // and is not divided again.
      double du = d != dateutil.end () && !d->second.first.empty () ? d->second.walk : NAN;
      std::printf ("%-22s %8.1f %8.1f %9.1f %9.1f %7.2f  %8.1fx %9.1fx %9.1f %9.1f  %9.1f\n",
                   rule.name, sev, floor, ical, du, sev / floor, ical / sev, du / sev,
                   reporter.time_of (name ("make", rule, "sev")),
                   reporter.time_of (name ("make", rule, "libical")),
                   reporter.time_of (name ("next-after", rule, "sev")));
    }
  std::printf ("(libical/ and dateutil/: how many times the library's time they take; "
               "next-after: one schedule_get_next_occurrence two years after DTSTART; nan: "
               "not run)\n");
}

} // namespace

int
main (int argc, char **argv)
{
  // Differences are only printed; the benchmarks run all the same.
  for (const BenchRule &rule : bench_rules)
    {
      std::vector<std::string> ours = first_sev (&rule);
      if (ours.size () != BENCH_BATCH)
        std::printf ("note: %s: the library gives %zu occurrences, not %d\n", rule.name,
                     ours.size (), BENCH_BATCH);
      check_same ("the floor", &rule, ours, first_floor (&rule));
#ifdef SEV_BENCH_HAVE_LIBICAL
      check_same ("libical", &rule, ours, first_libical (&rule));
#endif
    }

  for (const BenchRule &rule : bench_rules)
    {
      // Points into the static table, so it is still valid when the registered cases run later.
      const BenchRule *r = &rule;
      // The variants of one group are registered next to each other, because the reporter prints a
      // heading whenever the group changes from one name to the next.
      benchmark::RegisterBenchmark (name ("walk", rule, "sev").c_str (), walk_sev, r, BENCH_BATCH);
      benchmark::RegisterBenchmark (name ("walk", rule, "floor").c_str (), walk_floor, r,
                                    BENCH_BATCH);
#ifdef SEV_BENCH_HAVE_LIBICAL
      benchmark::RegisterBenchmark (name ("walk", rule, "libical").c_str (), walk_libical, r,
                                    BENCH_BATCH);
#endif
      benchmark::RegisterBenchmark (name ("make", rule, "sev").c_str (), walk_sev, r, 0);
#ifdef SEV_BENCH_HAVE_LIBICAL
      benchmark::RegisterBenchmark (name ("make", rule, "libical").c_str (), walk_libical, r, 0);
#endif
      benchmark::RegisterBenchmark (name ("next-after", rule, "sev").c_str (), next_after_sev, r);
    }
  return sevbench::run (argc, argv, { "sev" }, print_table);
}
