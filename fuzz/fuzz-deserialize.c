/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Schedule files with arbitrary contents. Loading either gives a schedule
 * that passed the id and VEVENT checks, or fails with a file error carrying
 * its cause; what loads, and the cause of what does not, is what the key
 * file holds by the library's rule for values with the plain id and VEVENT
 * checks; what loads is written again and reads back the same, and writing
 * it once more gives the same bytes. The files live in a directory
 * of their own under the temporary directory, which must be empty again at
 * the end of each input: no write leaves a temporary file behind. */
#include <sev/sev.h>

#include "fuzz.h"

#include "../tests/keyfile-oracle.h"
#include "../tests/sev-messages.h"
#include "../tests/vevent-oracle.h"

#include <glib/gstdio.h>

#include <string.h>

/* Loads the file; a failure is a file error whose message, returned in
 * @message (g_free), starts with the prefix. */
static Schedule *
load (const char *id, const char *path, gchar **message)
{
  GError *error = NULL;
  Schedule *schedule = schedule_deserialize (id, path, &error);

  *message = NULL;
  if (schedule == NULL)
    {
      g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
      g_assert_true (g_str_has_prefix (error->message, MSG_READ_PREFIX));
      *message = g_strdup (error->message);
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

/* What the file holds by the library's rule: whether GLib's parser finds
 * the group and the "schema" key (its messages are its own), and then the
 * name and the schema as they read, or the cause that refuses the schema. */
typedef struct
{
  gboolean parsed;
  gchar *name;
  gchar *schema;
  gchar *cause;
} ByRule;

static void
read_by_rule (const uint8_t *data, size_t size, ByRule *rule)
{
  GKeyFile *key_file = g_key_file_new ();
  memset (rule, 0, sizeof *rule);
  if (g_key_file_load_from_data (key_file, (const gchar *) data, size, G_KEY_FILE_NONE, NULL))
    {
      g_autofree gchar *raw_name
        = g_key_file_get_value (key_file, KEYFILE_GROUP, KEYFILE_KEY_NAME, NULL);
      g_autofree gchar *raw_schema
        = g_key_file_get_value (key_file, KEYFILE_GROUP, KEYFILE_KEY_SCHEMA, NULL);
      rule->parsed = raw_schema != NULL;
      if (raw_name != NULL)
        rule->name
          = keyfile_oracle_value (KEYFILE_KEY_NAME, raw_name, KEYFILE_BAD_ESCAPE_KEEP, NULL);
      if (raw_schema != NULL)
        rule->schema = keyfile_oracle_value (KEYFILE_KEY_SCHEMA, raw_schema,
                                             KEYFILE_BAD_ESCAPE_REFUSE, &rule->cause);
    }
  g_key_file_free (key_file);
}

static void
by_rule_clear (ByRule *rule)
{
  g_free (rule->name);
  g_free (rule->schema);
  g_free (rule->cause);
}

/* Why the file does not load with @id, after the prefix: "" where GLib's
 * parser gives the cause, NULL when it loads. The id is checked before the
 * text. */
static const char *
expected_cause (const ByRule *rule, const char *id)
{
  if (!rule->parsed)
    return "";
  if (rule->cause != NULL)
    return rule->cause;
  if (id != NULL && !oracle_id_allowed (id))
    return MSG_BAD_ID;
  return oracle_failure (rule->schema);
}

static void
compare_with_rule (const ByRule *rule, const char *id, Schedule *loaded, const char *message)
{
  const char *cause = expected_cause (rule, id);

  g_assert_cmpint (loaded == NULL, ==, cause != NULL);
  if (loaded != NULL)
    {
      g_assert_cmpstr (schedule_get_nice_name (loaded), ==, rule->name);
      g_assert_cmpstr (schedule_get_vevent (loaded), ==, rule->schema);
    }
  else if (*cause != '\0')
    g_assert_cmpstr (message + strlen (MSG_READ_PREFIX), ==, cause);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autofree gchar *dir = g_dir_make_tmp ("sev-fuzz-XXXXXX", NULL);
  g_assert_nonnull (dir);
  g_autofree gchar *input = g_build_filename (dir, "input", NULL);
  g_autofree gchar *output = g_build_filename (dir, "output", NULL);
  g_assert_true (g_file_set_contents (input, (const gchar *) data, (gssize) size, NULL));
  ByRule rule;
  read_by_rule (data, size, &rule);

  gchar *message = NULL;
  Schedule *schedule = load ("fuzz.id", input, &message);
  compare_with_rule (&rule, "fuzz.id", schedule, message);
  g_free (message);
  if (schedule != NULL)
    {
      g_autofree gchar *written = store (schedule, output);
      Schedule *back = load ("fuzz.id", output, &message);
      g_assert_nonnull (back);
      g_assert_cmpstr (schedule_get_nice_name (back), ==, schedule_get_nice_name (schedule));
      g_assert_cmpstr (schedule_get_vevent (back), ==, schedule_get_vevent (schedule));
      g_autofree gchar *rewritten = store (back, output);
      g_assert_cmpstr (rewritten, ==, written);
      g_object_unref (back);
      g_object_unref (schedule);
    }

  /* The id check: a NULL id passes it, a bad one never loads, and so does
   * the input's first line (up to 16 bytes) taken as an id. */
  g_autofree gchar *first_line = fuzz_strndup (data, MIN (size, 16));
  first_line[strcspn (first_line, "\r\n")] = '\0';
  const char *const ids[] = { NULL, "bad id", first_line };
  for (gsize i = 0; i < G_N_ELEMENTS (ids); i++)
    {
      schedule = load (ids[i], input, &message);
      compare_with_rule (&rule, ids[i], schedule, message);
      g_free (message);
      g_clear_object (&schedule);
    }
  by_rule_clear (&rule);

  g_unlink (input);
  g_unlink (output);
  g_assert_cmpint (g_rmdir (dir), ==, 0);
  return 0;
}
