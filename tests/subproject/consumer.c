/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Uses the library built as a subproject: its headers, its version header
 * and a schedule made through it. */
#include <sev/sev.h>

#include <stdio.h>
#include <string.h>

int
main (void)
{
  GError *error = NULL;
  Schedule *schedule;

  if (!SEV_CHECK_VERSION (1, 0, 0))
    {
      fprintf (stderr, "headers older than 1.0.0\n");
      return 1;
    }
  schedule = schedule_new_full ("alarm", "Wake up",
                                "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n", &error);
  if (schedule == NULL || strcmp (schedule_get_id (schedule), "alarm") != 0)
    {
      fprintf (stderr, "schedule_new_full: %s\n", error != NULL ? error->message : "wrong id");
      g_clear_error (&error);
      return 1;
    }
  g_object_unref (schedule);
  printf ("subproject consumer: ok, sev %d.%d.%d\n", SEV_MAJOR_VERSION, SEV_MINOR_VERSION,
          SEV_MICRO_VERSION);
  return 0;
}
