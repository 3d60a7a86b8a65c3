/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The schedule file: its exact bytes, round trips, and the file errors. */
#define _GNU_SOURCE
#include <sev/sev.h>

#include "corpus.h"
#include "file-fixture.h"
#include "keyfile-oracle.h"
#include "sev-messages.h"
#include "vevent-oracle.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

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
  const char *name;
  const char *nice_name;
  const char *vevent;
} RoundTripCase;

static const RoundTripCase round_trip_cases[] = {
  { "example", "Wake up", VEVENT },
  { "no-name", NULL, "DTSTART:20240101T070000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU\r\n" },
  { "empty-name", "", "DTSTART:x\nRRULE:y\n" },
  { "line-breaks", " two\r\nlines ", "BEGIN:VEVENT\r\nDTSTART:x\r\nRRULE:y\r\nEND:VEVENT\r\n" },
  { "key-file-syntax", "[group] #not a comment = ;",
    "DTSTART:C:\\dir\\file\nRRULE:\\n is no line break" },
  { "escapes-as-text", "\\s\\n", "  DTSTART:x\n\tRRULE:y\t" },
  { "utf8", "caf\xc3\xa9 \xe2\x98\x95", "DTSTART:x\nRRULE:y\nDESCRIPTION:\xe2\x82\xac" },
  /* white space the parser does not drop, and a form feed after the start */
  { "leading-vertical-tab", "\v\fname\f", "\vDTSTART:x\f\nRRULE:y" },
  { "leading-escaped-space", " \f\t", "\n\fDTSTART:x\nRRULE:y" },
};

static void
test_round_trip_case (Fixture *fixture, gconstpointer data)
{
  const RoundTripCase *c = data;
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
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
  /* A name keeps a backslash that starts no escape, a lone one at its end
   * too (it used to be dropped); GLib 2.74 used to warn about the two
   * together. */
  { "name-bad-escapes", "[scheduled_event]\nname=a\\qb\\\nschema=DTSTART:x\\nRRULE:y\n", "a\\qb\\",
    "DTSTART:x\nRRULE:y" },
  { "name-lone-backslash", "[scheduled_event]\nname=ab\\\nschema=DTSTART:x\\nRRULE:y\n", "ab\\",
    "DTSTART:x\nRRULE:y" },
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
  { "schema-not-utf8", "[scheduled_event]\nschema=DTSTART:\xff\\nRRULE:y\n", "id",
    MSG_KEY_NOT_UTF8 ("schema", "DTSTART:\xef\xbf\xbd\\nRRULE:y") },
  { "bad-escape", "[scheduled_event]\nschema=DTSTART:x\\qRRULE:y\n", "id",
    MSG_UNKNOWN_ESCAPE ("schema", "q") },
  /* GLib 2.74 warned about a bad escape and a lone backslash at the end
   * together, which is fatal where warnings are. */
  { "bad-escape-and-lone-backslash", "[scheduled_event]\nschema=DTSTART:x\\qRRULE:y\\\n", "id",
    MSG_UNKNOWN_ESCAPE ("schema", "q") },
  { "lone-backslash", "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\\\n", "id",
    MSG_LONE_BACKSLASH ("schema") },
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
  g_assert_true (g_str_has_prefix (error->message, MSG_READ_PREFIX));
  if (c->message != NULL)
    g_assert_cmpstr (error->message + strlen (MSG_READ_PREFIX), ==, c->message);
  else
    g_assert_cmpuint (strlen (error->message), >, strlen (MSG_READ_PREFIX));
  g_clear_error (&error);

  g_assert_null (schedule_deserialize (c->id, path, NULL));
}

/* What stands at the name when it is read, made in the test's directory.
 * A FIFO must not block the reader: it used to wait in open() for a
 * writer that never came. */
typedef enum
{
  NOTHING,
  FIFO,
  DIRECTORY,
  LINK, /* a symbolic link to 'target' */
} Entry;

typedef struct
{
  const char *name;
  Entry entry;
  const char *target;
  int cause;           /* the errno whose message is the cause, or 0 */
  const char *message; /* otherwise the cause, or NULL when it loads */
} SpecialCase;

static const SpecialCase special_cases[] = {
  { "missing", NOTHING, NULL, ENOENT, NULL },
  { "fifo", FIFO, NULL, 0, MSG_NOT_REGULAR },
  { "device", LINK, "/dev/null", 0, MSG_NOT_REGULAR },
  { "directory", DIRECTORY, NULL, 0, MSG_NOT_REGULAR },
  { "link-to-nothing", LINK, "nothing", ENOENT, NULL },
  { "link-to-file", LINK, "file.ini", 0, NULL },
};

static void
test_special_case (Fixture *fixture, gconstpointer data)
{
  const SpecialCase *c = data;
  g_autofree gchar *path = test_file (fixture, "entry");
  g_autofree gchar *file = test_file (fixture, "file.ini");
  GError *error = NULL;

  write_file (file, "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\n");
  if (c->entry == FIFO)
    g_assert_cmpint (mkfifo (path, 0600), ==, 0);
  else if (c->entry == DIRECTORY)
    g_assert_cmpint (g_mkdir (path, 0700), ==, 0);
  else if (c->entry == LINK)
    g_assert_cmpint (symlink (c->target, path), ==, 0);

  /* A reader that blocks ends the test instead of hanging it. */
  alarm (10);
  Schedule *schedule = schedule_deserialize ("id", path, &error);
  alarm (0);
  if (c->cause == 0 && c->message == NULL)
    {
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_vevent (schedule), ==, "DTSTART:x\nRRULE:y");
      g_object_unref (schedule);
      return;
    }
  g_autofree gchar *expected
    = g_strconcat (MSG_READ_PREFIX, c->cause != 0 ? g_strerror (c->cause) : c->message, NULL);
  g_assert_null (schedule);
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_cmpstr (error->message, ==, expected);
  g_clear_error (&error);
}

