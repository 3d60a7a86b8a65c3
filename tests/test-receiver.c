/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The checked receiver, schedule_unmarshall_list (): a table of streams it
 * refuses, each with its code and exact message, a table of streams it
 * takes, a stream made by the library's writers cut at every length and
 * grown by a byte, every cut and flipped byte of it held against the plain
 * receiver of receiver-oracle.h, and the memory a list of the smallest
 * records takes. The receiver of one record, schedule_unmarshall_one (),
 * answers each row of a list of one as the list's receiver does. */
#include <sev/sev.h>

#include "receiver-oracle.h"
#include "sev-messages.h"
#include "test-table.h"

#include <glib/gstdio.h>

#include <malloc.h>
#include <string.h>

/* Streams written out byte by byte. A string's length is one byte of
 * escape (at most 255 here) and a 0 byte, in the little-endian order of the
 * hosts the tests run on. */
#define COUNT(n) n "\0\0\0"
#define STR(n, s) "\x01" n "\0" s
#define NONE "\0"
#define TEXT_BYTES "DTSTART:\nRRULE:"
#define TEXT STR ("\x0f", TEXT_BYTES)
#define ID_A STR ("\x01", "a")
/* The smallest record that passes: 23 bytes. */
#define GOOD ID_A NONE TEXT

#define BYTES(literal) literal, sizeof (literal) - 1

typedef struct
{
  const char *name;
  const char *bytes;
  gsize length;
  ScheduledEventError code;
  const char *message;
} RefusedCase;

