/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* When a schedule occurs: the examples of iCalendar's RRULE (RFC 5545,
 * 3.3.10 and 3.8.5), the refusals with their messages, the bound on every
 * call, rules that never match, the years 2037 to 2100 and 9999, start
 * moments, schedule_get_next_occurrence(), and the generated sample in
 * tests/data/recurrence-sample.txt, whose expected instances were made with
 * python-dateutil (tests/gen-recurrence-sample.py).
 *
 * A row is a VEVENT text and the line of its occurrences as
 * recurrence-list.h writes it: the occurrences, then "." when the set ends
 * there or "+" when it goes on; or "!" and the error. The row asks for as
 * many occurrences as the line names (one more when it ends in "."), and every
 * occurrence after the first is also asked for with
 * schedule_get_next_occurrence(). Occurrences are written with braces as a
 * shell expands them: "199709{02,09}" is "19970902 19970909", and "{01..03}"
 * counts with the width of its first number. An eight-digit word in a row
 * with a DATE-TIME start is a day at 09:00, the time of most examples. */
#include <sev/sev.h>

#include "recurrence-list.h"
#include "test-table.h"

#include <stdlib.h>
#include <string.h>

/* ------------------------------------------------------------ expansion */

/* Adds every word that @word expands to, the first brace group first. */
static void
expand_word (const gchar *word, GPtrArray *out)
{
  const gchar *open = strchr (word, '{');
  if (open == NULL)
    {
      g_ptr_array_add (out, g_strdup (word));
      return;
    }
  const gchar *close = strchr (open, '}');
  g_assert_nonnull (close);
  g_autofree gchar *prefix = g_strndup (word, (gsize) (open - word));
  g_autofree gchar *inside = g_strndup (open + 1, (gsize) (close - open - 1));
  const gchar *dots = strstr (inside, "..");

  if (dots != NULL)
    {
      gint from = atoi (inside), to = atoi (dots + 2);
      gint width = (gint) (dots - inside);
      for (gint i = from; i <= to; i++)
        {
          g_autofree gchar *next = g_strdup_printf ("%s%0*d%s", prefix, width, i, close + 1);
          expand_word (next, out);
        }
      return;
    }
  g_auto (GStrv) choices = g_strsplit (inside, ",", 0);
  for (gsize i = 0; choices[i] != NULL; i++)
    {
      g_autofree gchar *next = g_strconcat (prefix, choices[i], close + 1, NULL);
      expand_word (next, out);
    }
}

/* The expected line of a row, expanded, and how many occurrences to ask
 * for. */
static gchar *
expand_line (const gchar *expected, gboolean timed, guint *limit)
{
  if (expected[0] == '!')
    {
      *limit = 1;
      return g_strdup (expected);
    }
  g_autoptr (GPtrArray) words = g_ptr_array_new_with_free_func (g_free);
  g_auto (GStrv) given = g_strsplit (expected, " ", 0);
  for (gsize i = 0; given[i] != NULL; i++)
    {
      if (given[i][0] != '\0')
        expand_word (given[i], words);
    }
  g_assert_cmpuint (words->len, >, 0);
  const gchar *last = g_ptr_array_index (words, words->len - 1);
  g_assert_true (strcmp (last, ".") == 0 || strcmp (last, "+") == 0);
  *limit = words->len - 1 + (last[0] == '.');

  GString *line = g_string_new (NULL);
  for (guint i = 0; i < words->len; i++)
    {
      const gchar *w = g_ptr_array_index (words, i);
      g_string_append_printf (line, "%s%s%s", i > 0 ? " " : "", w,
                              timed && strlen (w) == 8 ? "T090000" : "");
    }
  return g_string_free (line, FALSE);
}

/* ------------------------------------------------------------ the rows */

typedef struct
{
  const char *name;
  const char *text;
  const char *start; /* basic form, or NULL for all from DTSTART */
  const char *expected;
} Row;

/* Whether the text's DTSTART has a time of day. */
static gboolean
starts_timed (const char *text)
{
  const char *line = strstr (text, "DTSTART");
  const char *value = line != NULL ? strchr (line, ':') : NULL;

  return value != NULL && strcspn (value + 1, "\r\n") >= 15;
}

static void
test_row (gconstpointer data)
{
  const Row *row = data;
  guint limit = 0;
  g_autofree gchar *expected = expand_line (row->expected, starts_timed (row->text), &limit);
  g_autofree gchar *got = recurrence_list (row->text, limit, row->start, NULL, TRUE);

  g_assert_cmpstr (got, ==, expected);
}

#define NY "DTSTART:19970902T090000\r\n"

/* RFC 5545, 3.8.5.3, every example in its order, with the America/New_York
 * times read as floating times (the instances keep 09:00 across the change
 * from summer time). Where an example ends with a UTC UNTIL, which cannot be
 * compared with a floating DTSTART, UNTIL is the same moment in New York
 * time: 19971224T000000Z is 19971223T190000 (EST), 20000131T140000Z is
 * 20000131T090000, 19971007T000000Z is 19971006T200000 (EDT). The
 * EXDATE;TZID of the Friday-the-13th example is floating too. The examples
 * are folded where the RFC folds them. */