/* The key file's escapes, as a name and as a schema: \s \n \t \r and \\ are
 * undone; any other backslash, one at the end included, is kept in a name
 * and refused in a schema, naming the key. A value that is not UTF-8 reads
 * as no name, and as a refused schema. */
typedef struct
{
  const char *name;
  const char *raw;       /* the value as it stands in the file */
  const char *nice_name; /* what it reads as in "name"; NULL for none */
  const char *vevent;    /* what it reads as in "schema", or NULL... */
  const char *message;   /* ...and the cause */
} ValueCase;

static const ValueCase value_cases[] = {
  { "plain", "DTSTART:x\\nRRULE:y", "DTSTART:x\nRRULE:y", "DTSTART:x\nRRULE:y", NULL },
  { "every-escape", "\\s\\tDTSTART:x\\r\\nRRULE:y\\\\z\t", " \tDTSTART:x\r\nRRULE:y\\z\t",
    " \tDTSTART:x\r\nRRULE:y\\z\t", NULL },
  /* undone before the VEVENT check, which then sees a CR LF text */
  { "every-escape-then-check", "\\s\\t\\r\\n\\\\ DTSTART:x\\nRRULE:y\t\\\\z",
    " \t\r\n\\ DTSTART:x\nRRULE:y\t\\z", NULL, MSG_SEPARATE },
  { "escaped-backslash-at-end", "DTSTART:x\\nRRULE:y\\\\", "DTSTART:x\nRRULE:y\\",
    "DTSTART:x\nRRULE:y\\", NULL },
  { "escaped-backslash-then-letter", "DTSTART:x\\nRRULE:\\\\q", "DTSTART:x\nRRULE:\\q",
    "DTSTART:x\nRRULE:\\q", NULL },
  { "unknown-escape", "DTSTART:x\\qRRULE:y", "DTSTART:x\\qRRULE:y", NULL,
    MSG_UNKNOWN_ESCAPE ("schema", "q") },
  { "unknown-escapes", "\\a\\b\\nDTSTART:x\\nRRULE:y", "\\a\\b\nDTSTART:x\nRRULE:y", NULL,
    MSG_UNKNOWN_ESCAPE ("schema", "a") },
  { "escaped-quote", "DTSTART:x\\nRRULE:y\\\"", "DTSTART:x\nRRULE:y\\\"", NULL,
    MSG_UNKNOWN_ESCAPE ("schema", "\"") },
  { "escaped-multibyte", "DTSTART:x\\nRRULE:y\\\xc3\xa9", "DTSTART:x\nRRULE:y\\\xc3\xa9", NULL,
    MSG_UNKNOWN_ESCAPE ("schema", "\xc3\xa9") },
  { "lone-backslash", "DTSTART:x\\nRRULE:y\\", "DTSTART:x\nRRULE:y\\", NULL,
    MSG_LONE_BACKSLASH ("schema") },
  { "only-a-backslash", "\\", "\\", NULL, MSG_LONE_BACKSLASH ("schema") },
  { "unknown-then-lone", "DTSTART:x\\qRRULE:y\\", "DTSTART:x\\qRRULE:y\\", NULL,
    MSG_UNKNOWN_ESCAPE ("schema", "q") },
  { "empty", "", "", NULL, MSG_MISSING },
  { "not-utf8", "DTSTART:\xff\\nRRULE:y", NULL, NULL,
    MSG_KEY_NOT_UTF8 ("schema", "DTSTART:\xef\xbf\xbd\\nRRULE:y") },
  { "cut-character-and-bad-escape", "DTSTART:\xc3\\nRRULE:y\\q", NULL, NULL,
    MSG_KEY_NOT_UTF8 ("schema", "DTSTART:\xef\xbf\xbd\\nRRULE:y\\q") },
};

/* The plain rule the fuzz targets hold the library's against reads the
 * value as the row says. */
static void
check_value_by_rule (const ValueCase *c)
{
  g_autofree gchar *name
    = keyfile_oracle_value (KEYFILE_KEY_NAME, c->raw, KEYFILE_BAD_ESCAPE_KEEP, NULL);
  g_assert_cmpstr (name, ==, c->nice_name);

  g_autofree gchar *cause = NULL;
  g_autofree gchar *schema
    = keyfile_oracle_value (KEYFILE_KEY_SCHEMA, c->raw, KEYFILE_BAD_ESCAPE_REFUSE, &cause);
  if (schema == NULL)
    g_assert_cmpstr (cause, ==, c->message);
  else
    {
      /* refused, if at all, by the VEVENT check afterwards */
      g_assert_null (cause);
      g_assert_cmpstr (c->vevent != NULL ? schema : oracle_failure (schema), ==,
                       c->vevent != NULL ? c->vevent : c->message);
    }
}

static void
test_value_case (Fixture *fixture, gconstpointer data)
{
  const ValueCase *c = data;
  g_autofree gchar *path = test_file (fixture, "value.ini");
  GError *error = NULL;

  check_value_by_rule (c);

  /* as the name, beside a schema that loads */
  g_autofree gchar *named
    = g_strdup_printf ("[scheduled_event]\nname=%s\nschema=DTSTART:x\\nRRULE:y\n", c->raw);
  write_file (path, named);
  Schedule *schedule = schedule_deserialize ("id", path, &error);
  g_assert_no_error (error);
  g_assert_cmpstr (schedule_get_nice_name (schedule), ==, c->nice_name);
  g_object_unref (schedule);

  /* as the schema */
  g_autofree gchar *schema = g_strdup_printf ("[scheduled_event]\nname=n\nschema=%s\n", c->raw);
  write_file (path, schema);
  schedule = schedule_deserialize ("id", path, &error);
  if (c->vevent != NULL)
    {
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_vevent (schedule), ==, c->vevent);
      g_object_unref (schedule);
      return;
    }
  g_autofree gchar *expected = g_strconcat (MSG_READ_PREFIX, c->message, NULL);
  g_assert_null (schedule);
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_cmpstr (error->message, ==, expected);
  g_clear_error (&error);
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
  g_assert_true (g_str_has_prefix (error->message, MSG_WRITE_PREFIX));
  g_assert_true (g_str_has_suffix (error->message, g_strerror (ENOENT)));
  g_clear_error (&error);
  g_assert_false (schedule_serialize (schedule, path, NULL));
  g_assert_false (g_file_test (path, G_FILE_TEST_EXISTS));
  g_object_unref (schedule);
}