static const RefusedCase refused_cases[] = {
  /* the stream's shape */
  { "no-bytes", BYTES (""), SCHEDULE_IPC_ERR,
    "the stream ends before its 4-byte count: it holds 0 bytes" },
  { "count-cut-to-one-byte", BYTES ("\x01"), SCHEDULE_IPC_ERR,
    "the stream ends before its 4-byte count: it holds 1 byte" },
  { "count-cut", BYTES ("\x01\0\0"), SCHEDULE_IPC_ERR,
    "the stream ends before its 4-byte count: it holds 3 bytes" },
  { "count-hostile", BYTES ("\xff\xff\xff\xff" GOOD), SCHEDULE_IPC_ERR,
    "the count says 4294967295 records, but the 23 bytes after it hold at most 7" },
  { "count-one-without-room", BYTES (COUNT ("\x01") "\0\0"), SCHEDULE_IPC_ERR,
    "the count says 1 record, but the 2 bytes after it hold at most 0" },
  { "count-above-records", BYTES (COUNT ("\x02") GOOD), SCHEDULE_IPC_ERR,
    "record 2 of 2 is cut short: the stream ends before the end of its id" },
  { "cut-in-id", BYTES (COUNT ("\x01") "\x01\x05\0ab"), SCHEDULE_IPC_ERR,
    "record 1 of 1 is cut short: the stream ends before the end of its id" },
  { "cut-in-nice-name", BYTES (COUNT ("\x01") ID_A "\x01\x05\0ab"), SCHEDULE_IPC_ERR,
    "record 1 of 1 is cut short: the stream ends before the end of its nice name" },
  { "cut-in-vevent", BYTES (COUNT ("\x01") ID_A NONE "\x01\x0f\0DTSTART:"), SCHEDULE_IPC_ERR,
    "record 1 of 1 is cut short: the stream ends before the end of its VEVENT text" },
  { "cut-after-presence-byte", BYTES (COUNT ("\x01") ID_A NONE "\x01"), SCHEDULE_IPC_ERR,
    "record 1 of 1 is cut short: the stream ends before the end of its VEVENT text" },
  { "left-over", BYTES (COUNT ("\x01") GOOD "\0\0"), SCHEDULE_IPC_ERR,
    "2 bytes left over after record 1, the last" },
  { "left-over-one-byte", BYTES (COUNT ("\x01") GOOD "\0"), SCHEDULE_IPC_ERR,
    "1 byte left over after record 1, the last" },
  { "left-over-empty-list", BYTES (COUNT ("\0") "\0"), SCHEDULE_IPC_ERR,
    "1 byte left over after the count of 0 records" },
  { "count-below-records", BYTES (COUNT ("\x01") GOOD GOOD), SCHEDULE_IPC_ERR,
    "23 bytes left over after record 1, the last" },
  /* a NUL inside a string: the id "tea\0x" used to be read as "tea" */
  { "nul-in-id", BYTES (COUNT ("\x01") STR ("\x05", "tea\0x") NONE TEXT), SCHEDULE_IPC_ERR,
    "record 1: its id holds a NUL byte" },
  { "nul-in-nice-name", BYTES (COUNT ("\x02") GOOD ID_A STR ("\x03", "a\0b") TEXT),
    SCHEDULE_IPC_ERR, "record 2: its nice name holds a NUL byte" },
  { "nul-in-vevent", BYTES (COUNT ("\x01") ID_A NONE STR ("\x10", TEXT_BYTES "\0")),
    SCHEDULE_IPC_ERR, "record 1: its VEVENT text holds a NUL byte" },
  /* the checks of schedule_new_full () */
  { "no-id", BYTES (COUNT ("\x01") NONE NONE TEXT), SCHEDULE_INV_ID_STRING_ERR,
    "record 1: it has no id" },
  { "empty-id", BYTES (COUNT ("\x01") STR ("\0", "") NONE TEXT), SCHEDULE_INV_ID_STRING_ERR,
    "record 1: " MSG_BAD_ID },
  { "slash-id", BYTES (COUNT ("\x01") STR ("\x01", "/") NONE TEXT), SCHEDULE_INV_ID_STRING_ERR,
    "record 1: " MSG_BAD_ID },
  { "vevent-without-rrule", BYTES (COUNT ("\x01") ID_A NONE STR ("\x08", "DTSTART:")),
    SCHEDULE_PARSE_ERR, "record 1: " MSG_MISSING },
  { "vevent-two-on-a-line", BYTES (COUNT ("\x01") ID_A NONE STR ("\x0e", "DTSTART:RRULE:")),
    SCHEDULE_PARSE_ERR, "record 1: " MSG_SEPARATE },
  /* what schedule_serialize () refuses */
  { "nice-name-not-utf8", BYTES (COUNT ("\x01") ID_A STR ("\x01", "\xff") TEXT), SCHEDULE_PARSE_ERR,
    "record 1: " MSG_NAME_NOT_UTF8 },
  { "nice-name-form-feed", BYTES (COUNT ("\x01") ID_A STR ("\x02", "\fx") TEXT), SCHEDULE_PARSE_ERR,
    "record 1: " MSG_NAME_UNKEPT_SPACE },
  { "no-vevent", BYTES (COUNT ("\x01") ID_A NONE NONE), SCHEDULE_PARSE_ERR,
    "record 1: " MSG_NO_VEVENT },
  { "vevent-not-utf8", BYTES (COUNT ("\x01") ID_A NONE STR ("\x10", TEXT_BYTES "\xff")),
    SCHEDULE_PARSE_ERR, "record 1: " MSG_VEVENT_NOT_UTF8 },
  { "vevent-form-feed", BYTES (COUNT ("\x01") ID_A NONE STR ("\x10", "\f" TEXT_BYTES)),
    SCHEDULE_PARSE_ERR, "record 1: " MSG_VEVENT_UNKEPT_SPACE },
  /* which failure is reported: the shape before any record, the first
   * record first, the id before the text, schedule_new_full ()'s check of
   * the text before the UTF-8 check */
  { "order/shape-first", BYTES (COUNT ("\x02") STR ("\x01", "/") NONE TEXT "\x01"),
    SCHEDULE_IPC_ERR, "record 2 of 2 is cut short: the stream ends before the end of its id" },
  { "order/first-record-first", BYTES (COUNT ("\x02") STR ("\x01", "/") NONE TEXT ID_A NONE NONE),
    SCHEDULE_INV_ID_STRING_ERR, "record 1: " MSG_BAD_ID },
  { "order/later-record", BYTES (COUNT ("\x03") GOOD GOOD ID_A NONE NONE), SCHEDULE_PARSE_ERR,
    "record 3: " MSG_NO_VEVENT },
  { "order/nul-before-id", BYTES (COUNT ("\x01") STR ("\x03", "/\0/") NONE NONE), SCHEDULE_IPC_ERR,
    "record 1: its id holds a NUL byte" },
  { "order/id-before-text", BYTES (COUNT ("\x01") STR ("\x01", "/") NONE STR ("\x01", "x")),
    SCHEDULE_INV_ID_STRING_ERR, "record 1: " MSG_BAD_ID },
  { "order/text-check-before-utf8", BYTES (COUNT ("\x01") ID_A NONE STR ("\x09", "DTSTART:\xff")),
    SCHEDULE_PARSE_ERR, "record 1: " MSG_MISSING },
};