static const Row rfc_rows[] = {
  { "daily-10", NY "RRULE:FREQ=DAILY;COUNT=10", NULL, "199709{02..11} ." },
  { "daily-until-dec-24", NY "RRULE:FREQ=DAILY;UNTIL=19971223T190000", NULL,
    "199709{02..30} 199710{01..31} 199711{01..30} 199712{01..23} ." },
  { "every-other-day", NY "RRULE:FREQ=DAILY;INTERVAL=2", NULL,
    "199709{02,04,06,08,10,12,14,16,18,20,22,24,26,28,30} "
    "199710{02,04,06,08,10,12,14,16,18,20,22,24,26,28,30} "
    "199711{01,03,05,07,09,11,13,15,17,19,21,23,25,27,29} 199712{01,03} +" },
  { "every-10-days-5", NY "RRULE:FREQ=DAILY;INTERVAL=10;COUNT=5", NULL,
    "199709{02,12,22} 199710{02,12} ." },
  { "january-3-years-yearly",
    "DTSTART:19980101T090000\r\n"
    "RRULE:FREQ=YEARLY;UNTIL=20000131T090000;\r\n BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA",
    NULL, "{1998,1999,2000}01{01..31} ." },
  { "january-3-years-daily",
    "DTSTART:19980101T090000\r\nRRULE:FREQ=DAILY;UNTIL=20000131T090000;BYMONTH=1", NULL,
    "{1998,1999,2000}01{01..31} ." },
  { "weekly-10", NY "RRULE:FREQ=WEEKLY;COUNT=10", NULL,
    "199709{02,09,16,23,30} 199710{07,14,21,28} 19971104 ." },
  { "weekly-until-dec-24", NY "RRULE:FREQ=WEEKLY;UNTIL=19971223T190000", NULL,
    "199709{02,09,16,23,30} 199710{07,14,21,28} 199711{04,11,18,25} 199712{02,09,16,23} ." },
  { "every-other-week", NY "RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU", NULL,
    "199709{02,16,30} 199710{14,28} 199711{11,25} 199712{09,23} 199801{06,20} 199802{03,17} +" },
  { "tuesday-thursday-5-weeks-until",
    NY "RRULE:FREQ=WEEKLY;UNTIL=19971006T200000;WKST=SU;BYDAY=TU,TH", NULL,
    "199709{02,04,09,11,16,18,23,25,30} 19971002 ." },
  { "tuesday-thursday-5-weeks-count", NY "RRULE:FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH", NULL,
    "199709{02,04,09,11,16,18,23,25,30} 19971002 ." },
  { "other-week-mo-we-fr-until",
    "DTSTART:19970901T090000\r\n"
    "RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=19971223T190000;WKST=SU;\r\n BYDAY=MO,WE,FR",
    NULL,
    "199709{01,03,05,15,17,19,29} 199710{01,03,13,15,17,27,29,31} "
    "199711{10,12,14,24,26,28} 199712{08,10,12,22} ." },
  { "other-week-tu-th-8", NY "RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH", NULL,
    "199709{02,04,16,18,30} 199710{02,14,16} ." },
  { "first-friday-10", "DTSTART:19970905T090000\r\nRRULE:FREQ=MONTHLY;COUNT=10;BYDAY=1FR", NULL,
    "19970905 19971003 19971107 19971205 19980102 19980206 19980306 19980403 19980501 "
    "19980605 ." },
  { "first-friday-until-dec-24",
    "DTSTART:19970905T090000\r\nRRULE:FREQ=MONTHLY;UNTIL=19971223T190000;BYDAY=1FR", NULL,
    "19970905 19971003 19971107 19971205 ." },
  { "other-month-first-last-sunday",
    "DTSTART:19970907T090000\r\nRRULE:FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU", NULL,
    "199709{07,28} 199711{02,30} 199801{04,25} 199803{01,29} 199805{03,31} ." },
  { "second-to-last-monday-6", "DTSTART:19970922T090000\r\nRRULE:FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
    NULL, "19970922 19971020 19971117 19971222 19980119 19980216 ." },
  { "third-to-last-day", "DTSTART:19970928T090000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-3", NULL,
    "19970928 19971029 19971128 19971229 19980129 19980226 +" },
  { "2nd-and-15th-10", NY "RRULE:FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15", NULL,
    "1997{09,10,11,12}{02,15} 199801{02,15} ." },
  { "first-and-last-day-10",
    "DTSTART:19970930T090000\r\nRRULE:FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1", NULL,
    "19970930 199710{01,31} 199711{01,30} 199712{01,31} 199801{01,31} 19980201 ." },
  { "every-18-months-10th-to-15th",
    "DTSTART:19970910T090000\r\n"
    "RRULE:FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,\r\n 13,14,15",
    NULL, "199709{10..15} 199903{10..13} ." },
  { "tuesday-every-other-month", NY "RRULE:FREQ=MONTHLY;INTERVAL=2;BYDAY=TU", NULL,
    "199709{02,09,16,23,30} 199711{04,11,18,25} 199801{06,13,20,27} 199803{03,10,17,24,31} +" },
  { "june-july-10", "DTSTART:19970610T090000\r\nRRULE:FREQ=YEARLY;COUNT=10;BYMONTH=6,7", NULL,
    "{1997..2001}{06,07}10 ." },
  { "other-year-jan-feb-mar-10",
    "DTSTART:19970310T090000\r\nRRULE:FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3", NULL,
    "19970310 {1999,2001,2003}{01,02,03}10 ." },
  { "third-year-days-1-100-200",
    "DTSTART:19970101T090000\r\nRRULE:FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200", NULL,
    "19970101 19970410 19970719 20000101 20000409 20000718 20030101 20030410 20030719 "
    "20060101 ." },
  { "20th-monday", "DTSTART:19970519T090000\r\nRRULE:FREQ=YEARLY;BYDAY=20MO", NULL,
    "19970519 19980518 19990517 +" },
  { "monday-of-week-20", "DTSTART:19970512T090000\r\nRRULE:FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", NULL,
    "19970512 19980511 19990517 +" },
  { "thursday-in-march", "DTSTART:19970313T090000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=TH", NULL,
    "199703{13,20,27} 199803{05,12,19,26} 199903{04,11,18,25} +" },
  { "thursday-june-to-august",
    "DTSTART:19970605T090000\r\nRRULE:FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8", NULL,
    "199706{05,12,19,26} 199707{03,10,17,24,31} 199708{07,14,21,28} "
    "199806{04,11,18,25} 199807{02,09,16,23,30} 199808{06,13,20,27} "
    "199906{03,10,17,24} 199907{01,08,15,22,29} 199908{05,12,19,26} +" },
  { "friday-13th", NY "EXDATE:19970902T090000\r\nRRULE:FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", NULL,
    "19980213 19980313 19981113 19990813 20001013 +" },
  { "saturday-after-first-sunday",
    "DTSTART:19970913T090000\r\nRRULE:FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13", NULL,
    "19970913 19971011 19971108 19971213 19980110 19980207 19980307 19980411 19980509 "
    "19980613 +" },
  { "election-day",
    "DTSTART:19961105T090000\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;\r\n BYMONTHDAY=2,3,4,5,6,7,8",
    NULL, "19961105 20001107 20041102 +" },
  { "third-tu-we-th-3-months",
    "DTSTART:19970904T090000\r\nRRULE:FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3", NULL,
    "19970904 19971007 19971106 ." },
  { "second-to-last-weekday",
    "DTSTART:19970929T090000\r\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2", NULL,
    "19970929 19971030 19971127 19971230 19980129 19980226 19980330 +" },
  /* The RFC's UNTIL=19970902T170000Z is 13:00 in New York, which would end
   * the day at 12:00; its text says "from 9:00 AM to 5:00 PM" and lists
   * 15:00, so UNTIL is the 5:00 PM it names. */
  { "every-3-hours-9-to-5", NY "RRULE:FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000", NULL,
    "19970902T{09,12,15}0000 ." },
  { "every-15-minutes-6", NY "RRULE:FREQ=MINUTELY;INTERVAL=15;COUNT=6", NULL,
    "19970902T09{00,15,30,45}00 19970902T10{00,15}00 ." },
  { "every-90-minutes-4", NY "RRULE:FREQ=MINUTELY;INTERVAL=90;COUNT=4", NULL,
    "19970902T090000 19970902T103000 19970902T120000 19970902T133000 ." },
  { "every-20-minutes-daily", NY "RRULE:FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40",
    NULL, "1997090{2,3}T{09..16}{00,20,40}00 +" },
  { "every-20-minutes-minutely", NY "RRULE:FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16",
    NULL, "1997090{2,3}T{09..16}{00,20,40}00 +" },
  { "wkst-monday",
    "DTSTART:19970805T090000\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", NULL,
    "199708{05,10,19,24} ." },
  { "wkst-sunday",
    "DTSTART:19970805T090000\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", NULL,
    "199708{05,17,19,31} ." },
  { "february-30-ignored", "DTSTART:20070115T090000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
    NULL, "200701{15,30} 20070215 200703{15,30} ." },
};

/* The other examples of RFC 5545: 3.3.10's (its rule of every other day, its
 * last work day of the month, the rule it evaluates part by part, here
 * folded as there), 3.8.5.1's EXDATE and 3.8.5.2's RDATE values (the RDATE
 * lists as the whole set of a DTSTART without a rule). */
