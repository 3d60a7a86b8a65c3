/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Schedule files with arbitrary contents. Loading either gives a schedule
 * that passed the id and VEVENT checks, or fails with a file error carrying
 * its cause; what loads is what the key file holds by the library's rule
 * for values; what loads is written again and reads back the same, and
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

/* The library's rule for a value, written out plainly: \s \n \t \r and \\
 * are undone; any other backslash is kept, or with @strict refuses the
 * whole value (NULL). */
static gchar *
rule_unescape (const char *raw, gboolean strict)
{
  static const char escapes[] = "sntr\\";
  static const char plain[] = " \n\t\r\\";
  GString *out = g_string_new (NULL);

  for (const char *p = raw; *p != '\0'; p++)
    {
      const char *known = *p == '\\' && p[1] != '\0' ? strchr (escapes, p[1]) : NULL;
      if (known != NULL)
        {
          g_string_append_c (out, plain[known - escapes]);
          p++;
        }
      else if (*p == '\\' && strict)
        {
          g_string_free (out, TRUE);
          return NULL;
        }
      else
        g_string_append_c (out, *p);
    }
  return g_string_free (out, FALSE);
}

/* What the file holds by that rule: the name, if it is UTF-8; the schema,
 * if it is UTF-8 and all its escapes are known. The file loads exactly
 * when the schema is there and passes the check. */
static void
compare_with_rule (const uint8_t *data, size_t size, Schedule *loaded)
{
  GKeyFile *key_file = g_key_file_new ();
  if (!g_key_file_load_from_data (key_file, (const gchar *) data, size, G_KEY_FILE_NONE, NULL))
    {
      g_key_file_free (key_file);
      g_assert_null (loaded);
      return;
    }
  g_autofree gchar *raw_name = g_key_file_get_value (key_file, "scheduled_event", "name", NULL);
  g_autofree gchar *raw_schema
    = g_key_file_get_value (key_file, "scheduled_event", "schema", NULL);
  g_key_file_free (key_file);

  g_autofree gchar *name = raw_name != NULL && g_utf8_validate (raw_name, -1, NULL)
                             ? rule_unescape (raw_name, FALSE)
                             : NULL;
  g_autofree gchar *schema = raw_schema != NULL && g_utf8_validate (raw_schema, -1, NULL)
                               ? rule_unescape (raw_schema, TRUE)
                               : NULL;
  gboolean loads = schema != NULL && schedule_validate_vevent (schema, NULL);
  g_assert_cmpint (loaded != NULL, ==, loads);
  if (loaded != NULL)
    {
      g_assert_cmpstr (schedule_get_nice_name (loaded), ==, name);
      g_assert_cmpstr (schedule_get_vevent (loaded), ==, schema);
    }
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
  compare_with_rule (data, size, schedule);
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