static void
test_refused (gconstpointer data)
{
  const RefusedCase *c = data;
  GList *list = (GList *) &list;
  GError *error = NULL;

  g_assert_false (schedule_unmarshall_list (c->bytes, c->length, &list, &error));
  g_assert_error (error, SEV_ERROR, (gint) c->code);
  g_assert_cmpstr (error->message, ==, c->message);
  g_assert_true (list == (GList *) &list);
  g_error_free (error);

  /* the plain receiver agrees, row by row */
  g_assert_false (receiver_oracle_check ((const guint8 *) c->bytes, c->length));
}

typedef struct
{
  const char *id;
  const char *nice_name;
  const char *vevent;
} Fields;

typedef struct
{
  const char *name;
  const char *bytes;
  gsize length;
  guint n;
  Fields records[2];
} TakenCase;

static const TakenCase taken_cases[] = {
  { "empty-list", BYTES (COUNT ("\0")), 0, { { NULL, NULL, NULL } } },
  { "smallest", BYTES (COUNT ("\x01") GOOD), 1, { { "a", NULL, TEXT_BYTES } } },
  { "names-kept",
    BYTES (COUNT ("\x02") ID_A STR ("\x0b", "Wake up \xe2\x98\x80") TEXT STR ("\x01", "b")
             STR ("\0", "") STR ("\x22", "DTSTART:20240101\r\nRRULE:FREQ=DAILY")),
    2,
    { { "a", "Wake up \xe2\x98\x80", TEXT_BYTES },
      { "b", "", "DTSTART:20240101\r\nRRULE:FREQ=DAILY" } } },
  { "any-presence-byte",
    BYTES (COUNT ("\x01") "\x02\x01\0a" NONE TEXT),
    1,
    { { "a", NULL, TEXT_BYTES } } },
  { "crlf-text",
    BYTES (COUNT ("\x01") STR ("\x07", "alarm-1") STR ("\x07", "Wake up")
             STR ("\x2b", "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n")),
    1,
    { { "alarm-1", "Wake up", "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n" } } },
};

static void
test_taken (gconstpointer data)
{
  const TakenCase *c = data;
  GList *list = (GList *) &list;
  GError *error = NULL;

  gboolean ok = schedule_unmarshall_list (c->bytes, c->length, &list, &error);
  g_assert_no_error (error);
  g_assert_true (ok);
  g_assert_cmpuint (g_list_length (list), ==, c->n);
  guint i = 0;
  for (GList *l = list; l != NULL; l = l->next, i++)
    {
      g_assert_cmpstr (schedule_get_id (l->data), ==, c->records[i].id);
      g_assert_cmpstr (schedule_get_nice_name (l->data), ==, c->records[i].nice_name);
      g_assert_cmpstr (schedule_get_vevent (l->data), ==, c->records[i].vevent);
    }
  g_list_free_full (list, g_object_unref);
  g_assert_true (receiver_oracle_check ((const guint8 *) c->bytes, c->length));
}

/* An id that passes the id rule but cannot name a file is refused, naming
 * the record and the reason; every other one is taken, and its schedule
 * saved under the id and under the id and ".sev". The receiver used to
 * take ".", "..", ".sev-backup" and 300 bytes, which could not be saved. A
 * length of 0 takes the id as it stands, else that many bytes of it. */
typedef struct
{
  const char *name;
  const char *id;
  gsize length;
  const char *message; /* after "record 1: ", or NULL: taken */
} IdCase;

static const IdCase id_cases[] = {
  { "dot", ".", 0, MSG_ID_FOLDER },
  { "dot-dot", "..", 0, MSG_ID_FOLDER },
  { "three-dots", "...", 0, NULL },
  { "1.1-temporary", ".sev-backup", 0, MSG_ID_RESERVED },
  { "1.1-temporary-seven", ".sev-backups", 0, NULL },
  { "temporary-short", ".alarm.sev.sev-tmp-3", 0, MSG_ID_RESERVED },
  { "temporary-short-slot-8", ".alarm.sev.sev-tmp-8", 0, NULL },
  { "temporary-long", ".sev-tmp-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef-0",
    0, MSG_ID_RESERVED },
  { "251-bytes", NULL, 251, NULL },
  { "252-bytes", NULL, 252, MSG_ID_TOO_LONG },
  { "300-bytes", NULL, 300, MSG_ID_TOO_LONG },
};

