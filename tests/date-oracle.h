/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The DATE-TIME and DATE parsers written the plain way, with sscanf and the
 * formats "%4d%2d%2dT%2d%2d%2d" and "%4d%2d%2d" and the layout, range and
 * calendar checks around them, for the tests and the fuzz targets to hold
 * the library's hand-written parsers against. */
#ifndef SEV_TEST_DATE_ORACLE_H
#define SEV_TEST_DATE_ORACLE_H

#include <glib.h>

#include <stdio.h>
#include <string.h>

/* Why a text is refused, by the first check it fails; or that it is not. */
typedef enum
{
  DATE_ACCEPTED,
  DATE_LAYOUT,     /* the length, the "T" at index 8, the digit at the end */
  DATE_CONVERSION, /* sscanf does not read every number */
  DATE_RANGE,      /* a field out of its range */
  DATE_CALENDAR,   /* a day the month lacks */
  DATE_N_OUTCOMES
} DateOutcome;

/* The numbers sscanf read; the time fields of a DATE are 0. */
typedef struct
{
  int year, month, day, hour, minute, second;
} DateFields;

static inline DateOutcome
date_oracle_check_date (const DateFields *f)
{
  if (f->year < 0 || f->month < 1 || f->month > 12 || f->day < 1 || f->day > 31)
    return DATE_RANGE;
  if (!g_date_valid_dmy ((GDateDay) f->day, (GDateMonth) f->month, (GDateYear) f->year))
    return DATE_CALENDAR;
  return DATE_ACCEPTED;
}

/* What date_time_set() must make of the text s; *f holds what was read. */
static inline DateOutcome
date_oracle_date_time (const char *s, DateFields *f)
{
  memset (f, 0, sizeof *f);
  if (strlen (s) != 15 || !g_ascii_isdigit (s[14]) || s[8] != 'T')
    return DATE_LAYOUT;
  if (sscanf (s, "%4d%2d%2dT%2d%2d%2d", &f->year, &f->month, &f->day, &f->hour, &f->minute,
              &f->second)
      != 6)
    return DATE_CONVERSION;
  if (f->hour < 0 || f->hour > 23 || f->minute < 0 || f->minute > 59 || f->second < 0
      || f->second > 59)
    return DATE_RANGE;
  return date_oracle_check_date (f);
}

/* What date_time_set_date_only() must make of the text s. */
static inline DateOutcome
date_oracle_date (const char *s, DateFields *f)
{
  memset (f, 0, sizeof *f);
  if (strlen (s) != 8)
    return DATE_LAYOUT;
  if (sscanf (s, "%4d%2d%2d", &f->year, &f->month, &f->day) != 3)
    return DATE_CONVERSION;
  return date_oracle_check_date (f);
}

static inline int
date_oracle_seconds (const DateFields *f)
{
  return f->hour * 3600 + f->minute * 60 + f->second;
}

/* The fields in the form date_time_get_string() prints; free with g_free(). */
static inline gchar *
date_oracle_string (const DateFields *f)
{
  return g_strdup_printf ("%04d%02d%02dT%02d%02d%02d", f->year, f->month, f->day, f->hour,
                          f->minute, f->second);
}

/* The fields in the form date_time_get_pretty_string() prints. */
static inline gchar *
date_oracle_pretty_string (const DateFields *f)
{
  return g_strdup_printf ("%04d-%02d-%02d %02d:%02d:%02d", f->year, f->month, f->day, f->hour,
                          f->minute, f->second);
}

#endif /* SEV_TEST_DATE_ORACLE_H */
