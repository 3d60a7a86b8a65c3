/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The Schedule object and the check of its VEVENT text. */
#include <sev/sev.h>

#include "corpus.h"
#include "test-table.h"
#include "vevent-oracle.h"

#include <string.h>

static void
assert_validates (const char *text, const char *expected_failure)
{
  GError *error = NULL;
  gboolean ok = schedule_validate_vevent (text, &error);

  if (expected_failure == NULL)
    {
      g_assert_no_error (error);
      g_assert_true (ok);
    }
  else
    {
      g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
      g_assert_cmpstr (error->message, ==, expected_failure);
      g_assert_false (ok);
      g_error_free (error);
    }
  /* The answer does not depend on whether the caller wants the error. */
  g_assert_cmpint (schedule_validate_vevent (text, NULL), ==, ok);
}

typedef struct
{
  const char *name;
  const char *text;
  const char *failure;
} VeventCase;

#define LINE_75 "DESCRIPTION:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define LINE_76 LINE_75 "x"

static const VeventCase vevent_cases[] = {
  { "empty", "", MSG_MISSING },
  { "lone-lf", "\n", MSG_MISSING },
  { "lf-only", "DTSTART:20240101T070000\nRRULE:FREQ=DAILY", NULL },
  { "crlf-block",
    "BEGIN:VEVENT\r\nDTSTART:20240101T070000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VEVENT\r\n",
    NULL },
  { "rrule-first", "RRULE:FREQ=DAILY\r\nDTSTART:20240101T070000", NULL },
  { "line-75-bytes", "DTSTART:x\n" LINE_75 "\nRRULE:y", NULL },
  { "line-76-bytes", "DTSTART:x\n" LINE_76 "\nRRULE:y", MSG_TOO_LONG },
  /* The length is checked before the properties of the same line. */
  { "long-line-with-two-props", "DTSTART:x RRULE:y" LINE_75, MSG_TOO_LONG },
  /* Length counts bytes: 38 two-byte letters are 76 bytes. */
  { "long-line-utf8",
    "DTSTART:x\nRRULE:y\n"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
    MSG_TOO_LONG },
  /* Split at CR LF only, so the lone LF keeps both properties on one line. */
  { "lone-lf-in-crlf-text", "DTSTART:20240101T070000\nRRULE:FREQ=DAILY\r\n", MSG_SEPARATE },
  { "lone-cr-in-lf-text", "DTSTART:20240101T070000\rRRULE:FREQ=DAILY\n", MSG_SEPARATE },
  { "rstatus-holds-status", "DTSTART:x\nRRULE:y\nRSTATUS:2.0;Success", MSG_SEPARATE },
  { "prefix-inside-line", "DTSTART:x\nRRULE:y\nDESCRIPTION:see URL:x", MSG_SEPARATE },
  /* "DTSTART:" comes first in the table, so its repetition is found first. */
  { "duplicate-before-other", "DTEND:x DTSTART:y DTSTART:z\nRRULE:r", MSG_DUPLICATE },
  { "other-before-duplicate", "DTSTART:x DTEND:y DTEND:z\nRRULE:r", MSG_SEPARATE },
  { "two-props", "DTSTART:x DTEND:y\nRRULE:r", MSG_SEPARATE },
  { "duplicate-alone", "DTSTART:x\nRRULE:a RRULE:b", MSG_DUPLICATE },
  { "tzid-parameter", "DTSTART;TZID=Europe/Berlin:20240101T070000\r\nRRULE:FREQ=DAILY",
    MSG_MISSING },
  { "lower-case", "dtstart:20240101T070000\nRRULE:FREQ=DAILY", MSG_MISSING },
  { "exrule-is-no-rrule", "DTSTART:x\nEXRULE:FREQ=DAILY", MSG_MISSING },
  { "no-dtstart", "RRULE:FREQ=DAILY\n", MSG_MISSING },
  /* Full names such as LAST-MODIFIED match none of the short forms. */
  { "full-names-unknown", "DTSTART:x\nRRULE:y\nLAST-MODIFIED:a SEQUENCE:1 RELATED-TO:b", NULL },
  { "x-prop-literal", "DTSTART:x\nRRULE:y\nX-PROPS:a X-OTHER:b", NULL },
  /* A failure on an early line wins over a later one. */
  { "first-failure-wins", "DTSTART:a DTEND:b\n" LINE_76, MSG_SEPARATE },
  { "crlf-empty-lines", "\r\n\r\nDTSTART:x\r\n\r\nRRULE:y\r\n\r\n", NULL },
  { "cr-before-crlf", "DTSTART:x\r\r\nRRULE:y\r\n", NULL },
  /* Bytes a word-at-a-time scan flags or nearly flags besides the colon,
   * the line feed and the terminator. */
  { "control-bytes", "DTSTART:\x01\t\x0b\x0c\nRRULE:\x0b\x01", NULL },
  { "semicolon-after-colon", "DTSTART:;x\nRRULE:;:;", NULL },
  { "high-bytes", "DTSTART:\xff\xfe\x80\xba:\nRRULE:\x8a\xc3\xa9", NULL },
  { "line-feed-after-lf", "DTSTART:x\n\n\nRRULE:y\n", NULL },
};

