/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Date values: parsing the DATE-TIME and DATE forms against sscanf with the
 * same formats, GLib's ISO 8601 parser, a full iCalendar library's (when
 * libical is available) and a floor: a hand digit parser with the same
 * calendar check. Printing against g_strdup_printf of the same fields. */
#include <sev/sev.h>

#include "bench-dates.h"
#include "bench-report.h"

#include <glib.h>

#include <cstdio>
#include <cstring>

#ifdef SEV_BENCH_HAVE_LIBICAL
#include <libical/ical.h>
#endif

namespace
{

const char date_time_text[] = "20240305T070809";
const char date_text[] = "20240305";

/* The library's parsers, date_time_set() or date_time_set_date_only(). */
template <gboolean (*parse) (DateTime *, const gchar *, GError **), const char *text>
void
bench_sev (benchmark::State &state)
{
  DateTime *dt = date_time_new ();
  for (auto _ : state)
    benchmark::DoNotOptimize (parse (dt, text, nullptr));
  date_time_free (dt);
}

/* The parsers written here, into a GDate and the seconds of the day; the
 * parser and the text are template arguments, so that the parser is inlined
 * on a known text, as written in place. */
template <gboolean (*parse) (const char *, GDate *, int *), const char *text>
void
bench_gdate (benchmark::State &state)
{
  GDate *date = g_date_new ();
  int seconds = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize (parse (text, date, &seconds));
  g_date_free (date);
}

void
bench_iso8601_date_time (benchmark::State &state)
{
  GTimeZone *local = g_time_zone_new_local ();
  for (auto _ : state)
    {
      GDateTime *dt = g_date_time_new_from_iso8601 (date_time_text, local);
      benchmark::DoNotOptimize (dt);
      g_date_time_unref (dt);
    }
  g_time_zone_unref (local);
}

#ifdef SEV_BENCH_HAVE_LIBICAL
void
bench_libical (benchmark::State &state, const char *text)
{
  for (auto _ : state)
    benchmark::DoNotOptimize (icaltime_from_string (text));
}
#endif

void
bench_sev_print (benchmark::State &state)
{
  DateTime *dt = date_time_new ();
  date_time_set (dt, date_time_text, nullptr);
  for (auto _ : state)
    {
      gchar *s = date_time_get_string (dt);
      benchmark::DoNotOptimize (s);
      g_free (s);
    }
  date_time_free (dt);
}

void
bench_printf_print (benchmark::State &state)
{
  DateTime *dt = date_time_new ();
  date_time_set (dt, date_time_text, nullptr);
  for (auto _ : state)
    {
      gchar *s = g_strdup_printf ("%04d%02d%02dT%02d%02d%02d", g_date_get_year (dt->date),
                                  g_date_get_month (dt->date), g_date_get_day (dt->date),
                                  dt->seconds / 3600, dt->seconds % 3600 / 60, dt->seconds % 60);
      benchmark::DoNotOptimize (s);
      g_free (s);
    }
  date_time_free (dt);
}

} // namespace

int
main (int argc, char **argv)
{
  benchmark::RegisterBenchmark ("parse/date-time/hand-digit-floor",
                                bench_gdate<bench_hand_date_time, date_time_text>);
  benchmark::RegisterBenchmark ("parse/date-time/sev", bench_sev<date_time_set, date_time_text>);
  benchmark::RegisterBenchmark ("parse/date-time/sscanf",
                                bench_gdate<bench_scanf_date_time, date_time_text>);
  benchmark::RegisterBenchmark ("parse/date-time/g_date_time_new_from_iso8601",
                                bench_iso8601_date_time);
#ifdef SEV_BENCH_HAVE_LIBICAL
  benchmark::RegisterBenchmark ("parse/date-time/libical-icaltime_from_string", bench_libical,
                                date_time_text);
#endif
  benchmark::RegisterBenchmark ("parse/date/hand-digit-floor",
                                bench_gdate<bench_hand_date, date_text>);
  benchmark::RegisterBenchmark ("parse/date/sev", bench_sev<date_time_set_date_only, date_text>);
  benchmark::RegisterBenchmark ("parse/date/sscanf", bench_gdate<bench_scanf_date, date_text>);
#ifdef SEV_BENCH_HAVE_LIBICAL
  benchmark::RegisterBenchmark ("parse/date/libical-icaltime_from_string", bench_libical,
                                date_text);
#endif
  benchmark::RegisterBenchmark ("print/date-time/g_strdup_printf", bench_printf_print);
  benchmark::RegisterBenchmark ("print/date-time/sev", bench_sev_print);
  return sevbench::run (argc, argv, { "hand-digit-floor", "g_strdup_printf" });
}
