/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The schedule file: its exact bytes, round trips, and the file errors. */
#include <sev/sev.h>

#include "corpus.h"
#include "file-fixture.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#define WRITE_PREFIX "Could not serialize scheduled event to file: "
#define READ_PREFIX "Could not deserialize scheduled event from file: "
#define MSG_BAD_ID "specified id string contains unallowed characters"
#define MSG_MISSING "Vevent must contain DTSTART and RRULE property."
#define MSG_SEPARATE \
  "Event properties (i.e DTSTART, DTEND) must be on separate lines separated by CRLF."

#define VEVENT "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY"

static Schedule *
make_schedule (const char *nice_name, const char *vevent)
{
  /* Filled directly, so that texts the checks would refuse can be written. */
  Schedule *schedule = schedule_new ();
  schedule->nice_name = g_strdup (nice_name);
  schedule->vevent = g_strdup (vevent);
  return schedule;
}

static void
write_file (const char *path, const char *contents)
{
  g_assert_true (g_file_set_contents (path, contents, -1, NULL));
}

typedef struct
{
  const char *name;
  const char *nice_name;
  const char *vevent;
  const char *contents;
} BytesCase;

static const BytesCase bytes_cases[] = {
  { "example", "Wake up", VEVENT,
    "[scheduled_event]\nname=Wake up\nschema=DTSTART:20240101T070000\\r\\nRRULE:FREQ=DAILY\n" },
  { "no-name", NULL, "DTSTART:x\nRRULE:y", "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\n" },
  { "empty-name", "", "DTSTART:x\nRRULE:y",
    "[scheduled_event]\nname=\nschema=DTSTART:x\\nRRULE:y\n" },
  { "no-vevent", "Wake up", NULL, "[scheduled_event]\nname=Wake up\n" },
  { "nothing", NULL, NULL, "" },
  { "escapes", " lead\ttab\\ trail ", "DTSTART:a\\b\r\nRRULE:c;d,e\r\n",
    "[scheduled_event]\nname=\\slead\ttab\\\\ trail \n"
    "schema=DTSTART:a\\\\b\\r\\nRRULE:c;d,e\\r\\n\n" },
  { "utf8-name", "R\xc3\xa9veil", "DTSTART:x\nRRULE:y",
    "[scheduled_event]\nname=R\xc3\xa9veil\nschema=DTSTART:x\\nRRULE:y\n" },
};

static void
test_bytes_case (Fixture *fixture, gconstpointer data)
{
  const BytesCase *c = data;
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  Schedule *schedule = make_schedule (c->nice_name, c->vevent);
  GError *error = NULL;

  g_assert_true (schedule_serialize (schedule, path, &error));
  g_assert_no_error (error);
  g_autofree gchar *contents = read_file (path);
  g_assert_cmpstr (contents, ==, c->contents);
  g_object_unref (schedule);
}

typedef struct
{
  const char *nice_name;
  const char *vevent;
} RoundTripCase;

static const RoundTripCase round_trip_cases[] = {
  { "Wake up", VEVENT },
  { NULL, "DTSTART:20240101T070000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU\r\n" },
  { "", "DTSTART:x\nRRULE:y\n" },
  { " two\r\nlines ", "BEGIN:VEVENT\r\nDTSTART:x\r\nRRULE:y\r\nEND:VEVENT\r\n" },
  { "[group] #not a comment = ;", "DTSTART:C:\\dir\\file\nRRULE:\\n is no line break" },
  { "\\s\\n", "  DTSTART:x\n\tRRULE:y\t" },
  { "caf\xc3\xa9 \xe2\x98\x95", "DTSTART:x\nRRULE:y\nDESCRIPTION:\xe2\x82\xac" },
};

static void
test_round_trip (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "schedule.ini");

  for (gsize i = 0; i < G_N_ELEMENTS (round_trip_cases); i++)
    {
      const RoundTripCase *c = &round_trip_cases[i];
      Schedule *schedule = make_schedule (c->nice_name, c->vevent);
      schedule_set_id (schedule, "not stored");
      GError *error = NULL;
      g_assert_true (schedule_serialize (schedule, path, &error));
      g_assert_no_error (error);

      Schedule *back = schedule_deserialize ("morning.alarm-2_b", path, &error);
      g_assert_no_error (error);
      g_assert_nonnull (back);
      g_assert_cmpstr (schedule_get_id (back), ==, "morning.alarm-2_b");
      g_assert_cmpstr (schedule_get_nice_name (back), ==, c->nice_name);
      g_assert_cmpstr (schedule_get_vevent (back), ==, c->vevent);
      g_object_unref (back);

      back = schedule_deserialize (NULL, path, NULL);
      g_assert_nonnull (back);
      g_assert_null (schedule_get_id (back));
      g_object_unref (back);
      g_object_unref (schedule);
    }
}

