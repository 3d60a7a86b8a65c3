/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Moments in the three forms a DTSTART value takes in a schedule's VEVENT
 * text: a DATE (20240108), a local DATE-TIME (20240108T093000) and a UTC
 * DATE-TIME (20240108T093000Z). sev-tool reads and prints them for `next`
 * and `new`; the library's own parsers know only the first two forms.
 */
#ifndef SEV_TOOL_MOMENT_H
#define SEV_TOOL_MOMENT_H

#include <glib.h>

typedef enum
{
  MOMENT_DATE,
  MOMENT_LOCAL,
  MOMENT_UTC
} MomentForm;

typedef struct
{
  int year, month, day;
  int hour, minute, second; /* 0 for a DATE */
  MomentForm form;
} Moment;

/* The sentence that tells a user which forms are accepted. */
#define MOMENT_FORMS                                                                               \
  "a DATE (YYYYMMDD), a local DATE-TIME (YYYYMMDDTHHMMSS) or a UTC DATE-TIME "                     \
  "(YYYYMMDDTHHMMSSZ)"

gboolean moment_parse (const char *text, Moment *moment);
/* The usage message for a TEXT that moment_parse () refuses, given to
 * OPTION: it is in none of the forms, or it has one but is no real date or
 * time of day. */
gchar *moment_refusal (const char *option, const char *text);
gchar *moment_basic (const Moment *moment);
gchar *moment_readable (const Moment *moment);
const char *moment_form_name (MomentForm form);
int moment_compare (const Moment *a, const Moment *b);
void moment_now (MomentForm form, Moment *moment);
void moment_to_form (const Moment *moment, MomentForm form, Moment *result);

#endif /* SEV_TOOL_MOMENT_H */
