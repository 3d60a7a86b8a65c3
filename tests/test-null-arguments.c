/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A NULL where a function of any family needs an object, a stream or a
 * cursor is the caller's bug: the function logs one critical in the
 * library's log domain, as GLib's own functions do, returns its failure
 * value and changes nothing. Each row is one such call. */
#include <sev/sev.h>

#include "test-table.h"

#include <string.h>

/* It has the DTSTART and RRULE that schedule_new_full () wants, on separate lines. test_null_case
   () asserts that this text is taken, so a text the constructor refuses would fail every row
   before its call is made. */
#define VEVENT "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY"

/* What the rows call with: a schedule, a stream holding one record, a
 * cursor and a date, each valid, so that only the NULL of the row is
 * wrong. */
typedef struct
{
  /* The rows only borrow these objects: test_null_case () creates them afresh for each row and
     releases them afterwards, so a row must not free or keep one. */
  Schedule *schedule;
  GArray *array;
  /* It starts at 0 and must be 0 again when the row returns, because test_null_case () checks it
     after every call. */
  guint offset;
  DateTime *dt;
  GObject *other; /* an object of another type than Schedule */
} Objects;

/* A row must cause exactly one critical. With none, the check for the expected message fails; a
   second one is unexpected and aborts the test. */
typedef struct
{
  const char *name;
  void (*call) (Objects *o); /* asserts the failure value itself */
} NullCase;

static void
get_id (Objects *o)
{
  (void) o;
  g_assert_null (schedule_get_id (NULL));
}

static void
get_id_other_type (Objects *o)
{
  /* The pointer is not NULL, so it is the check of the instance's type that has to stop the call.
     The plain C cast matters: a GObject checking cast could log a message of its own, in another
     domain than the one expected. */
  g_assert_null (schedule_get_id ((Schedule *) o->other));
}

static void
get_nice_name (Objects *o)
{
  (void) o;
  g_assert_null (schedule_get_nice_name (NULL));
}

static void
get_vevent (Objects *o)
{
  (void) o;
  g_assert_null (schedule_get_vevent (NULL));
}

static void
set_id (Objects *o)
{
  (void) o;
  /* With no return value to assert, the row rests on the critical that test_null_case () waits
     for. The other rows that call void functions work the same way. */
  schedule_set_id (NULL, "x");
}

static void
serialize_schedule (Objects *o)
{
  (void) o;
  GError *error = NULL;
  g_assert_false (schedule_serialize (NULL, "unused.ini", &error));
  /* The failure value comes without a GError. Code that reads error->message after FALSE must
     therefore not get here with a NULL argument. */
  g_assert_no_error (error);
}

static void
serialize_filename (Objects *o)
{
  GError *error = NULL;
  g_assert_false (schedule_serialize (o->schedule, NULL, &error));
  g_assert_no_error (error);
}

static void
deserialize_filename (Objects *o)
{
  (void) o;
  GError *error = NULL;
  g_assert_null (schedule_deserialize ("id", NULL, &error));
  g_assert_no_error (error);
}

static void
remove_filename (Objects *o)
{
  (void) o;
  GError *error = NULL;
  g_assert_false (schedule_remove_file (NULL, &error));
  g_assert_no_error (error);
}

static void
marshall_schedule (Objects *o)
{
  /* The array already holds a count and a record, so even a partial write before the check would
     show in the comparison of length and bytes that test_null_case () makes. */
  schedule_marshall (o->array, NULL);
}

static void
marshall_schedule_array (Objects *o)
{
  schedule_marshall (NULL, o->schedule);
}

static void
unmarshall_schedule_array (Objects *o)
{
  g_assert_null (schedule_unmarshall (NULL, &o->offset));
}

static void
unmarshall_schedule_offset (Objects *o)
{
  g_assert_null (schedule_unmarshall (o->array, NULL));
}

static void
marshall_16bit_array (Objects *o)
{
  (void) o;
  marshall_16bit (NULL, 1);
}

static void
marshall_32bit_array (Objects *o)
{
  (void) o;
  marshall_32bit (NULL, 1);
}

static void
marshall_boolean_array (Objects *o)
{
  (void) o;
  marshall_boolean (NULL, TRUE);
}

static void
marshall_string_array (Objects *o)
{
  (void) o;
  marshall_string (NULL, "x");
}

static void
marshall_glist_array (Objects *o)
{
  (void) o;
  /* The NULL list is just an empty GList, but the writer is NULL too. Since only one critical is
     expected, the call must return at the first check that fails. */
  marshall_glist (NULL, NULL, NULL);
}

