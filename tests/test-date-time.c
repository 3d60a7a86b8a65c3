/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The DateTime value: parsing, printing, copying, arithmetic and the
 * conversions to seconds since the epoch. */
#define _POSIX_C_SOURCE 200809L

#include <sev/sev.h>

#include "date-oracle.h"
#include "sev-messages.h"
#include "test-table.h"

#include <string.h>
#include <time.h>

/* A POSIX zone with daylight-saving time, so no zone files are needed:
 * UTC+1, UTC+2 from the last Sunday of March to the last Sunday of October. */
#define TZ_CET "CET-1CEST,M3.5.0,M10.5.0/3"
/* The neutral zone that tests go back to after trying another. All cases run in one process, so a
   zone left set would change every later reading of local time. */
#define TZ_UTC "UTC0"

/* Changes the zone of the whole process. The call to tzset () matters because localtime_r () need
   not look at TZ again by itself, so without it a conversion could still use the zone set before. */
static void
use_time_zone (const char *tz)
{
  g_setenv ("TZ", tz, TRUE);
  tzset ();
}

/* The expected values depend on this width: with 32 bits, far instants clamp, become -1 or cannot
   be expressed at all, so several tests choose their expectation or skip by it. */
static gboolean
time_t_is_32_bits (void)
{
  return sizeof (time_t) == 4;
}

/* The value of a record, read through GLib without changing anything GLib
 * would warn about. */
typedef struct
{
  gboolean valid;
  /* Stays 0 while the date is not valid, so two snapshots of unset dates compare equal. */
  guint32 julian;
  gint seconds;
  gboolean has_time;
} Snapshot;

static Snapshot
snapshot (const DateTime *dt)
{
  Snapshot s = { g_date_valid (dt->date), 0, dt->seconds, dt->has_time };
  /* g_date_get_julian () raises a critical on a date that is not valid, and g_test_init () makes
     criticals fatal, hence the check first. */
  if (s.valid)
    s.julian = g_date_get_julian (dt->date);
  return s;
}

/* Compares all four values of the snapshot, so a parser that refuses a text after storing only
   part of it, say the seconds but not the date, is caught. */
static void
assert_unchanged (const DateTime *dt, const Snapshot *before)
{
  Snapshot now = snapshot (dt);
  g_assert_cmpint (now.valid, ==, before->valid);
  g_assert_cmpuint (now.julian, ==, before->julian);
  g_assert_cmpint (now.seconds, ==, before->seconds);
  g_assert_cmpint (now.has_time, ==, before->has_time);
}

static void
assert_date (const DateTime *dt, gint year, gint month, gint day)
{
  /* Validity comes first: the getters below raise criticals on an unset date, which would hide the
     plain reason of the failure. */
  g_assert_true (g_date_valid (dt->date));
  g_assert_cmpint (g_date_get_year (dt->date), ==, year);
  g_assert_cmpint (g_date_get_month (dt->date), ==, month);
  g_assert_cmpint (g_date_get_day (dt->date), ==, day);
}

static void
assert_string (const DateTime *dt, const char *expected)
{
  /* The printed form covers date and time of day in one comparison, but not has_time; tests that
     care about the flag check it separately. */
  g_autofree gchar *text = date_time_get_string (dt);
  g_assert_cmpstr (text, ==, expected);
}

/* A record parsed from a DATE-TIME that the test knows to be good. */
static DateTime *
make (const char *text)
{
  /* A text that does not parse ends the program through g_error (), so callers use the result
     unchecked. As the text goes through date_time_set (), the record starts with has_time TRUE,
     which the tests of copying rely on. */
  DateTime *dt = date_time_new ();
  GError *error = NULL;
  if (!date_time_set (dt, text, &error))
    g_error ("cannot set up '%s': %s", text, error->message);
  return dt;
}

static void
test_new (void)
{
  g_autoptr (DateTime) dt = date_time_new ();

  g_assert_nonnull (dt->date);
  g_assert_false (g_date_valid (dt->date));
  g_assert_cmpint (dt->seconds, ==, 0);
  g_assert_false (dt->has_time);

  /* Both calls must accept NULL quietly: there is no result to check for the first, but a critical
     or a crash would end the test. */
  date_time_free (NULL);
  g_assert_null (date_time_copy (NULL));
}

/* One row for either parser. The numbers are compared only when ok is TRUE; a refused row leaves
   them 0. */
typedef struct
{
  const char *text;
  gboolean ok;
  /* The seconds count from midnight: 07:08:09 is 7 * 3600 + 8 * 60 + 9 = 25689. Rows for the
     date-only parser hold 0, as it must reset the time of day. */
  gint year, month, day, seconds;
} ParseCase;

/* The fields are 4, 2 and 2 characters, a "T", then three of 2. In "2024 101T000000" the blank
   before the month is skipped without using up width, so the month reads "10" and the day is left
   with "1": 1 October. In "20240101T+10000" the sign takes one of the two places, so the hour is
   "+1", or 3600 seconds. */
static const ParseCase date_time_cases[] = {
  { "20240305T070809", TRUE, 2024, 3, 5, 25689 },
  { "20240229T120000", TRUE, 2024, 2, 29, 43200 },
  { "20230229T120000", FALSE, 0, 0, 0, 0 },
  { "19000229T000000", FALSE, 0, 0, 0, 0 },
  { "20000229T000000", TRUE, 2000, 2, 29, 0 },
  { "20240431T000000", FALSE, 0, 0, 0, 0 },
  { "20240132T000000", FALSE, 0, 0, 0, 0 },
  { "20240100T000000", FALSE, 0, 0, 0, 0 },
  { "20241301T000000", FALSE, 0, 0, 0, 0 },
  { "20240001T000000", FALSE, 0, 0, 0, 0 },
  { "00010101T000000", TRUE, 1, 1, 1, 0 },
  { "99991231T235959", TRUE, 9999, 12, 31, 86399 },
  { "00000101T000000", FALSE, 0, 0, 0, 0 },
  { "20240101T240000", FALSE, 0, 0, 0, 0 },
  { "20240101T236000", FALSE, 0, 0, 0, 0 },
  { "20240101T235960", FALSE, 0, 0, 0, 0 },
  /* The layout: length, the digit at the end, the "T" at index 8. */
  { "20240101T12000a", FALSE, 0, 0, 0, 0 },
  { "20240101T12000 ", FALSE, 0, 0, 0, 0 },
  { "20240101", FALSE, 0, 0, 0, 0 },
  { "20240101T1200000", FALSE, 0, 0, 0, 0 },
  { "20240101T12000", FALSE, 0, 0, 0, 0 },
  { "", FALSE, 0, 0, 0, 0 },
  { "20240101 120000", FALSE, 0, 0, 0, 0 },
  { "2024010T1T00000", FALSE, 0, 0, 0, 0 },
  /* Numbers as scanf reads them: white space before a number does not count
   * towards its width, a sign does. */
  { "2024 1 1T 1 2 3", TRUE, 2024, 1, 1, 3723 },
  { "2024\t1\t1T\t1\t2\t3", TRUE, 2024, 1, 1, 3723 },
  { "2024\n1\v1T\f1\r2 3", TRUE, 2024, 1, 1, 3723 },
  { "2024 101T000000", TRUE, 2024, 10, 1, 0 },
  { "20240101T+10000", TRUE, 2024, 1, 1, 3600 },
  { "+0240101T000000", TRUE, 24, 1, 1, 0 },
  { "-0010101T000000", FALSE, 0, 0, 0, 0 },
  { "2024-1-1T000000", FALSE, 0, 0, 0, 0 },
  { "20240101T-10000", FALSE, 0, 0, 0, 0 },
  { "2024+1+1T+1+2+3", TRUE, 2024, 1, 1, 3723 },
  { "2024++11T000000", FALSE, 0, 0, 0, 0 },
  { "20240101TT00000", FALSE, 0, 0, 0, 0 },
  { "2024010 T000000", FALSE, 0, 0, 0, 0 },
  { "  240101T000000", FALSE, 0, 0, 0, 0 },
  { "2024a101T000000", FALSE, 0, 0, 0, 0 },
  { "2024\xc3\xa9"
    "01T000000",
    FALSE, 0, 0, 0, 0 },
};