static const Row rfc_other_rows[] = {
  { "every-other-day-10", NY "RRULE:FREQ=DAILY;COUNT=10;INTERVAL=2", NULL,
    "199709{02,04,06,08,10,12,14,16,18,20} ." },
  { "last-work-day",
    "DTSTART:19970930T090000\r\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", NULL,
    "19970930 19971031 19971128 19971231 19980130 +" },
  { "parts-in-order",
    "DTSTART:19970105T083000\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=2;BYMONTH=1;BYDAY=SU;BYHOUR=8,9;\r\n BYMINUTE=30",
    NULL, "199701{05,12,19,26}T{08,09}3000 199901{03,10,17,24,31}T{08,09}3000 +" },
  { "exdate-utc-list",
    "DTSTART:19960401T010000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"
    "EXDATE:19960402T010000Z,19960403T010000Z,19960404T010000Z",
    NULL, "19960401T010000Z 19960405T010000Z ." },
  { "rdate-utc", "DTSTART:19970714T123000Z\r\nRDATE:19970714T123000Z", NULL, "19970714T123000Z ." },
  { "rdate-periods",
    "DTSTART:19960403T020000Z\r\n"
    "RDATE;VALUE=PERIOD:19960403T020000Z/19960403T040000Z,\r\n 19960404T010000Z/PT3H",
    NULL, "19960403T020000Z 19960404T010000Z ." },
  { "rdate-dates",
    "DTSTART;VALUE=DATE:19970101\r\n"
    "RDATE;VALUE=DATE:19970101,19970120,19970217,19970421\r\n"
    " ,19970526,19970704,19970901,19971014,19971128,19971129,19971225",
    NULL,
    "19970101 19970120 19970217 19970421 19970526 19970704 19970901 19971014 19971128 "
    "19971129 19971225 ." },
};

/* What the library refuses, with the message that names the line and the
 * part. */
