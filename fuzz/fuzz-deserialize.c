/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Schedule files with arbitrary contents. Loading either gives a schedule
 * that passed the id and VEVENT checks, or fails with a file error carrying
 * its cause; what loads is written again and reads back the same, and
 * writing it once more gives the same bytes. The files live in a directory
 * of their own under the temporary directory, which must be empty again at
 * the end of each input: no write leaves a temporary file behind. */
#include <sev/sev.h>

#include "fuzz.h"

#include <glib/gstdio.h>

#include <string.h>

#define LOAD_PREFIX "Could not deserialize scheduled event from file: "

static Schedule *
load (const char *id, const char *path)
{
  GError *error = NULL;
  Schedule *schedule = schedule_deserialize (id, path, &error);

  if (schedule == NULL)
    {
      g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
      g_assert_true (g_str_has_prefix (error->message, LOAD_PREFIX));
      g_error_free (error);
      return NULL;
    }
  g_assert_no_error (error);
  g_assert_cmpstr (schedule_get_id (schedule), ==, id);
  g_assert_nonnull (schedule_get_vevent (schedule));
  g_assert_true (schedule_validate_vevent (schedule_get_vevent (schedule), NULL));
  return schedule;
}

static gchar *
store (Schedule *schedule, const char *path)
{
  GError *error = NULL;
  gchar *contents = NULL;

  /* What was loaded is valid UTF-8, so it can always be written. */
  g_assert_true (schedule_serialize (schedule, path, &error));
  g_assert_no_error (error);
  g_assert_true (g_file_get_contents (path, &contents, NULL, NULL));
  return contents;
}

/* Whether GLib 2.74 sets its error twice for this raw value, and warns: an
 * escape it does not know, then a lone backslash at the end. GLib cannot be
 * asked about such a value; the library reads it without GLib. */
static gboolean
glib_warns_on (const char *raw)
{
  gboolean unknown = FALSE;
  for (const char *p = raw; *p != '\0'; p++)
    if (*p == '\\')
      {
        p++;
        if (*p == '\0')
          return unknown;
        if (strchr ("sntr\\", *p) == NULL)
          unknown = TRUE;
      }
  return FALSE;
}

/* The name and the text are read as g_key_file_get_string() reads them,
 * and a schema it refuses fails the load with its message. */
static void
compare_with_glib (const uint8_t *data, size_t size, Schedule *loaded, const char *path)
{
  GKeyFile *key_file = g_key_file_new ();
  if (!g_key_file_load_from_data (key_file, (const gchar *) data, size, G_KEY_FILE_NONE, NULL))
    {
      g_key_file_free (key_file);
      return;
    }
  g_autofree gchar *raw_name = g_key_file_get_value (key_file, "scheduled_event", "name", NULL);
  g_autofree gchar *raw_schema
    = g_key_file_get_value (key_file, "scheduled_event", "schema", NULL);
  if ((raw_name != NULL && glib_warns_on (raw_name))
      || (raw_schema != NULL && glib_warns_on (raw_schema)))
    {
      g_key_file_free (key_file);
      return;
    }

  GError *cause = NULL;
  g_autofree gchar *name = g_key_file_get_string (key_file, "scheduled_event", "name", NULL);
  g_autofree gchar *schema
    = g_key_file_get_string (key_file, "scheduled_event", "schema", &cause);
  g_key_file_free (key_file);

  if (loaded != NULL)
    {
      g_assert_no_error (cause);
      g_assert_cmpstr (schedule_get_nice_name (loaded), ==, name);
      g_assert_cmpstr (schedule_get_vevent (loaded), ==, schema);
    }
  else if (cause != NULL)
    {
      GError *error = NULL;
      g_autofree gchar *expected = g_strconcat (LOAD_PREFIX, cause->message, NULL);
      g_assert_null (schedule_deserialize ("fuzz.id", path, &error));
      g_assert_cmpstr (error->message, ==, expected);
      g_error_free (error);
    }
  g_clear_error (&cause);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autofree gchar *dir = g_dir_make_tmp ("sev-fuzz-XXXXXX", NULL);
  g_assert_nonnull (dir);
  g_autofree gchar *input = g_build_filename (dir, "input", NULL);
  g_autofree gchar *output = g_build_filename (dir, "output", NULL);
  g_assert_true (g_file_set_contents (input, (const gchar *) data, (gssize) size, NULL));

  Schedule *schedule = load ("fuzz.id", input);
  gboolean loaded = schedule != NULL;
  compare_with_glib (data, size, schedule, input);
  if (loaded)
    {
      g_autofree gchar *written = store (schedule, output);
      Schedule *back = load ("fuzz.id", output);
      g_assert_nonnull (back);
      g_assert_cmpstr (schedule_get_nice_name (back), ==, schedule_get_nice_name (schedule));
      g_assert_cmpstr (schedule_get_vevent (back), ==, schedule_get_vevent (schedule));
      g_autofree gchar *rewritten = store (back, output);
      g_assert_cmpstr (rewritten, ==, written);
      g_object_unref (back);
      g_object_unref (schedule);
    }

  /* A NULL id passes the id check; a bad id never loads. */
  GError *error = NULL;
  schedule = schedule_deserialize (NULL, input, &error);
  g_assert_cmpint (schedule != NULL, ==, loaded);
  if (loaded)
    g_assert_null (schedule_get_id (schedule));
  else
    g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_clear_error (&error);
  g_clear_object (&schedule);
  g_assert_null (schedule_deserialize ("bad id", input, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_clear_error (&error);

  g_unlink (input);
  g_unlink (output);
  g_assert_cmpint (g_rmdir (dir), ==, 0);
  return 0;
}
