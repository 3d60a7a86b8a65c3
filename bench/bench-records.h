/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The records the stream benchmarks write and read: N schedules with an id
 * of about 12 bytes, a name of about 20 and a text of about 120. Plain C,
 * for the C++ benchmarks and the C program counted by callgrind alike. */
#ifndef SEV_BENCH_RECORDS_H
#define SEV_BENCH_RECORDS_H

#include <sev/sev.h>

static inline GList *
bench_make_schedules (int n)
{
  GList *list = NULL;
  for (int i = 0; i < n; i++)
    {
      gchar *id = g_strdup_printf ("alarm-%06d", i);
      gchar *name = g_strdup_printf ("Morning alarm %06d", i);
      gchar *vevent = g_strdup_printf ("BEGIN:VEVENT\r\nUID:%06d@example.org\r\n"
                                       "DTSTART:20240101T070000\r\n"
                                       "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR\r\nEND:VEVENT\r\n",
                                       i);
      list = g_list_prepend (list, schedule_new_full (id, name, vevent, NULL));
      g_free (id);
      g_free (name);
      g_free (vevent);
    }
  return g_list_reverse (list);
}

#endif /* SEV_BENCH_RECORDS_H */