static const Row refusal_rows[] = {
  { "no-dtstart", "RRULE:FREQ=DAILY", NULL,
    "! the text has no DTSTART line (DTSTART:YYYYMMDD, DTSTART:YYYYMMDDTHHMMSS or "
    "DTSTART:YYYYMMDDTHHMMSSZ)" },
  { "two-dtstarts", NY "DTSTART:19970903T090000\r\nRRULE:FREQ=DAILY", NULL,
    "! line 2: a second DTSTART (the first is on line 1)" },
  { "tzid/dtstart", "DTSTART;TZID=America/New_York:19970902T090000\r\nRRULE:FREQ=DAILY", NULL,
    "! line 1: DTSTART has TZID=America/New_York; time zones are not supported: use a "
    "floating DATE-TIME (YYYYMMDDTHHMMSS) or UTC (YYYYMMDDTHHMMSSZ)" },
  { "tzid/rrule", NY "RRULE;TZID=Europe/Berlin:FREQ=DAILY", NULL,
    "! line 2: RRULE has TZID=Europe/Berlin; time zones are not supported: use a floating "
    "DATE-TIME (YYYYMMDDTHHMMSS) or UTC (YYYYMMDDTHHMMSSZ)" },
  { "tzid/rdate", NY "RRULE:FREQ=DAILY\r\nRDATE;TZID=Europe/Berlin:19970903T090000", NULL,
    "! line 3: RDATE has TZID=Europe/Berlin; time zones are not supported: use a floating "
    "DATE-TIME (YYYYMMDDTHHMMSS) or UTC (YYYYMMDDTHHMMSSZ)" },
  { "tzid/exdate", NY "RRULE:FREQ=DAILY\r\nEXDATE;TZID=Europe/Berlin:19970903T090000", NULL,
    "! line 3: EXDATE has TZID=Europe/Berlin; time zones are not supported: use a floating "
    "DATE-TIME (YYYYMMDDTHHMMSS) or UTC (YYYYMMDDTHHMMSSZ)" },
  { "tzid/exrule", NY "RRULE:FREQ=DAILY\r\nEXRULE;TZID=Europe/Berlin:FREQ=WEEKLY", NULL,
    "! line 3: EXRULE has TZID=Europe/Berlin; time zones are not supported: use a floating "
    "DATE-TIME (YYYYMMDDTHHMMSS) or UTC (YYYYMMDDTHHMMSSZ)" },
  { "value/separators", "DTSTART:1997-09-02T09:00:00\r\nRRULE:FREQ=DAILY", NULL,
    "! line 1: DTSTART value '1997-09-02T09:00:00' is no DATE (YYYYMMDD) or DATE-TIME "
    "(YYYYMMDDTHHMMSS, Z at the end for UTC)" },
  { "value/february-30", "DTSTART:19970230T090000\r\nRRULE:FREQ=DAILY", NULL,
    "! line 1: DTSTART value '19970230T090000' is not a real date" },
  { "value/hour-25", "DTSTART:19970902T250000\r\nRRULE:FREQ=DAILY", NULL,
    "! line 1: DTSTART value '19970902T250000' is not a real date" },
  { "value/year-0", "DTSTART:00001231T090000\r\nRRULE:FREQ=DAILY", NULL,
    "! line 1: DTSTART value '00001231T090000' is not a real date" },
  { "value/type", "DTSTART;VALUE=DATE-TIME:19970902\r\nRRULE:FREQ=DAILY", NULL,
    "! line 1: DTSTART value '19970902' is a DATE, but VALUE=DATE-TIME" },
  { "value/rdate-february-29", NY "RDATE:19970229T090000", NULL,
    "! line 2: RDATE value '19970229T090000' is not a real date" },
  { "grammar/freq", NY "RRULE:FREQ=FORTNIGHTLY", NULL,
    "! line 2: RRULE part 'FREQ=FORTNIGHTLY' names no frequency: SECONDLY, MINUTELY, HOURLY, "
    "DAILY, WEEKLY, MONTHLY or YEARLY" },
  { "grammar/no-freq", NY "RRULE:INTERVAL=2", NULL, "! line 2: RRULE has no FREQ part" },
  { "grammar/twice", NY "RRULE:FREQ=DAILY;BYHOUR=9;BYHOUR=10", NULL,
    "! line 2: RRULE part 'BYHOUR=10' is given a second time" },
  { "grammar/empty-part", NY "RRULE:FREQ=DAILY;", NULL,
    "! line 2: RRULE part '' is not a rule part (NAME=VALUE with a name of the RECUR grammar)" },
  { "grammar/unknown-part", NY "RRULE:FREQ=DAILY;BYEASTER=0", NULL,
    "! line 2: RRULE part 'BYEASTER=0' is not a rule part (NAME=VALUE with a name of the RECUR "
    "grammar)" },
  { "grammar/count-0", NY "RRULE:FREQ=DAILY;COUNT=0", NULL,
    "! line 2: RRULE part 'COUNT=0' is not a count of 1 or more" },
  { "grammar/interval-0", NY "RRULE:FREQ=DAILY;INTERVAL=0", NULL,
    "! line 2: RRULE part 'INTERVAL=0' is not an interval of 1 or more" },
  { "grammar/second-61", NY "RRULE:FREQ=DAILY;BYSECOND=61", NULL,
    "! line 2: RRULE part 'BYSECOND=61' is not allowed: '61' is not a second from 0 to 60" },
  { "grammar/minute-60", NY "RRULE:FREQ=DAILY;BYMINUTE=0,60", NULL,
    "! line 2: RRULE part 'BYMINUTE=0,60' is not allowed: '60' is not a minute from 0 to 59" },
  { "grammar/hour-24", NY "RRULE:FREQ=DAILY;BYHOUR=24", NULL,
    "! line 2: RRULE part 'BYHOUR=24' is not allowed: '24' is not an hour from 0 to 23" },
  { "grammar/weekday", NY "RRULE:FREQ=WEEKLY;BYDAY=MO,XX", NULL,
    "! line 2: RRULE part 'BYDAY=MO,XX' is not allowed: 'XX' is not a weekday (SU, MO, TU, WE, "
    "TH, FR or SA), maybe after an ordinal from 1 to 53 or -53 to -1" },
  { "grammar/ordinal-54", NY "RRULE:FREQ=YEARLY;BYDAY=54MO", NULL,
    "! line 2: RRULE part 'BYDAY=54MO' is not allowed: '54MO' is not a weekday (SU, MO, TU, "
    "WE, TH, FR or SA), maybe after an ordinal from 1 to 53 or -53 to -1" },
  { "grammar/monthday-0", NY "RRULE:FREQ=MONTHLY;BYMONTHDAY=0", NULL,
    "! line 2: RRULE part 'BYMONTHDAY=0' is not allowed: '0' is not a day of the month from 1 "
    "to 31 or -31 to -1" },
  { "grammar/monthday-32", NY "RRULE:FREQ=MONTHLY;BYMONTHDAY=-32", NULL,
    "! line 2: RRULE part 'BYMONTHDAY=-32' is not allowed: '-32' is not a day of the month "
    "from 1 to 31 or -31 to -1" },
  { "grammar/yearday-367", NY "RRULE:FREQ=YEARLY;BYYEARDAY=367", NULL,
    "! line 2: RRULE part 'BYYEARDAY=367' is not allowed: '367' is not a day of the year from "
    "1 to 366 or -366 to -1" },
  { "grammar/weekno-54", NY "RRULE:FREQ=YEARLY;BYWEEKNO=54", NULL,
    "! line 2: RRULE part 'BYWEEKNO=54' is not allowed: '54' is not a week from 1 to 53 or -53 "
    "to -1" },
  { "grammar/month-13", NY "RRULE:FREQ=YEARLY;BYMONTH=13", NULL,
    "! line 2: RRULE part 'BYMONTH=13' is not allowed: '13' is not a month from 1 to 12" },
  { "grammar/setpos-0", NY "RRULE:FREQ=MONTHLY;BYDAY=MO;BYSETPOS=0", NULL,
    "! line 2: RRULE part 'BYSETPOS=0' is not allowed: '0' is not a position from 1 to 366 or "
    "-366 to -1" },
  { "grammar/wkst", NY "RRULE:FREQ=WEEKLY;WKST=XX", NULL,
    "! line 2: RRULE part 'WKST=XX' names no weekday: SU, MO, TU, WE, TH, FR or SA" },
  { "grammar/exrule", NY "RRULE:FREQ=DAILY\r\nEXRULE:FREQ=DAILY;COUNT=-1", NULL,
    "! line 3: EXRULE part 'COUNT=-1' is not a count of 1 or more" },
  { "forbidden/count-and-until", NY "RRULE:FREQ=DAILY;COUNT=5;UNTIL=19971224T000000", NULL,
    "! line 2: RRULE has both COUNT and UNTIL: give one of them" },
  { "forbidden/weekno-monthly", NY "RRULE:FREQ=MONTHLY;BYWEEKNO=20", NULL,
    "! line 2: RRULE has BYWEEKNO, which needs FREQ=YEARLY" },
  { "forbidden/yearday-daily", NY "RRULE:FREQ=DAILY;BYYEARDAY=100", NULL,
    "! line 2: RRULE has BYYEARDAY, which FREQ=DAILY, WEEKLY and MONTHLY do not take" },
  { "forbidden/yearday-monthly", NY "RRULE:FREQ=MONTHLY;BYYEARDAY=100", NULL,
    "! line 2: RRULE has BYYEARDAY, which FREQ=DAILY, WEEKLY and MONTHLY do not take" },
  { "forbidden/monthday-weekly", NY "RRULE:FREQ=WEEKLY;BYMONTHDAY=2", NULL,
    "! line 2: RRULE has BYMONTHDAY, which FREQ=WEEKLY does not take" },
  { "forbidden/ordinal-weekly", NY "RRULE:FREQ=WEEKLY;BYDAY=1MO", NULL,
    "! line 2: RRULE has a BYDAY weekday with an ordinal, which needs FREQ=MONTHLY or YEARLY" },
  { "forbidden/ordinal-daily", NY "RRULE:FREQ=DAILY;BYDAY=-1FR", NULL,
    "! line 2: RRULE has a BYDAY weekday with an ordinal, which needs FREQ=MONTHLY or YEARLY" },
  { "forbidden/ordinal-weekno", NY "RRULE:FREQ=YEARLY;BYWEEKNO=20;BYDAY=1MO", NULL,
    "! line 2: RRULE has a BYDAY weekday with an ordinal beside BYWEEKNO" },
  { "forbidden/setpos-alone", NY "RRULE:FREQ=MONTHLY;BYSETPOS=1", NULL,
    "! line 2: RRULE has BYSETPOS without another BYxxx part to choose from" },
  { "forbidden/date-byhour", "DTSTART;VALUE=DATE:19970902\r\nRRULE:FREQ=DAILY;BYHOUR=9", NULL,
    "! line 2: RRULE has BYHOUR, BYMINUTE or BYSECOND, which a DATE DTSTART cannot take" },
  { "forbidden/date-bysecond", "DTSTART:19970902\r\nRRULE:FREQ=WEEKLY;BYSECOND=0", NULL,
    "! line 2: RRULE has BYHOUR, BYMINUTE or BYSECOND, which a DATE DTSTART cannot take" },
  { "forbidden/date-hourly", "DTSTART;VALUE=DATE:19970902\r\nRRULE:FREQ=HOURLY", NULL,
    "! line 2: RRULE repeats more often than daily, which a DATE DTSTART cannot" },
  { "forbidden/exrule-weekno", NY "RRULE:FREQ=DAILY\r\nEXRULE:FREQ=DAILY;BYWEEKNO=1", NULL,
    "! line 3: EXRULE has BYWEEKNO, which needs FREQ=YEARLY" },
  { "form/until-date", NY "RRULE:FREQ=DAILY;UNTIL=19971224", NULL,
    "! line 2: RRULE part 'UNTIL=19971224' is a DATE, but DTSTART is a floating DATE-TIME: "
    "UNTIL must have the form of DTSTART" },
  { "form/until-utc", NY "RRULE:FREQ=DAILY;UNTIL=19971224T000000Z", NULL,
    "! line 2: RRULE part 'UNTIL=19971224T000000Z' is a UTC DATE-TIME, but DTSTART is a "
    "floating DATE-TIME: UNTIL must have the form of DTSTART" },
  { "form/until-floating", "DTSTART:19970902T090000Z\r\nRRULE:FREQ=DAILY;UNTIL=19971224T000000",
    NULL,
    "! line 2: RRULE part 'UNTIL=19971224T000000' is a floating DATE-TIME, but DTSTART is a "
    "UTC DATE-TIME: UNTIL must have the form of DTSTART" },
  { "form/rdate-date", NY "RRULE:FREQ=DAILY\r\nRDATE;VALUE=DATE:19970904", NULL,
    "! line 3: RDATE value '19970904' is a DATE, but DTSTART is a floating DATE-TIME: the "
    "values must have the form of DTSTART" },
  { "form/exdate-utc", NY "RRULE:FREQ=DAILY\r\nEXDATE:19970904T090000Z", NULL,
    "! line 3: EXDATE value '19970904T090000Z' is a UTC DATE-TIME, but DTSTART is a floating "
    "DATE-TIME: the values must have the form of DTSTART" },
  { "form/exdate-date-time-of-date", "DTSTART;VALUE=DATE:19970902\r\nEXDATE:19970904T090000", NULL,
    "! line 2: EXDATE value '19970904T090000' is a floating DATE-TIME, but DTSTART is a DATE: "
    "the values must have the form of DTSTART" },
  { "form/value-date", NY "RRULE:FREQ=DAILY\r\nRDATE;VALUE=DATE:19970904T090000", NULL,
    "! line 3: RDATE value '19970904T090000' is a floating DATE-TIME, but VALUE=DATE" },
  { "form/exdate-period", NY "RRULE:FREQ=DAILY\r\nEXDATE;VALUE=PERIOD:19970904T090000/PT1H", NULL,
    "! line 3: EXDATE has VALUE=PERIOD; it takes DATE or DATE-TIME" },
};

