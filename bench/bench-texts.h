/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The VEVENT texts the validation benchmarks check: a typical event of 8
 * CR LF lines, and a long one of 200 lines of about 40 bytes. Plain C, for
 * the host benchmark and the instruction counts on the target alike; each
 * returns a new string (g_free). */
#ifndef SEV_BENCH_TEXTS_H
#define SEV_BENCH_TEXTS_H

#include <glib.h>

static inline gchar *
bench_typical_text (void)
{
  return g_strdup ("BEGIN:VEVENT\r\n"
                   "UID:19970610T172345Z-AF23B2@example.com\r\n"
                   "DTSTAMP:19970610T172345Z\r\n"
                   "DTSTART:19970714T170000Z\r\n"
                   "DTEND:19970715T040000Z\r\n"
                   "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=19971224T000000Z\r\n"
                   "SUMMARY:Bastille Day Party\r\n"
                   "END:VEVENT\r\n");
}

static inline gchar *
bench_long_text (void)
{
  GString *text = g_string_new ("BEGIN:VEVENT\r\nDTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n");
  for (int i = 0; text->len < 200 * 40 && i < 196; i++)
    g_string_append_printf (text, "X-PROPERTY-%d;VALUE=TEXT:some value of the line %d\r\n", i,
                            i * 7);
  g_string_append (text, "END:VEVENT\r\n");
  return g_string_free (text, FALSE);
}

#endif /* SEV_BENCH_TEXTS_H */