/* Files written by hand, as other programs or older versions may leave
 * them. */
typedef struct
{
  const char *name;
  const char *contents;
  const char *nice_name;
  const char *vevent;
} HandCase;

static const HandCase hand_cases[] = {
  { "empty-name", "[scheduled_event]\nname=\nschema=DTSTART:x\\nRRULE:y\n", "",
    "DTSTART:x\nRRULE:y" },
  { "keys-reversed", "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\nname=n\n", "n",
    "DTSTART:x\nRRULE:y" },
  { "other-groups-and-keys",
    "# comment\n[before]\nschema=nope\n\n[scheduled_event]\nid=ignored\nname=n\n"
    "schema=DTSTART:x\\nRRULE:y\nname[de]=m\n[after]\nname=nope\n",
    "n", "DTSTART:x\nRRULE:y" },
  { "crlf-lines", "[scheduled_event]\r\nname=n\r\nschema=DTSTART:x\\nRRULE:y\r\n", "n",
    "DTSTART:x\nRRULE:y" },
  /* A name the key file cannot hand out reads as no name. */
  { "name-not-utf8", "[scheduled_event]\nname=\xff\nschema=DTSTART:x\\nRRULE:y\n", NULL,
    "DTSTART:x\nRRULE:y" },
  /* A name with a bad escape reads as GLib unescapes it, and a lone
   * backslash at its end is dropped; GLib 2.74 used to warn about the two
   * together. */
  { "name-bad-escapes", "[scheduled_event]\nname=a\\qb\\\nschema=DTSTART:x\\nRRULE:y\n",
    "a\\qb", "DTSTART:x\nRRULE:y" },
  { "name-lone-backslash", "[scheduled_event]\nname=ab\\\nschema=DTSTART:x\\nRRULE:y\n",
    "ab", "DTSTART:x\nRRULE:y" },
};

static void
test_hand_case (Fixture *fixture, gconstpointer data)
{
  const HandCase *c = data;
  g_autofree gchar *path = test_file (fixture, "hand.ini");
  GError *error = NULL;

  write_file (path, c->contents);
  Schedule *schedule = schedule_deserialize ("id", path, &error);
  g_assert_no_error (error);
  g_assert_cmpstr (schedule_get_id (schedule), ==, "id");
  g_assert_cmpstr (schedule_get_nice_name (schedule), ==, c->nice_name);
  g_assert_cmpstr (schedule_get_vevent (schedule), ==, c->vevent);
  g_object_unref (schedule);
}

/* A file that does not load; 'message' is the cause after the prefix, or
 * NULL where GLib's key file supplies it. */
typedef struct
{
  const char *name;
  const char *contents;
  const char *id;
  const char *message;
} ReadErrorCase;

static const ReadErrorCase read_error_cases[] = {
  { "bad-id", "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\n", "bad id", MSG_BAD_ID },
  { "bad-vevent", "[scheduled_event]\nname=n\nschema=DTSTART:x\n", "id", MSG_MISSING },
  { "bad-id-and-vevent", "[scheduled_event]\nschema=DTSTART:x\n", "a/b", MSG_BAD_ID },
  { "two-props-a-line", "[scheduled_event]\nschema=DTSTART:x DTEND:y\\nRRULE:z\n", "id",
    MSG_SEPARATE },
  { "empty-schema", "[scheduled_event]\nschema=\n", "id", MSG_MISSING },
  { "no-schema", "[scheduled_event]\nname=n\n", "id", NULL },
  { "no-group", "[other]\nschema=DTSTART:x\\nRRULE:y\n", "id", NULL },
  { "empty-file", "", "id", NULL },
  { "not-a-key-file", "schema=DTSTART:x\n", "id", NULL },
  { "schema-not-utf8", "[scheduled_event]\nschema=DTSTART:\xff\\nRRULE:y\n", "id", NULL },
  { "bad-escape", "[scheduled_event]\nschema=DTSTART:x\\qRRULE:y\n", "id", NULL },
  /* GLib 2.74 warned about a bad escape and a lone backslash at the end
   * together, which is fatal where warnings are. */
  { "bad-escape-and-lone-backslash", "[scheduled_event]\nschema=DTSTART:x\\qRRULE:y\\\n", "id",
    "Key file contains key \u201cschema\u201d which has a value that cannot be interpreted." },
  { "lone-backslash", "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\\\n", "id",
    "Key file contains key \u201cschema\u201d which has a value that cannot be interpreted." },
};