/* The bound's error, after "line N: RRULE" or "EXRULE". */
#define NEEDS_MORE                                                                                 \
  " needs more than " G_STRINGIFY (SEV_RECURRENCE_MAX_STEPS) " steps to find its next instance"

/* Rules that never match end at once, however fine their frequency (each
 * of these has made another calendar work for hours or for ever); sparse
 * rules are found however far apart their instances are; a call that would
 * need too many steps fails with the bound instead of working on. */
static const Row bound_rows[] = {
  { "never/secondly-february-30",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30", NULL,
    "20240101T000000 ." },
  { "never/minutely-february-30",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30", NULL,
    "20240101T000000 ." },
  { "never/hourly-february-30",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30", NULL,
    "20240101T000000 ." },
  { "never/daily-february-30",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", NULL,
    "20240101T000000 ." },
  { "never/setpos-beyond-set",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=YEARLY;BYMONTH=5;BYSETPOS=3;BYMONTHDAY=3", NULL,
    "20240101T000000 ." },
  { "never/september-31", "DTSTART:20240131T000000\r\nRRULE:FREQ=YEARLY;BYMONTH=9", NULL,
    "20240131T000000 ." },
  /* from 01:00 every 20 hours: the odd hours only, alone and beside a
   * BYDAY (which used to take some 100 ms to end) */
  { "never/hour-out-of-step", "DTSTART:20240101T010000\r\nRRULE:FREQ=HOURLY;INTERVAL=20;BYHOUR=19",
    NULL, "20240101T010000 ." },
  { "never/hour-out-of-step-on-days",
    "DTSTART:20240101T010000\r\nRRULE:FREQ=HOURLY;INTERVAL=20;BYHOUR=19;BYDAY=FR,WE", NULL,
    "20240101T010000 ." },
  { "never/second-60", "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY;BYSECOND=60", NULL,
    "20240101T000000 ." },
  { "never/minutely-second-60", "DTSTART:20240101T000000\r\nRRULE:FREQ=MINUTELY;BYSECOND=60", NULL,
    "20240101T000000 ." },
  /* BYSETPOS beyond every period's instances, which used to fail at the
   * bound or take 30 to 130 ms, also beside a line that goes on */
  { "never/setpos-minutely",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=MINUTELY;INTERVAL=13;BYSETPOS=2;BYMONTH=1", NULL,
    "20240101T000000 ." },
  { "never/setpos-daily",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=DAILY;BYHOUR=0;BYSETPOS=2\r\nRRULE:FREQ=DAILY;COUNT=3",
    NULL, "202401{01,02,03}T000000 ." },
  /* a weekly lattice on Mondays never meets a Saturday: its joint period
   * with the weekdays is 7 days */
  { "never/lattice-off-the-days",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=HOURLY;INTERVAL=168;BYDAY=SA", NULL,
    "20240101T000000 ." },
  /* every 1540 hours meets 08:00 every 385 days, never on a Friday the 9th
   * before 10000: the joint period is longer than the calendar */
  { "never/lattice-to-9999",
    "DTSTART:20240102T163629\r\nRRULE:FREQ=HOURLY;INTERVAL=1540;BYHOUR=8;BYDAY=FR;BYMONTHDAY=9",
    NULL, "20240102T163629 ." },
  /* A sub-daily step of 61 days meets 29 February 400 years on; it used to
   * end after DTSTART, in all three units, and the answer depends on the
   * start (python-dateutil agrees with these) */
  { "sparse/hourly-61-days-feb-29",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=HOURLY;INTERVAL=1464;BYMONTH=2;BYMONTHDAY=29", NULL,
    "20240101T000000 {2424,2504,2988,3068}0229T000000 +" },
  { "sparse/minutely-61-days-feb-29",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=MINUTELY;INTERVAL=87840;BYMONTH=2;BYMONTHDAY=29", NULL,
    "20240101T000000 {2424,2504,2988,3068}0229T000000 +" },
  { "sparse/secondly-61-days-feb-29",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY;INTERVAL=5270400;BYMONTH=2;BYMONTHDAY=29", NULL,
    "20240101T000000 {2424,2504,2988,3068}0229T000000 +" },
  { "sparse/daily-61-days-feb-29",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=DAILY;INTERVAL=61;BYMONTH=2;BYMONTHDAY=29", NULL,
    "20240101T000000 {2424,2504,2988,3068}0229T000000 +" },
  { "sparse/hourly-61-days-from-2600",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=HOURLY;INTERVAL=1464;BYMONTH=2;BYMONTHDAY=29",
    "26000101T000000", "{2988,3068,3148}0229T000000 +" },
  { "sparse/hourly-61-days-a-day-later",
    "DTSTART:20240102T000000\r\nRRULE:FREQ=HOURLY;INTERVAL=1464;BYMONTH=2;BYMONTHDAY=29", NULL,
    "20240102T000000 {2584,2664,2744,3228}0229T000000 +" },
  { "sparse/hourly-1465-feb-29",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=HOURLY;INTERVAL=1465;BYMONTH=2;BYMONTHDAY=29", NULL,
    "20240101T000000 21440229T230000 22040229T220000 25680229T160000 26280229T150000 +" },
  /* one second later each day: midnight comes back 236 years on */
  { "sparse/secondly-a-day-and-a-second",
    "DTSTART:20240101T000001\r\nRRULE:FREQ=SECONDLY;INTERVAL=86401;BYHOUR=0;BYMINUTE=0;BYSECOND=0",
    NULL, "20240101T000001 {22600722,24970210,27330903}T000000 +" },
  { "sparse/setpos-five-mondays",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=MONTHLY;BYDAY=MO;BYSETPOS=5", NULL,
    "20240101T000000 20240{129,429,729,930}T000000 +" },
  { "sparse/week-53-skips-years",
    "DTSTART;VALUE=DATE:20240101\r\nRRULE:FREQ=YEARLY;BYWEEKNO=53;COUNT=3", NULL,
    "20240101 20261228 20261229 ." },
  { "sparse/thanksgiving-on-24th",
    "DTSTART:20000101T090000\r\nRRULE:FREQ=YEARLY;BYDAY=4TH;BYMONTHDAY=24;BYMONTH=11", NULL,
    "20000101 20051124 20111124 20161124 20221124 +" },
  { "sparse/secondly-feb-29-monday",
    "DTSTART:20000101T000000\r\n"
    "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO;BYHOUR=7;BYMINUTE=30;BYSECOND=15",
    NULL, "20000101T000000 20160229T073015 20440229T073015 20720229T073015 +" },
  /* a rule that has ended takes nothing from what other lines give */
  { "bound/other-lines-first",
    "DTSTART:20240101T010000\r\nRRULE:FREQ=HOURLY;INTERVAL=20;BYHOUR=19;BYDAY=FR,WE\r\n"
    "RRULE:FREQ=DAILY;COUNT=3",
    NULL, "20240101T010000 20240102T010000 20240103T010000 +" },
  /* 100 000 000 seconds end in 2000; counting them takes more steps than
   * one call may */
  { "bound/count-decades-later", "DTSTART:19970101T000000\r\nRRULE:FREQ=SECONDLY;COUNT=100000000",
    "20300101T000000", "! line 2: RRULE" NEEDS_MORE },
  { "bound/no-count-decades-later", "DTSTART:19970101T000000\r\nRRULE:FREQ=SECONDLY",
    "20300101T000000", "20300101T00000{0..3} +" },
  /* an EXRULE that takes every instance away leaves the empty set */
  { "exrule/takes-all", "DTSTART:20240101T000000\r\nRRULE:FREQ=DAILY\r\nEXRULE:FREQ=DAILY", NULL,
    "." },
  /* EXRULEs that take away whole days, hours or minutes are passed a block
   * at a time; the first two used to fail at the bound (python-dateutil
   * agrees with these) */
  { "exrule/days",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY\r\nEXRULE:FREQ=SECONDLY;BYDAY=MO,TU,WE,TH",
    NULL, "20240105T00000{0..3} +" },
  { "exrule/eleven-months",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=MINUTELY\r\n"
    "EXRULE:FREQ=MINUTELY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11",
    NULL, "20241201T00{00..03}00 +" },
  { "exrule/hours",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY\r\n"
    "EXRULE:FREQ=SECONDLY;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22",
    NULL, "20240101T23000{0..3} +" },
  { "exrule/minutes",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=MINUTELY;BYSECOND=0,30\r\n"
    "EXRULE:FREQ=SECONDLY;BYMINUTE=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,"
    "24,25,26,27,28,29",
    NULL, "20240101T00{3000,3030,3100,3130} +" },
  /* days, then hours; every line passes the block, up to the EXRULE's
   * UNTIL */
  { "exrule/days-then-hours",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY\r\nEXRULE:FREQ=SECONDLY;BYDAY=MO,TU,WE,TH\r\n"
    "EXRULE:FREQ=SECONDLY;BYDAY=FR;BYHOUR=0,1,2,3,4,5,6,7,8",
    NULL, "20240105T09000{0..3} +" },
  { "exrule/until",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n"
    "RDATE:20240102T000000\r\nEXRULE:FREQ=SECONDLY;BYDAY=MO,TU,WE,TH;UNTIL=20240103T120000",
    NULL, "20240103T12000{1..4} +" },
  /* a rule with a COUNT counts every instance taken away */
  { "exrule/count-bound",
    "DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY;COUNT=100000000\r\n"
    "EXRULE:FREQ=SECONDLY;BYDAY=MO,TU,WE,TH",
    NULL, "! line 3: EXRULE removed every one of the next 150001 instances" },
};

