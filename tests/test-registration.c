/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The first calls of the registration functions, made by many threads at
 * once: every thread gets the same registered type. The race must be the first
 * thing the process does, so this program has the one test; under
 * ThreadSanitizer (scripts/tsan.sh) it is run several times. */
#include <sev/sev.h>

#include "sev-messages.h"

#define N_THREADS 16

/* Every registration function of the library, with the name it registers. */
static const struct
{
  GType (*get_type) (void);
  const char *name;
} types[] = {
  { schedule_get_type, NAME_SCHEDULE_TYPE },
  { sev_error_get_type, NAME_ERROR_TYPE },
  { date_time_get_type, "DateTime" },
  { schedule_iter_get_type, "ScheduleIter" },
  { schedule_instant_iter_get_type, "ScheduleInstantIter" },
};
#define N_TYPES G_N_ELEMENTS (types)

typedef struct
{
  guint index;
  GType got[N_TYPES];
} Racer;

static gint racers_ready;
static gint start;

static gpointer
race (gpointer data)
{
  Racer *racer = data;

  g_atomic_int_inc (&racers_ready);
  while (!g_atomic_int_get (&start))
    g_thread_yield ();

  /* Each thread starts with another type and goes round them all. */
  for (guint k = 0; k < N_TYPES; k++)
    {
      guint t = (racer->index + k) % N_TYPES;
      racer->got[t] = types[t].get_type ();
    }
  return NULL;
}

static void
test_first_calls (void)
{
  Racer racers[N_THREADS] = { { 0 } };
  GThread *threads[N_THREADS];

  for (guint i = 0; i < N_THREADS; i++)
    {
      racers[i].index = i;
      threads[i] = g_thread_new ("racer", race, &racers[i]);
    }
  while (g_atomic_int_get (&racers_ready) < N_THREADS)
    g_thread_yield ();
  g_atomic_int_set (&start, 1);
  for (guint i = 0; i < N_THREADS; i++)
    g_thread_join (threads[i]);

  for (guint t = 0; t < N_TYPES; t++)
    {
      GType type = types[t].get_type ();
      g_assert_cmpuint (type, !=, G_TYPE_INVALID);
      g_assert_cmpstr (g_type_name (type), ==, types[t].name);
      for (guint i = 0; i < N_THREADS; i++)
        g_assert_cmpuint (racers[i].got[t], ==, type);
    }
  GType error_type = sev_error_get_type ();

  GEnumClass *codes = g_type_class_ref (error_type);
  g_assert_cmpuint (codes->n_values, ==, 6);
  g_assert_cmpint (g_enum_get_value_by_nick (codes, "FileError")->value, ==, SCHEDULE_FILE_ERR);
  g_type_class_unref (codes);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  g_test_add_func ("/registration/first-calls", test_first_calls);
  return g_test_run ();
}
