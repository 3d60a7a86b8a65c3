/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* When a schedule rings, as instants in a time zone: the skipped and the
 * repeated hour read as iCalendar reads a DATE-TIME with a TZID (its own
 * examples in America/New_York first), both changes of zones north and
 * south, of 45 minutes past the hour, a gap at midnight, the years past
 * 2038, 2100 and 2999 (the zone file's own rule); the order of instants and one instant once; DATE
 * and UTC schedules; the next instant and the instants of a range; the date values of an instant;
 * the local zone. The expected instants were read with Python's zoneinfo at fold=0. The same is
 * compared with zoneinfo on every change from 1970 to 2100 by tests/test-instant-zoneinfo.py.
 *
 * A row's zone is a name, or NULL for the local zone of the process, which
 * main() sets to America/New_York through TZ. Times are written as
 * "2027-03-14T07:40:00Z=20270314T024000": the instant, then the
 * occurrence as the schedule gives it; a row whose instants go on ends in
 * " +", the others must end where the row does. */
#include <sev/sev.h>

#include "test-table.h"

#include <stdlib.h>
#include <string.h>

static gint64
instant_of (const char *iso)
{
  g_autoptr (GDateTime) d = g_date_time_new_from_iso8601 (iso, NULL);
  g_assert_nonnull (d);
  return g_date_time_to_unix (d);
}

static gchar *
iso_of (gint64 t)
{
  g_autoptr (GDateTime) d = g_date_time_new_from_unix_utc (t);
  return g_date_time_format (d, "%Y-%m-%dT%H:%M:%SZ");
}

/* The zone of a row, or NULL with the test skipped when the system lacks
 * its zone file. */
static gboolean
zone_for (const char *name, GTimeZone **zone)
{
  *zone = sev_time_zone_new (name, NULL);
  if (*zone == NULL)
    g_test_skip ("no zone file (Debian's tzdata)");
  return *zone != NULL;
}

static Schedule *
schedule_of (const char *vevent)
{
  g_autoptr (GError) error = NULL;
  Schedule *s = schedule_new_full ("case", NULL, vevent, &error);
  g_assert_no_error (error);
  return s;
}

/* ------------------------------------------------------------ the rows */

typedef struct
{
  const char *name;
  const char *zone;
  const char *vevent;
  const char *start;
  const char *expected;
} RingCase;

static const RingCase ring_cases[] = {
  /* iCalendar's own examples: the skipped 02:30 with the offset before
   * the gap (03:30 summer time), the repeated 01:30 as its first instant */
  { "rfc/skipped", "America/New_York", "DTSTART:20070311T023000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2007-01-01T00:00:00Z", "2007-03-11T07:30:00Z=20070311T023000" },
  { "rfc/repeated", "America/New_York", "DTSTART:20071104T013000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2007-01-01T00:00:00Z", "2007-11-04T05:30:00Z=20071104T013000" },
  /* beside and in the gap: 01:59 and 03:00 ring as they read, the gap
   * reads on past 03:00, and 02:00 and 03:00 ring once, as 02:00 */
  { "gap/beside", "America/New_York",
    "DTSTART:20270314T015900\r\nRDATE:20270314T020000,20270314T024000,20270314T030000,"
    "20270314T031000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2027-03-14T00:00:00Z",
    "2027-03-14T06:59:00Z=20270314T015900 2027-03-14T07:00:00Z=20270314T020000 "
    "2027-03-14T07:10:00Z=20270314T031000 2027-03-14T07:40:00Z=20270314T024000" },
  /* a start inside the gap's instants: what reads before it is left out */
  { "gap/start", "America/New_York",
    "DTSTART:20270314T024000\r\nRDATE:20270314T031000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2027-03-14T07:20:00Z", "2027-03-14T07:40:00Z=20270314T024000" },
  /* the repeated hour: no time rings twice, and 02:00 after it is EST */
  { "repeated/hourly", "America/New_York", "DTSTART:20271107T003000\r\nRRULE:FREQ=HOURLY;COUNT=4",
    "2027-11-07T00:00:00Z",
    "2027-11-07T04:30:00Z=20271107T003000 2027-11-07T05:30:00Z=20271107T013000 "
    "2027-11-07T07:30:00Z=20271107T023000 2027-11-07T08:30:00Z=20271107T033000" },
  { "berlin/spring", "Europe/Berlin", "DTSTART:20300331T023000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2030-01-01T00:00:00Z", "2030-03-31T01:30:00Z=20300331T023000" },
  { "berlin/autumn", "Europe/Berlin", "DTSTART:20301027T023000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2030-01-01T00:00:00Z", "2030-10-27T00:30:00Z=20301027T023000" },
  /* the south: summer time from October to April */
  { "sydney/spring", "Australia/Sydney", "DTSTART:20271003T023000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2027-01-01T00:00:00Z", "2027-10-02T16:30:00Z=20271003T023000" },
  { "sydney/autumn", "Australia/Sydney", "DTSTART:20270404T023000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2027-01-01T00:00:00Z", "2027-04-03T15:30:00Z=20270404T023000" },
  /* 45 minutes past the hour, both ways */
  { "chatham/spring", "Pacific/Chatham", "DTSTART:20270926T030000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2027-01-01T00:00:00Z", "2027-09-25T14:15:00Z=20270926T030000" },
  { "chatham/autumn", "Pacific/Chatham", "DTSTART:20270404T031500\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2027-01-01T00:00:00Z", "2027-04-03T13:30:00Z=20270404T031500" },
  { "kolkata", "Asia/Kolkata", "DTSTART:20270101T090000\r\nRRULE:FREQ=DAILY;COUNT=2",
    "2026-12-31T00:00:00Z",
    "2027-01-01T03:30:00Z=20270101T090000 2027-01-02T03:30:00Z=20270102T090000" },
  /* a DATE rings at the start of its day; here the day began at 01:00 */
  { "date/gap-at-midnight", "America/Sao_Paulo", "DTSTART:20181103\r\nRRULE:FREQ=DAILY;COUNT=3",
    "2018-11-01T00:00:00Z",
    "2018-11-03T03:00:00Z=20181103 2018-11-04T03:00:00Z=20181104 "
    "2018-11-05T02:00:00Z=20181105" },
  /* a UTC schedule rings at its UTC times in every zone */
  { "utc", "Asia/Kolkata", "DTSTART:20270101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=2",
    "2027-01-01T09:00:00Z",
    "2027-01-01T09:00:00Z=20270101T090000 2027-01-02T09:00:00Z=20270102T090000" },
  /* ...also where the zone's clock is already past the year 9999 */
  { "utc/end-of-calendar", "Pacific/Kiritimati", "DTSTART:99991231T210000Z\r\nRRULE:FREQ=HOURLY",
    "9999-12-31T21:00:00Z",
    "9999-12-31T21:00:00Z=99991231T210000 9999-12-31T22:00:00Z=99991231T220000 "
    "9999-12-31T23:00:00Z=99991231T230000" },
  /* past 2038 (beyond a 32-bit time_t) and in 2100 */
  { "2040/skipped", "America/New_York", "DTSTART:20400311T023000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2040-01-01T00:00:00Z", "2040-03-11T07:30:00Z=20400311T023000" },
  { "2100/skipped", "America/New_York",
    "DTSTART:20000312T023000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", "2100-01-01T00:00:00Z",
    "2100-03-14T07:30:00Z=21000314T023000 2101-03-13T07:30:00Z=21010313T023000 +" },
  { "2100/repeated", "America/New_York",
    "DTSTART:20001105T013000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", "2100-11-01T00:00:00Z",
    "2100-11-07T05:30:00Z=21001107T013000 +" },
  { "2100/berlin", "Europe/Berlin",
    "DTSTART:20000326T023000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "2100-01-01T00:00:00Z",
    "2100-03-28T01:30:00Z=21000328T023000 +" },
  /* where GLib 2.74 is wrong, the zone file's own rule: winter time west
   * of standard time from 2038 on, and changes after 2999 */
  { "rule/dublin-winter", "Europe/Dublin", "DTSTART:20400115T120000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2040-01-01T00:00:00Z", "2040-01-15T12:00:00Z=20400115T120000" },
  { "rule/dublin-summer", "Europe/Dublin", "DTSTART:20400715T120000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "2040-01-01T00:00:00Z", "2040-07-15T11:00:00Z=20400715T120000" },
  { "rule/year-5000", "America/New_York",
    "DTSTART:50000115T120000\r\nRDATE:50000715T120000\r\nRRULE:FREQ=YEARLY;COUNT=1",
    "5000-01-01T00:00:00Z",
    "5000-01-15T17:00:00Z=50000115T120000 5000-07-15T16:00:00Z=50000715T120000" },
  /* the local zone (TZ=America/New_York, see main) */
  { "local", NULL, "DTSTART:20070311T023000\r\nRRULE:FREQ=YEARLY;COUNT=1", "2007-01-01T00:00:00Z",
    "2007-03-11T07:30:00Z=20070311T023000" },
  /* the end: COUNT counts what lies before the start, and the set ends */
  { "count", "Europe/Berlin", "DTSTART:20270101T090000\r\nRRULE:FREQ=DAILY;COUNT=3",
    "2027-01-02T08:00:01Z", "2027-01-03T08:00:00Z=20270103T090000" },
  { "none-left", "Europe/Berlin", "DTSTART:20270101T090000\r\nRRULE:FREQ=DAILY;COUNT=3",
    "2027-01-04T00:00:00Z", "" },
  /* a start after the year 9999 gives nothing; one before the year 1, all */
  { "after-9999", "UTC", "DTSTART:20270101T090000\r\nRRULE:FREQ=DAILY",
    "+292277026596-12-04T15:30:07Z", "" },
};

static void
test_ring (gconstpointer data)
{
  const RingCase *c = data;
  g_autoptr (GTimeZone) zone = NULL;
  if (!zone_for (c->zone, &zone))
    return;
  g_autoptr (Schedule) s = schedule_of (c->vevent);
  g_autoptr (GError) error = NULL;
  gint64 start = g_str_has_prefix (c->start, "+") ? G_MAXINT64 : instant_of (c->start);
  g_autoptr (ScheduleInstantIter) iter
    = schedule_instant_iter_new (s, c->zone == NULL ? NULL : zone, start, &error);
  g_assert_no_error (error);
  g_autoptr (GString) got = g_string_new (NULL);
  g_autoptr (DateTime) occurrence = date_time_new ();
  gboolean more = g_str_has_suffix (c->expected, " +");
  g_auto (GStrv) words = g_strsplit (c->expected, " ", 0);
  /* the row's instants, and one more where it ends */
  guint limit = more ? g_strv_length (words) - 1 : g_strv_length (words) + 1, n = 0;
  gint64 t;
  while (n++ < limit && schedule_instant_iter_next (iter, &t, occurrence, &error))
    {
      g_autofree gchar *when = iso_of (t);
      g_autofree gchar *text = date_time_get_string (occurrence);
      if (!occurrence->has_time)
        text[8] = '\0';
      g_string_append_printf (got, "%s%s=%s", got->len ? " " : "", when, text);
    }
  g_assert_no_error (error);
  if (more)
    g_string_append (got, " +");
  g_assert_cmpstr (got->str, ==, c->expected);
  /* at the end it stays there */
  if (!more)
    g_assert_false (schedule_instant_iter_next (iter, &t, NULL, &error));
  g_assert_no_error (error);
}

/* ----------------------------------------------------- next and between */

static void
test_next_and_between (void)
{
  g_autoptr (GTimeZone) zone = NULL;
  if (!zone_for ("Europe/Berlin", &zone))
    return;
  g_autoptr (Schedule) s = schedule_of ("DTSTART:20270101T090000\r\nRRULE:FREQ=DAILY;COUNT=5");
  g_autoptr (GError) error = NULL;
  gint64 first = instant_of ("2027-01-01T08:00:00Z"), t = 0;

  /* strictly after */
  g_assert_true (schedule_get_next_instant (s, zone, first - 1, &t, &error));
  g_assert_cmpint (t, ==, first);
  g_assert_true (schedule_get_next_instant (s, zone, first, &t, &error));
  g_assert_cmpint (t, ==, first + 86400);
  g_assert_false (schedule_get_next_instant (s, zone, first + 4 * 86400, &t, &error));
  g_assert_no_error (error);
  g_assert_cmpint (t, ==, first + 86400);

  /* caught up after a restart: after the last rung, up to now */
  g_autoptr (GArray) missed
    = schedule_get_instants_between (s, zone, first, first + 3 * 86400, 10, &error);
  g_assert_no_error (error);
  g_assert_cmpuint (missed->len, ==, 3);
  g_assert_cmpint (g_array_index (missed, gint64, 0), ==, first + 86400);
  g_assert_cmpint (g_array_index (missed, gint64, 2), ==, first + 3 * 86400);
  g_autoptr (GArray) capped
    = schedule_get_instants_between (s, zone, first - 1, G_MAXINT64, 2, &error);
  g_assert_cmpuint (capped->len, ==, 2);
  g_autoptr (GArray) none
    = schedule_get_instants_between (s, zone, first + 1, first + 86400 - 1, 10, &error);
  g_assert_cmpuint (none->len, ==, 0);
  g_autoptr (GArray) backwards
    = schedule_get_instants_between (s, zone, first, first - 1, 10, &error);
  g_assert_cmpuint (backwards->len, ==, 0);

  /* the failures of the engine, as it gives them */
  g_autoptr (Schedule) bad = schedule_of ("DTSTART:20270101T090000\r\nRRULE:FREQ=DAILY;COUNT=0");
  g_assert_null (schedule_instant_iter_new (bad, zone, 0, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_clear_error (&error);
  g_assert_false (schedule_get_next_instant (bad, zone, 0, &t, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_clear_error (&error);
  g_assert_null (schedule_get_instants_between (bad, zone, 0, 1, 1, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
}

/* A zone name the system does not know is an error, not UTC. */
static void
test_unknown_zone (void)
{
  g_autoptr (GError) error = NULL;
  g_assert_null (sev_time_zone_new ("Mars/Olympus_Mons", &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_cmpstr (error->message, ==, "no time zone 'Mars/Olympus_Mons' on this system");
  g_autoptr (GTimeZone) local = sev_time_zone_new (NULL, NULL);
  g_assert_nonnull (local);
}

/* An iterator that runs out of steps is spent, and says so every time. */
static void
test_spent (void)
{
  g_autoptr (Schedule) s = schedule_of (
    "DTSTART:20270101T090000Z\r\nRRULE:FREQ=SECONDLY;COUNT=100000000\r\nEXRULE:FREQ=SECONDLY");
  g_autoptr (GError) error = NULL;
  g_autoptr (ScheduleInstantIter) iter = schedule_instant_iter_new (s, NULL, 0, &error);
  g_assert_no_error (error);
  g_assert_cmpint (schedule_instant_iter_get_time_form (iter), ==, SCHEDULE_TIME_UTC);
  gint64 t;
  for (int i = 0; i < 2; i++)
    {
      g_assert_false (schedule_instant_iter_next (iter, &t, NULL, &error));
      g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
      g_clear_error (&error);
    }
}

/* A copy of the boxed type is the same iterator, one reference more, as
 * for ScheduleIter: walking the copy walks the original, and each drop
 * releases one (valgrind sees the last). */
static void
test_boxed (void)
{
  g_autoptr (Schedule) s = schedule_of ("DTSTART:20270101T090000Z\r\nRRULE:FREQ=DAILY");
  ScheduleInstantIter *iter = schedule_instant_iter_new (s, NULL, 0, NULL);
  ScheduleInstantIter *copy = g_boxed_copy (SEV_TYPE_SCHEDULE_INSTANT_ITER, iter);
  gint64 t = 0;

  g_assert_true (copy == iter);
  g_assert_cmpstr (g_type_name (SEV_TYPE_SCHEDULE_INSTANT_ITER), ==, "ScheduleInstantIter");
  g_assert_true (schedule_instant_iter_next (copy, &t, NULL, NULL));
  schedule_instant_iter_free (copy);
  g_assert_true (schedule_instant_iter_next (iter, &t, NULL, NULL));
  g_assert_cmpint (t, ==, instant_of ("2027-01-02T09:00:00Z"));
  g_boxed_free (SEV_TYPE_SCHEDULE_INSTANT_ITER, iter);
}

/* ------------------------------------------------------- date values */

static void
test_date_time (void)
{
  g_autoptr (GTimeZone) zone = NULL;
  if (!zone_for ("Australia/Sydney", &zone))
    return;
  gint64 t = instant_of ("2040-01-01T12:00:00Z");
  static const struct
  {
    ScheduleTimeForm form;
    const char *text;
    gboolean has_time;
  } forms[] = {
    { SCHEDULE_TIME_UTC, "20400101T120000", TRUE },
    { SCHEDULE_TIME_FLOATING, "20400101T230000", TRUE },
    { SCHEDULE_TIME_DATE, "20400101T230000", FALSE },
  };
  for (gsize i = 0; i < G_N_ELEMENTS (forms); i++)
    {
      g_autoptr (DateTime) dt = date_time_new_from_instant (t, forms[i].form, zone);
      g_autofree gchar *text = date_time_get_string (dt);
      g_assert_cmpstr (text, ==, forms[i].text);
      g_assert_cmpint (dt->has_time, ==, forms[i].has_time);
    }
  /* in the repeated hour either instant shows the same clock time */
  g_autoptr (DateTime) first = date_time_new_from_instant (instant_of ("2027-11-07T05:30:00Z"),
                                                           SCHEDULE_TIME_FLOATING, NULL);
  g_autoptr (DateTime) second = date_time_new_from_instant (instant_of ("2027-11-07T06:30:00Z"),
                                                            SCHEDULE_TIME_FLOATING, NULL);
  g_assert_cmpint (date_time_diff (first, second), ==, 0);
  /* outside the years 1 to 9999, and no form */
  g_assert_null (
    date_time_new_from_instant (instant_of ("9999-12-31T23:59:59Z") + 1, SCHEDULE_TIME_UTC, NULL));
  g_assert_null (date_time_new_from_instant (G_MININT64, SCHEDULE_TIME_FLOATING, zone));
  g_assert_null (date_time_new_from_instant (0, (ScheduleTimeForm) 3, zone));
  g_autoptr (DateTime) last
    = date_time_new_from_instant (instant_of ("9999-12-31T23:59:59Z"), SCHEDULE_TIME_UTC, NULL);
  g_assert_nonnull (last);

  /* and back: the instant of a date value, read as the iterator reads it */
  static const struct
  {
    const char *value;
    ScheduleTimeForm form;
    const char *instant;
  } values[] = {
    { "20270314T023000", SCHEDULE_TIME_FLOATING, "2027-03-14T07:30:00Z" },
    { "20271107T013000", SCHEDULE_TIME_FLOATING, "2027-11-07T05:30:00Z" },
    { "20270314T023000", SCHEDULE_TIME_UTC, "2027-03-14T02:30:00Z" },
    { "20270314T023000", SCHEDULE_TIME_DATE, "2027-03-14T05:00:00Z" },
  };
  for (gsize i = 0; i < G_N_ELEMENTS (values); i++)
    {
      g_autoptr (DateTime) dt = date_time_new ();
      g_assert_true (date_time_set (dt, values[i].value, NULL));
      gint64 got = 0;
      g_assert_true (date_time_get_instant (dt, values[i].form, NULL, &got));
      g_assert_cmpint (got, ==, instant_of (values[i].instant));
    }
  g_autoptr (DateTime) unset = date_time_new ();
  gint64 none = 7;
  g_assert_false (date_time_get_instant (unset, SCHEDULE_TIME_UTC, NULL, &none));
  g_assert_cmpint (none, ==, 7);

  /* now in UTC: between two readings of the clock */
  gint64 before = g_get_real_time () / G_USEC_PER_SEC;
  g_autoptr (DateTime) now = date_time_now_in_form (SCHEDULE_TIME_UTC, zone);
  gint64 after = g_get_real_time () / G_USEC_PER_SEC;
  g_autoptr (DateTime) lo = date_time_new_from_instant (before, SCHEDULE_TIME_UTC, NULL);
  g_autoptr (DateTime) hi = date_time_new_from_instant (after, SCHEDULE_TIME_UTC, NULL);
  g_assert_cmpint (date_time_diff (lo, now), >=, 0);
  g_assert_cmpint (date_time_diff (now, hi), >=, 0);
}

int
main (int argc, char **argv)
{
  /* the local zone of the rows with a NULL zone */
  g_setenv ("TZ", "America/New_York", TRUE);
  g_test_init (&argc, &argv, NULL);
  TEST_TABLE_ADD ("/instant/ring", ring_cases, test_ring);
  g_test_add_func ("/instant/next-and-between", test_next_and_between);
  g_test_add_func ("/instant/spent", test_spent);
  g_test_add_func ("/instant/boxed", test_boxed);
  g_test_add_func ("/instant/unknown-zone", test_unknown_zone);
  g_test_add_func ("/instant/date-time", test_date_time);
  return g_test_run ();
}