/* Past 2038 on every target, to the last day of 9999, and from year 1. */
static const Row calendar_rows[] = {
  { "feb-29-from-2036", "DTSTART;VALUE=DATE:20360229\r\nRRULE:FREQ=YEARLY", NULL,
    "20360229 20400229 20440229 20480229 +" },
  { "feb-29-after-2100-skips-it", "DTSTART;VALUE=DATE:20360229\r\nRRULE:FREQ=YEARLY", "20960301",
    "21040229 21080229 +" },
  { "hourly-across-2038-utc", "DTSTART:20380119T010000Z\r\nRRULE:FREQ=HOURLY;INTERVAL=2;COUNT=4",
    NULL, "20380119T{01,03,05,07}0000Z ." },
  { "last-friday-2099", "DTSTART:20370130T070000\r\nRRULE:FREQ=MONTHLY;BYDAY=-1FR",
    "20991201T000000", "20991225T070000 21000129T070000 21000226T070000 +" },
  { "weekly-2100", "DTSTART:20371231T090000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=SA,SU", "21001225T000000",
    "21001225T090000Z 21001226T090000Z 21010101T090000Z +" },
  { "daily-ends-9999", "DTSTART:99991229\r\nRRULE:FREQ=DAILY", NULL, "999912{29,30,31} ." },
  { "secondly-ends-9999", "DTSTART:99991231T235958Z\r\nRRULE:FREQ=SECONDLY", NULL,
    "99991231T23595{8,9}Z ." },
  { "yearly-into-9999", "DTSTART:20240229T070000\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1",
    "99980101T000000", "99980228T070000 99990228T070000 ." },
  { "week-1-of-10000-left-out",
    "DTSTART;VALUE=DATE:99991227\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO,FR", NULL, "99991227 ." },
  /* week 1 of the years 2 to 4 begins in the year before */
  { "from-year-1", "DTSTART;VALUE=DATE:00010101\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO", NULL,
    "00010101 00011231 00021230 00031229 +" },
};

/* Where the iterator starts, and the three forms. */
static const Row start_rows[] = {
  /* occurrences before the start count towards COUNT all the same */
  { "count-before-start", NY "RRULE:FREQ=DAILY;COUNT=5", "19970904T090000", "199709{04,05,06} ." },
  { "between-occurrences", NY "RRULE:FREQ=DAILY;COUNT=5", "19970904T090001", "199709{05,06} ." },
  { "after-the-last", NY "RRULE:FREQ=DAILY;COUNT=5", "19970907T000000", "." },
  /* a DATE occurrence is its midnight: a start at 00:00 keeps the day */
  { "date-midnight-keeps-day", "DTSTART:19970902\r\nRRULE:FREQ=DAILY", "19970903",
    "199709{03,04} +" },
  { "date-later-leaves-day", "DTSTART:19970902\r\nRRULE:FREQ=DAILY", "19970903T000001",
    "199709{04,05} +" },
  { "utc", "DTSTART:19970902T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=2", NULL,
    "199709{02,09}T090000Z ." },
  { "utc-start-read-as-utc", "DTSTART:19970902T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3",
    "19970909T090000", "199709{09,16}T090000Z ." },
  /* what several lines give: sorted, each instance once; EXDATE wins */
  { "merged-once",
    NY "RRULE:FREQ=DAILY;COUNT=3\r\nRRULE:FREQ=DAILY;INTERVAL=2;COUNT=3\r\n"
       "RDATE:19970903T090000,19970901T090000\r\nEXDATE:19970904T090000",
    NULL, "19970901 19970902 19970903 19970906 ." },
  /* DTSTART counts towards COUNT though the rule does not match it */
  { "dtstart-not-matching-counts", NY "RRULE:FREQ=MONTHLY;BYMONTHDAY=1;COUNT=3", NULL,
    "19970902 19971001 19971101 ." },
  /* an EXRULE takes DTSTART away only when it matches it */
  { "exrule-not-matching-dtstart", NY "RRULE:FREQ=DAILY;COUNT=4\r\nEXRULE:FREQ=DAILY;BYDAY=WE,TH",
    NULL, "19970902 19970905 ." },
};

/* ------------------------------------------------------------ the interface */

