/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Lists the occurrences of many VEVENT texts, read from standard input, so
 * that one process answers a whole generated comparison.
 *
 * Input: records separated by an empty line. A record's first line is
 * "LIMIT START END" (START and END in basic form, or "-"), the lines after it
 * are the VEVENT text's content lines, joined with CR LF for the library.
 * Output: one line per record, as recurrence_list() writes it (see
 * recurrence-list.h), each occurrence after the first also checked against
 * schedule_get_next_occurrence(). */
#include "recurrence-list.h"

#include <stdio.h>
#include <stdlib.h>

static gboolean
run_record (gchar **lines)
{
  g_auto (GStrv) head = g_strsplit (lines[0], " ", 0);
  if (g_strv_length (head) != 3)
    {
      fprintf (stderr, "recurrence-list: not a record head: '%s'\n", lines[0]);
      return FALSE;
    }
  guint64 limit = g_ascii_strtoull (head[0], NULL, 10);
  g_autofree gchar *text = g_strjoinv ("\r\n", lines + 1);
  g_autofree gchar *line
    = recurrence_list (text, (guint) MIN (limit, G_MAXUINT), head[1], head[2], TRUE);

  printf ("%s\n", line);
  return TRUE;
}

int
main (void)
{
  g_autoptr (GString) input = g_string_new (NULL);
  gchar buffer[65536];
  size_t got;

  while ((got = fread (buffer, 1, sizeof buffer, stdin)) > 0)
    g_string_append_len (input, buffer, (gssize) got);

  g_auto (GStrv) records = g_strsplit (input->str, "\n\n", 0);
  for (gsize i = 0; records[i] != NULL; i++)
    {
      g_strchomp (records[i]);
      if (records[i][0] == '\0')
        continue;
      g_auto (GStrv) lines = g_strsplit (records[i], "\n", 0);
      if (!run_record (lines))
        return EXIT_FAILURE;
    }
  return fflush (stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