/* What would not load again is not written: no file is created and an old
 * one is kept. A text that is not UTF-8 used to be written, and the name
 * then loaded as NULL and the text not at all; a missing or failing text
 * was written too, leaving a file that never loaded. */
typedef struct
{
  const char *name;
  const char *nice_name;
  const char *vevent;
  const char *message;
} RefusedCase;

static const RefusedCase refused_cases[] = {
  { "not-utf8-name", "caf\xe9", VEVENT, MSG_WRITE_PREFIX MSG_NAME_NOT_UTF8 },
  { "not-utf8-name-cut-character", "caf\xc3", VEVENT, MSG_WRITE_PREFIX MSG_NAME_NOT_UTF8 },
  { "not-utf8-vevent", "n", "DTSTART:x\nRRULE:y\nSUMMARY:\xff",
    MSG_WRITE_PREFIX MSG_VEVENT_NOT_UTF8 },
  { "not-utf8-both", "\x80", "\x80", MSG_WRITE_PREFIX MSG_NAME_NOT_UTF8 },
  /* the key file's parser drops a form feed that starts a value, and there
   * is no escape for it */
  { "name-starts-with-form-feed", "\fWake up", VEVENT, MSG_WRITE_PREFIX MSG_NAME_UNKEPT_SPACE },
  { "vevent-starts-with-form-feed", "n", "\f" VEVENT, MSG_WRITE_PREFIX MSG_VEVENT_UNKEPT_SPACE },
  { "no-vevent", "Wake up", NULL, MSG_WRITE_PREFIX MSG_NO_VEVENT },
  { "nothing", NULL, NULL, MSG_WRITE_PREFIX MSG_NO_VEVENT },
  { "not-utf8-name-and-no-vevent", "\xff", NULL, MSG_WRITE_PREFIX MSG_NAME_NOT_UTF8 },
  { "empty-vevent", "n", "", MSG_WRITE_PREFIX MSG_MISSING },
  { "no-rrule", "n", "DTSTART:x", MSG_WRITE_PREFIX MSG_MISSING },
  { "two-props-a-line", NULL, "DTSTART:x DTEND:y\r\nRRULE:z", MSG_WRITE_PREFIX MSG_SEPARATE },
  { "line-too-long", "n",
    "DTSTART:x\r\nRRULE:y\r\nSUMMARY:"
    "0123456789012345678901234567890123456789012345678901234567890123456789",
    MSG_WRITE_PREFIX MSG_TOO_LONG },
};