/* The form of the occurrences, g_autoptr, and what an iterator keeps. */
static void
test_iterator (void)
{
  static const struct
  {
    const char *text;
    ScheduleTimeForm form;
  } forms[] = {
    { "DTSTART;VALUE=DATE:20240101\r\nRRULE:FREQ=DAILY", SCHEDULE_TIME_DATE },
    { "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY", SCHEDULE_TIME_FLOATING },
    { "DTSTART:20240101T070000Z\r\nRRULE:FREQ=DAILY", SCHEDULE_TIME_UTC },
  };

  for (gsize i = 0; i < G_N_ELEMENTS (forms); i++)
    {
      g_autoptr (GError) error = NULL;
      Schedule *schedule = recurrence_schedule (forms[i].text);
      g_autoptr (ScheduleIter) iter = schedule_iter_new (schedule, NULL, &error);
      g_assert_no_error (error);
      g_assert_cmpint (schedule_iter_get_time_form (iter), ==, forms[i].form);

      /* the schedule may go away while the iterator lives */
      g_object_unref (schedule);
      g_autoptr (DateTime) when = date_time_new ();
      g_assert_true (schedule_iter_next (iter, when, &error));
      g_assert_true (schedule_iter_next (iter, when, &error));
      g_autofree gchar *text = date_time_get_string (when);
      g_assert_cmpstr (text, ==, i == 0 ? "20240102T000000" : "20240102T070000");
      g_assert_cmpint (when->has_time, ==, forms[i].form != SCHEDULE_TIME_DATE);
    }
}

/* A copy of the boxed type is the same iterator, one reference more:
 * walking the copy walks the original, and each drop releases one. */
static void
test_iterator_boxed (void)
{
  g_autoptr (Schedule) s = recurrence_schedule (NY "RRULE:FREQ=DAILY");
  ScheduleIter *iter = schedule_iter_new (s, NULL, NULL);
  ScheduleIter *copy = g_boxed_copy (SEV_TYPE_SCHEDULE_ITER, iter);
  g_autoptr (DateTime) when = date_time_new ();

  g_assert_true (copy == iter);
  g_assert_true (schedule_iter_next (copy, when, NULL));
  schedule_iter_free (copy);
  g_assert_true (schedule_iter_next (iter, when, NULL));
  g_autofree gchar *second = date_time_get_string (when);
  g_assert_cmpstr (second, ==, "19970903T090000");
  g_boxed_free (SEV_TYPE_SCHEDULE_ITER, iter);
}

/* The end of the set, and an iterator spent at the bound: FALSE on every
 * later call, the occurrence untouched. */
