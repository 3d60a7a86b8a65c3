/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The slowest calls of the recurrence engine: for each of the hardest texts
 * known (bench-worst.h: rules whose parts can never meet, a BYSETPOS that
 * never picks, a COUNT asked far from DTSTART, 1 MiB of rules) and for the
 * slowest inputs of the fuzz corpus, the slowest single call of
 * schedule_iter_new, schedule_iter_next and schedule_get_next_occurrence,
 * and what the schedule answers. The last line is the slowest call of
 * them all: the figure the header of the engine quotes (bench/README.md).
 *
 * One round of a text makes an iterator at the text's moment and takes up
 * to NEXT_CALLS occurrences from it, then asks schedule_get_next_occurrence
 * after the moment and after each answer, up to GET_CALLS times; each call
 * is timed on its own. A column is the median over the rounds of each
 * round's slowest call of that function, so that one disturbed call on a
 * shared machine does not make the figure.
 *
 * Usage: bench-recurrence-worst [--rounds N] [PATH...]
 *   PATH  fuzz inputs of the recurrence target ("@MOMENT" on the first
 *         line, then the text) or folders of them; default the seeds,
 *         fuzz/corpus/recurrence, and bench/worst-inputs, the slowest
 *         inputs scripts/fuzz.sh has found (too slow for the seeds, which
 *         the suite runs under valgrind). The slowest WORST_INPUTS are
 *         shown. */
#include <sev/sev.h>

#include "bench-worst.h"

#include <glib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NEXT_CALLS 10
#define GET_CALLS 3
#define WORST_INPUTS 5
#define MAX_ROUNDS 99

enum
{
  CALL_NEW,
  CALL_NEXT,
  CALL_GET,
  N_CALLS
};

static const char *const call_names[N_CALLS]
  = { "schedule_iter_new", "schedule_iter_next", "schedule_get_next_occurrence" };

typedef struct
{
  gchar *name;
  gchar *text;
  gchar *moment;      /* NULL: from DTSTART, and the next occurrence after DTSTART */
  double ms[N_CALLS]; /* the median of the rounds' slowest */
  double rounds[N_CALLS][MAX_ROUNDS];
  gchar *answer;
} Row;

static gint64
clock_ns (void)
{
  return g_get_monotonic_time () * 1000;
}

static DateTime *
moment_of (const char *text)
{
  DateTime *dt = date_time_new ();
  gboolean ok = strlen (text) == 8 ? date_time_set_date_only (dt, text, NULL)
                                   : date_time_set (dt, text, NULL);
  if (!ok)
    g_clear_pointer (&dt, date_time_free);
  return dt;
}

/* The moment of DTSTART, for the texts that ask from there. */
static DateTime *
dtstart_of (const char *text)
{
  const char *p = strstr (text, "DTSTART:");
  if (p == NULL)
    return NULL;
  p += 8;
  gsize n = strcspn (p, "\r\n");
  gchar *value = g_strndup (p, n < 15 ? n : 15);
  DateTime *dt = moment_of (value);
  g_free (value);
  return dt;
}

static gchar *
describe (const DateTime *dt, const GError *error)
{
  if (error != NULL)
    return g_strdup_printf ("error: %s", error->message);
  if (dt == NULL)
    return g_strdup ("no more");
  return date_time_get_string (dt);
}

static double
ms_since (gint64 t0)
{
  return (double) (clock_ns () - t0) / 1e6;
}

/* One round: the slowest call of each function into @slowest; the answer
 * of the first schedule_get_next_occurrence into @answer when not NULL. */