static void
test_vevent_case (gconstpointer data)
{
  const VeventCase *c = data;

  assert_validates (c->text, c->failure);
  g_assert_cmpstr (oracle_failure (c->text), ==, c->failure);
}

/* The library's property prefixes, written out here, not read from its list
 * (src/sev-vevent-prefixes.def): a prefix added there, dropped or moved fails
 * below until this table follows. In the library's order, which decides the
 * message of a line with two of them; 'holds' is an earlier prefix that the
 * prefix's own text holds, and that a line with it has too. */
typedef struct
{
  const char *prefix;
  const char *holds;
} PrefixRow;

static const PrefixRow prefix_rows[] = {
  { "DTSTART:", NULL },      { "DTEND:", NULL },      { "RRULE:", NULL },
  { "CLASS:", NULL },        { "CREATED:", NULL },    { "DESCRIPTION:", NULL },
  { "GEO:", NULL },          { "LAST-MOD:", NULL },   { "LOCATION:", NULL },
  { "ORGANIZER:", NULL },    { "PRIORITY:", NULL },   { "DTSTAMP:", NULL },
  { "SEQ:", NULL },          { "STATUS:", NULL },     { "SUMMARY:", NULL },
  { "TRANSP:", NULL },       { "UID:", NULL },        { "URL:", NULL },
  { "RECURID:", NULL },      { "DURATION:", NULL },   { "ATTACH:", NULL },
  { "ATTENDEE:", NULL },     { "CATEGORIES:", NULL }, { "COMMENT:", NULL },
  { "CONTACT:", NULL },      { "EXDATE:", NULL },     { "EXRULE:", NULL },
  { "RSTATUS:", "STATUS:" }, { "RELATED:", NULL },    { "RESOURCES:", NULL },
  { "RDATE:", NULL },        { "X-PROP:", NULL },
};

static gsize
prefix_row_index (const char *prefix)
{
  for (gsize i = 0; i < G_N_ELEMENTS (prefix_rows); i++)
    if (strcmp (prefix_rows[i].prefix, prefix) == 0)
      return i;
  g_assert_not_reached ();
}

/* The text of @line after a start and a rule line of their own. */
static void
assert_line_validates (const char *line, const char *expected_failure)
{
  g_autofree gchar *text = g_strconcat ("DTSTART:x\r\nRRULE:y\r\n", line, NULL);
  assert_validates (text, expected_failure);
}

/* One prefix: a property on a line of its own, twice on one line a
 * duplicate, its name without the colon nothing; and against every later
 * prefix on one line, the earlier one decides: its repetition is a
 * duplicate, the later one's makes two properties on one line. */
