/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The recurrence iterator allocates nothing per occurrence: counted by a
 * malloc of this program's own, which every allocation of the process,
 * GLib's and so the library's, goes through (G_SLICE=always-malloc sends
 * GLib's slices there too). It counts, and hands the call to the C
 * library's allocator. Built only without sanitizers, which bring their own
 * malloc; valgrind puts its own in place of this one, and the counts are
 * skipped then (the walk still runs, for valgrind's checks).
 *
 * For the typical rules of the benchmarks and for texts that use every
 * source of the set (RDATE, EXDATE, EXRULE, several RRULEs) and the
 * sub-daily expansion: an iterator is made and walked a few occurrences,
 * then the allocations over the next many occurrences must be none. The
 * same for the instants of a rule in a time zone (sev-instant.h). */
#include <sev/sev.h>

#include "../bench/bench-rules.h"

#include <glib.h>

#include <errno.h>
#include <stdlib.h>

/* The C library's allocator, under the names glibc gives it for a malloc
 * that replaces its own. */
extern void *__libc_malloc (size_t size);
extern void *__libc_calloc (size_t n, size_t size);
extern void *__libc_realloc (void *p, size_t size);
extern void *__libc_memalign (size_t alignment, size_t size);
extern void __libc_free (void *p);

static volatile gsize allocations;

void *
malloc (size_t size)
{
  allocations++;
  return __libc_malloc (size);
}

void *
calloc (size_t n, size_t size)
{
  allocations++;
  return __libc_calloc (n, size);
}

void *
realloc (void *p, size_t size)
{
  allocations++;
  return __libc_realloc (p, size);
}

void
free (void *p)
{
  __libc_free (p);
}

void *
aligned_alloc (size_t alignment, size_t size)
{
  allocations++;
  return __libc_memalign (alignment, size);
}

/* Not declared by <stdlib.h> in strict C11. */
void *memalign (size_t alignment, size_t size);
int posix_memalign (void **out, size_t alignment, size_t size);

void *
memalign (size_t alignment, size_t size)
{
  allocations++;
  return __libc_memalign (alignment, size);
}

int
posix_memalign (void **out, size_t alignment, size_t size)
{
  allocations++;
  void *p = __libc_memalign (alignment, size);
  if (p == NULL)
    return ENOMEM;
  *out = p;
  return 0;
}

/* Whether the allocations of the process come here. */
static gboolean
counting (void)
{
  gsize before = allocations;
  g_free (g_malloc (1));
  return allocations != before;
}

/* Occurrences walked before counting, and counted. */
#define WARM 10
#define COUNTED 1000

typedef struct
{
  const char *key;
  const char *text;
} AllocCase;

static const AllocCase set_cases[] = {
  { "rdate-exdate-exrule",
    "BEGIN:VEVENT\r\nDTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n"
    "RDATE:20240101T120000,20240301T120000\r\nRDATE;VALUE=PERIOD:20240401T120000/PT1H\r\n"
    "EXDATE:20240102T070000,20240110T070000\r\nEXRULE:FREQ=WEEKLY;BYDAY=SU\r\n"
    "END:VEVENT\r\n" },
  { "two-rrules", "BEGIN:VEVENT\r\nDTSTART:20240101T070000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU\r\n"
                  "RRULE:FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=7,19\r\nEND:VEVENT\r\n" },
  { "bysetpos", "BEGIN:VEVENT\r\nDTSTART:20240131T170000\r\n"
                "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\nEND:VEVENT\r\n" },
  { "minutely-bysecond",
    "BEGIN:VEVENT\r\nDTSTART:20240101T000000Z\r\n"
    "RRULE:FREQ=MINUTELY;INTERVAL=7;BYSECOND=0,30;BYHOUR=9,10\r\nEND:VEVENT\r\n" },
  { "date-yearly-byweekno", "BEGIN:VEVENT\r\nDTSTART:20240101\r\n"
                            "RRULE:FREQ=YEARLY;BYWEEKNO=1,20,-1;BYDAY=MO\r\nEND:VEVENT\r\n" },
};

static void
check_text (gconstpointer data)
{
  const char *text = data;
  g_autoptr (GError) error = NULL;
  Schedule *schedule = schedule_new_full ("alloc.case", NULL, text, &error);
  g_assert_no_error (error);

  gsize before = allocations;
  ScheduleIter *iter = schedule_iter_new (schedule, NULL, &error);
  gsize to_make = allocations - before;
  g_assert_no_error (error);
  g_assert_nonnull (iter);
  g_object_unref (schedule);
  DateTime *dt = date_time_new ();
  for (int i = 0; i < WARM; i++)
    g_assert_true (schedule_iter_next (iter, dt, &error));

  before = allocations;
  int walked = 0;
  while (walked < COUNTED && schedule_iter_next (iter, dt, &error))
    walked++;
  gsize made = allocations - before;
  g_assert_no_error (error);
  g_assert_cmpint (walked, ==, COUNTED);
  date_time_free (dt);
  schedule_iter_free (iter);

  if (!counting ())
    {
      g_test_skip ("malloc is not this program's (valgrind's takes its place)");
      return;
    }
  g_test_message ("the iterator made with %" G_GSIZE_FORMAT " allocations; %d occurrences "
                  "after the first %d with %" G_GSIZE_FORMAT,
                  to_make, walked, WARM, made);
  g_assert_cmpuint (made, ==, 0);
}

/* The instants of a rule in a zone: nothing per instant either, over
 * the changes of the clock of three years (the queue of a skipped hour
 * keeps the room it grew to). */
static void
check_instants (gconstpointer data)
{
  const char *text = data;
  g_autoptr (GError) error = NULL;
  g_autoptr (Schedule) schedule = schedule_new_full ("alloc.case", NULL, text, &error);
  g_assert_no_error (error);
  g_autoptr (GTimeZone) zone = sev_time_zone_new ("Europe/Berlin", NULL);
  if (zone == NULL)
    {
      g_test_skip ("no zone file (Debian's tzdata)");
      return;
    }
  ScheduleInstantIter *iter = schedule_instant_iter_new (schedule, zone, 0, &error);
  g_assert_no_error (error);
  DateTime *dt = date_time_new ();
  gint64 t;
  /* past a first spring change, where the queue grows */
  for (int i = 0; i < 400; i++)
    g_assert_true (schedule_instant_iter_next (iter, &t, dt, &error));

  gsize before = allocations;
  int walked = 0;
  while (walked < COUNTED && schedule_instant_iter_next (iter, &t, dt, &error))
    walked++;
  gsize made = allocations - before;
  g_assert_no_error (error);
  g_assert_cmpint (walked, ==, COUNTED);
  date_time_free (dt);
  schedule_instant_iter_free (iter);
  if (!counting ())
    {
      g_test_skip ("malloc is not this program's (valgrind's takes its place)");
      return;
    }
  g_assert_cmpuint (made, ==, 0);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);
  for (int i = 0; i < BENCH_N_RULES; i++)
    {
      g_autofree gchar *path = g_strdup_printf ("/recurrence-alloc/%s", bench_rules[i].key);
      g_test_add_data_func_full (path, bench_rule_text (&bench_rules[i]), check_text, g_free);
    }
  for (gsize i = 0; i < G_N_ELEMENTS (set_cases); i++)
    {
      g_autofree gchar *path = g_strdup_printf ("/recurrence-alloc/%s", set_cases[i].key);
      g_test_add_data_func (path, set_cases[i].text, check_text);
    }
  /* daily at 02:30, in the skipped hour every spring */
  g_test_add_data_func ("/recurrence-alloc/instants/daily-in-the-gap",
                        "DTSTART:20240101T023000\r\nRRULE:FREQ=DAILY\r\n", check_instants);
  g_test_add_data_func ("/recurrence-alloc/instants/hourly",
                        "DTSTART:20240101T003000\r\nRRULE:FREQ=HOURLY;BYMINUTE=30\r\n",
                        check_instants);
  return g_test_run ();
}