static void
test_refused_case (Fixture *fixture, gconstpointer data)
{
  const RefusedCase *c = data;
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

/* Any name the system takes can be saved and loaded: a name too long for
 * the short form of its temporary names gets the long form. A name of 249
 * to 255 bytes used to load but not save, as its temporary name was seven
 * bytes longer. */
typedef struct
{
  const char *name;
  gsize length;
  gboolean fits;
} LengthCase;

static const LengthCase length_cases[] = {
  { "1", 1, TRUE },     { "200", 200, TRUE }, { "249", 249, TRUE },
  { "250", 250, TRUE }, { "255", 255, TRUE }, { "256", 256, FALSE },
};

static void
test_length_case (Fixture *fixture, gconstpointer data)
{
  const LengthCase *c = data;
  g_autofree gchar *base = g_strnfill (c->length, 'a');
  g_autofree gchar *path = test_file (fixture, base);
  Schedule *schedules[2] = { make_schedule ("first", VEVENT), make_schedule ("second", VEVENT) };

  /* a new file, then a replaced one */
  for (guint i = 0; i < 2; i++)
    {
      GError *error = NULL;
      gboolean saved = schedule_serialize (schedules[i], path, &error);
      GError *load_error = NULL;
      Schedule *back = schedule_deserialize ("id", path, &load_error);
      if (!c->fits)
        {
          g_assert_false (saved);
          g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
          g_assert_true (g_str_has_suffix (error->message, g_strerror (ENAMETOOLONG)));
          g_assert_null (back);
          g_autofree gchar *expected
            = g_strconcat (MSG_READ_PREFIX, g_strerror (ENAMETOOLONG), NULL);
          g_assert_cmpstr (load_error->message, ==, expected);
          g_clear_error (&error);
          g_clear_error (&load_error);
          continue;
        }
      g_assert_no_error (error);
      g_assert_no_error (load_error);
      g_assert_true (saved);
      g_assert_cmpstr (schedule_get_nice_name (back), ==, schedule_get_nice_name (schedules[i]));
      g_object_unref (back);
    }
  g_autofree gchar *names = list_dir (fixture->dir);
  g_assert_cmpstr (names, ==, c->fits ? base : "");
  for (guint i = 0; i < 2; i++)
    g_object_unref (schedules[i]);
}

/* The mode a save leaves. A replaced file keeps its permission bits, even
 * those the umask takes away (a file set to 0600 used to become 0644); a
 * new file, and one that takes the place of a symbolic link, gets 0666
 * minus the umask. */
typedef enum
{
  NEW,
  REGULAR,
  SYMLINK,
} Before;

typedef struct
{
  const char *name;
  Before before;
  mode_t old_mode;
  mode_t umask;
  mode_t mode;
} ModeCase;

static const ModeCase mode_cases[] = {
  { "new", NEW, 0, 022, 0644 },
  { "new-umask-027", NEW, 0, 027, 0640 },
  { "new-umask-077", NEW, 0, 077, 0600 },
  { "private-kept", REGULAR, 0600, 022, 0600 },
  { "group-kept", REGULAR, 0640, 022, 0640 },
  { "open-kept-under-umask-077", REGULAR, 0666, 077, 0666 },
  { "read-only-kept", REGULAR, 0400, 022, 0400 },
  { "no-bits-kept", REGULAR, 0, 022, 0 },
  { "executable-kept", REGULAR, 0755, 022, 0755 },
  { "symlink-replaced", SYMLINK, 0600, 022, 0644 },
};

static void
test_mode_case (Fixture *fixture, gconstpointer data)
{
  const ModeCase *c = data;
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  g_autofree gchar *other = test_file (fixture, "other.ini");
  Schedule *schedule = make_schedule ("n", VEVENT);
  GError *error = NULL;

  if (c->before == REGULAR)
    {
      write_file (path, "old");
      g_assert_cmpint (g_chmod (path, c->old_mode), ==, 0);
    }
  else if (c->before == SYMLINK)
    {
      write_file (other, "other");
      g_assert_cmpint (g_chmod (other, c->old_mode), ==, 0);
      g_assert_cmpint (symlink ("other.ini", path), ==, 0);
    }
  mode_t saved_umask = umask (c->umask);
  gboolean saved = schedule_serialize (schedule, path, &error);
  umask (saved_umask);
  g_assert_no_error (error);
  g_assert_true (saved);

  GStatBuf st;
  g_assert_cmpint (g_lstat (path, &st), ==, 0);
  g_assert_true (S_ISREG (st.st_mode));
  g_assert_cmpuint (st.st_mode & 07777, ==, c->mode);
  if (c->before == SYMLINK)
    {
      /* The link is gone; what it pointed at is as it was. */
      g_autofree gchar *contents = read_file (other);
      g_assert_cmpstr (contents, ==, "other");
      g_assert_cmpint (g_stat (other, &st), ==, 0);
      g_assert_cmpuint (st.st_mode & 07777, ==, c->old_mode);
    }
  g_object_unref (schedule);
}

/* A replaced file keeps its owner and group where the process may set
 * them, which for another owner takes root. */
static void
test_owner_kept (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  if (geteuid () != 0)
    {
      g_test_skip ("giving a file to another owner takes root");
      return;
    }
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  Schedule *schedule = make_schedule ("n", VEVENT);
  write_file (path, "old");
  g_assert_cmpint (chown (path, 4321, 8765), ==, 0);
  g_assert_cmpint (g_chmod (path, 02640), ==, 0);

  g_assert_true (schedule_serialize (schedule, path, NULL));
  GStatBuf st;
  g_assert_cmpint (g_stat (path, &st), ==, 0);
  g_assert_cmpuint (st.st_uid, ==, 4321);
  g_assert_cmpuint (st.st_gid, ==, 8765);
  g_assert_cmpuint (st.st_mode & 07777, ==, 02640);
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
  g_assert_true (g_str_has_prefix (error->message, MSG_WRITE_PREFIX));
  g_clear_error (&error);
  g_assert_true (g_file_test (in_the_way, G_FILE_TEST_IS_DIR));
  g_autofree gchar *names_after = list_dir (fixture->dir);
  g_assert_cmpstr (names_after, ==, "in-the-way schedule.ini");

  g_object_unref (first);
  g_object_unref (second);
}

/* What stands at the name before a save or a removal, made in the test's
 * directory as "entry". */
typedef enum
{
  ENTRY_NOTHING,
  ENTRY_FILE,
  ENTRY_LINK_TO_FILE,  /* a symbolic link to "file.ini" */
  ENTRY_DANGLING_LINK, /* a symbolic link to nothing */
  ENTRY_LINK_TO_FIFO,  /* a symbolic link to the FIFO "fifo" */
  ENTRY_DIRECTORY,
  ENTRY_FIFO,
  ENTRY_SOCKET,
  ENTRY_CHARACTER_DEVICE, /* made as root only */
} EntryKind;

/* Makes the entry; FALSE when it takes root and the test is not. */
static gboolean
make_entry (Fixture *fixture, EntryKind kind, const char *path)
{
  g_autofree gchar *file = test_file (fixture, "file.ini");
  g_autofree gchar *fifo = test_file (fixture, "fifo");

  switch (kind)
    {
    case ENTRY_NOTHING:
      return TRUE;
    case ENTRY_FILE:
      write_file (path, "old");
      return TRUE;
    case ENTRY_LINK_TO_FILE:
      write_file (file, "target");
      g_assert_cmpint (symlink ("file.ini", path), ==, 0);
      return TRUE;
    case ENTRY_DANGLING_LINK:
      g_assert_cmpint (symlink ("nothing", path), ==, 0);
      return TRUE;
    case ENTRY_LINK_TO_FIFO:
      g_assert_cmpint (mkfifo (fifo, 0600), ==, 0);
      g_assert_cmpint (symlink ("fifo", path), ==, 0);
      return TRUE;
    case ENTRY_DIRECTORY:
      g_assert_cmpint (g_mkdir (path, 0700), ==, 0);
      return TRUE;
    case ENTRY_FIFO:
      g_assert_cmpint (mkfifo (path, 0600), ==, 0);
      return TRUE;
    case ENTRY_SOCKET:
      {
        struct sockaddr_un address = { .sun_family = AF_UNIX };
        int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        g_assert_cmpint (fd, >=, 0);
        g_assert_cmpuint (strlen (path), <, sizeof address.sun_path);
        strcpy (address.sun_path, path);
        g_assert_cmpint (bind (fd, (struct sockaddr *) &address, sizeof address), ==, 0);
        close (fd);
        return TRUE;
      }
    case ENTRY_CHARACTER_DEVICE:
      /* the numbers of /dev/null */
      return geteuid () == 0 && mknod (path, S_IFCHR | 0666, makedev (1, 3)) == 0;
    }
  g_assert_not_reached ();
}

/* The kind and identity of what stands at @path, not following a link. */
static void
assert_same_entry (const char *path, const GStatBuf *before)
{
  GStatBuf now;
  g_assert_cmpint (g_lstat (path, &now), ==, 0);
  g_assert_cmpuint (now.st_mode, ==, before->st_mode);
  g_assert_cmpuint (now.st_ino, ==, before->st_ino);
  g_assert_cmpuint (now.st_dev, ==, before->st_dev);
}

/* A save replaces a regular file or a symbolic link (the link, not what it
 * points at) and touches nothing else: a device node, a FIFO and a socket
 * are refused (as root, a save onto a character device used to make it a
 * regular file), a directory fails as it always did. */
typedef struct
{
  const char *name;
  EntryKind kind;
  const char *cause; /* the cause after the file name, or NULL: it is replaced */
} WriteOntoCase;

static const WriteOntoCase write_onto_cases[] = {
  { "nothing", ENTRY_NOTHING, NULL },
  { "file", ENTRY_FILE, NULL },
  { "link-to-file", ENTRY_LINK_TO_FILE, NULL },
  { "dangling-link", ENTRY_DANGLING_LINK, NULL },
  { "link-to-fifo", ENTRY_LINK_TO_FIFO, NULL },
  { "directory", ENTRY_DIRECTORY, "Is a directory" },
  { "fifo", ENTRY_FIFO, MSG_NOT_REGULAR },
  { "socket", ENTRY_SOCKET, MSG_NOT_REGULAR },
  { "character-device", ENTRY_CHARACTER_DEVICE, MSG_NOT_REGULAR },
};

static void
test_write_onto_case (Fixture *fixture, gconstpointer data)
{
  const WriteOntoCase *c = data;
  g_autofree gchar *path = test_file (fixture, "entry");
  Schedule *schedule = make_schedule ("n", VEVENT);
  GError *error = NULL;

  if (!make_entry (fixture, c->kind, path))
    {
      g_test_skip ("making a device node takes root");
      g_object_unref (schedule);
      return;
    }
  g_autofree gchar *names_before = list_dir (fixture->dir);
  GStatBuf before;
  gboolean existed = g_lstat (path, &before) == 0;
  g_autofree gchar *fifo = test_file (fixture, "fifo");
  GStatBuf fifo_before;
  gboolean has_fifo = g_lstat (fifo, &fifo_before) == 0;

  gboolean saved = schedule_serialize (schedule, path, &error);
  if (c->cause == NULL)
    {
      g_assert_no_error (error);
      g_assert_true (saved);
      GStatBuf now;
      g_assert_cmpint (g_lstat (path, &now), ==, 0);
      g_assert_true (S_ISREG (now.st_mode));
      g_autofree gchar *target = test_file (fixture, "file.ini");
      if (c->kind == ENTRY_LINK_TO_FILE)
        {
          g_autofree gchar *kept = read_file (target);
          g_assert_cmpstr (kept, ==, "target");
        }
      if (has_fifo)
        assert_same_entry (fifo, &fifo_before);
    }
  else
    {
      g_autofree gchar *expected = g_strdup_printf (
        MSG_WRITE_PREFIX "Failed to replace file \u201c%s\u201d: %s", path, c->cause);
      g_assert_false (saved);
      g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
      g_assert_cmpstr (error->message, ==, expected);
      g_clear_error (&error);
      g_assert_true (existed);
      assert_same_entry (path, &before);
      g_autofree gchar *names_after = list_dir (fixture->dir);
      g_assert_cmpstr (names_after, ==, names_before);
    }
  g_object_unref (schedule);
}

/* A save to a name a temporary of some file could have is refused: a save
 * of that file would take it for a dead writer's. So is one of 1.1's
 * temporaries' pattern, which a 1.1 library still running would remove.
 * A name that differs by a byte is a name like any other. */
typedef struct
{
  const char *name;
  const char *base;
  gboolean reserved;
} ReservedCase;

#define HASH_32 "0123456789abcdef0123456789abcdef"
#define HASH_31 "123456789abcdef0123456789abcdef"

static const ReservedCase reserved_cases[] = {
  { "short", ".a.sev-tmp-0", TRUE },
  { "short-last-slot", ".schedule.ini.sev-tmp-7", TRUE },
  { "short-slot-8", ".a.sev-tmp-8", FALSE },
  { "short-no-dot", "a.sev-tmp-0", FALSE },
  { "short-no-target", ".sev-tmp-0", FALSE },
  { "short-two-digits", ".a.sev-tmp-00", FALSE },
  { "long", ".sev-tmp-" HASH_32 HASH_32 "-3", TRUE },
  { "long-upper-case", ".sev-tmp-" HASH_32 "0123456789ABCDEF0123456789abcdef-3", FALSE },
  { "long-63-digits", ".sev-tmp-" HASH_32 HASH_31 "-3", FALSE },
  { "long-not-hex", ".sev-tmp-g" HASH_32 HASH_31 "-3", FALSE },
  { "1.1-pattern", ".sev-abcdef", TRUE },
  { "1.1-pattern-other-letters", ".sev-Z9-_z0", TRUE },
  { "1.1-five-letters", ".sev-abcde", FALSE },
  { "1.1-seven-letters", ".sev-abcdefg", FALSE },
  { "1.1-other-letter", ".sev-abc.ef", FALSE },
  { "1.1-backup", ".sev-backup", TRUE }, /* of the 1.1 pattern too, though nothing removes it now */
  { "no-dot", "sev-abcdef", FALSE },
};

static void
test_reserved_case (Fixture *fixture, gconstpointer data)
{
  const ReservedCase *c = data;
  g_autofree gchar *path = test_file (fixture, c->base);
  Schedule *schedule = make_schedule ("n", VEVENT);
  GError *error = NULL;

  gboolean saved = schedule_serialize (schedule, path, &error);
  g_autofree gchar *names = list_dir (fixture->dir);
  if (!c->reserved)
    {
      g_assert_no_error (error);
      g_assert_true (saved);
      g_assert_cmpstr (names, ==, c->base);
      g_object_unref (schedule);
      return;
    }
  g_autofree gchar *expected = g_strdup_printf (
    MSG_WRITE_PREFIX "Failed to create file \u201c%s\u201d: " MSG_RESERVED_NAME, path);
  g_assert_false (saved);
  g_assert_cmpstr (error->message, ==, expected);
  g_clear_error (&error);
  g_assert_cmpstr (names, ==, "");
  g_object_unref (schedule);
}

/* What a save removes of what stands in its folder: a file the library
 * made under a temporary name of that same file, which no writer holds a
 * lock on, and nothing else. 1.1 removed every unlocked file named ".sev-"
 * and six characters in the folder, whoever's and whatever it was. */
typedef enum
{
  LEFT_FILE,
  LEFT_LOCKED_FILE, /* held by a lock as a living writer holds its file */
  LEFT_DIRECTORY,
  LEFT_LINK,      /* a symbolic link to a file */
  LEFT_HARD_LINK, /* a second name of a file */
  LEFT_FIFO,
} LeftKind;

typedef struct
{
  const char *name;
  const char *base;
  LeftKind kind;
  gboolean removed;
} LeftCase;

#define TEMP_OF_FILE ".schedule.ini.sev-tmp-"

static const LeftCase left_cases[] = {
  { "dead-writer", TEMP_OF_FILE "0", LEFT_FILE, TRUE },
  { "dead-writer-last-slot", TEMP_OF_FILE "7", LEFT_FILE, TRUE },
  { "living-writer", TEMP_OF_FILE "0", LEFT_LOCKED_FILE, FALSE },
  { "directory", TEMP_OF_FILE "1", LEFT_DIRECTORY, FALSE },
  { "link", TEMP_OF_FILE "2", LEFT_LINK, FALSE },
  { "hard-link", TEMP_OF_FILE "3", LEFT_HARD_LINK, FALSE },
  { "fifo", TEMP_OF_FILE "4", LEFT_FIFO, FALSE },
  { "slot-8", TEMP_OF_FILE "8", LEFT_FILE, FALSE },
  { "other-file", ".other.sev-tmp-0", LEFT_FILE, FALSE },
  { "1.1-pattern", ".sev-abcdef", LEFT_FILE, FALSE },
  { "1.0-temporary", "schedule.ini.AB12cd", LEFT_FILE, FALSE },
  { "backup", ".sev-backup", LEFT_FILE, FALSE },
};

static void
test_left_case (Fixture *fixture, gconstpointer data)
{
  const LeftCase *c = data;
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  g_autofree gchar *left = test_file (fixture, c->base);
  g_autofree gchar *other = test_file (fixture, "other");
  Schedule *schedule = make_schedule ("n", VEVENT);
  int held = -1;

  if (c->kind == LEFT_DIRECTORY)
    g_assert_cmpint (g_mkdir (left, 0700), ==, 0);
  else if (c->kind == LEFT_LINK || c->kind == LEFT_HARD_LINK)
    {
      write_file (other, "other");
      g_assert_cmpint (c->kind == LEFT_LINK ? symlink ("other", left) : link (other, left), ==, 0);
    }
  else if (c->kind == LEFT_FIFO)
    g_assert_cmpint (mkfifo (left, 0600), ==, 0);
  else
    write_file (left, "left");
  if (c->kind == LEFT_LOCKED_FILE)
    {
      /* a lock of another open file: as another process's */
      held = g_open (left, O_RDONLY | O_CLOEXEC, 0);
      g_assert_cmpint (held, >=, 0);
      g_assert_cmpint (flock (held, LOCK_EX | LOCK_NB), ==, 0);
    }

  /* a new file, then a replaced one, which takes a temporary name */
  for (guint i = 0; i < 2; i++)
    {
      g_assert_true (schedule_serialize (schedule, path, NULL));
      GStatBuf st;
      g_assert_cmpint (g_lstat (left, &st) == 0, !=, c->removed);
    }

  /* A living writer's file goes with the first save after its end. */
  if (held >= 0)
    {
      close (held);
      g_assert_true (schedule_serialize (schedule, path, NULL));
      g_assert_false (g_file_test (left, G_FILE_TEST_EXISTS));
    }
  if (c->kind == LEFT_LINK || c->kind == LEFT_HARD_LINK)
    {
      g_autofree gchar *kept = read_file (other);
      g_assert_cmpstr (kept, ==, "other");
    }
  g_object_unref (schedule);
}

/* A name of more than 244 bytes, too long for the short form of its
 * temporaries, gets the long one, made from the SHA-256 of the name; a
 * dead writer's file under its form goes with the next save of that name,
 * and a file under the other form is not touched. */
static void
test_left_long_name (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  Schedule *schedule = make_schedule ("n", VEVENT);

  for (gsize length = 244; length <= 245; length++)
    {
      g_autofree gchar *base = g_strnfill (length, 'l');
      g_autofree gchar *path = test_file (fixture, base);
      g_autofree gchar *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, base, -1);
      g_autofree gchar *long_name = g_strdup_printf (".sev-tmp-%s-5", hash);
      g_autofree gchar *short_name = g_strdup_printf (".%s.sev-tmp-5", base);
      g_autofree gchar *long_temp = test_file (fixture, long_name);
      g_autofree gchar *short_temp = test_file (fixture, short_name);
      gboolean is_long = length > 244;
      /* made by hand: GLib's temporary name would be too long */
      const char *const made[] = { long_temp, short_temp };
      for (guint i = 0; i < (is_long ? 1u : 2u); i++)
        {
          int fd = g_open (made[i], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          g_assert_cmpint (fd, >=, 0);
          close (fd);
        }
      g_assert_true (schedule_serialize (schedule, path, NULL));
      g_assert_true (schedule_serialize (schedule, path, NULL));
      g_assert_cmpint (g_file_test (long_temp, G_FILE_TEST_EXISTS), ==, !is_long);
      g_assert_false (g_file_test (short_temp, G_FILE_TEST_EXISTS));
      g_assert_cmpint (g_remove (path), ==, 0);
      if (!is_long)
        g_assert_cmpint (g_remove (long_temp), ==, 0);
    }
  g_object_unref (schedule);
}

/* When every temporary name of a file is held by something the library
 * did not make, a replacing save fails and leaves the old file and the
 * names as they were; a new file needs no temporary name. */
static void
test_temps_taken (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  g_autofree gchar *other = test_file (fixture, "other");
  Schedule *schedule = make_schedule ("n", VEVENT);
  GError *error = NULL;

  write_file (other, "other");
  for (guint k = 0; k < 8; k++)
    {
      g_autofree gchar *name = g_strdup_printf ("%s/" TEMP_OF_FILE "%u", fixture->dir, k);
      g_assert_cmpint (link (other, name), ==, 0);
    }
  g_assert_true (schedule_serialize (schedule, path, &error));
  g_assert_no_error (error);
  g_autofree gchar *before = list_dir (fixture->dir);
  write_file (path, "old");
  g_assert_false (schedule_serialize (schedule, path, &error));
  g_autofree gchar *expected = g_strdup_printf (
    MSG_WRITE_PREFIX "Failed to create file \u201c%s\u201d: " MSG_TEMPS_TAKEN, path);
  g_assert_cmpstr (error->message, ==, expected);
  g_clear_error (&error);
  g_autofree gchar *contents = read_file (path);
  g_assert_cmpstr (contents, ==, "old");
  g_autofree gchar *after = list_dir (fixture->dir);
  g_assert_cmpstr (after, ==, before);
  g_object_unref (schedule);
}

/* A removal unlinks a regular file or a symbolic link (not what it points
 * at), and leaves anything else as it is. */
typedef struct
{
  const char *name;
  EntryKind kind;
  const char *suffix; /* after the name in the test's directory */
  const char *cause;  /* the cause after the file name, or NULL: removed */
} RemoveCase;

static const RemoveCase remove_cases[] = {
  { "file", ENTRY_FILE, "", NULL },
  { "link-to-file", ENTRY_LINK_TO_FILE, "", NULL },
  { "dangling-link", ENTRY_DANGLING_LINK, "", NULL },
  { "link-to-fifo", ENTRY_LINK_TO_FIFO, "", NULL },
  { "missing", ENTRY_NOTHING, "", "No such file or directory" },
  { "missing-folder", ENTRY_NOTHING, "/in-it", "No such file or directory" },
  { "directory", ENTRY_DIRECTORY, "", "Is a directory" },
  { "directory-with-slash", ENTRY_DIRECTORY, "/", "Is a directory" },
  { "fifo", ENTRY_FIFO, "", MSG_NOT_REGULAR },
  { "socket", ENTRY_SOCKET, "", MSG_NOT_REGULAR },
  { "character-device", ENTRY_CHARACTER_DEVICE, "", MSG_NOT_REGULAR },
};

static void
test_remove_case (Fixture *fixture, gconstpointer data)
{
  const RemoveCase *c = data;
  g_autofree gchar *path = test_file (fixture, "entry");
  g_autofree gchar *target = g_strconcat (path, c->suffix, NULL);
  GError *error = NULL;

  if (!make_entry (fixture, c->kind, path))
    {
      g_test_skip ("making a device node takes root");
      return;
    }
  g_autofree gchar *names_before = list_dir (fixture->dir);
  GStatBuf before;
  gboolean existed = g_lstat (path, &before) == 0;

  gboolean removed = schedule_remove_file (target, &error);
  if (c->cause == NULL)
    {
      g_assert_no_error (error);
      g_assert_true (removed);
      GStatBuf now;
      g_assert_cmpint (g_lstat (path, &now), !=, 0);
      if (c->kind == ENTRY_LINK_TO_FILE)
        {
          g_autofree gchar *file = test_file (fixture, "file.ini");
          g_autofree gchar *kept = read_file (file);
          g_assert_cmpstr (kept, ==, "target");
        }
      return;
    }
  g_autofree gchar *expected = g_strdup_printf (
    MSG_REMOVE_PREFIX "Failed to remove file \u201c%s\u201d: %s", target, c->cause);
  g_assert_false (removed);
  g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
  g_assert_cmpstr (error->message, ==, expected);
  g_clear_error (&error);
  if (existed)
    assert_same_entry (path, &before);
  g_autofree gchar *names_after = list_dir (fixture->dir);
  g_assert_cmpstr (names_after, ==, names_before);
  g_assert_false (schedule_remove_file (target, NULL));
}

/* A file of more than SEV_SCHEDULE_FILE_MAX_SIZE bytes is refused before it
 * is read, and one of the bound loads. The writer keeps to the same bound:
 * a schedule one byte too long for it is not written, and the old file is
 * kept. */
static void
test_size_bound (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, "schedule.ini");
  const char *head = "[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\n";
  GError *error = NULL;
  G_STATIC_ASSERT (SEV_SCHEDULE_FILE_MAX_SIZE == 1048576);

  /* a file of the bound: a comment line fills it */
  GString *text = g_string_new (head);
  g_string_append_c (text, '#');
  while (text->len < SEV_SCHEDULE_FILE_MAX_SIZE - 1)
    g_string_append_c (text, 'c');
  g_string_append_c (text, '\n');
  g_assert_true (g_file_set_contents (path, text->str, (gssize) text->len, NULL));
  Schedule *loaded = schedule_deserialize ("id", path, &error);
  g_assert_no_error (error);
  g_assert_cmpstr (schedule_get_vevent (loaded), ==, "DTSTART:x\nRRULE:y");
  g_object_unref (loaded);

  /* one byte more, and a sparse file of 64 MiB */
  g_string_insert_c (text, (gssize) strlen (head) + 1, 'c');
  g_assert_true (g_file_set_contents (path, text->str, (gssize) text->len, NULL));
  for (guint i = 0; i < 2; i++)
    {
      g_assert_null (schedule_deserialize ("id", path, &error));
      g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
      g_assert_cmpstr (error->message, ==, MSG_READ_PREFIX MSG_FILE_TOO_LARGE);
      g_clear_error (&error);
      g_assert_cmpint (truncate (path, 64 << 20), ==, 0);
    }
  g_string_free (text, TRUE);
  g_assert_cmpint (g_unlink (path), ==, 0);

  /* the writer: a name that makes the file exactly the bound, then longer */
  Schedule *probe = make_schedule ("", VEVENT);
  g_assert_true (schedule_serialize (probe, path, NULL));
  g_autofree gchar *probe_file = read_file (path);
  gsize name_length = SEV_SCHEDULE_FILE_MAX_SIZE - strlen (probe_file);
  g_object_unref (probe);
  for (gsize extra = 0; extra < 2; extra++)
    {
      g_autofree gchar *name = g_strnfill (name_length + extra, 'n');
      Schedule *schedule = make_schedule (name, VEVENT);
      write_file (path, "old");
      gboolean saved = schedule_serialize (schedule, path, &error);
      g_autofree gchar *contents = read_file (path);
      if (extra == 0)
        {
          g_assert_no_error (error);
          g_assert_true (saved);
          g_assert_cmpuint (strlen (contents), ==, SEV_SCHEDULE_FILE_MAX_SIZE);
          Schedule *back = schedule_deserialize ("id", path, &error);
          g_assert_no_error (error);
          g_assert_cmpstr (schedule_get_nice_name (back), ==, name);
          g_object_unref (back);
        }
      else
        {
          g_assert_false (saved);
          g_assert_cmpstr (error->message, ==, MSG_WRITE_PREFIX MSG_FILE_WOULD_BE_TOO_LARGE);
          g_clear_error (&error);
          g_assert_cmpstr (contents, ==, "old");
        }
      g_object_unref (schedule);
    }

  /* escapes count: a text of newlines, each two bytes in the file */
  GString *vevent = g_string_new ("DTSTART:x\nRRULE:y");
  while (vevent->len < SEV_SCHEDULE_FILE_MAX_SIZE / 2 + 1)
    g_string_append (vevent, "\n");
  Schedule *escaped = make_schedule (NULL, vevent->str);
  g_assert_false (schedule_serialize (escaped, path, &error));
  g_assert_cmpstr (error->message, ==, MSG_WRITE_PREFIX MSG_FILE_WOULD_BE_TOO_LARGE);
  g_clear_error (&error);
  g_object_unref (escaped);
  g_string_free (vevent, TRUE);
}

