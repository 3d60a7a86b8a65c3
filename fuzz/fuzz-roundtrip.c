/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Schedules as a peer may send them: whatever schedule_unmarshall() makes
 * of arbitrary bytes, NULL fields and unchecked texts included, is saved
 * with schedule_serialize(). Whenever that succeeds, the file loads again
 * with any valid id and gives the same nice name and text, its bytes are
 * those of the key file GKeyFile renders for the same values, and nothing
 * else is left in the directory; whenever it fails, the cause is the one
 * the loader would have refused the file for, no file is made and an old
 * one is kept. */
#include <sev/sev.h>

#include "fuzz.h"

#include <glib/gstdio.h>

#include <string.h>

#define SAVE_PREFIX "Could not serialize scheduled event to file: "

/* Why the loader would refuse a file made of these fields, in the order the
 * loader meets them, or NULL. */
static gchar *
expected_refusal (Schedule *schedule)
{
  const gchar *name = schedule_get_nice_name (schedule);
  const gchar *vevent = schedule_get_vevent (schedule);
  GError *check = NULL;

  if (name != NULL && !g_utf8_validate (name, -1, NULL))
    return g_strdup ("the nice name is not valid UTF-8");
  if (vevent == NULL)
    return g_strdup ("the schedule has no VEVENT text");
  if (!g_utf8_validate (vevent, -1, NULL))
    return g_strdup ("the VEVENT text is not valid UTF-8");
  if (!schedule_validate_vevent (vevent, &check))
    {
      gchar *message = g_strdup (check->message);
      g_error_free (check);
      return message;
    }
  return NULL;
}

static gchar *
rendered (Schedule *schedule)
{
  GKeyFile *key_file = g_key_file_new ();
  if (schedule_get_nice_name (schedule) != NULL)
    g_key_file_set_string (key_file, "scheduled_event", "name", schedule_get_nice_name (schedule));
  g_key_file_set_string (key_file, "scheduled_event", "schema", schedule_get_vevent (schedule));
  gchar *data = g_key_file_to_data (key_file, NULL, NULL);
  g_key_file_free (key_file);
  return data;
}

static void
round_trip (Schedule *schedule, const char *dir, const char *path)
{
  GError *error = NULL;
  g_autofree gchar *refusal = expected_refusal (schedule);
  gboolean saved = schedule_serialize (schedule, path, &error);

  if (!saved)
    {
      g_autofree gchar *expected = g_strconcat (SAVE_PREFIX, refusal, NULL);
      g_assert_nonnull (refusal);
      g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
      g_assert_cmpstr (error->message, ==, expected);
      g_error_free (error);
      g_assert_false (g_file_test (path, G_FILE_TEST_EXISTS));

      g_assert_true (g_file_set_contents (path, "old", -1, NULL));
      g_assert_false (schedule_serialize (schedule, path, NULL));
      g_autofree gchar *old = NULL;
      g_assert_true (g_file_get_contents (path, &old, NULL, NULL));
      g_assert_cmpstr (old, ==, "old");
      g_unlink (path);
      return;
    }
  g_assert_no_error (error);
  g_assert_null (refusal);

  static const char *const ids[] = { "fuzz.id", NULL, "morning.alarm-2_b" };
  for (gsize i = 0; i < G_N_ELEMENTS (ids); i++)
    {
      Schedule *back = schedule_deserialize (ids[i], path, &error);
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_id (back), ==, ids[i]);
      g_assert_cmpstr (schedule_get_nice_name (back), ==, schedule_get_nice_name (schedule));
      g_assert_cmpstr (schedule_get_vevent (back), ==, schedule_get_vevent (schedule));
      g_object_unref (back);
    }

  g_autofree gchar *contents = NULL;
  g_autofree gchar *expected = rendered (schedule);
  g_assert_true (g_file_get_contents (path, &contents, NULL, NULL));
  g_assert_cmpstr (contents, ==, expected);

  GDir *handle = g_dir_open (dir, 0, NULL);
  g_assert_nonnull (handle);
  g_assert_cmpstr (g_dir_read_name (handle), ==, "schedule");
  g_assert_null (g_dir_read_name (handle));
  g_dir_close (handle);
  g_unlink (path);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autofree gchar *dir = g_dir_make_tmp ("sev-fuzz-XXXXXX", NULL);
  g_assert_nonnull (dir);
  g_autofree gchar *path = g_build_filename (dir, "schedule", NULL);
  GArray *array = g_array_sized_new (FALSE, FALSE, 1, (guint) size);
  g_array_append_vals (array, data, (guint) size);

  /* Every record of the stream in turn; one more past its end, whose
   * fields are all NULL. */
  guint offset = 0;
  do
    {
      Schedule *schedule = schedule_unmarshall (array, &offset);
      round_trip (schedule, dir, path);
      g_object_unref (schedule);
    }
  while (offset < array->len);

  g_array_free (array, TRUE);
  g_assert_cmpint (g_rmdir (dir), ==, 0);
  return 0;
}