static void
test_vevent_prefix (gconstpointer data)
{
  const PrefixRow *row = data;
  gsize i = (gsize) (row - prefix_rows);
  g_autofree gchar *name = g_strndup (row->prefix, strlen (row->prefix) - 1);
  g_autofree gchar *alone = g_strconcat (row->prefix, "a", NULL);
  g_autofree gchar *twice = g_strconcat (row->prefix, "a ", row->prefix, "b", NULL);
  g_autofree gchar *bare = g_strconcat (name, " a ", name, " b", NULL);

  /* A prefix that holds another is two properties by itself. */
  assert_line_validates (alone, row->holds != NULL ? MSG_SEPARATE : NULL);
  assert_line_validates (twice, MSG_DUPLICATE);
  assert_line_validates (bare, NULL);
  for (gsize j = i + 1; j < G_N_ELEMENTS (prefix_rows); j++)
    {
      const PrefixRow *later = &prefix_rows[j];
      /* A later prefix that holds an earlier one brings that one in: before
       * this row it decides, at this row it repeats it. */
      gsize held = later->holds != NULL ? prefix_row_index (later->holds) : G_MAXSIZE;
      g_autofree gchar *later_twice
        = g_strconcat (later->prefix, "a ", later->prefix, "b ", row->prefix, "c", NULL);
      g_autofree gchar *this_twice
        = g_strconcat (row->prefix, "a ", row->prefix, "b ", later->prefix, "c", NULL);
      assert_line_validates (later_twice, held <= i ? MSG_DUPLICATE : MSG_SEPARATE);
      assert_line_validates (this_twice, held < i ? MSG_SEPARATE : MSG_DUPLICATE);
    }
}

/* The table above and the library's list say the same, row for row: where
 * they differ, the message names what must follow. */
static void
test_vevent_prefix_list (void)
{
  gsize n = MAX (G_N_ELEMENTS (prefix_rows), G_N_ELEMENTS (oracle_prefixes));

  for (gsize i = 0; i < n; i++)
    {
      const char *listed = i < G_N_ELEMENTS (oracle_prefixes) ? oracle_prefixes[i] : NULL;
      const char *tested = i < G_N_ELEMENTS (prefix_rows) ? prefix_rows[i].prefix : NULL;
      if (g_strcmp0 (listed, tested) != 0)
        g_test_message ("prefix %" G_GSIZE_FORMAT ": \"%s\" in src/sev-vevent-prefixes.def, "
                        "\"%s\" in prefix_rows of tests/test-schedule.c; change both, then "
                        "run sh tests/gen-vevent-dict.sh",
                        i, listed ? listed : "(none)", tested ? tested : "(none)");
      g_assert_cmpstr (listed, ==, tested);
    }
}

/* The scanner reads whole aligned blocks, also past the terminator and
 * before the first byte: the same answer for the text at every placement,
 * each in a heap block that ends with its terminator, so that valgrind
 * sees any decision taken on a byte outside it. */
static void
test_vevent_placed (gconstpointer data)
{
  const VeventCase *c = data;
  gsize size = strlen (c->text) + 1;

  for (gsize offset = 0; offset < 32; offset++)
    {
      gchar *block = g_malloc (offset + size);
      memset (block, 'D', offset);
      memcpy (block + offset, c->text, size);
      GError *error = NULL;
      gboolean ok = schedule_validate_vevent (block + offset, &error);
      g_assert_cmpstr (ok ? NULL : error->message, ==, c->failure);
      g_clear_error (&error);
      g_free (block);
    }
}

static void
test_vevent_null (void)
{
  GError *error = NULL;
  g_assert_true (schedule_validate_vevent (NULL, &error));
  g_assert_no_error (error);
}

/* Random texts built from the prefixes, near-misses, values and separators,
 * checked against the plain algorithm. After the prefixes come the
 * near-misses, and two prefixes again to draw them more often. */
static const char *const near_misses[] = {
  "RSTATUS:",
  "X-PROPS:",
  "dtstart:",
  "EXRULE:",
  "DTSTART;TZID=X:",
  "LAST-MODIFIED:",
  "SEQUENCE:",
  "BEGIN:",
  "END:",
  ":",
  "T:",
  "D:",
  "",
};
#define N_PROPS (G_N_ELEMENTS (oracle_prefixes) + G_N_ELEMENTS (near_misses))