/* These texts need exactly 8 bytes and nothing is asked of the last one: "2024011x" gives month 01
   and day 1. In "\t2024 11" the month takes the "11" and no digit remains for the day, so it is
   refused. */
static const ParseCase date_cases[] = {
  { "20240305", TRUE, 2024, 3, 5, 0 },
  { "20240229", TRUE, 2024, 2, 29, 0 },
  { "20230229", FALSE, 0, 0, 0, 0 },
  { "00010101", TRUE, 1, 1, 1, 0 },
  { "00000101", FALSE, 0, 0, 0, 0 },
  { "99991231", TRUE, 9999, 12, 31, 0 },
  { "20241301", FALSE, 0, 0, 0, 0 },
  { "20240100", FALSE, 0, 0, 0, 0 },
  /* Only the length is checked: the day ends at the first non-digit. */
  { "2024011x", TRUE, 2024, 1, 1, 0 },
  { "2024011 ", TRUE, 2024, 1, 1, 0 },
  { "2024 1 1", TRUE, 2024, 1, 1, 0 },
  { "2024\t1\t1", TRUE, 2024, 1, 1, 0 },
  { "2024+1+1", TRUE, 2024, 1, 1, 0 },
  { "2024-1-1", FALSE, 0, 0, 0, 0 },
  { "\t2024 11", FALSE, 0, 0, 0, 0 },
  { "    2024", FALSE, 0, 0, 0, 0 },
  { "2024011", FALSE, 0, 0, 0, 0 },
  { "202401011", FALSE, 0, 0, 0, 0 },
  { "20240101T000000", FALSE, 0, 0, 0, 0 },
  { "", FALSE, 0, 0, 0, 0 },
  { "x0240101", FALSE, 0, 0, 0, 0 },
};

/* Runs one row against a record that already holds a good value. has_time is first set to the
   opposite of what success must leave, so an accepted text has to change the flag and a refused
   one has to keep it. The old time of day, 23:59:58, likewise shows whether a date-only parse
   resets the seconds to 0. */
static void
check_parse (const ParseCase *c, gboolean date_only)
{
  g_autoptr (DateTime) dt = make ("19991231T235958");
  GError *error = NULL;
  Snapshot before;

  if (date_only)
    dt->has_time = TRUE; /* a date replaces a date-time and clears its flag */
  else
    dt->has_time = FALSE;
  /* Taken after the flag was set by hand; taken earlier, it would differ from the record even when
     the parser touched nothing. */
  before = snapshot (dt);

  gboolean ok = date_only ? date_time_set_date_only (dt, c->text, &error)
                          : date_time_set (dt, c->text, &error);
  if (c->ok)
    {
      g_assert_no_error (error);
      g_assert_true (ok);
      assert_date (dt, c->year, c->month, c->day);
      g_assert_cmpint (dt->seconds, ==, c->seconds);
      g_assert_cmpint (dt->has_time, ==, !date_only);
    }
  else
    {
      /* The message quotes the refused text unchanged, blanks and control characters included, so
         it is built from the same format and compared whole. */
      g_autofree gchar *message = g_strdup_printf (date_only ? MSG_DATE : MSG_DATE_TIME, c->text);
      g_assert_false (ok);
      g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
      g_assert_cmpstr (error->message, ==, message);
      g_error_free (error);
      assert_unchanged (dt, &before);
    }

  /* The same answer without an error location. */
  g_autoptr (DateTime) again = date_time_new ();
  /* Callers may pass NULL for the error. The record is a new, unset one here, so the answer also
     cannot depend on what the record held before. */
  g_assert_cmpint (date_only ? date_time_set_date_only (again, c->text, NULL)
                             : date_time_set (again, c->text, NULL),
                   ==, c->ok);
}

static void
test_parse_date_time (gconstpointer data)
{
  check_parse (data, FALSE);
}

static void
test_parse_date (gconstpointer data)
{
  check_parse (data, TRUE);
}

