/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A program written against the installed library: built as C11 through
 * pkg-config, it uses every family of the interface once. */
#include <sev/sev.h>

#include <glib/gstdio.h>

#include <stdio.h>
#include <string.h>

/* Runs one call or more from each part of the library in a straight line inside main and stops at
   the first result that differs. A failed check prints its condition and returns 1 from the
   enclosing function, so the macro fits only functions returning int, and whatever was allocated
   is left to process exit. Conditions carry the calls under test, and unlike assert they still run
   with NDEBUG. Later steps build on the state earlier ones left, such as the date, the byte array
   with its read cursor and the schedule list, so their order matters. */
#define CHECK(cond)                                                                                \
  do                                                                                               \
    {                                                                                              \
      if (!(cond))                                                                                 \
        {                                                                                          \
          fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                \
          return 1;                                                                                \
        }                                                                                          \
    }                                                                                              \
  while (0)

/* The version macros work in #if, as the version header promises. */
#if !SEV_CHECK_VERSION(SEV_MAJOR_VERSION, SEV_MINOR_VERSION, SEV_MICRO_VERSION)                    \
  || SEV_CHECK_VERSION(SEV_MAJOR_VERSION, SEV_MINOR_VERSION, SEV_MICRO_VERSION + 1)                \
  || SEV_CHECK_VERSION(SEV_MAJOR_VERSION, SEV_MINOR_VERSION + 1, 0)                                \
  || SEV_CHECK_VERSION(SEV_MAJOR_VERSION + 1, 0, 0)                                                \
  || !SEV_CHECK_VERSION(SEV_MAJOR_VERSION - 1, SEV_MINOR_VERSION + 1, SEV_MICRO_VERSION + 1)       \
  || !SEV_CHECK_VERSION(SEV_MAJOR_VERSION, 0, 0) || SEV_MAJOR_VERSION < 1
#error "SEV_CHECK_VERSION does not order versions"
#endif

/* The list element writer and reader, of exactly the types the list
 * functions call them through. */
static void
write_schedule (GArray *array, gpointer schedule)
{
  /* The void pointer converts implicitly here. Calling a function through a pointer of a different
     function type would be undefined in C. */
  schedule_marshall (array, schedule);
}

static gpointer
read_schedule (GArray *array, guint *offset)
{
  return schedule_unmarshall (array, offset);
}