static void
test_id (gconstpointer data)
{
  const IdCase *c = data;
  g_autofree gchar *id = c->id != NULL ? g_strdup (c->id) : g_strnfill (c->length, 'i');
  g_autoptr (Schedule) schedule = schedule_new_full (id, NULL, TEXT_BYTES, NULL);
  g_assert_nonnull (schedule); /* the 1.0 id rule takes them all */
  g_autoptr (GArray) stream = marshall_create_array ();
  marshall_32bit (stream, 1);
  schedule_marshall (stream, schedule);
  GList *list = NULL;
  GError *error = NULL;

  gboolean taken = schedule_unmarshall_list (stream->data, stream->len, &list, &error);
  g_assert_cmpint (receiver_oracle_check ((const guint8 *) stream->data, stream->len), ==, taken);
  if (c->message != NULL)
    {
      g_autofree gchar *expected = g_strconcat ("record 1: ", c->message, NULL);
      g_assert_false (taken);
      g_assert_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR);
      g_assert_cmpstr (error->message, ==, expected);
      g_error_free (error);
      return;
    }
  g_assert_no_error (error);
  g_autofree gchar *dir = g_dir_make_tmp ("sev-test-receive-XXXXXX", NULL);
  g_assert_nonnull (dir);
  const char *const suffixes[] = { "", ".sev" };
  for (guint i = 0; i < G_N_ELEMENTS (suffixes); i++)
    {
      g_autofree gchar *path = g_strconcat (dir, "/", id, suffixes[i], NULL);
      g_assert_true (schedule_serialize (list->data, path, &error));
      g_assert_no_error (error);
      g_assert_cmpint (g_remove (path), ==, 0);
    }
  g_assert_cmpint (g_rmdir (dir), ==, 0);
  g_list_free_full (list, g_object_unref);
}

/* Three schedules as the library writes them: names none, empty and long,
 * texts with CR LF and LF. */
static GArray *
written_stream (void)
{
  GList *list = NULL;
  list = g_list_append (list, schedule_new_full ("alarm", "Wake up", TEXT_BYTES, NULL));
  list = g_list_append (list, schedule_new_full ("b", NULL,
                                                 "DTSTART:20240108T093000Z\r\n"
                                                 "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n",
                                                 NULL));
  list = g_list_append (list,
                        schedule_new_full ("c.2", "", "RRULE:FREQ=YEARLY\nDTSTART:20240229", NULL));
  GArray *stream = marshall_create_array ();
  marshall_glist (stream, list, stream_schedule_writer);
  g_list_free_full (list, g_object_unref);
  return stream;
}

/* What the library writes it takes back, field for field as the unchecked
 * readers read it, and writes again to the same bytes. */
static void
test_written (void)
{
  g_autoptr (GArray) stream = written_stream ();
  GList *list = NULL;
  GError *error = NULL;
  guint offset = 0;

  g_assert_true (schedule_unmarshall_list (stream->data, stream->len, &list, &error));
  g_assert_no_error (error);
  GList *plain = unmarshall_glist (stream, &offset, stream_schedule_reader);
  g_assert_cmpuint (offset, ==, stream->len);
  g_assert_cmpuint (g_list_length (list), ==, 3);
  g_assert_cmpuint (g_list_length (plain), ==, 3);
  for (GList *a = list, *b = plain; a != NULL; a = a->next, b = b->next)
    {
      g_assert_cmpstr (schedule_get_id (a->data), ==, schedule_get_id (b->data));
      g_assert_cmpstr (schedule_get_nice_name (a->data), ==, schedule_get_nice_name (b->data));
      g_assert_cmpstr (schedule_get_vevent (a->data), ==, schedule_get_vevent (b->data));
    }

  g_autoptr (GArray) again = marshall_create_array ();
  marshall_glist (again, list, stream_schedule_writer);
  g_assert_cmpmem (again->data, again->len, stream->data, stream->len);
  g_autoptr (GArray) in_one_call = schedule_marshall_list (list);
  g_assert_cmpmem (in_one_call->data, in_one_call->len, stream->data, stream->len);
  g_autoptr (GArray) empty = schedule_marshall_list (NULL);
  g_assert_cmpmem (empty->data, empty->len, COUNT ("\0"), 4);
  g_list_free_full (list, g_object_unref);
  g_list_free_full (plain, g_object_unref);
}

