/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the recurrence iterator allocates. It holds at most
 * SEV_TEST_MEMORY_FACTOR times the bytes of its text (and a few KiB
 * besides), on the texts of many rules that cost the most memory for their
 * bytes, measured with glibc's counters as tests/test-receiver.c measures
 * the receiver. And it allocates nothing per occurrence: counted by a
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
#include "../bench/bench-worst.h"

#include <glib.h>

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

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

/* The memory an iterator holds, as the header of the engine says: at most
 * this many times the bytes of its text, and MEMORY_SLACK bytes. */
#define SEV_TEST_MEMORY_FACTOR 24
#define MEMORY_SLACK 4096

/* Texts of one short line repeated: the rules that keep the most for their
 * bytes (the shortest rule of each frequency, ordinals, BYSETPOS, EXRULE),
 * besides the 1 MiB texts of bench-worst.h. */
typedef struct
{
  const char *key;
  const char *line;
} MemoryCase;

static const MemoryCase memory_cases[] = {
  { "secondly", "RRULE:FREQ=SECONDLY\n" },
  { "hourly", "RRULE:FREQ=HOURLY\n" },
  { "daily", "RRULE:FREQ=DAILY\n" },
  { "weekly", "RRULE:FREQ=WEEKLY\n" },
  { "monthly", "RRULE:FREQ=MONTHLY\n" },
  { "yearly", "RRULE:FREQ=YEARLY\n" },
  { "exrule", "EXRULE:FREQ=YEARLY\n" },
  { "ordinal", "RRULE:FREQ=YEARLY;BYDAY=1MO\n" },
  { "bysetpos", "RRULE:FREQ=YEARLY;BYDAY=MO;BYSETPOS=1,-1\n" },
  { "time-lists", "RRULE:FREQ=DAILY;BYHOUR=1,2,3,4,5,6,7,8,9;BYMINUTE=1,2,3,4,5,6,7,8\n" },
};

/* Bytes of the heap in use, or 0 where the allocator keeps no counters. */
static gsize
heap_in_use (void)
{
  struct mallinfo2 info = mallinfo2 ();
  return info.uordblks + info.hblkhd;
}

static void
check_memory (const char *text)
{
  g_autoptr (GError) error = NULL;
  Schedule *schedule = schedule_new_full ("memory.case", NULL, text, &error);
  g_assert_no_error (error);

  gsize before = heap_in_use ();
  ScheduleIter *iter = schedule_iter_new (schedule, NULL, &error);
  gsize held = heap_in_use () - before;
  g_assert_no_error (error);
  g_assert_nonnull (iter);
  DateTime *dt = date_time_new ();
  for (int i = 0; i < WARM; i++)
    schedule_iter_next (iter, dt, NULL);
  date_time_free (dt);
  schedule_iter_free (iter);
  g_object_unref (schedule);

  if (before == 0)
    {
      g_test_skip ("the allocator in use keeps no counters");
      return;
    }
  gsize length = strlen (text);
  g_test_message ("%" G_GSIZE_FORMAT " bytes of text, %" G_GSIZE_FORMAT
                  " bytes held by the iterator: %.2f a byte",
                  length, held, (double) held / (double) length);
  g_assert_cmpuint (held, <=, SEV_TEST_MEMORY_FACTOR * length + MEMORY_SLACK);
}

/* A line repeated to 256 KiB after DTSTART. */
static void
check_memory_case (gconstpointer data)
{
  const MemoryCase *c = data;
  GString *text = g_string_new ("DTSTART:20240101T000000\nRRULE:FREQ=DAILY\n");
  while (text->len < 256 * 1024)
    g_string_append (text, c->line);
  check_memory (text->str);
  g_string_free (text, TRUE);
}

static void
check_memory_worst (gconstpointer data)
{
  g_autofree gchar *text = bench_worst_text (data);
  check_memory (text);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);
  for (gsize i = 0; i < G_N_ELEMENTS (memory_cases); i++)
    {
      g_autofree gchar *path = g_strdup_printf ("/recurrence-alloc/memory/%s", memory_cases[i].key);
      g_test_add_data_func (path, &memory_cases[i], check_memory_case);
    }
  for (gsize i = 0; i < BENCH_N_WORST; i++)
    if (bench_worst[i].fill != NULL)
      {
        g_autofree gchar *path
          = g_strdup_printf ("/recurrence-alloc/memory/worst-%" G_GSIZE_FORMAT, i + 1);
        g_test_add_data_func (path, &bench_worst[i], check_memory_worst);
      }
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
