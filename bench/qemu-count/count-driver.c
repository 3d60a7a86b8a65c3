/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The instruction counts of the library's operations on the target, next
 * to a floor and to the plain algorithm each behaviour is defined by. Runs
 * under qemu-user with the counting plugin (count-plugin.c), linked against
 * the cross-built library; prints a table, instructions per operation.
 *
 * Each case runs once outside the counted interval (so that symbol binding
 * and the first allocations are not counted), then a number of times
 * between the markers; the count of the same loop around an empty function
 * is taken off, and the rest divided by the repetitions. What each
 * operation makes is released outside the counted interval where the
 * release is not part of the behaviour measured (the read lists). */
#include <sev/sev.h>

#include "../bench-dates.h"
#include "../bench-records.h"
#include "../bench-rules.h"
#include "../bench-texts.h"
#include "../../tests/keyfile-oracle.h"
#include "../../tests/stream-oracle.h"
#include "../../tests/vevent-oracle.h"
#include "count-markers.h"

#include <glib/gstdio.h>

#ifdef SEV_COUNT_HAVE_LIBICAL
#include <libical/ical.h>
#endif

#include <stdio.h>
#include <string.h>

typedef void *(*Operation) (void *arg);

static void *__attribute__ ((noinline)) nothing (void *arg)
{
  __asm__ __volatile__("" ::: "memory");
  return arg;
}

static void
release_none (void *result)
{
  (void) result;
}

/* Instructions of 'reps' calls of 'op' between the markers, less those of
 * the same calls of nothing(). 'release' frees each result, uncounted. */
static double __attribute__ ((noinline))
count (Operation op, void *arg, int reps, void (*release) (void *))
{
  uint64_t total = 0, empty = 0;
  release (op (arg));
  for (int i = 0; i < reps; i++)
    {
      void *result;
      SEV_COUNT_BEGIN ();
      result = op (arg);
      SEV_COUNT_END ();
      total += sev_count_last ();
      release (result);

      SEV_COUNT_BEGIN ();
      result = nothing (arg);
      SEV_COUNT_END ();
      empty += sev_count_last ();
    }
  return (double) (total - empty) / reps;
}

/* Validation. */

static void *
validate_sev (void *text)
{
  return GINT_TO_POINTER (schedule_validate_vevent (text, NULL));
}

static void *
validate_plain (void *text)
{
  return (void *) oracle_failure (text);
}

/* The least a line-based check does: find the end of the text and every
 * line break, with the C library's own word-at-a-time routines. */
static void *
validate_floor (void *text)
{
  const char *p = text;
  const char *end = p + strlen (p);
  size_t lines = 0;
  const char *lf;
  while ((lf = memchr (p, '\n', (size_t) (end - p))) != NULL)
    {
      lines++;
      p = lf + 1;
    }
  return (void *) lines;
}

/* DATE-TIME parsing into a date and the seconds of the day. */

/* Read through a volatile pointer: a parser reads text it cannot know at
 * compile time, and the floor's inlined digit loop would otherwise be
 * folded away. */
static const char *volatile date_time_text = "20240305T070809";

static void *
parse_sev (void *dt)
{
  return GINT_TO_POINTER (date_time_set (dt, date_time_text, NULL));
}

static void *
parse_floor (void *dt)
{
  DateTime *d = dt;
  return GINT_TO_POINTER (bench_hand_date_time (date_time_text, d->date, &d->seconds));
}

static void *
parse_sscanf (void *dt)
{
  DateTime *d = dt;
  return GINT_TO_POINTER (bench_scanf_date_time (date_time_text, d->date, &d->seconds));
}

/* Writing a list of schedules into a new stream. */

static void *
write_sev (void *list)
{
  GArray *stream = marshall_create_array ();
  marshall_glist (stream, list, bench_schedule_writer);
  g_array_free (stream, TRUE);
  return NULL;
}

/* The writers as the behaviour is defined: g_array_append_vals per item. */
static void *
write_plain (void *list)
{
  GArray *stream = g_array_new (FALSE, FALSE, 1);
  stream_oracle_append_schedules (stream, list);
  g_array_free (stream, TRUE);
  return NULL;
}

