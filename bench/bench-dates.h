/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The DATE and DATE-TIME parsers the date benchmarks hold the library's
 * against, into a GDate and the seconds of the day: a careful hand-written
 * digit parser (the floor) and sscanf with the formats of the text forms
 * (the reference of tests/date-oracle.h), each with the same calendar
 * check. Plain C, for the host benchmark and the instruction counts on the
 * target alike. */
#ifndef SEV_BENCH_DATES_H
#define SEV_BENCH_DATES_H

#include <glib.h>

#include <string.h>

#include "../tests/date-oracle.h"

/* Fixed positions, digits only. */
static inline gboolean
bench_digits (const char *p, int n, int *value)
{
  int v = 0;
  for (int i = 0; i < n; i++)
    {
      unsigned d = (unsigned) (unsigned char) p[i] - '0';
      if (d > 9)
        return FALSE;
      v = v * 10 + (int) d;
    }
  *value = v;
  return TRUE;
}

/* The ranges, then GLib's calendar check, and the date stored. */
static inline gboolean
bench_store (GDate *date, int y, int mo, int d)
{
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31
      || !g_date_valid_dmy ((GDateDay) d, (GDateMonth) mo, (GDateYear) y))
    return FALSE;
  g_date_set_dmy (date, (GDateDay) d, (GDateMonth) mo, (GDateYear) y);
  return TRUE;
}

static inline gboolean
bench_hand_date (const char *s, GDate *date, int *seconds)
{
  int y, m, d;
  *seconds = 0;
  if (strlen (s) != 8 || !bench_digits (s, 4, &y) || !bench_digits (s + 4, 2, &m)
      || !bench_digits (s + 6, 2, &d))
    return FALSE;
  return bench_store (date, y, m, d);
}

static inline gboolean
bench_hand_date_time (const char *s, GDate *date, int *seconds)
{
  int y, mo, d, h, mi, se;
  if (strlen (s) != 15 || s[8] != 'T' || !bench_digits (s, 4, &y) || !bench_digits (s + 4, 2, &mo)
      || !bench_digits (s + 6, 2, &d) || !bench_digits (s + 9, 2, &h)
      || !bench_digits (s + 11, 2, &mi) || !bench_digits (s + 13, 2, &se))
    return FALSE;
  if (h > 23 || mi > 59 || se > 59 || !bench_store (date, y, mo, d))
    return FALSE;
  *seconds = h * 3600 + mi * 60 + se;
  return TRUE;
}

/* The sscanf parsers are the tests' reference, with the date stored. */
static inline gboolean
bench_store_fields (DateOutcome outcome, const DateFields *f, GDate *date, int *seconds)
{
  if (outcome != DATE_ACCEPTED)
    return FALSE;
  g_date_set_dmy (date, (GDateDay) f->day, (GDateMonth) f->month, (GDateYear) f->year);
  *seconds = date_oracle_seconds (f);
  return TRUE;
}

static inline gboolean
bench_scanf_date_time (const char *s, GDate *date, int *seconds)
{
  DateFields f;
  return bench_store_fields (date_oracle_date_time (s, &f), &f, date, seconds);
}

static inline gboolean
bench_scanf_date (const char *s, GDate *date, int *seconds)
{
  DateFields f;
  return bench_store_fields (date_oracle_date (s, &f), &f, date, seconds);
}

#endif /* SEV_BENCH_DATES_H */