static void
round_of (Schedule *schedule, const char *moment, double slowest[N_CALLS], gchar **answer)
{
  g_autoptr (DateTime) at = moment != NULL ? moment_of (moment) : NULL;
  g_autoptr (DateTime) after = at != NULL ? date_time_copy (at) : dtstart_of (schedule->vevent);
  GError *error = NULL;
  for (int k = 0; k < N_CALLS; k++)
    slowest[k] = 0;

  gint64 t0 = clock_ns ();
  ScheduleIter *iter = schedule_iter_new (schedule, at, &error);
  slowest[CALL_NEW] = ms_since (t0);
  if (after == NULL && answer != NULL)
    *answer = iter == NULL ? describe (NULL, error) : g_strdup ("(no DTSTART to ask after)");
  g_clear_error (&error);
  DateTime *dt = date_time_new ();
  for (int i = 0; iter != NULL && i < NEXT_CALLS; i++)
    {
      t0 = clock_ns ();
      gboolean more = schedule_iter_next (iter, dt, &error);
      double took = ms_since (t0);
      slowest[CALL_NEXT] = MAX (slowest[CALL_NEXT], took);
      g_clear_error (&error);
      if (!more)
        break;
    }
  date_time_free (dt);
  schedule_iter_free (iter);

  for (int i = 0; after != NULL && i < GET_CALLS; i++)
    {
      t0 = clock_ns ();
      DateTime *next = schedule_get_next_occurrence (schedule, after, NULL, &error);
      slowest[CALL_GET] = MAX (slowest[CALL_GET], ms_since (t0));
      if (i == 0 && answer != NULL)
        *answer = describe (next, error);
      g_clear_error (&error);
      date_time_free (after);
      after = next;
    }
}

static int
compare_doubles (const void *a, const void *b)
{
  double x = *(const double *) a, y = *(const double *) b;
  return x < y ? -1 : x > y;
}

static void
measure (Row *row, int rounds)
{
  Schedule *schedule = schedule_new ();
  schedule->vevent = g_strdup (row->text);
  for (int r = 0; r < rounds; r++)
    {
      double slowest[N_CALLS];
      round_of (schedule, row->moment, slowest, r == 0 ? &row->answer : NULL);
      for (int k = 0; k < N_CALLS; k++)
        row->rounds[k][r] = slowest[k];
    }
  for (int k = 0; k < N_CALLS; k++)
    {
      qsort (row->rounds[k], (size_t) rounds, sizeof (double), compare_doubles);
      row->ms[k] = row->rounds[k][rounds / 2];
    }
  g_object_unref (schedule);
}

static double
row_worst (const Row *row, int *call)
{
  double worst = -1;
  for (int k = 0; k < N_CALLS; k++)
    if (row->ms[k] > worst)
      {
        worst = row->ms[k];
        *call = k;
      }
  return worst;
}

static void
print_row (const Row *row)
{
  printf ("%-46s %9.2f %9.2f %9.2f  %s\n", row->name, row->ms[CALL_NEW], row->ms[CALL_NEXT],
          row->ms[CALL_GET], row->answer != NULL ? row->answer : "");
}

static void
row_clear (Row *row)
{
  g_free (row->name);
  g_free (row->text);
  g_free (row->moment);
  g_free (row->answer);
}

/* A fuzz input as a row: the moment of its '@' line, the text after it. */
static gboolean
read_input (const char *path, Row *row)
{
  gchar *data = NULL;
  gsize length = 0;
  if (!g_file_get_contents (path, &data, &length, NULL))
    return FALSE;
  memset (row, 0, sizeof *row);
  row->name = g_path_get_basename (path);
  gchar *text = data;
  if (data[0] == '@')
    {
      gchar *newline = strchr (data, '\n');
      if (newline != NULL)
        {
          *newline = '\0';
          row->moment = g_strdup (data + 1);
          text = newline + 1;
          DateTime *check = moment_of (row->moment);
          if (check == NULL)
            g_clear_pointer (&row->moment, g_free);
          date_time_free (check);
        }
    }
  row->text = g_strdup (text);
  g_free (data);
  return TRUE;
}