static char *
put_string (char *p, const char *s, size_t len)
{
  if (s == NULL)
    {
      *p++ = 0;
      return p;
    }
  guint16 len16 = (guint16) len;
  *p++ = 1;
  memcpy (p, &len16, 2);
  memcpy (p + 2, s, len);
  return p + 2 + len;
}

/* The gather floor, the least a writer does: measure each string once
 * (strlen), size the buffer, then copy each header and string into it. */
static void *
write_floor (void *list)
{
  guint n = g_list_length (list);
  size_t *lengths = g_new (size_t, 3 * (gsize) n);
  size_t size = 4, *len = lengths;
  for (GList *l = list; l != NULL; l = l->next)
    {
      Schedule *s = l->data;
      const char *strings[] = { s->id, s->nice_name, s->vevent };
      for (int k = 0; k < 3; k++, len++)
        {
          *len = strings[k] != NULL ? strlen (strings[k]) : 0;
          size += strings[k] != NULL ? 3 + *len : 1;
        }
    }
  char *buffer = g_malloc (size);
  memcpy (buffer, &n, 4);
  char *p = buffer + 4;
  len = lengths;
  for (GList *l = list; l != NULL; l = l->next, len += 3)
    {
      Schedule *s = l->data;
      p = put_string (put_string (put_string (p, s->id, len[0]), s->nice_name, len[1]), s->vevent,
                      len[2]);
    }
  g_free (buffer);
  g_free (lengths);
  return NULL;
}

/* Reading the stream back into a list of schedules. */

static void *
read_sev (void *stream)
{
  guint offset = 0;
  return unmarshall_glist (stream, &offset, bench_schedule_reader);
}

static void *
read_plain (void *stream)
{
  guint offset = 0;
  return bench_read_appending (stream, &offset);
}

/* One string of the stream, checked against its end. */
static gchar *
take_string (const GArray *a, guint *offset)
{
  guint o = *offset;
  if (o >= a->len || a->data[o] == 0)
    {
      *offset = o < a->len ? o + 1 : a->len;
      return NULL;
    }
  guint16 len;
  if (a->len - o < 3)
    {
      *offset = a->len;
      return NULL;
    }
  memcpy (&len, a->data + o + 1, 2);
  if (a->len - o - 3 < len)
    {
      *offset = a->len;
      return NULL;
    }
  gchar *s = g_malloc (len + 1u);
  memcpy (s, a->data + o + 3, len);
  s[len] = '\0';
  *offset = o + 3 + len;
  return s;
}

/* The reading floor: a bounds-checked reader that makes the same objects,
 * inlined into one loop. */
static void *
read_floor (void *stream)
{
  const GArray *a = stream;
  guint offset = 4;
  guint32 n = 0;
  if (a->len < 4)
    return NULL;
  memcpy (&n, a->data, 4);
  GList *list = NULL;
  for (guint32 i = 0; i < n && offset < a->len; i++)
    {
      Schedule *s = schedule_new ();
      s->id = take_string (a, &offset);
      s->nice_name = take_string (a, &offset);
      s->vevent = take_string (a, &offset);
      list = g_list_prepend (list, s);
    }
  return g_list_reverse (list);
}

static void
release_list (void *list)
{
  g_list_free_full (list, g_object_unref);
}

/* The file form: store one schedule and load it back. */

typedef struct
{
  gchar *path;
  Schedule *schedule;
} FileCase;

static void *
file_sev (void *arg)
{
  FileCase *f = arg;
  schedule_serialize (f->schedule, f->path, NULL);
  return schedule_deserialize ("alarm", f->path, NULL);
}

static void *
file_glib (void *arg)
{
  FileCase *f = arg;
  gsize length = 0;
  gchar *data = keyfile_oracle_render (f->schedule->nice_name, f->schedule->vevent, &length);
  g_file_set_contents_full (f->path, data, (gssize) length, G_FILE_SET_CONTENTS_CONSISTENT, 0666,
                            NULL);
  g_free (data);

  GKeyFile *key_file = g_key_file_new ();
  g_key_file_load_from_file (key_file, f->path, G_KEY_FILE_NONE, NULL);
  Schedule *s = schedule_new ();
  s->id = g_strdup ("alarm");
  s->nice_name = g_key_file_get_string (key_file, KEYFILE_GROUP, KEYFILE_KEY_NAME, NULL);
  s->vevent = g_key_file_get_string (key_file, KEYFILE_GROUP, KEYFILE_KEY_SCHEMA, NULL);
  g_key_file_free (key_file);
  return s;
}