static void
marshall_glist_func (Objects *o)
{
  /* A list of one node on the stack: data, next, prev. It is not empty, so a writer is really
     needed, and it must not be passed to g_list_free (). */
  GList list = { o->schedule, NULL, NULL };
  marshall_glist (o->array, &list, NULL);
}

static void
unmarshall_16bit_array (Objects *o)
{
  /* 0 is also a number a stream can hold, so the return value alone does not tell failure from
     success; the critical does. */
  g_assert_cmpuint (unmarshall_16bit (NULL, &o->offset), ==, 0);
}

static void
unmarshall_16bit_offset (Objects *o)
{
  g_assert_cmpuint (unmarshall_16bit (o->array, NULL), ==, 0);
}

static void
unmarshall_32bit_array (Objects *o)
{
  g_assert_cmpuint (unmarshall_32bit (NULL, &o->offset), ==, 0);
}

static void
unmarshall_32bit_offset (Objects *o)
{
  /* The array begins with the 32-bit value 1, so a reader that went ahead from the start would
     give 1. The 0 shows that the stored count was not returned. */
  g_assert_cmpuint (unmarshall_32bit (o->array, NULL), ==, 0);
}

static void
unmarshall_boolean_array (Objects *o)
{
  g_assert_false (unmarshall_boolean (NULL, &o->offset));
}

static void
unmarshall_boolean_offset (Objects *o)
{
  g_assert_false (unmarshall_boolean (o->array, NULL));
}

static void
unmarshall_string_array (Objects *o)
{
  g_assert_null (unmarshall_string (NULL, &o->offset));
}

static void
unmarshall_string_offset (Objects *o)
{
  g_assert_null (unmarshall_string (o->array, NULL));
}

static void
unmarshall_glist_array (Objects *o)
{
  g_assert_null (unmarshall_glist (NULL, &o->offset, (UnmarshallFunc) schedule_unmarshall));
}

static void
unmarshall_glist_offset (Objects *o)
{
  g_assert_null (unmarshall_glist (o->array, NULL, (UnmarshallFunc) schedule_unmarshall));
}

/* The stream holds a count of 1 there: a reader is needed. The cursor has
 * moved past the count. */
static void
unmarshall_glist_func (Objects *o)
{
  g_assert_null (unmarshall_glist (o->array, &o->offset, NULL));
  /* Reading the count moved the cursor before the missing reader was noticed. It is put back
     because the check shared by all rows wants 0; this row does not assert how far it went. */
  o->offset = 0;
}

static void
copy_no_date (Objects *o)
{
  /* The struct itself is valid and only the date inside it is missing, so a check of the pointer
     alone would let it through. It lives on the stack and is not for date_time_free (). */
  DateTime bare = { NULL, 0, FALSE };
  (void) o;
  g_assert_null (date_time_copy (&bare));
}

static void
copy_to_src (Objects *o)
{
  date_time_copy_to (NULL, o->dt);
}

static void
copy_to_dest (Objects *o)
{
  date_time_copy_to (o->dt, NULL);
}

static void
set (Objects *o)
{
  (void) o;
  GError *error = NULL;
  g_assert_false (date_time_set (NULL, "20240101T070000", &error));
  g_assert_no_error (error);
}

static void
set_no_date (Objects *o)
{
  DateTime bare = { NULL, 0, FALSE };
  (void) o;
  g_assert_false (date_time_set (&bare, "20240101T070000", NULL));
  /* The text has a time part, T070000, so a call that had begun to store it could have set this
     flag. The row checks it here because test_null_case () sees only o->dt, not this local struct. */
  g_assert_false (bare.has_time);
}

static void
set_date_only (Objects *o)
{
  (void) o;
  g_assert_false (date_time_set_date_only (NULL, "20240101", NULL));
}

static void
get_string (Objects *o)
{
  (void) o;
  g_assert_null (date_time_get_string (NULL));
}

static void
get_pretty_string (Objects *o)
{
  (void) o;
  g_assert_null (date_time_get_pretty_string (NULL));
}

static void
add_hours (Objects *o)
{
  (void) o;
  date_time_add_hours (NULL, 1);
}

static void
add_minutes (Objects *o)
{
  (void) o;
  date_time_add_minutes (NULL, 1);
}

static void
add_seconds (Objects *o)
{
  (void) o;
  date_time_add_seconds (NULL, 1);
}

static void
set_time (Objects *o)
{
  (void) o;
  date_time_set_time (NULL, 1, 2, 3);
}

