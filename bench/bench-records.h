/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The records the stream benchmarks write and read: N schedules with an id
 * of about 12 bytes, a name of about 20 and a text of about 120; and the
 * plain loop that reads them back. Plain C, for the C++ benchmarks and the
 * C programs counted by callgrind and on the target alike. */
#ifndef SEV_BENCH_RECORDS_H
#define SEV_BENCH_RECORDS_H

#include <sev/sev.h>

/* The Schedule record as a list element, of exactly the types MarshallFunc
 * and UnmarshallFunc that the list functions call it through (a cast of
 * schedule_marshall () would make each call undefined). */
static inline void
bench_schedule_writer (GArray *array, gpointer schedule)
{
  schedule_marshall (array, (Schedule *) schedule);
}

static inline gpointer
bench_schedule_reader (GArray *array, guint *offset)
{
  return schedule_unmarshall (array, offset);
}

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

/* What a plain loop does to read them back: the count, then each record
 * appended to the list. */
static inline GList *
bench_read_appending (GArray *stream, guint *offset)
{
  guint32 n = unmarshall_32bit (stream, offset);
  GList *list = NULL;
  for (guint32 i = 0; i < n; i++)
    list = g_list_append (list, schedule_unmarshall (stream, offset));
  return list;
}

#endif /* SEV_BENCH_RECORDS_H */