/* Cut at every length, the stream is refused as malformed, the way the
 * plain receiver refuses it; grown by any one byte, it has a byte left
 * over. */
static void
test_cut_everywhere (void)
{
  g_autoptr (GArray) stream = written_stream ();
  const guint8 *bytes = (const guint8 *) stream->data;

  for (guint len = 0; len < stream->len; len++)
    {
      /* a copy of exactly this length, for AddressSanitizer to see a read
       * past it */
      g_autofree guint8 *cut = g_memdup2 (bytes, len);
      GList *list = (GList *) &list;
      g_autoptr (GError) error = NULL;
      g_assert_false (schedule_unmarshall_list (len > 0 ? cut : NULL, len, &list, &error));
      g_assert_error (error, SEV_ERROR, SCHEDULE_IPC_ERR);
      g_assert_true (list == (GList *) &list);
      g_assert_false (receiver_oracle_check (cut, len));
    }

  const guint8 extra[] = { 0x00, 0x01, 0xff };
  for (gsize i = 0; i < G_N_ELEMENTS (extra); i++)
    {
      g_autoptr (GArray) grown = g_array_copy (stream);
      g_array_append_vals (grown, &extra[i], 1);
      GList *list = NULL;
      g_autoptr (GError) error = NULL;
      g_assert_false (schedule_unmarshall_list (grown->data, grown->len, &list, &error));
      g_assert_error (error, SEV_ERROR, SCHEDULE_IPC_ERR);
      g_assert_cmpstr (error->message, ==, "1 byte left over after record 3, the last");
    }
}

/* Every byte of the stream set to each of a few values: whatever comes
 * of it, the receiver says what the plain receiver says. */
static void
test_flipped_bytes (void)
{
  g_autoptr (GArray) stream = written_stream ();
  const guint8 values[] = { 0x00, 0x01, 0x02, 0x0a, 0x0c, 0x2f, 0x3a, 0x7f, 0x80, 0xff };
  guint taken = 0;

  for (guint at = 0; at < stream->len; at++)
    for (gsize v = 0; v < G_N_ELEMENTS (values); v++)
      {
        g_autofree guint8 *copy = g_memdup2 (stream->data, stream->len);
        copy[at] = values[v];
        taken += receiver_oracle_check (copy, stream->len);
      }
  /* some survive (a letter of a name changed), most do not */
  g_assert_cmpuint (taken, >, 0);
  g_assert_cmpuint (taken, <, stream->len * G_N_ELEMENTS (values));
}

/* The smallest records that pass are the worst case of memory for the
 * bytes: the list of them takes at most 8 times the stream's length, as
 * the header says. Measured with glibc's counters, which an allocator of
 * a sanitizer or of valgrind does not keep. */
static void
test_memory (void)
{
  const guint n = 20000;
  g_autoptr (GArray) stream = marshall_create_array ();
  marshall_32bit (stream, n);
  for (guint i = 0; i < n; i++)
    g_array_append_vals (stream, GOOD, sizeof (GOOD) - 1);
  g_object_unref (schedule_new ()); /* the type's registration is not the list's */

  struct mallinfo2 before = mallinfo2 ();
  GList *list = NULL;
  g_assert_true (schedule_unmarshall_list (stream->data, stream->len, &list, NULL));
  struct mallinfo2 after = mallinfo2 ();
  gsize used_before = before.uordblks + before.hblkhd;
  gsize used_after = after.uordblks + after.hblkhd;
  g_list_free_full (list, g_object_unref);

  if (used_after <= used_before)
    {
      g_test_skip ("the allocator in use keeps no counters");
      return;
    }
  g_test_message ("%u bytes of stream, %" G_GSIZE_FORMAT " bytes of heap", stream->len,
                  used_after - used_before);
  g_assert_cmpuint (used_after - used_before, <=, 8 * (gsize) stream->len);
}

/* Every row of the tables above that is a list of one: its record alone
 * is taken or refused by schedule_unmarshall_one () as the list is, with
 * the same code and message, and gives the same fields. */
