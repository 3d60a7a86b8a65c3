/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Writes N schedules into a stream and reads them back once with
 * unmarshall_glist. Run under callgrind with
 * --toggle-collect=unmarshall_glist to count the instructions of the read
 * alone (see stream-instructions.sh). */
#include <sev/sev.h>

#include "bench-records.h"

#include <stdio.h>
#include <stdlib.h>

int
main (int argc, char **argv)
{
  int n = argc > 1 ? atoi (argv[1]) : 1000;
  GList *list = bench_make_schedules (n);

  GArray *stream = marshall_create_array ();
  marshall_glist (stream, list, bench_schedule_writer);
  guint offset = 0;
  GList *back = unmarshall_glist (stream, &offset, bench_schedule_reader);
  printf ("%d records, %u bytes, %u read back\n", n, stream->len, g_list_length (back));

  g_list_free_full (back, g_object_unref);
  g_list_free_full (list, g_object_unref);
  g_array_free (stream, TRUE);
  return 0;
}