static void
release_object (void *object)
{
  g_object_unref (object);
}

/* A row against a floor: how many times the floor's instructions ours
 * takes. */
static void
row (const char *what, double ours, double floor, const char *name)
{
  printf ("%-32s %11.1f %11.1f  %-22s %6.2fx the floor\n", what, ours, floor, name, ours / floor);
}

/* A row against an alternative: how many times fewer instructions ours
 * takes. */
static void
row_against (double ours, double other, const char *name)
{
  printf ("%-32s %11s %11.1f  %-22s %6.1fx fewer\n", "", "", other, name, other / ours);
}

static void
header (void)
{
  printf ("%-32s %11s %11s\n", "instructions per operation", "sev", "other");
}

/* Occurrences of the typical rules: an iterator made and walked 'steps'
 * occurrences; the cost of one occurrence is that of a walk of
 * BENCH_BATCH less that of a walk of none, divided by BENCH_BATCH. */

typedef struct
{
  const BenchRule *rule;
  Schedule *schedule;
  DateTime *dt;
  int steps;
} RecurCase;

static void *
walk_sev (void *arg)
{
  RecurCase *c = arg;
  ScheduleIter *iter = schedule_iter_new (c->schedule, NULL, NULL);
  for (int i = 0; i < c->steps; i++)
    schedule_iter_next (iter, c->dt, NULL);
  schedule_iter_free (iter);
  return NULL;
}

static void *
walk_floor (void *arg)
{
  RecurCase *c = arg;
  date_time_set (c->dt, c->rule->dtstart, NULL);
  for (int i = 0; i < c->steps; i++)
    c->rule->floor_next (c->dt);
  return NULL;
}

/* One call of the convenience function two years after DTSTART. */
static void *
next_after_sev (void *arg)
{
  RecurCase *c = arg;
  DateTime *next = schedule_get_next_occurrence (c->schedule, c->dt, NULL, NULL);
  return next;
}

static void
release_date_time (void *dt)
{
  date_time_free (dt);
}

#ifdef SEV_COUNT_HAVE_LIBICAL
static void *
walk_libical (void *arg)
{
  RecurCase *c = arg;
  struct icalrecurrencetype recur = icalrecurrencetype_from_string (c->rule->rrule);
  icalrecur_iterator *it = icalrecur_iterator_new (recur, icaltime_from_string (c->rule->dtstart));
  for (int i = 0; i < c->steps; i++)
    icalrecur_iterator_next (it);
  icalrecur_iterator_free (it);
  return NULL;
}

/* How many of the first BENCH_BATCH occurrences libical gives here: where
 * time_t has 32 bits it ends every rule in 2037. */
static int
libical_reach (const BenchRule *rule)
{
  struct icalrecurrencetype recur = icalrecurrencetype_from_string (rule->rrule);
  icalrecur_iterator *it = icalrecur_iterator_new (recur, icaltime_from_string (rule->dtstart));
  int n = 0;
  while (n < BENCH_BATCH && !icaltime_is_null_time (icalrecur_iterator_next (it)))
    n++;
  icalrecur_iterator_free (it);
  return n;
}
#endif

/* Instructions per occurrence of a walk: (walk of 'steps' - walk of none)
 * / 'steps'. */
static double
per_occurrence (Operation walk, RecurCase *c, int steps)
{
  c->steps = steps;
  double walked = count (walk, c, 3, release_none);
  c->steps = 0;
  double made = count (walk, c, 3, release_none);
  return (walked - made) / steps;
}