static void
subtract_seconds (Objects *o)
{
  (void) o;
  date_time_subtract_seconds (NULL, 1);
}

static void
diff_a (Objects *o)
{
  /* 0 is also the difference of two equal dates, so here too the critical is what marks the
     failure. */
  g_assert_cmpint (date_time_diff (NULL, o->dt), ==, 0);
}

static void
diff_b (Objects *o)
{
  g_assert_cmpint (date_time_diff (o->dt, NULL), ==, 0);
}

static void
get_epoch (Objects *o)
{
  (void) o;
  /* This is the failure value mktime () uses as well. 0 would not do, as it is a valid time, the
     epoch itself. */
  g_assert_cmpint (date_time_get_epoch (NULL), ==, (time_t) -1);
}

static void
get_calendar_time (Objects *o)
{
  (void) o;
  g_assert_cmpint (date_time_get_calendar_time (NULL), ==, (time_t) -1);
}

static void
iter_new (Objects *o)
{
  GError *error = NULL;
  g_assert_null (schedule_iter_new (NULL, o->dt, &error));
  g_assert_no_error (error);
}

static void
iter_next (Objects *o)
{
  g_assert_false (schedule_iter_next (NULL, o->dt, NULL));
}

static void
iter_next_occurrence (Objects *o)
{
  /* A NULL start is allowed here, unlike a NULL occurrence below. If this call logged a critical,
     it would use up the one expected message, and that of schedule_iter_next () would then abort
     the test. The iterator belongs to this row, so the row frees it. */
  ScheduleIter *iter = schedule_iter_new (o->schedule, NULL, NULL);
  g_assert_nonnull (iter);
  g_assert_false (schedule_iter_next (iter, NULL, NULL));
  schedule_iter_free (iter);
}

static void
iter_get_time_form (Objects *o)
{
  (void) o;
  (void) schedule_iter_get_time_form (NULL);
}

static void
next_occurrence_schedule (Objects *o)
{
  g_assert_null (schedule_get_next_occurrence (NULL, o->dt, NULL, NULL));
}

static void
next_occurrence_after (Objects *o)
{
  /* The date is required here, whereas schedule_iter_new () takes a NULL in its place. */
  g_assert_null (schedule_get_next_occurrence (o->schedule, NULL, NULL, NULL));
}

static void
marshall_list_other_type (Objects *o)
{
  /* The valid schedule comes first, so the wrong type is met only at the second element, and the
     result must still be NULL rather than a stream of one record. Only the nodes are freed below,
     since test_null_case () still unrefs both objects. */
  GList *list = g_list_append (g_list_append (NULL, o->schedule), o->other);
  g_assert_null (schedule_marshall_list (list));
  g_list_free (list);
}

static void
unmarshall_one_data (Objects *o)
{
  (void) o;
  GError *error = NULL;
  /* The length matters: NULL with 3 bytes is a wrong call and leaves the error unset, while NULL
     with 0 bytes is an empty record, which test_one_cut () in test-receiver.c expects to be
     reported as SCHEDULE_IPC_ERR. */
  g_assert_null (schedule_unmarshall_one (NULL, 3, &error));
  g_assert_no_error (error);
}

/* The order of the rows carries no meaning, as no state passes from one to the next. A new
   function above runs only once it has a row here. */