static void
test_iterator_end (void)
{
  g_autoptr (GError) error = NULL;
  g_autoptr (Schedule) finite = recurrence_schedule (NY "RRULE:FREQ=DAILY;COUNT=1");
  g_autoptr (ScheduleIter) iter = schedule_iter_new (finite, NULL, &error);
  g_autoptr (DateTime) when = date_time_new ();

  g_assert_true (schedule_iter_next (iter, when, &error));
  for (int i = 0; i < 2; i++)
    {
      g_assert_false (schedule_iter_next (iter, when, &error));
      g_assert_no_error (error);
    }
  g_autofree gchar *kept = date_time_get_string (when);
  g_assert_cmpstr (kept, ==, "19970902T090000");

  /* a start that the COUNT reaches only past the bound */
  g_autoptr (Schedule) dense = recurrence_schedule ("DTSTART:19970101T000000\r\n"
                                                    "RRULE:FREQ=SECONDLY;COUNT=100000000\r\n"
                                                    "RDATE:19970101T000000");
  g_autoptr (DateTime) start = recurrence_moment ("19990101T000000");
  g_autoptr (ScheduleIter) counting = schedule_iter_new (dense, start, &error);
  g_assert_no_error (error);
  g_assert_false (schedule_iter_next (counting, when, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_clear_error (&error);

  /* Whatever ends a walk that finds nothing (no more occurrences, or the
   * bound), every later call ends it the same way. */
  g_autoptr (Schedule) empty
    = recurrence_schedule ("DTSTART:20240101T000000\r\nRRULE:FREQ=DAILY\r\n"
                           "EXRULE:FREQ=DAILY;BYMONTH=1,3,4,5,6,7,8,9,10,11,12\r\n"
                           "EXRULE:FREQ=DAILY;BYMONTH=2");
  g_autoptr (ScheduleIter) walk = schedule_iter_new (empty, NULL, &error);
  g_assert_no_error (error);
  g_assert_false (schedule_iter_next (walk, when, &error));
  g_autofree gchar *first = error != NULL ? g_strdup (error->message) : NULL;
  g_clear_error (&error);
  for (int i = 0; i < 2; i++)
    {
      g_assert_false (schedule_iter_next (walk, when, &error));
      g_assert_cmpstr (error != NULL ? error->message : NULL, ==, first);
      g_clear_error (&error);
    }
  g_autofree gchar *still = date_time_get_string (when);
  g_assert_cmpstr (still, ==, "19970902T090000");
}

/* What schedule_iter_new() refuses besides the text. */
static void
test_iterator_refusals (void)
{
  g_autoptr (GError) error = NULL;
  g_autoptr (Schedule) empty = schedule_new ();
  g_autoptr (Schedule) schedule = recurrence_schedule (NY "RRULE:FREQ=DAILY");
  g_autoptr (DateTime) unset = date_time_new ();

  g_assert_null (schedule_iter_new (empty, NULL, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_cmpstr (error->message, ==, "the schedule has no VEVENT text");
  g_clear_error (&error);

  g_assert_null (schedule_iter_new (schedule, unset, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_cmpstr (error->message, ==, "the start moment has no valid date");
  g_clear_error (&error);

  g_assert_null (schedule_get_next_occurrence (schedule, unset, NULL, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_clear_error (&error);
}

/* schedule_get_next_occurrence(): strictly after, with the form, NULL at
 * the end with no error, and the errors of the iterator. */
static void
test_next_occurrence (void)
{
  static const struct
  {
    const char *text;
    const char *after;
    const char *next; /* NULL: none; "!": an error */
    ScheduleTimeForm form;
  } rows[] = {
    { NY "RRULE:FREQ=DAILY;COUNT=3", "19970902T090000", "19970903T090000", SCHEDULE_TIME_FLOATING },
    { NY "RRULE:FREQ=DAILY;COUNT=3", "19970902T085959", "19970902T090000", SCHEDULE_TIME_FLOATING },
    { NY "RRULE:FREQ=DAILY;COUNT=3", "19970904T090000", NULL, SCHEDULE_TIME_FLOATING },
    { "DTSTART:19970902T090000Z\r\nRRULE:FREQ=YEARLY", "20371231T235959", "20380902T090000Z",
      SCHEDULE_TIME_UTC },
    /* after a DATE occurrence's midnight is after the day */
    { "DTSTART:19970902\r\nRRULE:FREQ=DAILY", "19970902", "19970903", SCHEDULE_TIME_DATE },
    { "DTSTART:19970902\r\nRRULE:FREQ=DAILY", "19970901T235959", "19970902", SCHEDULE_TIME_DATE },
    { "DTSTART;VALUE=DATE:99991231\r\nRRULE:FREQ=DAILY", "99991231", NULL, SCHEDULE_TIME_DATE },
    { NY "RRULE:FREQ=DAILY;UNTIL=19971224", "19970902T090000", "!", SCHEDULE_TIME_FLOATING },
  };

  for (gsize i = 0; i < G_N_ELEMENTS (rows); i++)
    {
      g_autoptr (GError) error = NULL;
      g_autoptr (Schedule) schedule = recurrence_schedule (rows[i].text);
      g_autoptr (DateTime) after = recurrence_moment (rows[i].after);
      ScheduleTimeForm form = 99;
      g_autoptr (DateTime) next = schedule_get_next_occurrence (schedule, after, &form, &error);

      g_test_message ("row %" G_GSIZE_FORMAT ": after %s", i, rows[i].after);
      if (rows[i].next == NULL)
        {
          g_assert_no_error (error);
          g_assert_null (next);
          continue;
        }
      if (rows[i].next[0] == '!')
        {
          g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
          g_assert_null (next);
          continue;
        }
      g_assert_no_error (error);
      g_assert_nonnull (next);
      g_assert_cmpint (form, ==, rows[i].form);
      g_autofree gchar *word = recurrence_word (next, form);
      g_assert_cmpstr (word, ==, rows[i].next);

      /* the form is optional */
      g_autoptr (DateTime) again = schedule_get_next_occurrence (schedule, after, NULL, &error);
      g_assert_no_error (error);
      g_autofree gchar *again_word = recurrence_word (again, form);
      g_assert_cmpstr (again_word, ==, rows[i].next);
    }
}

/* schedule_get_next_occurrence() is one call with one budget of steps: it
 * used to start an iterator and call it, each with a budget of its own, so
 * that it took more steps than the header allows. The iterator's two calls
 * still find what lies 302 401 counted seconds on. */
static void
test_next_occurrence_budget (void)
{
  g_autoptr (GError) error = NULL;
  g_autoptr (Schedule) schedule
    = recurrence_schedule ("DTSTART:20240101T000000\r\nRRULE:FREQ=SECONDLY;COUNT=100000000");
  g_autoptr (DateTime) after = recurrence_moment ("20240104T120000");
  g_autoptr (DateTime) next = schedule_get_next_occurrence (schedule, after, NULL, &error);

  g_assert_null (next);
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_assert_cmpstr (error->message, ==, "line 2: RRULE" NEEDS_MORE);
  g_clear_error (&error);

  g_autoptr (DateTime) start = recurrence_moment ("20240104T120001");
  g_autoptr (ScheduleIter) iter = schedule_iter_new (schedule, start, &error);
  g_autoptr (DateTime) when = date_time_new ();
  g_assert_true (schedule_iter_next (iter, when, &error));
  g_autofree gchar *text = date_time_get_string (when);
  g_assert_cmpstr (text, ==, "20240104T120001");

  /* reading the text counts: 16 bytes a step leave nothing to the rule */
  GString *big = g_string_new ("DTSTART:20240101T000000\r\nRRULE:FREQ=DAILY\r\nX-PAD:");
  for (guint i = 0; i < SEV_RECURRENCE_MAX_STEPS; i++)
    g_string_append (big, "0123456789abcdef");
  g_autoptr (Schedule) padded = recurrence_schedule (big->str);
  g_string_free (big, TRUE);
  g_autoptr (DateTime) at_start = recurrence_moment ("20240101T000000");
  g_assert_null (schedule_get_next_occurrence (padded, at_start, NULL, &error));
  g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  g_clear_error (&error);
  g_autoptr (ScheduleIter) walk = schedule_iter_new (padded, at_start, &error);
  g_assert_true (schedule_iter_next (walk, when, &error));
  g_assert_true (schedule_iter_next (walk, when, &error));
  g_autofree gchar *second = date_time_get_string (when);
  g_assert_cmpstr (second, ==, "20240102T000000");
}

/* ------------------------------------------------------------ the sample */

/* tests/data/recurrence-sample.txt: records as recurrence-list reads them,
 * each followed by a line "=> " and the expected answer. */
typedef struct
{
  gchar *head;
  gchar *text;
  gchar *expected;
} SampleCase;

static GPtrArray *sample_cases;

static void
sample_case_free (gpointer data)
{
  SampleCase *c = data;
  g_free (c->head);
  g_free (c->text);
  g_free (c->expected);
  g_free (c);
}

static void
load_sample (void)
{
  g_autofree gchar *path
    = g_test_build_filename (G_TEST_DIST, "data", "recurrence-sample.txt", NULL);
  g_autofree gchar *contents = NULL;
  g_autoptr (GError) error = NULL;

  sample_cases = g_ptr_array_new_with_free_func (sample_case_free);
  if (!g_file_get_contents (path, &contents, NULL, &error))
    g_error ("%s", error->message);
  g_auto (GStrv) records = g_strsplit (contents, "\n\n", 0);
  for (gsize i = 0; records[i] != NULL; i++)
    {
      g_strstrip (records[i]);
      if (records[i][0] == '\0' || records[i][0] == '#')
        continue;
      g_auto (GStrv) lines = g_strsplit (records[i], "\n", 0);
      guint n = g_strv_length (lines);
      g_assert_cmpuint (n, >=, 3);
      g_assert_true (g_str_has_prefix (lines[n - 1], "=> "));
      SampleCase *c = g_new0 (SampleCase, 1);
      c->head = g_strdup (lines[0]);
      c->expected = g_strdup (lines[n - 1] + 3);
      g_free (lines[n - 1]);
      lines[n - 1] = NULL;
      c->text = g_strjoinv ("\r\n", lines + 1);
      g_ptr_array_add (sample_cases, c);
    }
}

static void
test_sample (gconstpointer data)
{
  const SampleCase *c = data;
  g_auto (GStrv) head = g_strsplit (c->head, " ", 0);
  g_assert_cmpuint (g_strv_length (head), ==, 3);
  g_autofree gchar *got = recurrence_list (c->text, (guint) g_ascii_strtoull (head[0], NULL, 10),
                                           head[1], head[2], TRUE);

  g_assert_cmpstr (got, ==, c->expected);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);
  /* a row that fails is reported and the rows after it still run */
  g_test_set_nonfatal_assertions ();

  TEST_TABLE_ADD ("/recurrence/rfc5545/3.8.5.3", rfc_rows, test_row);
  TEST_TABLE_ADD ("/recurrence/rfc5545/other", rfc_other_rows, test_row);
  TEST_TABLE_ADD ("/recurrence/refused", refusal_rows, test_row);
  TEST_TABLE_ADD ("/recurrence/bound", bound_rows, test_row);
  TEST_TABLE_ADD ("/recurrence/calendar", calendar_rows, test_row);
  TEST_TABLE_ADD ("/recurrence/start", start_rows, test_row);
  g_test_add_func ("/recurrence/iterator/forms", test_iterator);
  g_test_add_func ("/recurrence/iterator/end", test_iterator_end);
  g_test_add_func ("/recurrence/iterator/boxed", test_iterator_boxed);
  g_test_add_func ("/recurrence/iterator/refusals", test_iterator_refusals);
  g_test_add_func ("/recurrence/next-occurrence", test_next_occurrence);
  g_test_add_func ("/recurrence/next-occurrence/one-budget", test_next_occurrence_budget);

  load_sample ();
  for (guint i = 0; i < sample_cases->len; i++)
    {
      g_autofree gchar *path = g_strdup_printf ("/recurrence/sample/%03u", i + 1);
      g_test_add_data_func (path, g_ptr_array_index (sample_cases, i), test_sample);
    }

  int status = g_test_run ();
  g_ptr_array_unref (sample_cases);
  return status;
}