static void
add_inputs (GArray *inputs, const char *path)
{
  if (g_file_test (path, G_FILE_TEST_IS_DIR))
    {
      GDir *dir = g_dir_open (path, 0, NULL);
      const char *name;
      while (dir != NULL && (name = g_dir_read_name (dir)) != NULL)
        {
          gchar *file = g_build_filename (path, name, NULL);
          add_inputs (inputs, file);
          g_free (file);
        }
      if (dir != NULL)
        g_dir_close (dir);
      return;
    }
  Row row;
  if (read_input (path, &row))
    g_array_append_val (inputs, row);
}

static int
compare_rows (const void *a, const void *b)
{
  int ka, kb;
  double x = row_worst (a, &ka), y = row_worst (b, &kb);
  return x > y ? -1 : x < y;
}

int
main (int argc, char **argv)
{
  int rounds = 5;
  GPtrArray *paths = g_ptr_array_new ();
  for (int i = 1; i < argc; i++)
    {
      if (strcmp (argv[i], "--rounds") == 0 && i + 1 < argc)
        {
          int n = atoi (argv[++i]);
          rounds = CLAMP (n, 1, MAX_ROUNDS);
        }
      else
        g_ptr_array_add (paths, argv[i]);
    }
  if (paths->len == 0)
    {
      g_ptr_array_add (paths, SEV_BENCH_SOURCE_DIR "/../fuzz/corpus/recurrence");
      g_ptr_array_add (paths, SEV_BENCH_SOURCE_DIR "/worst-inputs");
    }

  const Row *worst_row = NULL;
  int worst_call = 0;
  double worst = -1;

  printf ("slowest call, ms (median of %d rounds)       %9s %9s %9s  %s\n", rounds, "iter_new",
          "iter_next", "get_next", "the next occurrence after the moment");
  GArray *rows = g_array_new (FALSE, TRUE, sizeof (Row));
  for (guint i = 0; i < BENCH_N_WORST; i++)
    {
      Row row = { 0 };
      row.name = g_strdup (bench_worst[i].name);
      row.text = bench_worst_text (&bench_worst[i]);
      row.moment = g_strdup (bench_worst[i].moment);
      g_array_append_val (rows, row);
    }
  for (guint i = 0; i < rows->len; i++)
    {
      Row *row = &g_array_index (rows, Row, i);
      measure (row, rounds);
      print_row (row);
      int call;
      double w = row_worst (row, &call);
      if (w > worst)
        {
          worst = w;
          worst_row = row;
          worst_call = call;
        }
    }

  /* the fuzz inputs: each measured once, the slowest again in full */
  GArray *inputs = g_array_new (FALSE, TRUE, sizeof (Row));
  for (guint i = 0; i < paths->len; i++)
    add_inputs (inputs, g_ptr_array_index (paths, i));
  for (guint i = 0; i < inputs->len; i++)
    measure (&g_array_index (inputs, Row, i), 1);
  qsort (inputs->data, inputs->len, sizeof (Row), compare_rows);
  printf ("the slowest %d of %u fuzz inputs\n", MIN (WORST_INPUTS, (int) inputs->len), inputs->len);
  for (guint i = 0; i < inputs->len && i < WORST_INPUTS; i++)
    {
      Row *row = &g_array_index (inputs, Row, i);
      g_clear_pointer (&row->answer, g_free);
      measure (row, rounds);
      print_row (row);
      int call;
      double w = row_worst (row, &call);
      if (w > worst)
        {
          worst = w;
          worst_row = row;
          worst_call = call;
        }
    }

  if (worst_row != NULL)
    printf ("slowest call: %.0f ms, %s on %s\n", worst, call_names[worst_call], worst_row->name);

  for (guint i = 0; i < rows->len; i++)
    row_clear (&g_array_index (rows, Row, i));
  for (guint i = 0; i < inputs->len; i++)
    row_clear (&g_array_index (inputs, Row, i));
  g_array_free (rows, TRUE);
  g_array_free (inputs, TRUE);
  g_ptr_array_free (paths, TRUE);
  return 0;
}