static void
test_parse_null (void)
{
  /* A NULL text is a parse error like any other, not a critical, and its message shows "(null)".
     The single snapshot at the end covers both parsers, since neither may touch the record. */
  g_autoptr (DateTime) dt = make ("20240305T070809");
  Snapshot before = snapshot (dt);
  g_autofree gchar *date_time_message = g_strdup_printf (MSG_DATE_TIME, "(null)");
  g_autofree gchar *date_message = g_strdup_printf (MSG_DATE, "(null)");
  GError *error = NULL;

  g_assert_false (date_time_set (dt, NULL, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_cmpstr (error->message, ==, date_time_message);
  g_clear_error (&error);
  g_assert_false (date_time_set_date_only (dt, NULL, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_cmpstr (error->message, ==, date_message);
  g_clear_error (&error);
  assert_unchanged (dt, &before);
}

/* The parsers read numbers by hand; random strings must get the answer of
 * the plain sscanf version in date-oracle.h. */
static const char digits[] = "0123456789";
/* White space that scanf skips, signs, the separator and some letters. The draw below uses sizeof
   others - 1 to leave out the closing NUL, which would cut a candidate short. */
static const char others[] = " \t+-Tx\n\v\f\rAZaz:";

/* Five draws in eight give a digit, so most strings stay close to numbers. No branch can return
   NUL, so a candidate keeps exactly the length chosen for it. The range from 'A' to 'z' also takes
   in the few punctuation marks between the two alphabets. */
static char
random_byte (GRand *rand)
{
  switch (g_rand_int_range (rand, 0, 8))
    {
    case 0:
      return " \t"[g_rand_int_range (rand, 0, 2)];
    case 1:
      return others[g_rand_int_range (rand, 0, sizeof others - 1)];
    case 2:
      return (char) g_rand_int_range (rand, 'A', 'z' + 1);
    default:
      return digits[g_rand_int_range (rand, 0, 10)];
    }
}

/* Strings mostly of the two lengths: good values, some bytes replaced or
 * their leading zeros blanked or signed, or wholly random, with the "T" and
 * the final digit mostly in place so that the numbers themselves get read. */
static void
make_candidate (GRand *rand, char *buf, gsize size)
{
  /* Kind 0, one string in ten, gets any length from 0 to 17; the others get 15 or 8, the lengths
     the two parsers want. Kinds 0 to 6 start from a formatted value and 7 to 9 are random
     throughout. */
  gint kind = g_rand_int_range (rand, 0, 10);
  gsize len = kind == 0 ? (gsize) g_rand_int_range (rand, 0, 18) : g_rand_boolean (rand) ? 15 : 8;
  /* Strictly less, because the closing NUL goes to buf[len]. */
  g_assert_cmpuint (len, <, size);

  if (kind < 7)
    {
      /* The ranges run just past what is valid: year 0, months 0 and 13, day 32, hour 24, minute
         and second 60. That is how the range and calendar refusals are reached with a correct
         layout. The text is always 15 bytes long, so copying only 8 of them leaves the bare date. */
      g_autofree gchar *good = g_strdup_printf (
        "%04d%02d%02dT%02d%02d%02d", g_rand_int_range (rand, 0, 10000),
        g_rand_int_range (rand, 0, 14),
        /* often the days some months lack */
        g_rand_boolean (rand) ? g_rand_int_range (rand, 28, 32) : g_rand_int_range (rand, 0, 33),
        g_rand_int_range (rand, 0, 25), g_rand_int_range (rand, 0, 61),
        g_rand_int_range (rand, 0, 61));
      memcpy (buf, good, MIN (len, strlen (good)));
      /* Only lengths 16 and 17 get here with bytes to fill; shorter ones were covered by the copy. */
      for (gsize i = strlen (good); i < len; i++)
        buf[i] = random_byte (rand);
      /* Some zeros become blanks, tabs or signs, as leading zeros may. */
      for (gsize i = 0; i < len; i++)
        if (buf[i] == '0' && g_rand_int_range (rand, 0, 3) == 0)
          buf[i] = " \t+-"[g_rand_int_range (rand, 0, 4)];
      /* Up to two more bytes are replaced. The test of len in the loop is needed because
         g_rand_int_range () requires a range that is not empty, and kind 0 may have chosen length
         0. */
      gint changes = g_rand_int_range (rand, 0, 3);
      for (gint i = 0; i < changes && len > 0; i++)
        buf[g_rand_int_range (rand, 0, len)] = random_byte (rand);
    }
  else
    {
      for (gsize i = 0; i < len; i++)
        buf[i] = random_byte (rand);
    }
  /* Applied to seven in eight of the 15-byte strings; the eighth keeps whatever it has, so
     refusals for the layout still occur at the right length. */
  if (len == 15 && g_rand_int_range (rand, 0, 8) != 0)
    {
      buf[8] = 'T';
      if (!g_ascii_isdigit (buf[14]))
        buf[14] = digits[g_rand_int_range (rand, 0, 10)];
    }
  buf[len] = '\0';
}

/* Holds one parser against the sscanf version on one text and counts the outcome the latter gave.
   The caller passes the same record every time, so a refused text is checked against whatever the
   last accepted one left, not against a fresh record. */
static void
compare_with_oracle (DateTime *dt, const char *text, gboolean date_only, guint *counts)
{
  DateFields f;
  DateOutcome expected = date_only ? date_oracle_date (text, &f) : date_oracle_date_time (text, &f);
  Snapshot before = snapshot (dt);
  GError *error = NULL;
  gboolean ok
    = date_only ? date_time_set_date_only (dt, text, &error) : date_time_set (dt, text, &error);

  counts[expected]++;
  /* The text is escaped in the report because it may hold tabs, line feeds and other bytes that
     would not show. */
  if (ok != (expected == DATE_ACCEPTED))
    g_error ("%s '%s': %s, sscanf says %s (outcome %d)", date_only ? "date" : "date-time",
             g_strescape (text, NULL), ok ? "accepted" : "refused",
             expected == DATE_ACCEPTED ? "accept" : "refuse", expected);
  if (!ok)
    {
      g_autofree gchar *message = g_strdup_printf (date_only ? MSG_DATE : MSG_DATE_TIME, text);
      g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
      g_assert_cmpstr (error->message, ==, message);
      g_error_free (error);
      assert_unchanged (dt, &before);
      return;
    }
  /* Same fields: what was accepted prints as the canonical form of the
   * values sscanf read. */
  g_autofree gchar *canonical = date_oracle_string (&f);
  /* Printing is part of the comparison, so a fault in either the parser or date_time_get_string ()
     stops here. The seconds are compared on their own as well. */
  g_autofree gchar *printed = date_time_get_string (dt);
  if (strcmp (printed, canonical) != 0 || dt->seconds != date_oracle_seconds (&f))
    g_error ("%s '%s': read as %s, sscanf reads %s", date_only ? "date" : "date-time",
             g_strescape (text, NULL), printed, canonical);
  g_assert_cmpint (dt->has_time, ==, !date_only);
}

static void
test_parse_differential (void)
{
  /* A fixed seed makes each run draw the same strings, so a failure can be repeated. */
  GRand *rand = g_rand_new_with_seed (20240305);
  g_autoptr (DateTime) dt = date_time_new ();
  /* Indexed by parser, 0 for date-time and 1 for date, and then by outcome. */
  guint counts[2][DATE_N_OUTCOMES] = { { 0 } };
  char buf[32];
  int rounds = g_getenv ("SEV_TEST_LIGHT") ? 40000 : 400000;

  for (int round = 0; round < rounds; round++)
    {
      /* Each string goes to both parsers. One that has the right length for the first has the
         wrong length for the second, so both also see plenty of layout refusals. */
      make_candidate (rand, buf, sizeof buf);
      compare_with_oracle (dt, buf, FALSE, counts[0]);
      compare_with_oracle (dt, buf, TRUE, counts[1]);
    }
  /* The generator must reach every outcome of both parsers, or the
   * comparison proves little. */
  for (gsize p = 0; p < 2; p++)
    {
      g_test_message ("%s: accepted %u, layout %u, conversion %u, range %u, calendar %u",
                      p == 0 ? "date-time" : "date", counts[p][0], counts[p][1], counts[p][2],
                      counts[p][3], counts[p][4]);
      /* Each outcome must turn up more than once in a thousand rounds: over 400 times in the full
         run of 400000, over 40 in the light run of 40000. */
      for (gsize o = 0; o < DATE_N_OUTCOMES; o++)
        g_assert_cmpuint (counts[p][o], >, rounds / 1000);
    }
  g_rand_free (rand);
}

static void
test_print (void)
{
  g_autoptr (DateTime) dt = make ("20240305T070809");
  g_autofree gchar *pretty = date_time_get_pretty_string (dt);

  assert_string (dt, "20240305T070809");
  g_assert_cmpstr (pretty, ==, "2024-03-05 07:08:09");
  g_assert_true (dt->has_time);

  g_assert_true (date_time_set_date_only (dt, "20240305", NULL));
  assert_string (dt, "20240305T000000");
  /* The record held 07:08:09 before, so this shows that setting a bare date clears the time of day
     as well as the flag. */
  g_assert_cmpint (dt->seconds, ==, 0);
  g_assert_false (dt->has_time);

  /* A date that was never set prints as zeros, which no parser takes back. */
  g_autoptr (DateTime) unset = date_time_new ();
  unset->seconds = 3723;
  g_autofree gchar *unset_text = date_time_get_string (unset);
  g_autofree gchar *unset_pretty = date_time_get_pretty_string (unset);
  g_assert_cmpstr (unset_text, ==, "00000000T010203");
  g_assert_cmpstr (unset_pretty, ==, "0000-00-00 01:02:03");
  /* The printed zeros fail as year 0, month 0 and day 0, so an unset record cannot be carried
     through text and come back as a real date. */
  g_assert_false (date_time_set (dt, unset_text, NULL));

  /* Years past 9999, reached by arithmetic, print with all their digits. */
  g_autoptr (DateTime) late = make ("99991231T235959");
  /* One second past the last four-digit year gives 10000-01-01, printed with nine date digits.
     Such a text is 16 bytes long and the parser would refuse it. */
  date_time_add_seconds (late, 1);
  assert_string (late, "100000101T000000");
  g_date_set_dmy (late->date, 31, 12, 65535);
  g_autofree gchar *late_pretty = date_time_get_pretty_string (late);
  g_assert_cmpstr (late_pretty, ==, "65535-12-31 00:00:00");
}

/* The basic form is printed without printf for the usual values; every
 * value of seconds a caller may set prints as printf prints it. */
typedef struct
{
  const char *name;
  gint seconds;
} SecondsCase;

/* 359999 is 99:59:59, the last value whose hours fit two digits; 360000 prints "1000000". Division
   in C truncates towards zero, so -1 gives hours 0, minutes 0 and seconds -1, printed "0000-1",
   and -3600 prints "-10000". */
static const SecondsCase print_seconds_cases[] = {
  { "zero", 0 },
  { "last-of-minute", 59 },
  { "last-of-hour", 3599 },
  { "last-of-day", 86399 },
  { "a-day", 86400 },
  { "last-two-digit-hour", 359999 },
  { "three-digit-hour", 360000 },
  { "minus-one", -1 },
  { "minus-hour", -3600 },
  { "max", G_MAXINT },
  { "min", G_MININT },
};

static void
test_print_seconds (gconstpointer data)
{
  const SecondsCase *c = data;
  g_autoptr (DateTime) odd = make ("00010101T000000");
  gint s = c->seconds;
  g_autofree gchar *expected
    = g_strdup_printf ("00010101T%02d%02d%02d", s / 3600, (s % 3600) / 60, s % 60);

  /* Set directly in the record, because the functions that change the time of day keep it between
     0 and 86399 and could not produce these values. */
  odd->seconds = s;
  assert_string (odd, expected);
}

/* The boxed type's copy keeps the whole record, the flag too, and copies
 * a record without a date object (as a binding may allocate one) to an
 * unset date without a critical. */
static void
test_boxed (void)
{
  /* The flag is where the two copies differ: g_boxed_copy () keeps has_time TRUE here, while
     date_time_copy () leaves it FALSE in the copy, as test_copy () checks. */
  g_autoptr (DateTime) src = make ("20240305T070809");
  g_autoptr (DateTime) copy = g_boxed_copy (SEV_TYPE_DATE_TIME, src);

  g_assert_true (copy->date != src->date);
  assert_date (copy, 2024, 3, 5);
  g_assert_cmpint (copy->seconds, ==, 25689);
  g_assert_true (copy->has_time);

  /* Lives on the stack with no date object, so it is never freed; only the copy, which must have
     an object of its own, goes to g_boxed_free (). */
  DateTime bare = { NULL, 7, FALSE };
  DateTime *from_bare = g_boxed_copy (SEV_TYPE_DATE_TIME, &bare);
  g_assert_false (g_date_valid (from_bare->date));
  g_assert_cmpint (from_bare->seconds, ==, 7);
  g_boxed_free (SEV_TYPE_DATE_TIME, from_bare);
}

static void
test_copy (void)
{
  g_autoptr (DateTime) src = make ("20240305T070809");
  g_autoptr (DateTime) copy = date_time_copy (src);

  g_assert_true (copy->date != src->date);
  assert_date (copy, 2024, 3, 5);
  g_assert_cmpint (copy->seconds, ==, 25689);
  /* The plain copy takes the date and the seconds but not the flag. A caller who needs the flag
     must set it or use the boxed copy. */
  g_assert_false (copy->has_time);
  g_assert_true (src->has_time);

  /* The copy's date is its own. */
  g_date_add_days (copy->date, 1);
  /* The copy was moved on by a day just before; a shared GDate would show 6 March here. */
  assert_date (src, 2024, 3, 5);

  g_autoptr (DateTime) unset = date_time_new ();
  g_autoptr (DateTime) unset_copy = date_time_copy (unset);
  g_assert_false (g_date_valid (unset_copy->date));

  /* copy_to keeps the destination's date object and flag. */
  g_autoptr (DateTime) dest = date_time_new ();
  /* Kept so that the check below can tell a date object that was filled in from one that was
     replaced; pointers to it held elsewhere must stay good. */
  GDate *dest_date = dest->date;
  date_time_copy_to (src, dest);
  g_assert_true (dest->date == dest_date);
  assert_date (dest, 2024, 3, 5);
  g_assert_cmpint (dest->seconds, ==, 25689);
  g_assert_false (dest->has_time);

  /* Copying an unset record over a set one clears the date and the seconds, yet src keeps has_time
     TRUE: the flag belongs to the destination in both directions. */
  date_time_copy_to (unset, src);
  g_assert_false (g_date_valid (src->date));
  g_assert_cmpint (src->seconds, ==, 0);
  g_assert_true (src->has_time);

  /* Source and destination are the same here, so clearing the destination before reading the
     source would lose the date. */
  date_time_copy_to (dest, dest);
  assert_date (dest, 2024, 3, 5);
  g_assert_cmpint (dest->seconds, ==, 25689);
}

/* The random test draws from OP_HOURS to OP_SUBTRACT inclusive, so these must stay consecutive,
   and an operation added after OP_SUBTRACT would not be drawn until that range is extended. */
typedef enum
{
  OP_HOURS,
  OP_MINUTES,
  OP_SECONDS,
  OP_SET_TIME,
  OP_SUBTRACT,
} Op;

typedef struct
{
  const char *name;
  const char *start; /* NULL: a record whose date was never set */
  Op op;
  /* Only OP_SET_TIME uses b and c, as minutes and seconds; the others take a alone. They are 64
     bits wide so that a can hold both G_MININT and the G_MAXUINT given to the subtraction. */
  gint64 a, b, c;
  const char *expected;
} ArithmeticCase;

/* The time of day is the total modulo 86400, never negative, and the rest moves the date. For
   "set-time/mixed-signs", 3600 - 5400 + 30 = -1770 seconds: one day is borrowed and 84630 remain,
   23:30:30 on the day before. For "hours/max", 2147483647 hours are 89478485 days and 7 hours;
   that many days leave the calendar, so the date stays and only 07:00 is kept. */
static const ArithmeticCase arithmetic_cases[] = {
  { "hours/into-next-month", "20240131T230000", OP_HOURS, 2, 0, 0, "20240201T010000" },
  { "seconds/leap-day", "20240228T000000", OP_SECONDS, 2 * 86400 + 5, 0, 0, "20240301T000005" },
  { "subtract/borrow", "20240301T000010", OP_SUBTRACT, 20, 0, 0, "20240229T235950" },
  { "subtract/one-day", "20240301T120000", OP_SUBTRACT, 86400, 0, 0, "20240229T120000" },
  { "subtract/zero", "20240301T120000", OP_SUBTRACT, 0, 0, 0, "20240301T120000" },
  { "subtract/into-last-year", "20240101T000000", OP_SUBTRACT, 1, 0, 0, "20231231T235959" },
  { "set-time/next-year", "20241231T120000", OP_SET_TIME, 25, 0, 0, "20250101T010000" },
  { "set-time/minutes", "20241231T120000", OP_SET_TIME, 0, 90, 0, "20241231T013000" },
  { "minutes/one-day", "20240305T070809", OP_MINUTES, 1440, 0, 0, "20240306T070809" },
  { "seconds/zero", "20240305T070809", OP_SECONDS, 0, 0, 0, "20240305T070809" },
  /* Negative amounts borrow whole days. */
  { "seconds/minus-one", "20240301T000000", OP_SECONDS, -1, 0, 0, "20240229T235959" },
  { "hours/minus-day", "20240301T060000", OP_HOURS, -24, 0, 0, "20240229T060000" },
  { "minutes/minus-into-year", "20240101T000000", OP_MINUTES, -1, 0, 0, "20231231T235900" },
  { "seconds/minus-exact-days", "20240301T000000", OP_SECONDS, -2 * 86400, 0, 0,
    "20240228T000000" },
  { "set-time/negative", "20240301T120000", OP_SET_TIME, -1, 0, 0, "20240229T230000" },
  { "set-time/mixed-signs", "20240301T120000", OP_SET_TIME, 1, -90, 30, "20240229T233030" },
  /* The extremes of the arguments are computed without overflow. */
  { "seconds/max", "20240101T000000", OP_SECONDS, G_MAXINT, 0, 0, "20920119T031407" },
  { "seconds/min", "20240101T000000", OP_SECONDS, G_MININT, 0, 0, "19551213T204552" },
  { "subtract/max", "20240101T000000", OP_SUBTRACT, G_MAXUINT, 0, 0, "18871124T173145" },
  { "minutes/max", "20240101T000000", OP_MINUTES, G_MAXINT, 0, 0, "61070124T020700" },
  /* Moves past either end of GDate's calendar leave the date alone. */
  { "hours/max", "20240101T000000", OP_HOURS, G_MAXINT, 0, 0, "20240101T070000" },
  { "hours/min", "20240101T000000", OP_HOURS, G_MININT, 0, 0, "20240101T160000" },
  { "set-time/max", "20240101T000000", OP_SET_TIME, G_MAXINT, G_MAXINT, G_MAXINT,
    "20240101T122107" },
  { "subtract/before-year-1", "00010101T000000", OP_SUBTRACT, 1, 0, 0, "00010101T235959" },
  { "seconds/before-year-1", "00010101T000010", OP_SECONDS, -11, 0, 0, "00010101T235959" },
  { "minutes/min-before-year-1", "00010101T000000", OP_MINUTES, G_MININT, 0, 0, "00010101T215200" },
  { "seconds/past-9999", "99991231T235959", OP_SECONDS, 1, 0, 0, "100000101T000000" },
  /* A date that was never set stays unset; the time of day still moves. */
  { "unset/hours", NULL, OP_HOURS, 25, 0, 0, "00000000T010000" },
  { "unset/minus-seconds", NULL, OP_SECONDS, -1, 0, 0, "00000000T235959" },
  { "unset/set-time", NULL, OP_SET_TIME, 49, 2, 3, "00000000T010203" },
  { "unset/subtract", NULL, OP_SUBTRACT, 86401, 0, 0, "00000000T235959" },
};

static void
apply (DateTime *dt, Op op, gint64 a, gint64 b, gint64 c)
{
  switch (op)
    {
    case OP_HOURS:
      date_time_add_hours (dt, (gint) a);
      break;
    case OP_MINUTES:
      date_time_add_minutes (dt, (gint) a);
      break;
    case OP_SECONDS:
      date_time_add_seconds (dt, (gint) a);
      break;
    case OP_SET_TIME:
      /* Unlike the others, this one replaces the time of day instead of adding to it: 25 hours set
         on a record at 12:00 give 01:00 of the next day. */
      date_time_set_time (dt, (gint) a, (gint) b, (gint) c);
      break;
    case OP_SUBTRACT:
      date_time_subtract_seconds (dt, (guint) a);
      break;
    }
}

static void
test_arithmetic_case (gconstpointer data)
{
  const ArithmeticCase *c = data;
  g_autoptr (DateTime) dt = c->start ? make (c->start) : date_time_new ();
  /* Saved beforehand because it differs by row: TRUE for a parsed start, FALSE for an unset one.
     Arithmetic must leave it alone in both. */
  gboolean has_time = dt->has_time;

  apply (dt, c->op, c->a, c->b, c->c);
  g_assert_cmpint (dt->seconds, >=, 0);
  g_assert_cmpint (dt->seconds, <, 86400);
  g_assert_cmpint (dt->has_time, ==, has_time);
  assert_string (dt, c->expected);
  if (c->start == NULL)
    g_assert_false (g_date_valid (dt->date));
}

/* The last day GDate can hold, 31 December 65535, cannot move forward. */
static void
test_arithmetic_calendar_end (void)
{
  g_autoptr (DateTime) dt = make ("20240101T230000");

  /* Set through GDate, as the parser takes years of four digits only. */
  g_date_set_dmy (dt->date, 31, 12, 65535);
  /* The time of day rolls over to 00:00 although the date cannot follow. The hour taken off next
     therefore lands on 30 December, so at this end a move and its opposite do not cancel out. */
  date_time_add_hours (dt, 1);
  assert_string (dt, "655351231T000000");
  date_time_add_hours (dt, -1);
  assert_string (dt, "655351230T230000");
}

/* The same moves made with GLib's GDateTime, which counts in microseconds
 * on its own calendar code, on random dates and amounts. */
static void
test_arithmetic_differential (void)
{
  GRand *rand = g_rand_new_with_seed (19700101);
  g_autoptr (DateTime) dt = date_time_new ();
  guint compared = 0;
  int rounds = g_getenv ("SEV_TEST_LIGHT") ? 20000 : 200000;

  for (int round = 0; round < rounds; round++)
    {
      gint year = g_rand_int_range (rand, 1, 10000);
      gint month = g_rand_int_range (rand, 1, 13);
      gint day = g_rand_int_range (rand, 1, g_date_get_days_in_month (month, year) + 1);
      gint secs = g_rand_int_range (rand, 0, 86400);
      Op op = (Op) g_rand_int_range (rand, OP_HOURS, OP_SUBTRACT + 1);
      /* Any signed 32-bit amount, since the functions take a gint; OP_SUBTRACT replaces it below
         with an unsigned one. */
      gint64 a = (gint32) g_rand_int (rand), b = 0, c = 0;
      gint64 moved;

      /* Mostly amounts of days to years, sometimes the whole range. */
      if (g_rand_boolean (rand))
        a %= 1 << g_rand_int_range (rand, 1, 31);
      /* Here moved counts the seconds from midnight of the start date to the expected result. It
         therefore includes secs for every operation but OP_SET_TIME, which drops the old time of
         day. The sums are done in 64 bits and cannot overflow. */
      switch (op)
        {
        case OP_HOURS:
          moved = secs + a * 3600;
          break;
        case OP_MINUTES:
          moved = secs + a * 60;
          break;
        case OP_SECONDS:
          moved = secs + a;
          break;
        case OP_SET_TIME:
          /* The limits keep the hours within about 23 years and the minutes within about 4, while
             the seconds may reach 68 years either way, so most results stay where GDateTime can
             follow. */
          a %= 200000;
          b = (gint32) g_rand_int (rand) % 2000000;
          c = (gint32) g_rand_int (rand);
          moved = a * 3600 + b * 60 + c;
          break;
        case OP_SUBTRACT:
        default:
          /* The shift by 0 to 31 bits spreads the amounts over all sizes, from a few seconds up to
             the full unsigned range. */
          a = g_rand_int (rand) >> g_rand_int_range (rand, 0, 32);
          moved = secs - a;
          break;
        }

      g_date_set_dmy (dt->date, day, month, year);
      dt->seconds = secs;
      apply (dt, op, a, b, c);

      GDateTime *start = g_date_time_new_utc (year, month, day, 0, 0, 0);
      /* The largest hour moves are about 7.7e18 microseconds, which still fits the 64-bit span.
         GDateTime returns NULL for a result outside its years. */
      GDateTime *end = g_date_time_add (start, moved * G_TIME_SPAN_SECOND);
      g_date_time_unref (start);
      /* Nothing to compare with; the rows of arithmetic_cases that leave the calendar cover such
         moves. With end NULL there is also nothing to release. */
      if (end == NULL)
        continue; /* outside the years 1 to 9999 */
      gint y, m, d;
      g_date_time_get_ymd (end, &y, &m, &d);
      gint end_secs = g_date_time_get_hour (end) * 3600 + g_date_time_get_minute (end) * 60
                      + g_date_time_get_second (end);
      if (g_date_get_year (dt->date) != y || (gint) g_date_get_month (dt->date) != m
          || g_date_get_day (dt->date) != d || dt->seconds != end_secs)
        {
          g_autofree gchar *got = date_time_get_string (dt);
          g_autofree gchar *want = g_date_time_format (end, "%Y%m%dT%H%M%S");
          g_error ("%04d-%02d-%02d +%d s, op %d (%" G_GINT64_FORMAT ", %" G_GINT64_FORMAT
                   ", %" G_GINT64_FORMAT "): got %s, want %s",
                   year, month, day, secs, op, a, b, c, got, want);
        }

      /* The distance back to the start, and the reading as UTC. */
      g_autoptr (DateTime) origin = date_time_new ();
      g_date_set_dmy (origin->date, day, month, year);
      origin->seconds = secs;
      /* dt is moved seconds after midnight of the start date and origin is secs after it, so this
         is the exact distance before any clamping. */
      gint64 distance = moved - secs;
      gint64 clamped = CLAMP (distance, G_MININT, G_MAXINT);
      g_assert_cmpint (date_time_diff (origin, dt), ==, clamped);
      /* Negated in 64 bits before clamping: a distance of G_MININT turns into 2147483648, which
         must come back as G_MAXINT. */
      g_assert_cmpint (date_time_diff (dt, origin), ==, CLAMP (-distance, G_MININT, G_MAXINT));
      gint64 unix_time = g_date_time_to_unix (end);
      if (!time_t_is_32_bits () || (unix_time >= G_MININT32 && unix_time <= G_MAXINT32))
        g_assert_cmpint (date_time_get_epoch (dt), ==, unix_time);
      else
        g_assert_cmpint (date_time_get_epoch (dt), ==, unix_time < 0 ? G_MININT32 : G_MAXINT32);
      g_date_time_unref (end);
      compared++;
    }
  g_test_message ("%u of %d moves compared", compared, rounds);
  /* Guards against a change of the amounts that would make most rounds leave the calendar and pass
     unchecked. */
  g_assert_cmpuint (compared, >, rounds / 2);
  g_rand_free (rand);
}

typedef struct
{
  const char *name;
  const char *a, *b;
  /* Counted from a to b, so it is positive when b is the later one. */
  gint64 expected;
} DiffCase;

/* From 10:00 to 09:00 the next day is one day less one hour, 82800 seconds, so the days and the
   times of day must be combined with their signs. The range is not symmetric: -2147483648 is still
   exact in "min", while one second further, in "past-min", gives the same value by clamping. */
static const DiffCase diff_cases[] = {
  { "less-than-a-day", "20240101T100000", "20240102T090000", 82800 },
  { "less-than-a-day-back", "20240102T090000", "20240101T100000", -82800 },
  { "same", "20240305T070809", "20240305T070809", 0 },
  { "across-new-year", "20231231T235959", "20240101T000000", 1 },
  { "leap-year", "20240101T000000", "20250101T000000", 366 * 86400 },
  /* 2147483647 seconds is 24855 days, 3:14:07. */
  { "max", "20240101T000000", "20920119T031407", G_MAXINT },
  { "minus-max", "20920119T031407", "20240101T000000", -G_MAXINT },
  { "min", "20920119T031408", "20240101T000000", G_MININT },
  /* Beyond gint: clamped. */
  { "past-max", "20240101T000000", "20920119T031408", G_MAXINT },
  { "past-min", "20920119T031409", "20240101T000000", G_MININT },
  { "whole-calendar", "00010101T000000", "99991231T235959", G_MAXINT },
  { "whole-calendar-back", "99991231T235959", "00010101T000000", G_MININT },
};

static void
test_diff_case (gconstpointer data)
{
  const DiffCase *c = data;
  g_autoptr (DateTime) a = make (c->a);
  g_autoptr (DateTime) b = make (c->b);

  g_assert_cmpint (date_time_diff (a, b), ==, c->expected);
}

static void
test_diff_unset (void)
{
  /* A date that was never set counts as the same day as the other. */
  g_autoptr (DateTime) unset = date_time_new ();
  g_autoptr (DateTime) dt = make ("20240305T070809");
  unset->seconds = 3600;
  /* With the days taken as equal only the times of day count: 25689 - 3600 = 22089 seconds, and
     the same negated the other way round. */
  g_assert_cmpint (date_time_diff (unset, dt), ==, 25689 - 3600);
  g_assert_cmpint (date_time_diff (dt, unset), ==, 3600 - 25689);
}

typedef struct
{
  const char *name;
  const char *text;
  gint64 epoch; /* as UTC, on a time_t of 64 bits */
} EpochCase;

/* Two tests share these rows. "with-time" is 64 days after the start of 2024 plus 07:08:09:
   1704067200 + 5529600 + 25689 = 1709622489. The int32 rows stand on both sides of each limit,
   where a 32-bit time_t starts to clamp. */
static const EpochCase epoch_cases[] = {
  { "epoch", "19700101T000000", 0 },
  { "new-year-2024", "20240101T000000", 1704067200 },
  { "before-epoch", "19691231T235959", -1 },
  { "with-time", "20240305T070809", 1709622489 },
  { "int32-max", "20380119T031407", G_MAXINT32 },
  { "past-int32-max", "20380119T031408", G_GINT64_CONSTANT (2147483648) },
  { "year-2040", "20400101T000000", G_GINT64_CONSTANT (2208988800) },
  { "int32-min", "19011213T204552", G_MININT32 },
  { "before-int32-min", "19011213T204551", G_GINT64_CONSTANT (-2147483649) },
  { "year-1", "00010101T000000", G_GINT64_CONSTANT (-62135596800) },
  { "year-9999", "99991231T235959", G_GINT64_CONSTANT (253402300799) },
};

/* time_t is 32 bits wide on some targets: there the far values clamp
 * instead of wrapping into another century. */
static gint64
expected_epoch (gint64 epoch)
{
  if (time_t_is_32_bits ())
    return CLAMP (epoch, G_MININT32, G_MAXINT32);
  return epoch;
}

/* The reading as UTC does not depend on the local zone. */
static void
test_epoch_case (gconstpointer data)
{
  /* No offset, an offset with summer time in the northern half of the year, and one with summer
     time over the new year, so the rows meet both standard and summer time whatever their month. */
  static const char *const zones[] = { TZ_UTC, TZ_CET, "NZST-12NZDT,M9.5.0,M4.1.0/3" };
  const EpochCase *c = data;
  g_autoptr (DateTime) dt = make (c->text);

  for (gsize z = 0; z < G_N_ELEMENTS (zones); z++)
    {
      use_time_zone (zones[z]);
      gint64 epoch = date_time_get_epoch (dt);
      if (epoch != expected_epoch (c->epoch))
        g_error ("in the zone %s: %" G_GINT64_FORMAT ", expected %" G_GINT64_FORMAT, zones[z],
                 epoch, expected_epoch (c->epoch));
    }
  use_time_zone (TZ_UTC);
}

static void
test_epoch_unset (void)
{
  g_autoptr (DateTime) unset = date_time_new ();
  /* An unset date gives -1 from both readings. That is also the proper value of 19691231T235959,
     so a caller must look at the date's validity to tell the two apart. */
  g_assert_cmpint (date_time_get_epoch (unset), ==, -1);
  g_assert_cmpint (date_time_get_calendar_time (unset), ==, -1);
}

static void
test_epoch_calendar_end (void)
{
  /* The last day of GDate's calendar is far beyond a 32-bit time_t. */
  g_autoptr (DateTime) last = make ("20240101T000000");
  g_date_set_dmy (last->date, 31, 12, 65535);
  g_assert_cmpint (date_time_get_epoch (last), ==,
                   expected_epoch (G_GINT64_CONSTANT (2005949059200)));
}

/* In UTC the local reading is the reading as UTC. */
static void
test_calendar_time_case (gconstpointer data)
{
  const EpochCase *c = data;
  g_autoptr (DateTime) dt = make (c->text);
  /* A copy that may be replaced below. expected_epoch () does not serve here, because the two
     readings treat an instant outside a 32-bit time_t differently: the one as UTC clamps, this one
     gives -1. */
  gint64 epoch = c->epoch;

  use_time_zone (TZ_UTC);
  /* Where time_t cannot hold the instant, mktime says -1. */
  if (time_t_is_32_bits () && (epoch < G_MININT32 || epoch > G_MAXINT32))
    epoch = -1;
  g_assert_cmpint (date_time_get_calendar_time (dt), ==, epoch);
}

typedef struct
{
  const char *name;
  const char *text;
  gint64 first, second; /* an hour that occurs twice may give either */
} LocalCase;

/* In winter the local clock is one hour ahead of UTC and in summer two, so the same wall-clock
   text is an earlier instant by 3600 or 7200. On 27 October 02:30 comes once in summer time, at
   1729989000, and again 3600 seconds later in winter time. */
static const LocalCase cet_cases[] = {
  { "winter", "20240101T000000", 1704067200 - 3600, 1704067200 - 3600 },
  { "summer", "20240701T000000", 1719792000 - 7200, 1719792000 - 7200 },
  { "with-time", "20240305T070809", 1709622489 - 3600, 1709622489 - 3600 },
  { "hour-twice", "20241027T023000", 1729989000, 1729992600 },
};

static void
test_calendar_time_cet (gconstpointer data)
{
  const LocalCase *c = data;
  g_autoptr (DateTime) dt = make (c->text);

  use_time_zone (TZ_CET);
  time_t t = date_time_get_calendar_time (dt);
  /* The zone goes back before the result is examined, so the cases that follow start from UTC. */
  use_time_zone (TZ_UTC);
  /* For rows with only one right answer first and second are equal, and this is a plain
     comparison. */
  if (t != c->first)
    g_assert_cmpint (t, ==, c->second);
}

static void
test_from_epoch (void)
{
  use_time_zone (TZ_UTC);
  g_autoptr (DateTime) zero = date_time_from_epoch (0);
  assert_string (zero, "19700101T000000");
  /* A record made from an instant has the flag FALSE, even though its time of day is filled in. */
  g_assert_false (zero->has_time);

  g_autoptr (DateTime) morning = date_time_from_epoch (1709622489);
  assert_string (morning, "20240305T070809");
  g_assert_cmpint (morning->seconds, ==, 25689);

  use_time_zone (TZ_CET);
  g_autoptr (DateTime) winter = date_time_from_epoch (1709622489 - 3600);
  assert_string (winter, "20240305T070809");
  g_autoptr (DateTime) summer = date_time_from_epoch (1719792000);
  assert_string (summer, "20240701T020000");
  /* Read as UTC, the wall-clock time is ahead by the zone's offset. */
  g_assert_cmpint (date_time_get_epoch (summer), ==, 1719792000 + 7200);

  /* Local time there and back, across both changes of 2024 in steps of 7
   * minutes 13 seconds; only the hour that occurs twice may come back as
   * the other instant of the same wall-clock time. */
  for (gint64 t = 1711846800 - 86400; t < 1729990800 + 86400; t += 433)
    {
      g_autoptr (DateTime) dt = date_time_from_epoch ((time_t) t);
      time_t back = date_time_get_calendar_time (dt);
      if (back != t)
        {
          /* The clocks go back at 1729990800, and the hours just before and just after it both
             read 02:00 to 02:59. An instant in the earlier one may come back 3600 seconds later,
             one in the later 3600 seconds earlier; a difference anywhere else is a failure. */
          g_assert_cmpint (t, >=, 1729990800 - 3600);
          g_assert_cmpint (t, <, 1729990800 + 3600);
          g_assert_cmpint (back - t, ==, t < 1729990800 ? 3600 : -3600);
        }
    }

  /* The ends of time_t; on 64 bits, the ends of GDate's calendar. */
  use_time_zone (TZ_UTC);
  if (time_t_is_32_bits ())
    {
      g_autoptr (DateTime) first = date_time_from_epoch ((time_t) G_MININT32);
      g_autoptr (DateTime) last = date_time_from_epoch ((time_t) G_MAXINT32);
      assert_string (first, "19011213T204552");
      assert_string (last, "20380119T031407");
    }
  else
    {
      /* Midnight of 1 January of year 1 and the last second of 31 December 65535. One second
         beyond either of them is a row of beyond_calendar_cases. */
      g_autoptr (DateTime) first = date_time_from_epoch ((time_t) G_GINT64_CONSTANT (-62135596800));
      assert_string (first, "00010101T000000");
      g_autoptr (DateTime) last = date_time_from_epoch ((time_t) G_GINT64_CONSTANT (2005949145599));
      assert_string (last, "655351231T235959");
    }
}

typedef struct
{
  const char *name;
  gint64 t;
} InstantCase;

/* The first two lie one second outside the calendar, where the C library still gives a year but
   GDate has no date for it. For the last two even the year does not fit the int of a struct tm, so
   the conversion itself fails. */
static const InstantCase beyond_calendar_cases[] = {
  { "year-0", G_GINT64_CONSTANT (-62135596801) },
  { "year-65536", G_GINT64_CONSTANT (2005949145600) },
  { "min", G_MININT64 },
  { "max", G_MAXINT64 },
};

/* Instants of a 64-bit time_t with no date GDate can hold give a date that
 * is not set, with a time of day all the same. */
static void
test_from_epoch_beyond_calendar (gconstpointer data)
{
  const InstantCase *c = data;

  /* The cast to a 32-bit time_t would cut these values down to ordinary instants, and the checks
     below would then fail for no reason. */
  if (time_t_is_32_bits ())
    {
      g_test_skip ("every instant of a 32-bit time_t has a date GDate can hold");
      return;
    }
  use_time_zone (TZ_UTC);
  g_autoptr (DateTime) dt = date_time_from_epoch ((time_t) c->t);
  g_assert_false (g_date_valid (dt->date));
  g_assert_cmpint (dt->seconds, >=, 0);
  g_assert_cmpint (dt->seconds, <, 86400);
  g_autofree gchar *text = date_time_get_string (dt);
  /* Only the date part is fixed; the time of day is merely required to be in range. */
  g_assert_true (g_str_has_prefix (text, "00000000T"));
}

/* Zones with leap-second tables report 23:59:60; the time of day must stay
 * below 86400 all the same. */
static void
test_from_epoch_leap_second (void)
{
  /* tzset () reports no error for a zone it cannot find, so the file is looked for first;
     otherwise the test would run in some other zone. */
  if (!g_file_test ("/usr/share/zoneinfo/right/UTC", G_FILE_TEST_EXISTS))
    {
      g_test_skip ("no zone with leap seconds on this system");
      return;
    }
  use_time_zone ("right/UTC");
  /* 2016-12-31 23:59:60, the 27th leap second, counted in that zone. */
  g_autoptr (DateTime) leap = date_time_from_epoch (1483228800 + 26);
  /* This zone counts the 26 earlier leap seconds too, so 1483228800 + 26 is the leap second itself
     and + 27 the first second of 2017. The leap second must read as 23:59:59, the same as the
     second before it, and not run over into the next day. */
  g_autoptr (DateTime) after = date_time_from_epoch (1483228800 + 27);
  use_time_zone (TZ_UTC);
  assert_string (leap, "20161231T235959");
  assert_string (after, "20170101T000000");
}

static void
test_now (void)
{
  use_time_zone (TZ_UTC);
  /* The clock is read on both sides of the call, so the record must fall between the two readings,
     and a second that ticks over meanwhile does no harm. UTC has no repeated hour, so the way back
     to a time_t is exact. */
  time_t before = time (NULL);
  g_autoptr (DateTime) dt = date_time_now ();
  time_t after = time (NULL);
  time_t t = date_time_get_calendar_time (dt);

  g_assert_true (g_date_valid (dt->date));
  g_assert_false (dt->has_time);
  g_assert_cmpint (t, >=, before);
  g_assert_cmpint (t, <=, after);
}

int
main (int argc, char **argv)
{
  /* Besides reading the options, this makes warnings and criticals fatal, which many of the tests
     above count on. */
  g_test_init (&argc, &argv, NULL);

  g_test_add_func ("/date-time/new", test_new);
  /* ParseCase has no name member, so the two parser tables hand their text member to the macro
     instead. */
  TEST_TABLE_ADD_BY_TEXT ("/date-time/set", date_time_cases, text, test_parse_date_time);
  TEST_TABLE_ADD_BY_TEXT ("/date-time/set-date-only", date_cases, text, test_parse_date);
  g_test_add_func ("/date-time/set/null", test_parse_null);
  g_test_add_func ("/date-time/set/differential", test_parse_differential);
  g_test_add_func ("/date-time/print", test_print);
  TEST_TABLE_ADD ("/date-time/print/seconds", print_seconds_cases, test_print_seconds);
  g_test_add_func ("/date-time/copy", test_copy);
  g_test_add_func ("/date-time/boxed", test_boxed);
  TEST_TABLE_ADD ("/date-time/arithmetic", arithmetic_cases, test_arithmetic_case);
  g_test_add_func ("/date-time/arithmetic/calendar-end", test_arithmetic_calendar_end);
  g_test_add_func ("/date-time/arithmetic/differential", test_arithmetic_differential);
  TEST_TABLE_ADD ("/date-time/diff", diff_cases, test_diff_case);
  g_test_add_func ("/date-time/diff/unset", test_diff_unset);
  TEST_TABLE_ADD ("/date-time/epoch", epoch_cases, test_epoch_case);
  g_test_add_func ("/date-time/epoch/unset", test_epoch_unset);
  g_test_add_func ("/date-time/epoch/calendar-end", test_epoch_calendar_end);
  /* The same rows as for "/date-time/epoch", read as local time this time; the test sets UTC
     first, where the two readings agree. */
  TEST_TABLE_ADD ("/date-time/calendar-time", epoch_cases, test_calendar_time_case);
  TEST_TABLE_ADD ("/date-time/calendar-time/cet", cet_cases, test_calendar_time_cet);
  g_test_add_func ("/date-time/from-epoch", test_from_epoch);
  TEST_TABLE_ADD ("/date-time/from-epoch/beyond-calendar", beyond_calendar_cases,
                  test_from_epoch_beyond_calendar);
  g_test_add_func ("/date-time/from-epoch/leap-second", test_from_epoch_leap_second);
  g_test_add_func ("/date-time/now", test_now);
  return g_test_run ();
}