static const char *
prop (gsize i)
{
  return i < G_N_ELEMENTS (oracle_prefixes) ? oracle_prefixes[i]
                                            : near_misses[i - G_N_ELEMENTS (oracle_prefixes)];
}
static const char *const values[] = {
  "20240101T070000", "FREQ=DAILY", "x", "  ", "\t", "mailto:a@b", "VEVENT", "", "\r", ":",
};
static const char *const separators[] = { "\r\n", "\n", "\r", "\r\r\n", "\n\r\n" };

static void
append_line (GString *text, GRand *rand)
{
  if (g_rand_int_range (rand, 0, 20) == 0)
    {
      /* Lines of about 75 bytes, to probe the length rule. */
      gsize n = g_rand_int_range (rand, 70, 80);
      for (gsize i = 0; i < n; i++)
        g_string_append_c (text, "abc:DT"[g_rand_int_range (rand, 0, 6)]);
      return;
    }
  /* Mostly one property a line, sometimes none or two. */
  gint n = g_rand_int_range (rand, 0, 8);
  n = n == 0 ? 0 : n < 7 ? 1 : 2;
  for (gint i = 0; i < n; i++)
    {
      gint p = g_rand_int_range (rand, 0, 4) == 0 ? 2 * g_rand_int_range (rand, 0, 2)
                                                  : g_rand_int_range (rand, 0, N_PROPS);
      g_string_append (text, prop ((gsize) p));
      g_string_append (text, values[g_rand_int_range (rand, 0, G_N_ELEMENTS (values))]);
    }
}

static void
make_text (GString *text, GRand *rand)
{
  /* Mostly one kind of line break a text, sometimes a mix. */
  const char *sep = separators[g_rand_int_range (rand, 0, 2)];
  gboolean mixed = g_rand_int_range (rand, 0, 5) == 0;
  gint n = g_rand_int_range (rand, 0, 9);

  g_string_truncate (text, 0);
  for (gint i = 0; i < n; i++)
    {
      if (i > 0)
        g_string_append (
          text, mixed ? separators[g_rand_int_range (rand, 0, G_N_ELEMENTS (separators))] : sep);
      append_line (text, rand);
    }
  if (g_rand_boolean (rand))
    g_string_append (text, sep);
}

static void
test_vevent_differential (void)
{
  GRand *rand = g_rand_new_with_seed (20241222);
  GString *text = g_string_new (NULL);
  guint failures[1 + G_N_ELEMENTS (oracle_vevent_messages)] = { 0 };

  int rounds = g_getenv ("SEV_TEST_LIGHT") ? 20000 : 200000;

  for (int round = 0; round < rounds; round++)
    {
      make_text (text, rand);
      const char *expected = oracle_failure (text->str);
      GError *error = NULL;
      gboolean ok = schedule_validate_vevent (text->str, &error);
      if (expected == NULL)
        {
          if (!ok)
            g_error ("text \"%s\": refused with \"%s\", expected to pass",
                     g_strescape (text->str, NULL), error->message);
          failures[0]++;
        }
      else
        {
          if (ok || g_strcmp0 (error->message, expected) != 0)
            g_error ("text \"%s\": %s, expected \"%s\"", g_strescape (text->str, NULL),
                     ok ? "passed" : error->message, expected);
          for (gsize k = 0; k < G_N_ELEMENTS (oracle_vevent_messages); k++)
            failures[k + 1] += strcmp (expected, oracle_vevent_messages[k]) == 0;
          g_error_free (error);
        }
    }
  /* The generator must reach every outcome, or the comparison proves little. */
  for (gsize i = 0; i < G_N_ELEMENTS (failures); i++)
    g_assert_cmpuint (failures[i], >, rounds / 2000);
  g_test_message ("passed %u, long %u, separate %u, duplicate %u, missing %u", failures[0],
                  failures[1], failures[2], failures[3], failures[4]);
  g_string_free (text, TRUE);
  g_rand_free (rand);
}