/* Real VEVENT texts through a file, when the shared corpus sits beside the
 * checkout: a text is written exactly when it is UTF-8 and passes the
 * check, and then loads again as it was; otherwise the cause is given and
 * the file left alone. */
static void
test_corpus (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *dir_name = NULL;
  GDir *dir = corpus_open (&dir_name);
  g_autofree gchar *path = test_file (fixture, "corpus.ini");
  guint step = g_getenv ("SEV_TEST_LIGHT") ? 10 : 1;
  guint count = 0, loaded = 0, not_utf8 = 0, failing = 0;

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
      GError *check = NULL;
      gboolean utf8 = g_utf8_validate (contents, -1, NULL);
      gboolean valid = schedule_validate_vevent (contents, &check);
      g_unlink (path);
      gboolean written = schedule_serialize (schedule, path, &error);
      g_object_unref (schedule);
      g_assert_cmpint (written, ==, utf8 && valid);
      if (!written)
        {
          g_autofree gchar *expected
            = g_strconcat (MSG_WRITE_PREFIX, utf8 ? check->message : MSG_VEVENT_NOT_UTF8, NULL);
          g_assert_error (error, SEV_ERROR, SCHEDULE_FILE_ERR);
          g_assert_cmpstr (error->message, ==, expected);
          g_assert_false (g_file_test (path, G_FILE_TEST_EXISTS));
          g_clear_error (&error);
          g_clear_error (&check);
          not_utf8 += !utf8;
          failing += utf8;
          continue;
        }
      g_assert_no_error (error);
      Schedule *back = schedule_deserialize ("id", path, &error);
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_nice_name (back), ==, name);
      g_assert_cmpstr (schedule_get_vevent (back), ==, contents);
      g_object_unref (back);
      loaded++;
    }
  g_dir_close (dir);
  g_test_message ("%u corpus blocks: %u written and loaded again, %u refused as not UTF-8, "
                  "%u as failing the check",
                  count, loaded, not_utf8, failing);
  g_assert_cmpuint (count, >, 0);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  if (corpus_run_requested (argc, argv))
    {
      FIXTURE_TEST_ADD ("/schedule/file/corpus", test_corpus);
      return g_test_run ();
    }

  FIXTURE_TEST_ADD_ROWS ("/schedule/file/bytes", bytes_cases, test_bytes_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/round-trip", round_trip_cases, test_round_trip_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/read", hand_cases, test_hand_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/read-error", read_error_cases, test_read_error_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/read-error/special", special_cases, test_special_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/read/value", value_cases, test_value_case);
  FIXTURE_TEST_ADD ("/schedule/file/write-error/missing-dir", test_write_missing_dir);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/write-error/refused", refused_cases, test_refused_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/name-length", length_cases, test_length_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/mode", mode_cases, test_mode_case);
  FIXTURE_TEST_ADD ("/schedule/file/owner-kept", test_owner_kept);
  FIXTURE_TEST_ADD ("/schedule/file/replace", test_replace);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/write-onto", write_onto_cases, test_write_onto_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/reserved-name", reserved_cases, test_reserved_case);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/temporaries", left_cases, test_left_case);
  FIXTURE_TEST_ADD ("/schedule/file/temporaries/long-name", test_left_long_name);
  FIXTURE_TEST_ADD ("/schedule/file/temporaries/all-taken", test_temps_taken);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/remove", remove_cases, test_remove_case);
  FIXTURE_TEST_ADD ("/schedule/file/size-bound", test_size_bound);
  return g_test_run ();
}
