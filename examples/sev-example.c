/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Creates a schedule, prints its fields, and shows how a bad id and bad
 * VEVENT text are refused. */
#include <sev/sev.h>

#include <stdio.h>

/* Passes NULL as the nice name and expects creation to fail; the error's numeric code is then
   looked up in the registered enum type to print its name and nick. */
static void
print_refusal (const char *what, const char *id, const char *vevent)
{
  GError *error = NULL;
  Schedule *schedule = schedule_new_full (id, NULL, vevent, &error);

  if (schedule != NULL)
    {
      printf ("%s: unexpectedly accepted\n", what);
      g_object_unref (schedule);
      return;
    }
  /* The looked-up value belongs to the enum class, so the class reference is held until the
     printing is done. A code the enum lacks gives NULL, printed as "?". */
  GEnumClass *codes = g_type_class_ref (sev_error_get_type ());
  GEnumValue *code = g_enum_get_value (codes, error->code);
  printf ("%s: refused, %s (%s): %s\n", what, code ? code->value_name : "?",
          code ? code->value_nick : "?", error->message);
  g_type_class_unref (codes);
  g_error_free (error);
}

int
main (void)
{
  const char *vevent = "BEGIN:VEVENT\r\n"
                       "DTSTART:20240101T070000\r\n"
                       "RRULE:FREQ=DAILY\r\n"
                       "END:VEVENT\r\n";
  GError *error = NULL;
  Schedule *schedule = schedule_new_full ("morning.alarm-1", "Wake up", vevent, &error);

  if (schedule == NULL)
    {
      fprintf (stderr, "could not create the schedule: %s\n", error->message);
      g_error_free (error);
      return 1;
    }
  printf ("id:        %s\n", schedule_get_id (schedule));
  printf ("nice name: %s\n", schedule_get_nice_name (schedule));
  /* The text ends with its own CRLF, so the format adds no newline. */
  printf ("vevent:\n%s", schedule_get_vevent (schedule));
  g_object_unref (schedule);

  /* The VEVENT is the one accepted above, which leaves the id as the cause. */
  print_refusal ("id \"my alarm\"", "my alarm", vevent);
  print_refusal ("text without RRULE", "alarm", "DTSTART:20240101T070000\r\n");
  /* Both properties are present, but a space stands where the line break belongs, so RRULE does
     not start a line. */
  print_refusal ("DTSTART and RRULE on one line", "alarm",
                 "DTSTART:20240101T070000 RRULE:FREQ=DAILY\r\n");
  return 0;
}