/* The fuzz dictionary holds every prefix the check knows; it is written
 * from the same table, so it must be that text to the byte. */
static void
test_vevent_dictionary (void)
{
  g_autofree gchar *path
    = g_build_filename (g_getenv ("G_TEST_SRCDIR"), "..", "fuzz", "vevent.dict", NULL);
  g_autofree gchar *expected = oracle_dictionary ();
  g_autofree gchar *contents = NULL;

  if (!g_file_get_contents (path, &contents, NULL, NULL))
    {
      g_test_skip ("no fuzz/vevent.dict beside the tests");
      return;
    }
  if (strcmp (contents, expected) != 0)
    g_test_message ("fuzz/vevent.dict is out of date; sh tests/gen-vevent-dict.sh writes it");
  g_assert_cmpstr (contents, ==, expected);
}

/* Real VEVENT blocks, when the shared corpus sits beside the checkout. */
static void
test_vevent_corpus (void)
{
  g_autofree gchar *dir_name = NULL;
  GDir *dir = corpus_open (&dir_name);
  guint count = 0, passed = 0;

  if (dir == NULL)
    return;
  for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
    {
      g_autofree gchar *path = g_build_filename (dir_name, name, NULL);
      g_autofree gchar *contents = NULL;
      if (!g_file_get_contents (path, &contents, NULL, NULL))
        continue;
      GError *error = NULL;
      gboolean ok = schedule_validate_vevent (contents, &error);
      g_assert_cmpstr (ok ? NULL : error->message, ==, oracle_failure (contents));
      g_clear_error (&error);
      count++;
      passed += ok;
    }
  g_dir_close (dir);
  g_test_message ("%u corpus blocks, %u pass", count, passed);
  g_assert_cmpuint (count, >, 0);
}

static void
test_type (void)
{
  GType type = schedule_get_type ();

  g_assert_cmpuint (type, ==, schedule_get_type ());
  g_assert_cmpstr (g_type_name (type), ==, NAME_SCHEDULE_TYPE);
  g_assert_true (g_type_is_a (type, G_TYPE_OBJECT));
  g_assert_false (G_TYPE_IS_ABSTRACT (type));
  g_assert_false (G_TYPE_IS_FINAL (type));
}

static void
test_new_empty (void)
{
  Schedule *schedule = schedule_new ();

  g_assert_true (SEV_IS_SCHEDULE (schedule));
  g_assert_null (schedule_get_id (schedule));
  g_assert_null (schedule_get_nice_name (schedule));
  g_assert_null (schedule_get_vevent (schedule));
  g_object_unref (schedule);

  GError *error = NULL;
  schedule = schedule_new_full (NULL, NULL, NULL, &error);
  g_assert_no_error (error);
  g_assert_null (schedule->id);
  g_assert_null (schedule->nice_name);
  g_assert_null (schedule->vevent);
  g_object_unref (schedule);
}

static void
test_new_full_copies (void)
{
  char id[] = "morning.alarm-2_b";
  char name[] = "Wake up! (weekdays)";
  char vevent[] = "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n";
  GError *error = NULL;
  Schedule *schedule = schedule_new_full (id, name, vevent, &error);

  g_assert_no_error (error);
  g_assert_nonnull (schedule);
  g_assert_true (schedule_get_id (schedule) != id);
  g_assert_true (schedule_get_nice_name (schedule) != name);
  g_assert_true (schedule_get_vevent (schedule) != vevent);
  /* The caller's buffers may change afterwards; the schedule holds its own. */
  memset (id, 'x', sizeof id - 1);
  memset (name, 'x', sizeof name - 1);
  memset (vevent, 'x', sizeof vevent - 1);
  g_assert_cmpstr (schedule_get_id (schedule), ==, "morning.alarm-2_b");
  g_assert_cmpstr (schedule_get_nice_name (schedule), ==, "Wake up! (weekdays)");
  g_assert_cmpstr (schedule_get_vevent (schedule), ==,
                   "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n");
  g_object_unref (schedule);
}

typedef struct
{
  const char *id;
  gboolean ok;
} IdCase;

