/* A program written against the installed library: built as C11 through
 * pkg-config, it uses every family of the interface once. */
#include <sev/sev.h>

#include <stdio.h>
#include <string.h>

#define CHECK(cond)                                                       \
  do                                                                      \
    {                                                                     \
      if (!(cond))                                                        \
        {                                                                 \
          fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
          return 1;                                                       \
        }                                                                 \
    }                                                                     \
  while (0)

int
main (void)
{
  GError *error = NULL;
  Schedule *schedule;
  GEnumClass *codes;

  CHECK (sev_error_quark () == g_quark_from_string ("scheduled-events-error-quark"));
  codes = g_type_class_ref (sev_error_get_type ());
  CHECK (g_enum_get_value_by_nick (codes, "InvalidScheduleFault")->value == SCHEDULE_PARSE_ERR);
  g_type_class_unref (codes);

  CHECK (schedule_validate_vevent ("DTSTART:20240101T070000\nRRULE:FREQ=DAILY", NULL));
  CHECK (!schedule_validate_vevent ("", &error));
  CHECK (g_error_matches (error, SEV_ERROR, SCHEDULE_PARSE_ERR));
  g_clear_error (&error);

  schedule = schedule_new_full ("alarm", "Wake up", "DTSTART:x\r\nRRULE:y\r\n", &error);
  CHECK (schedule != NULL && error == NULL);
  CHECK (strcmp (schedule_get_id (schedule), "alarm") == 0);
  CHECK (strcmp (schedule_get_nice_name (schedule), "Wake up") == 0);
  CHECK (strcmp (schedule_get_vevent (schedule), "DTSTART:x\r\nRRULE:y\r\n") == 0);
  schedule_set_id (schedule, "alarm-2");
  CHECK (strcmp (schedule_get_id (schedule), "alarm-2") == 0);
  CHECK (G_TYPE_CHECK_INSTANCE_TYPE (schedule, schedule_get_type ()));
  g_object_unref (schedule);
  schedule = schedule_new ();
  CHECK (schedule_get_id (schedule) == NULL);
  g_object_unref (schedule);
  CHECK (schedule_new_full ("a b", NULL, NULL, &error) == NULL);
  CHECK (g_error_matches (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR));
  g_clear_error (&error);

  puts ("consumer: ok");
  return 0;
}