int
main (void)
{
  /* Shared by all the failing calls below: GLib expects a NULL error on entry, hence g_clear_error
     after each expected failure. */
  GError *error = NULL;
  Schedule *schedule;
  GEnumClass *codes;

  CHECK (sev_error_quark () == g_quark_from_string ("scheduled-events-error-quark"));
  codes = g_type_class_ref (sev_error_get_type ());
  CHECK (g_enum_get_value_by_nick (codes, "InvalidScheduleFault")->value == SCHEDULE_PARSE_ERR);
  /* The enum value looked up above belongs to the class, so the reference is dropped only after it
     is read. */
  g_type_class_unref (codes);

  CHECK (schedule_validate_vevent ("DTSTART:20240101T070000\nRRULE:FREQ=DAILY", NULL));
  CHECK (!schedule_validate_vevent ("", &error));
  CHECK (g_error_matches (error, SEV_ERROR, SCHEDULE_PARSE_ERR));
  g_clear_error (&error);

  /* Neither x nor y is a usable value, yet construction must succeed, and the text must come back
     unchanged with its CRLFs, the last one included. */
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

  {
    DateTime *dt = date_time_new ();
    DateTime *copy;
    DateTime *other;
    gchar *text;

    CHECK (!g_date_valid (dt->date) && dt->seconds == 0 && !dt->has_time);
    CHECK (date_time_set (dt, "20240305T070809", &error) && error == NULL);
    /* 7 x 3600 + 8 x 60 + 9 = 25689 seconds after midnight. */
    CHECK (dt->has_time && dt->seconds == 25689);
    text = date_time_get_string (dt);
    CHECK (strcmp (text, "20240305T070809") == 0);
    g_free (text);
    text = date_time_get_pretty_string (dt);
    CHECK (strcmp (text, "2024-03-05 07:08:09") == 0);
    g_free (text);
    /* Layout and ranges are fine; only the calendar refuses it, as 2023 has no 29 February. */
    CHECK (!date_time_set (dt, "20230229T120000", &error));
    CHECK (g_error_matches (error, SEV_ERROR, SCHEDULE_PARSE_ERR));
    g_clear_error (&error);
    CHECK (date_time_set_date_only (dt, "20240229", NULL) && !dt->has_time);

    /* From 29 February 00:00:00, 25 hours give 1 March 01:00:00, 30 minutes 01:30:00, minus one
       second 01:29:59, minus 3600 seconds 00:29:59. The leap day is thus crossed by a carry. */
    date_time_add_hours (dt, 25);
    date_time_add_minutes (dt, 30);
    date_time_add_seconds (dt, -1);
    date_time_subtract_seconds (dt, 3600);
    text = date_time_get_string (dt);
    CHECK (strcmp (text, "20240301T002959") == 0);
    g_free (text);
    date_time_set_time (dt, 0, 0, 0);
    /* 1 March 2024 is day 19783 after 1970-01-01, and 19783 x 86400 = 1709251200, midnight read as
       UTC. */
    CHECK (date_time_get_epoch (dt) == 1709251200);
    (void) date_time_get_calendar_time (dt);

    copy = date_time_copy (dt);
    CHECK (copy != NULL && date_time_diff (dt, copy) == 0);
    other = date_time_from_epoch (0);
    date_time_copy_to (dt, other);
    date_time_add_seconds (other, 90);
    /* The difference is the second argument minus the first, so a later second one gives a
       positive number. */
    CHECK (date_time_diff (dt, other) == 90);
    date_time_free (other);
    date_time_free (copy);
    date_time_free (dt);
    dt = date_time_now ();
    CHECK (g_date_valid (dt->date));
    date_time_free (dt);
    date_time_free (NULL);
  }

  {
    GArray *array = marshall_create_array ();
    GList *list = NULL, *back, *taken = NULL;
    guint offset = 0, list_start;
    gchar *text;
    char dir_template[] = "/tmp/sev-consumer-XXXXXX";
    gchar *dir, *path;

    marshall_boolean (array, TRUE);
    /* 258 is 0x0102, two unequal bytes, so swapped bytes would read as 513. The 70000 below
       exceeds 16 bits and would shrink to 4464 if cut. */
    marshall_16bit (array, 258);
    marshall_32bit (array, 70000);
    marshall_string (array, "ab");
    marshall_string (array, NULL);
    list = g_list_append (list, schedule_new_full ("a", NULL, "DTSTART:x\nRRULE:y", NULL));
    list = g_list_append (list, schedule_new ());
    /* Marks where the list's bytes begin, for the checked receiver further down, which takes a
       plain pointer and length instead of the cursor. */
    list_start = array->len;
    marshall_glist (array, list, write_schedule);
    /* Nothing here names the type of a value, so reads follow the order of the writes, each moving
       offset on. */
    CHECK (unmarshall_boolean (array, &offset) == TRUE);
    CHECK (unmarshall_16bit (array, &offset) == 258);
    CHECK (unmarshall_32bit (array, &offset) == 70000);
    text = unmarshall_string (array, &offset);
    CHECK (text != NULL && strcmp (text, "ab") == 0);
    g_free (text);
    /* A NULL string must come back as NULL, not as an empty string. */
    CHECK (unmarshall_string (array, &offset) == NULL);
    back = unmarshall_glist (array, &offset, read_schedule);
    /* The cursor at the array's end shows that the list consumed exactly its own bytes. */
    CHECK (g_list_length (back) == 2 && offset == array->len);
    CHECK (strcmp (schedule_get_id (back->data), "a") == 0);
    CHECK (schedule_get_id (back->next->data) == NULL);
    g_list_free_full (back, g_object_unref);
    /* Past the end, readers give nothing and keep the cursor at the end. */
    CHECK (unmarshall_32bit (array, &offset) == 0 && offset == array->len);
    /* The checked receiver takes none of a list with a schedule without id. */
    CHECK (!schedule_unmarshall_list (array->data + list_start, array->len - list_start, &taken,
                                      &error));
    /* The first element has the id "a", but the second has none, so the whole list is refused and
       taken stays NULL. */
    CHECK (g_error_matches (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR) && taken == NULL);
    g_clear_error (&error);

    /* g_mkdtemp fills in the template in place and returns the same pointer, so the array must be
       writable and dir is not freed. */
    dir = g_mkdtemp (dir_template);
    CHECK (dir != NULL);
    path = g_build_filename (dir, "alarm.ini", NULL);
    CHECK (schedule_serialize (list->data, path, &error) && error == NULL);
    /* The file was written from the schedule "a"; the id passed here need not match it. */
    schedule = schedule_deserialize ("alarm", path, &error);
    CHECK (schedule != NULL && error == NULL);
    CHECK (strcmp (schedule_get_vevent (schedule), "DTSTART:x\nRRULE:y") == 0);
    g_object_unref (schedule);
    /* The file still exists and was just read, so the id alone causes this refusal, reported as a
       file error and not as the constructor's id error. */
    CHECK (schedule_deserialize ("a b", path, &error) == NULL);
    CHECK (g_error_matches (error, SEV_ERROR, SCHEDULE_FILE_ERR));
    g_clear_error (&error);
    /* g_rmdir removes only an empty directory, so this also shows that saving left no other file
       behind. */
    CHECK (g_remove (path) == 0 && g_rmdir (dir) == 0);
    g_free (path);

    g_list_free_full (list, g_object_unref);
    g_array_free (array, TRUE);
  }

  /* check-consumer.sh holds this against the version in sev.pc */
  printf ("consumer: ok, headers %d.%d.%d\n", SEV_MAJOR_VERSION, SEV_MINOR_VERSION,
          SEV_MICRO_VERSION);
  return 0;
}