static void
test_one_as_list (void)
{
  guint rows = 0;

  for (gsize i = 0; i < G_N_ELEMENTS (refused_cases); i++)
    {
      const RefusedCase *c = &refused_cases[i];
      /* a count of one that the bytes cannot hold has no record to read */
      if (c->length < 4 || memcmp (c->bytes, COUNT ("\x01"), 4) != 0
          || g_str_has_prefix (c->message, "the count says"))
        continue;
      g_autofree guint8 *record = g_memdup2 (c->bytes + 4, c->length - 4);
      g_autoptr (GError) error = NULL;
      g_test_message ("refused: %s", c->name);
      g_assert_null (schedule_unmarshall_one (record, c->length - 4, &error));
      g_assert_error (error, SEV_ERROR, (gint) c->code);
      g_assert_cmpstr (error->message, ==, c->message);
      rows++;
    }
  for (gsize i = 0; i < G_N_ELEMENTS (taken_cases); i++)
    {
      const TakenCase *c = &taken_cases[i];
      if (c->n != 1)
        continue;
      g_autofree guint8 *record = g_memdup2 (c->bytes + 4, c->length - 4);
      g_autoptr (GError) error = NULL;
      g_test_message ("taken: %s", c->name);
      g_autoptr (Schedule) s = schedule_unmarshall_one (record, c->length - 4, &error);
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_id (s), ==, c->records[0].id);
      g_assert_cmpstr (schedule_get_nice_name (s), ==, c->records[0].nice_name);
      g_assert_cmpstr (schedule_get_vevent (s), ==, c->records[0].vevent);
      rows++;
    }
  g_assert_cmpuint (rows, >=, 25);
}

/* One record cut at every length (no bytes at all included) is cut short,
 * and a list of two is a record with bytes left over. */
static void
test_one_cut (void)
{
  g_autoptr (Schedule) s = schedule_new_full ("alarm", "Wake up", TEXT_BYTES, NULL);
  g_autoptr (GArray) record = marshall_create_array ();
  schedule_marshall (record, s);

  for (guint len = 0; len < record->len; len++)
    {
      g_autofree guint8 *cut = g_memdup2 (record->data, len);
      g_autoptr (GError) error = NULL;
      g_assert_null (schedule_unmarshall_one (len > 0 ? cut : NULL, len, &error));
      g_assert_error (error, SEV_ERROR, SCHEDULE_IPC_ERR);
      g_assert_true (g_str_has_prefix (error->message, "record 1 of 1 is cut short: "));
    }
  g_autoptr (Schedule) whole = schedule_unmarshall_one (record->data, record->len, NULL);
  g_assert_cmpstr (schedule_get_nice_name (whole), ==, "Wake up");

  g_autoptr (GArray) two = g_array_copy (record);
  g_array_append_vals (two, record->data, record->len);
  g_autoptr (GError) error = NULL;
  g_assert_null (schedule_unmarshall_one (two->data, two->len, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_IPC_ERR);
  g_autofree gchar *left_over
    = g_strdup_printf ("%u bytes left over after record 1, the last", record->len);
  g_assert_cmpstr (error->message, ==, left_over);
}

/* A NULL where the list must go is the caller's bug, as in GLib. */
static void
test_no_list (void)
{
  g_test_expect_message ("sev", G_LOG_LEVEL_CRITICAL, "*schedules != nullptr*");
  g_assert_false (schedule_unmarshall_list (BYTES (COUNT ("\0")), NULL, NULL));
  g_test_assert_expected_messages ();
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  TEST_TABLE_ADD ("/schedule/receive/refused", refused_cases, test_refused);
  TEST_TABLE_ADD ("/schedule/receive/taken", taken_cases, test_taken);
  TEST_TABLE_ADD ("/schedule/receive/id", id_cases, test_id);
  g_test_add_func ("/schedule/receive/written", test_written);
  g_test_add_func ("/schedule/receive/cut-everywhere", test_cut_everywhere);
  g_test_add_func ("/schedule/receive/flipped-bytes", test_flipped_bytes);
  g_test_add_func ("/schedule/receive/memory", test_memory);
  g_test_add_func ("/schedule/receive/no-list", test_no_list);
  g_test_add_func ("/schedule/receive/one/as-list", test_one_as_list);
  g_test_add_func ("/schedule/receive/one/cut", test_one_cut);
  return g_test_run ();
}