static void
test_read_error_case (Fixture *fixture, gconstpointer data)
{
  const ReadErrorCase *c = data;
  g_autofree gchar *path = test_file (fixture, "bad.ini");
  GError *error = NULL;

  write_file (path, c->contents);
  g_assert_null (schedule_deserialize (c->id, path, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_true (g_str_has_prefix (error->message, READ_PREFIX));
  if (c->message != NULL)
    g_assert_cmpstr (error->message + strlen (READ_PREFIX), ==, c->message);
  else
    g_assert_cmpuint (strlen (error->message), >, strlen (READ_PREFIX));
  g_clear_error (&error);

  g_assert_null (schedule_deserialize (c->id, path, NULL));
}

static void
test_read_missing (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "missing.ini");
  GError *error = NULL;

  /* The cause is GLib's own message for the same file. */
  GKeyFile *key_file = g_key_file_new ();
  GError *cause = NULL;
  g_assert_false (g_key_file_load_from_file (key_file, path, G_KEY_FILE_NONE, &cause));
  g_key_file_free (key_file);
  g_autofree gchar *expected = g_strconcat (READ_PREFIX, cause->message, NULL);
  g_error_free (cause);

  g_assert_null (schedule_deserialize ("id", path, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_cmpstr (error->message, ==, expected);
  g_clear_error (&error);

  /* A directory is no file either. */
  g_assert_null (schedule_deserialize ("id", fixture->dir, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_clear_error (&error);
}

/* The values are read as g_key_file_get_string() reads them: the same
 * name, and for a schema that does not load, GLib's own message as the
 * cause. (GLib itself cannot be asked about a value with a bad escape that
 * also ends in a lone backslash: it warns; those rows are above.) */
static const char *const glib_values[] = {
  "DTSTART:x\\nRRULE:y",
  "DTSTART:x\\qRRULE:y",
  "DTSTART:x\\nRRULE:y\\",
  "DTSTART:x\\nRRULE:y\\\\",
  "\\s\\t\\r\\n\\\\ DTSTART:x\\nRRULE:y\t\\z",
  "DTSTART:\xff\\nRRULE:y",
  "DTSTART:\xc3\\nRRULE:y\\q",
  "",
  "\\",
};

static void
test_read_like_glib (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "glib.ini");

  for (gsize i = 0; i < G_N_ELEMENTS (glib_values); i++)
    {
      g_autofree gchar *contents = g_strdup_printf (
        "[scheduled_event]\nname=%s\nschema=%s\n", glib_values[i], glib_values[i]);
      GKeyFile *key_file = g_key_file_new ();
      GError *cause = NULL;
      g_assert_true (g_key_file_load_from_data (key_file, contents, -1, G_KEY_FILE_NONE, NULL));
      g_autofree gchar *name = g_key_file_get_string (key_file, "scheduled_event", "name", NULL);
      g_autofree gchar *schema
        = g_key_file_get_string (key_file, "scheduled_event", "schema", &cause);
      g_key_file_free (key_file);

      GError *error = NULL;
      write_file (path, contents);
      Schedule *schedule = schedule_deserialize ("id", path, &error);
      g_test_message ("value %" G_GSIZE_FORMAT ": %s", i, cause ? cause->message : "loads");
      if (cause != NULL)
        {
          g_autofree gchar *expected = g_strconcat (READ_PREFIX, cause->message, NULL);
          g_assert_null (schedule);
          g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
          g_assert_cmpstr (error->message, ==, expected);
          g_clear_error (&cause);
          g_clear_error (&error);
        }
      else if (schedule != NULL)
        {
          g_assert_cmpstr (schedule_get_nice_name (schedule), ==, name);
          g_assert_cmpstr (schedule_get_vevent (schedule), ==, schema);
          g_object_unref (schedule);
        }
      else
        {
          /* a schema GLib hands out, refused by the VEVENT check */
          g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
          g_clear_error (&error);
        }

      /* the name alone, beside a schema that loads */
      g_autofree gchar *named = g_strdup_printf (
        "[scheduled_event]\nname=%s\nschema=DTSTART:x\\nRRULE:y\n", glib_values[i]);
      write_file (path, named);
      schedule = schedule_deserialize ("id", path, &error);
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_nice_name (schedule), ==, name);
      g_object_unref (schedule);
    }
}

/* A file written without VEVENT text cannot be loaded. */
static void
test_no_vevent_file (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "no-vevent.ini");
  Schedule *schedule = make_schedule ("Wake up", NULL);
  GError *error = NULL;

  g_assert_true (schedule_serialize (schedule, path, &error));
  g_assert_no_error (error);
  g_assert_null (schedule_deserialize ("id", path, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_true (g_str_has_prefix (error->message, READ_PREFIX));
  g_clear_error (&error);
  g_object_unref (schedule);
}

static void
test_write_missing_dir (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "no-such-dir/schedule.ini");
  Schedule *schedule = make_schedule ("n", VEVENT);
  GError *error = NULL;

  /* The cause names a temporary file of random name; its end is the
   * system's message. */
  g_assert_false (schedule_serialize (schedule, path, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_true (g_str_has_prefix (error->message, WRITE_PREFIX));
  g_assert_true (g_str_has_suffix (error->message, g_strerror (ENOENT)));
  g_clear_error (&error);
  g_assert_false (schedule_serialize (schedule, path, NULL));
  g_assert_false (g_file_test (path, G_FILE_TEST_EXISTS));
  g_object_unref (schedule);
}

/* A key file writes bytes that are not UTF-8 but never reads them back, so
 * such a schedule is refused and the old file is kept. Writing it used to
 * succeed and leave a file whose name loaded as NULL and whose text did not
 * load at all. */
typedef struct
{
  const char *name;
  const char *nice_name;
  const char *vevent;
  const char *message;
} NotUtf8Case;

static const NotUtf8Case not_utf8_cases[] = {
  { "name", "caf\xe9", VEVENT, WRITE_PREFIX "the nice name is not valid UTF-8" },
  { "name-cut-character", "caf\xc3", VEVENT, WRITE_PREFIX "the nice name is not valid UTF-8" },
  { "vevent", "n", "DTSTART:x\nRRULE:y\nSUMMARY:\xff",
    WRITE_PREFIX "the VEVENT text is not valid UTF-8" },
  { "both", "\x80", "\x80", WRITE_PREFIX "the nice name is not valid UTF-8" },
};

static void
test_not_utf8_case (Fixture *fixture, gconstpointer data)
{
  const NotUtf8Case *c = data;
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  Schedule *schedule = make_schedule (c->nice_name, c->vevent);
  GError *error = NULL;

  /* No file is created... */
  g_assert_false (schedule_serialize (schedule, path, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_cmpstr (error->message, ==, c->message);
  g_clear_error (&error);
  g_autofree gchar *names = list_dir (fixture->dir);
  g_assert_cmpstr (names, ==, "");

  /* ...and none is replaced. */
  write_file (path, "old");
  g_assert_false (schedule_serialize (schedule, path, NULL));
  g_autofree gchar *contents = read_file (path);
  g_assert_cmpstr (contents, ==, "old");
  g_object_unref (schedule);
}

/* The file is replaced as a whole: a new one takes the place of the old,
 * nothing else is left in the directory, and a failed write leaves what
 * was there. */
static void
test_replace (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  Schedule *first = make_schedule ("first", VEVENT);
  Schedule *second = make_schedule (NULL, "DTSTART:x\nRRULE:y");

  mode_t old_umask = umask (027);
  g_assert_true (schedule_serialize (first, path, NULL));
  umask (old_umask);
  GStatBuf st;
  g_assert_cmpint (g_stat (path, &st), ==, 0);
  g_assert_cmpuint (st.st_mode & 0777, ==, 0640);

  g_assert_true (schedule_serialize (second, path, NULL));
  g_autofree gchar *contents = read_file (path);
  g_assert_cmpstr (contents, ==, "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\n");
  g_autofree gchar *names = list_dir (fixture->dir);
  g_assert_cmpstr (names, ==, "schedule.ini");

  /* A directory in the way cannot be replaced; it stays as it was, and no
   * temporary file is left beside it. */
  g_autofree gchar *in_the_way = test_file (fixture, "in-the-way");
  g_assert_cmpint (g_mkdir (in_the_way, 0700), ==, 0);
  GError *error = NULL;
  g_assert_false (schedule_serialize (first, in_the_way, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_true (g_str_has_prefix (error->message, WRITE_PREFIX));
  g_clear_error (&error);
  g_assert_true (g_file_test (in_the_way, G_FILE_TEST_IS_DIR));
  g_autofree gchar *names_after = list_dir (fixture->dir);
  g_assert_cmpstr (names_after, ==, "in-the-way schedule.ini");

  g_object_unref (first);
  g_object_unref (second);
}

/* Real VEVENT texts through a file, when the shared corpus sits beside the
 * checkout: texts that are UTF-8 are written, and load again exactly when
 * they pass the check. */
static void
test_corpus (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *dir_name = NULL;
  GDir *dir = corpus_open (&dir_name);
  g_autofree gchar *path = test_file (fixture, "corpus.ini");
  guint step = g_getenv ("SEV_TEST_LIGHT") ? 10 : 1;
  guint count = 0, loaded = 0, refused = 0;

  if (dir == NULL)
    return;
  for (const char *name; (name = g_dir_read_name (dir)) != NULL; count++)
    {
      if (count % step != 0)
        continue;
      g_autofree gchar *sample = g_build_filename (dir_name, name, NULL);
      g_autofree gchar *contents = NULL;
      if (!g_file_get_contents (sample, &contents, NULL, NULL))
        continue;
      Schedule *schedule = make_schedule (name, contents);
      GError *error = NULL;
      gboolean utf8 = g_utf8_validate (contents, -1, NULL);
      g_assert_cmpint (schedule_serialize (schedule, path, &error), ==, utf8);
      g_object_unref (schedule);
      if (!utf8)
        {
          g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
          g_clear_error (&error);
          refused++;
          continue;
        }
      g_assert_no_error (error);

      GError *check = NULL;
      gboolean valid = schedule_validate_vevent (contents, &check);
      Schedule *back = schedule_deserialize ("id", path, &error);
      if (valid)
        {
          g_assert_no_error (error);
          g_assert_cmpstr (schedule_get_nice_name (back), ==, name);
          g_assert_cmpstr (schedule_get_vevent (back), ==, contents);
          g_object_unref (back);
          loaded++;
        }
      else
        {
          g_assert_null (back);
          g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
          g_assert_cmpstr (error->message + strlen (READ_PREFIX), ==, check->message);
          g_clear_error (&error);
          g_clear_error (&check);
        }
    }
  g_dir_close (dir);
  g_test_message ("%u corpus blocks, %u loaded again, %u refused as not UTF-8", count, loaded,
                  refused);
  g_assert_cmpuint (count, >, 0);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  ADD_CASES ("/schedule/file/bytes/", bytes_cases, test_bytes_case);
  ADD_TEST ("/schedule/file/round-trip", NULL, test_round_trip);
  ADD_CASES ("/schedule/file/read/", hand_cases, test_hand_case);
  ADD_CASES ("/schedule/file/read-error/", read_error_cases, test_read_error_case);
  ADD_TEST ("/schedule/file/read-error/missing", NULL, test_read_missing);
  ADD_TEST ("/schedule/file/read/like-glib", NULL, test_read_like_glib);
  ADD_TEST ("/schedule/file/read-error/no-vevent-written", NULL, test_no_vevent_file);
  ADD_TEST ("/schedule/file/write-error/missing-dir", NULL, test_write_missing_dir);
  ADD_CASES ("/schedule/file/write-error/not-utf8/", not_utf8_cases, test_not_utf8_case);
  ADD_TEST ("/schedule/file/replace", NULL, test_replace);
  ADD_TEST ("/schedule/file/corpus", NULL, test_corpus);
  return g_test_run ();
}