static const IdCase id_cases[] = {
  { "morning.alarm-2_b", TRUE },
  { "A", TRUE },
  { "0", TRUE },
  { "-", TRUE },
  { "..", TRUE },
  { "ABCxyz019-_.", TRUE },
  { "", FALSE },
  { "my event", FALSE },
  { "a/b", FALSE },
  { "a:b", FALSE },
  { "abc\n", FALSE },
  { "caf\xc3\xa9", FALSE },
  { "\xc3\xa9", FALSE },
  { "a\tb", FALSE },
  { "a,b", FALSE },
  { "a+b", FALSE },
  { "[a]", FALSE },
  { "a\\b", FALSE },
  { "\xff", FALSE },
};

static void
test_id_case (gconstpointer data)
{
  const IdCase *c = data;
  GError *error = NULL;
  Schedule *schedule = schedule_new_full (c->id, NULL, "DTSTART:x\nRRULE:y", &error);

  if (c->ok)
    {
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_id (schedule), ==, c->id);
      g_object_unref (schedule);
    }
  else
    {
      g_assert_null (schedule);
      g_assert_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR);
      g_assert_cmpstr (error->message, ==, MSG_BAD_ID);
      g_error_free (error);
    }
  /* The rule the fuzz targets hold the library to says the same. */
  g_assert_cmpint (oracle_id_allowed (c->id), ==, c->ok);
}

static void
test_new_full_refusals (void)
{
  GError *error = NULL;

  /* The id is checked before the text. */
  g_assert_null (schedule_new_full ("bad id", "n", "no properties", &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR);
  g_clear_error (&error);

  g_assert_null (schedule_new_full ("good", "n", "DTSTART:x DTEND:y\nRRULE:z", &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_cmpstr (error->message, ==, MSG_SEPARATE);
  g_clear_error (&error);

  /* A NULL error location is allowed. */
  g_assert_null (schedule_new_full ("a b", NULL, NULL, NULL));
  g_assert_null (schedule_new_full ("ab", NULL, "", NULL));
}

static void
test_set_id (void)
{
  Schedule *schedule = schedule_new ();
  char id[] = "with blank/slash";

  schedule_set_id (schedule, id);
  g_assert_cmpstr (schedule_get_id (schedule), ==, id);
  g_assert_true (schedule_get_id (schedule) != id);

  /* Setting the schedule's own id used to free it before copying it. */
  schedule_set_id (schedule, schedule_get_id (schedule));
  g_assert_cmpstr (schedule_get_id (schedule), ==, "with blank/slash");

  schedule_set_id (schedule, NULL);
  g_assert_null (schedule_get_id (schedule));
  g_object_unref (schedule);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  if (corpus_run_requested (argc, argv))
    {
      g_test_add_func ("/schedule/vevent/corpus", test_vevent_corpus);
      return g_test_run ();
    }

  g_test_add_func ("/schedule/vevent/null", test_vevent_null);
  TEST_TABLE_ADD ("/schedule/vevent", vevent_cases, test_vevent_case);
  TEST_TABLE_ADD ("/schedule/vevent/placed", vevent_cases, test_vevent_placed);
  TEST_TABLE_ADD_BY_TEXT ("/schedule/vevent/prefix", prefix_rows, prefix, test_vevent_prefix);
  g_test_add_func ("/schedule/vevent/prefix-list", test_vevent_prefix_list);
  g_test_add_func ("/schedule/vevent/differential", test_vevent_differential);
  g_test_add_func ("/schedule/vevent/fuzz-dictionary", test_vevent_dictionary);
  g_test_add_func ("/schedule/type", test_type);
  g_test_add_func ("/schedule/new/empty", test_new_empty);
  g_test_add_func ("/schedule/new/copies", test_new_full_copies);
  TEST_TABLE_ADD_BY_TEXT ("/schedule/new/id-check", id_cases, id, test_id_case);
  g_test_add_func ("/schedule/new/refusals", test_new_full_refusals);
  g_test_add_func ("/schedule/set-id", test_set_id);
  return g_test_run ();
}
