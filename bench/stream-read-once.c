/* Writes N schedules into a stream and reads them back once with
 * unmarshall_glist. Run under callgrind with
 * --toggle-collect=unmarshall_glist to count the instructions of the read
 * alone (see stream-instructions.sh). */
#include <sev/sev.h>

#include <stdio.h>
#include <stdlib.h>

int
main (int argc, char **argv)
{
  int n = argc > 1 ? atoi (argv[1]) : 1000;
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
  list = g_list_reverse (list);

  GArray *stream = marshall_create_array ();
  marshall_glist (stream, list, (MarshallFunc) schedule_marshall);
  guint offset = 0;
  GList *back = unmarshall_glist (stream, &offset, (UnmarshallFunc) schedule_unmarshall);
  printf ("%d records, %u bytes, %u read back\n", n, stream->len, g_list_length (back));

  g_list_free_full (back, g_object_unref);
  g_list_free_full (list, g_object_unref);
  g_array_free (stream, TRUE);
  return 0;
}