static const NullCase null_cases[] = {
  { "schedule/get-id", get_id },
  { "schedule/get-id/other-type", get_id_other_type },
  { "schedule/get-nice-name", get_nice_name },
  { "schedule/get-vevent", get_vevent },
  { "schedule/set-id", set_id },
  { "schedule/serialize/schedule", serialize_schedule },
  { "schedule/serialize/filename", serialize_filename },
  { "schedule/deserialize/filename", deserialize_filename },
  { "schedule/remove-file/filename", remove_filename },
  { "schedule/marshall/schedule", marshall_schedule },
  { "schedule/marshall/array", marshall_schedule_array },
  { "schedule/unmarshall/array", unmarshall_schedule_array },
  { "schedule/unmarshall/offset", unmarshall_schedule_offset },
  { "schedule/marshall-list/other-type", marshall_list_other_type },
  { "schedule/unmarshall-one/data", unmarshall_one_data },
  { "marshall/16bit", marshall_16bit_array },
  { "marshall/32bit", marshall_32bit_array },
  { "marshall/boolean", marshall_boolean_array },
  { "marshall/string", marshall_string_array },
  { "marshall/glist/array", marshall_glist_array },
  { "marshall/glist/func", marshall_glist_func },
  { "unmarshall/16bit/array", unmarshall_16bit_array },
  { "unmarshall/16bit/offset", unmarshall_16bit_offset },
  { "unmarshall/32bit/array", unmarshall_32bit_array },
  { "unmarshall/32bit/offset", unmarshall_32bit_offset },
  { "unmarshall/boolean/array", unmarshall_boolean_array },
  { "unmarshall/boolean/offset", unmarshall_boolean_offset },
  { "unmarshall/string/array", unmarshall_string_array },
  { "unmarshall/string/offset", unmarshall_string_offset },
  { "unmarshall/glist/array", unmarshall_glist_array },
  { "unmarshall/glist/offset", unmarshall_glist_offset },
  { "unmarshall/glist/func", unmarshall_glist_func },
  { "date-time/copy/no-date", copy_no_date },
  { "date-time/copy-to/src", copy_to_src },
  { "date-time/copy-to/dest", copy_to_dest },
  { "date-time/set", set },
  { "date-time/set/no-date", set_no_date },
  { "date-time/set-date-only", set_date_only },
  { "date-time/get-string", get_string },
  { "date-time/get-pretty-string", get_pretty_string },
  { "date-time/add-hours", add_hours },
  { "date-time/add-minutes", add_minutes },
  { "date-time/add-seconds", add_seconds },
  { "date-time/set-time", set_time },
  { "date-time/subtract-seconds", subtract_seconds },
  { "date-time/diff/a", diff_a },
  { "date-time/diff/b", diff_b },
  { "date-time/get-epoch", get_epoch },
  { "date-time/get-calendar-time", get_calendar_time },
  { "recurrence/iter-new/schedule", iter_new },
  { "recurrence/iter-next/iter", iter_next },
  { "recurrence/iter-next/occurrence", iter_next_occurrence },
  { "recurrence/iter-get-time-form", iter_get_time_form },
  { "recurrence/get-next-occurrence/schedule", next_occurrence_schedule },
  { "recurrence/get-next-occurrence/after", next_occurrence_after },
};

/* Builds the valid objects, runs the row's call under an expected critical, then compares the
   objects with what they were. The first failed assertion aborts, so the releases at the end run
   only for a row that passes. */
static void
test_null_case (gconstpointer data)
{
  const NullCase *c = data;
  GError *error = NULL;
  Objects o = { 0 };

  o.schedule = schedule_new_full ("id", "name", VEVENT, &error);
  g_assert_no_error (error);
  o.array = marshall_create_array ();
  /* The count goes in before the record, which makes the array a list of one as unmarshall_glist
     () reads it. */
  marshall_32bit (o.array, 1);
  schedule_marshall (o.array, o.schedule);
  o.dt = date_time_new ();
  g_assert_true (date_time_set (o.dt, "20240101T070000", NULL));
  o.other = g_object_new (G_TYPE_OBJECT, NULL);
  guint length = o.array->len;
  g_autofree gchar *record = g_malloc (length);
  /* A copy is needed, not the data pointer: a write in place would change both sides of a
     comparison with the array's own memory. */
  memcpy (record, o.array->data, length);

  /* Set only after the objects are built, so that a critical from the setup cannot pass for the
     row's. The pattern fits the text of g_return_if_fail (), "assertion '...' failed". */
  g_test_expect_message ("sev", G_LOG_LEVEL_CRITICAL, "*assertion*failed*");
  c->call (&o);
  g_test_assert_expected_messages ();

  /* Nothing was changed. */
  g_assert_cmpstr (schedule_get_id (o.schedule), ==, "id");
  /* The length is compared first, so added bytes are reported as such; the bytes are then compared
     for a change in place. */
  g_assert_cmpuint (o.array->len, ==, length);
  g_assert_cmpmem (o.array->data, length, record, length);
  g_assert_cmpuint (o.offset, ==, 0);
  g_autofree gchar *shown = date_time_get_string (o.dt);
  g_assert_cmpstr (shown, ==, "20240101T070000");

  g_object_unref (o.other);
  date_time_free (o.dt);
  g_array_free (o.array, TRUE);
  g_object_unref (o.schedule);
}

int
main (int argc, char **argv)
{
  /* This also makes criticals fatal, which is why one that no row expects ends the test instead of
     only being printed. */
  g_test_init (&argc, &argv, NULL);

  TEST_TABLE_ADD ("/null-argument", null_cases, test_null_case);
  return g_test_run ();
}
