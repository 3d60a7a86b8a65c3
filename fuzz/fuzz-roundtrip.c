/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Schedules as a peer may send them: whatever schedule_unmarshall() makes
 * of arbitrary bytes, NULL fields and unchecked texts included, is saved
 * with schedule_serialize(). Whenever that succeeds, the file loads again
 * with any valid id (the record's own too, when the id rule allows it; it
 * is refused otherwise) and gives the same nice name and text, its bytes are
 * those of the key file GKeyFile renders for the same values, and nothing
 * else is left in the directory; whenever it fails, the cause is the one
 * the loader would have refused the file for, no file is made and an old
 * one is kept. Every schedule of a list that schedule_unmarshall_list()
 * takes from the bytes is saved. */
#include <sev/sev.h>

#include "fuzz.h"

#include "../tests/keyfile-oracle.h"
#include "../tests/receiver-oracle.h"
#include "../tests/sev-messages.h"
#include "../tests/vevent-oracle.h"

#include <glib/gstdio.h>

#include <string.h>

/* Why the loader would refuse a file made of these fields, in the order the
 * loader meets them, or NULL. */
static const char *
expected_refusal (Schedule *schedule)
{
  return oracle_save_refusal (schedule_get_nice_name (schedule), schedule_get_vevent (schedule));
}

static void
round_trip (Schedule *schedule, const char *dir, const char *path)
{
  GError *error = NULL;
  const char *refusal = expected_refusal (schedule);
  gboolean saved = schedule_serialize (schedule, path, &error);

  if (!saved)
    {
      g_autofree gchar *expected = g_strconcat (MSG_WRITE_PREFIX, refusal, NULL);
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

  /* the peer's own id last: it loads exactly when the id rule allows it */
  const char *const ids[] = { "fuzz.id", NULL, "morning.alarm-2_b", schedule_get_id (schedule) };
  for (gsize i = 0; i < G_N_ELEMENTS (ids); i++)
    {
      Schedule *back = schedule_deserialize (ids[i], path, &error);
      if (ids[i] != NULL && !oracle_id_allowed (ids[i]))
        {
          g_assert_null (back);
          g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
          g_assert_cmpstr (error->message, ==, MSG_READ_PREFIX MSG_BAD_ID);
          g_clear_error (&error);
          continue;
        }
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_id (back), ==, ids[i]);
      g_assert_cmpstr (schedule_get_nice_name (back), ==, schedule_get_nice_name (schedule));
      g_assert_cmpstr (schedule_get_vevent (back), ==, schedule_get_vevent (schedule));
      g_object_unref (back);
    }

  g_autofree gchar *contents = NULL;
  g_autofree gchar *expected = keyfile_oracle_render (schedule_get_nice_name (schedule),
                                                      schedule_get_vevent (schedule), NULL);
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

  /* What the checked receiver takes, a save never refuses. */
  GList *list = NULL;
  if (schedule_unmarshall_list (data, size, &list, NULL))
    for (GList *l = list; l != NULL; l = l->next)
      {
        g_assert_null (expected_refusal (l->data));
        round_trip (l->data, dir, path);
      }
  g_list_free_full (list, g_object_unref);

  g_array_free (array, TRUE);
  g_assert_cmpint (g_rmdir (dir), ==, 0);
  return 0;
}
