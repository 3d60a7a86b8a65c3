/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The hardest texts known for the recurrence engine, each with the moment
 * it is asked at: rules whose parts can never meet, a BYSETPOS that never
 * picks, exceptions that take away long runs of instances, COUNT rules
 * asked far from DTSTART (every earlier instance must be counted), and
 * texts of 1 MiB (SEV_SCHEDULE_FILE_MAX_SIZE) made of one rule line
 * repeated with a number that changes. bench-recurrence-worst times their
 * slowest calls; tests/test-recurrence.c measures the memory of the large
 * ones. Plain C. */
#ifndef SEV_BENCH_WORST_H
#define SEV_BENCH_WORST_H

#include <sev/sev.h>

#include <glib.h>

#include <stdio.h>

typedef struct
{
  const char *name;
  const char *lines;  /* DTSTART and the lines before the fill, each ended by LF */
  const char *moment; /* the start of the iterator and the moment asked after;
                       * NULL for DTSTART */
  /* NULL, or a line repeated while the text stays within
   * SEV_SCHEDULE_FILE_MAX_SIZE: fill, a number (1, 2, ...), fill_end */
  const char *fill, *fill_end;
} BenchWorst;

static const BenchWorst bench_worst[] = {
  { "BYSETPOS that never picks", "DTSTART:20240101T000000\nRRULE:FREQ=DAILY;BYHOUR=0;BYSETPOS=2\n",
    NULL, NULL, NULL },
  { "the same beside a daily line",
    "DTSTART:20240101T000000\nRRULE:FREQ=DAILY;BYHOUR=0;BYSETPOS=2\nRRULE:FREQ=DAILY\n", NULL, NULL,
    NULL },
  { "hourly lattice that never meets its days",
    "DTSTART:20240101T000000\nRRULE:FREQ=HOURLY;INTERVAL=20;BYHOUR=19;BYDAY=FR,WE\n", NULL, NULL,
    NULL },
  { "hourly every 1464 hours on 29 February",
    "DTSTART:20240101T000000\nRRULE:FREQ=HOURLY;INTERVAL=1464;BYMONTH=2;BYMONTHDAY=29\n",
    "20240102T000000", NULL, NULL },
  { "minutely every 13, BYSETPOS=2 in January",
    "DTSTART:20240101T000000\nRRULE:FREQ=MINUTELY;INTERVAL=13;BYSETPOS=2;BYMONTH=1\n", NULL, NULL,
    NULL },
  { "secondly less an EXRULE of Monday to Thursday",
    "DTSTART:20240101T000000\nRRULE:FREQ=SECONDLY\nEXRULE:FREQ=SECONDLY;BYDAY=MO,TU,WE,TH\n", NULL,
    NULL, NULL },
  { "minutely less an EXRULE of eleven months",
    "DTSTART:20240101T000000\nRRULE:FREQ=MINUTELY\n"
    "EXRULE:FREQ=MINUTELY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11\n",
    NULL, NULL, NULL },
  { "secondly with a COUNT, asked 50 years on",
    "DTSTART:20240101T000000\nRRULE:FREQ=SECONDLY;COUNT=4000000000\n", "20740101T000000", NULL,
    NULL },
  { "minutely with a COUNT, asked 50 years on",
    "DTSTART:20240101T000000\nRRULE:FREQ=MINUTELY;COUNT=100000000\n", "20740101T000000", NULL,
    NULL },
  { "hourly with BYSETPOS and a COUNT, 500 years on",
    "DTSTART:20240101T000000\nRRULE:FREQ=HOURLY;COUNT=100000000;BYMINUTE=0,30;BYSETPOS=-1\n",
    "25240101T000000", NULL, NULL },
  { "1 MiB of daily rules", "DTSTART:20240101T000000\n", "20250101T000000",
    "RRULE:FREQ=DAILY;INTERVAL=", "\n" },
  { "1 MiB of minutely rules", "DTSTART:20240101T000000\n", "20250101T000000",
    "RRULE:FREQ=MINUTELY;INTERVAL=", "\n" },
  { "1 MiB of yearly rules that never match", "DTSTART:20240101T000000\n", NULL,
    "RRULE:FREQ=YEARLY;INTERVAL=", ";BYMONTH=2;BYMONTHDAY=30\n" },
};

#define BENCH_N_WORST G_N_ELEMENTS (bench_worst)

/* The text of @w, within @max_size bytes (g_free); @rules, when not NULL,
 * receives the number of fill lines. */
static inline gchar *
bench_worst_text_sized (const BenchWorst *w, gsize max_size, guint *rules)
{
  GString *text = g_string_new (w->lines);
  guint n = 0;
  char line[128];
  while (w->fill != NULL)
    {
      int len = snprintf (line, sizeof line, "%s%u%s", w->fill, n + 1, w->fill_end);
      if (len < 0 || text->len + (gsize) len > max_size)
        break;
      g_string_append_len (text, line, len);
      n++;
    }
  if (rules != NULL)
    *rules = n;
  return g_string_free (text, FALSE);
}

static inline gchar *
bench_worst_text (const BenchWorst *w)
{
  return bench_worst_text_sized (w, SEV_SCHEDULE_FILE_MAX_SIZE, NULL);
}

#endif /* SEV_BENCH_WORST_H */