static void
count_recurrence (void)
{
  printf ("%-32s %11s %11s\n", "instructions per occurrence", "sev", "other");
  for (int i = 0; i < BENCH_N_RULES; i++)
    {
      const BenchRule *rule = &bench_rules[i];
      RecurCase c = { rule, bench_rule_schedule (rule), date_time_new (), 0 };
      ScheduleIter *probe = c.schedule != NULL ? schedule_iter_new (c.schedule, NULL, NULL) : NULL;
      if (probe == NULL)
        {
          printf ("%-32s refused by the library\n", rule->name);
          g_clear_object (&c.schedule);
          date_time_free (c.dt);
          continue;
        }
      schedule_iter_free (probe);

      char what[64];
      snprintf (what, sizeof what, "next, %s", rule->name);
      double ours = per_occurrence (walk_sev, &c, BENCH_BATCH);
      row (what, ours, per_occurrence (walk_floor, &c, BENCH_BATCH), "floor by hand");
#ifdef SEV_COUNT_HAVE_LIBICAL
      int reach = libical_reach (rule);
      char name[64];
      snprintf (name, sizeof name, "libical, %d of them", reach);
      if (reach > 0)
        row_against (ours, per_occurrence (walk_libical, &c, reach), name);
#endif
      c.steps = 0;
      printf ("%-32s %11.1f\n", "  make and free the iterator",
              count (walk_sev, &c, 3, release_none));
      date_time_set (c.dt, rule->dtstart, NULL);
      g_date_add_years (c.dt->date, 2);
      printf ("%-32s %11.1f\n", "  next after, 2 years on",
              count (next_after_sev, &c, 3, release_date_time));
      g_object_unref (c.schedule);
      date_time_free (c.dt);
    }
}

int
main (void)
{
  if (!sev_count_open ())
    return 2;
  header ();

  gchar *texts[] = { bench_typical_text (), bench_long_text () };
  const char *text_names[] = { "validate, typical 8 lines", "validate, 200 lines" };
  for (int i = 0; i < 2; i++)
    {
      double ours = count (validate_sev, texts[i], 10, release_none);
      row (text_names[i], ours, count (validate_floor, texts[i], 10, release_none),
           "floor strlen+memchr");
      row_against (ours, count (validate_plain, texts[i], 3, release_none), "plain split+strstr");
      printf ("%-32s %11.2f a byte\n", "", ours / (double) strlen (texts[i]));
      g_free (texts[i]);
    }

  DateTime *dt = date_time_new ();
  double parse = count (parse_sev, dt, 20, release_none);
  row ("parse DATE-TIME", parse, count (parse_floor, dt, 20, release_none), "floor hand digits");
  row_against (parse, count (parse_sscanf, dt, 20, release_none), "plain sscanf");
  date_time_free (dt);

  static const int sizes[] = { 1000, 10000 };
  for (int i = 0; i < 2; i++)
    {
      int n = sizes[i];
      char what[64];
      GList *list = bench_make_schedules (n);
      GArray *stream = marshall_create_array ();
      marshall_glist (stream, list, bench_schedule_writer);

      snprintf (what, sizeof what, "write, N = %d, per record", n);
      double ours = count (write_sev, list, 2, release_none) / n;
      row (what, ours, count (write_floor, list, 2, release_none) / n, "floor gather");
      row_against (ours, count (write_plain, list, 2, release_none) / n, "plain append_vals");

      snprintf (what, sizeof what, "read, N = %d, per record", n);
      ours = count (read_sev, stream, 2, release_list) / n;
      row (what, ours, count (read_floor, stream, 2, release_list) / n, "floor checked reader");
      row_against (ours, count (read_plain, stream, 1, release_list) / n, "plain g_list_append");

      g_array_free (stream, TRUE);
      g_list_free_full (list, g_object_unref);
    }

  gchar *dir = g_dir_make_tmp ("sev-count-XXXXXX", NULL);
  gchar *text = bench_typical_text ();
  FileCase f = { g_build_filename (dir, "alarm.sev", NULL),
                 schedule_new_full ("alarm", "Morning alarm", text, NULL) };
  /* GLib used directly is the floor here: the behaviour is defined by it */
  row ("store + load a file", count (file_sev, &f, 5, release_object),
       count (file_glib, &f, 5, release_object), "GKeyFile direct");
  g_unlink (f.path);
  g_rmdir (dir);
  g_free (f.path);
  g_free (dir);
  g_free (text);
  g_object_unref (f.schedule);

  count_recurrence ();
  return 0;
}
