/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The D-Bus example's Store against the length of the list: lists of 8 000
 * and 16 000 new schedules, each stored into an empty folder by the
 * service on a private bus, the median of a few runs each. The aim: the
 * longer list within 2 times the time of the shorter (Store is linear in
 * its records; 1.1 took 81.6 s for 16 000, reading the staging folder at
 * every file). Then the same lists replacing what the first stored.
 *
 * Usage: bench-dbus-store SERVICE [RUNS]   (TMPDIR picks the file system)
 */
#include <sev/sev.h>

#include "../examples/sev-dbus.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char text[] = "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n";

static GVariant *
list_parameters (guint n, gboolean replace)
{
  GArray *stream = marshall_create_array ();
  marshall_32bit (stream, n);
  for (guint i = 0; i < n; i++)
    {
      g_autofree gchar *id = g_strdup_printf ("alarm-%05u", i);
      marshall_string (stream, id);
      marshall_string (stream, NULL);
      marshall_string (stream, text);
    }
  GVariant *bytes = g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, stream->data, stream->len, 1);
  g_array_free (stream, TRUE);
  return g_variant_new ("(@ayb)", bytes, replace);
}

static void
empty_folder (const char *path)
{
  GDir *dir = g_dir_open (path, 0, NULL);
  for (const char *name; dir != NULL && (name = g_dir_read_name (dir)) != NULL;)
    {
      g_autofree gchar *inner = g_build_filename (path, name, NULL);
      g_unlink (inner);
    }
  if (dir != NULL)
    g_dir_close (dir);
}

static int
compare_doubles (gconstpointer a, gconstpointer b)
{
  double x = *(const double *) a, y = *(const double *) b;
  return x < y ? -1 : x > y;
}

/* The median seconds of @runs Stores of @n records; with @replace, over
 * the files of a first Store that is not timed. */
static double
time_store (GDBusConnection *bus, const char *store, guint n, gboolean replace, guint runs)
{
  double *times = g_new (double, runs);
  for (guint r = 0; r < runs; r++)
    {
      empty_folder (store);
      if (replace)
        g_variant_unref (g_dbus_connection_call_sync (
          bus, SEV_DBUS_NAME, SEV_DBUS_PATH, SEV_DBUS_INTERFACE, "Store",
          list_parameters (n, FALSE), NULL, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, NULL, NULL));
      GVariant *parameters = g_variant_ref_sink (list_parameters (n, replace));
      GError *error = NULL;
      gint64 start = g_get_monotonic_time ();
      GVariant *reply = g_dbus_connection_call_sync (
        bus, SEV_DBUS_NAME, SEV_DBUS_PATH, SEV_DBUS_INTERFACE, "Store", parameters,
        G_VARIANT_TYPE ("(uua(us))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, NULL, &error);
      times[r] = (double) (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
      g_variant_unref (parameters);
      if (reply == NULL)
        {
          fprintf (stderr, "bench-dbus-store: %s\n", error->message);
          exit (1);
        }
      guint32 stored = 0;
      g_variant_get (reply, "(uu@a(us))", &stored, NULL, NULL);
      g_variant_unref (reply);
      if (stored != n)
        {
          fprintf (stderr, "bench-dbus-store: %u of %u stored\n", stored, n);
          exit (1);
        }
    }
  qsort (times, runs, sizeof *times, compare_doubles);
  double median = times[runs / 2];
  g_free (times);
  return median;
}

int
main (int argc, char **argv)
{
  if (argc < 2)
    {
      fprintf (stderr, "Usage: bench-dbus-store SERVICE [RUNS]\n");
      return 2;
    }
  guint runs = argc > 2 ? (guint) atoi (argv[2]) : 3;
  if (g_find_program_in_path ("dbus-daemon") == NULL)
    {
      printf ("bench-dbus-store: no dbus-daemon, skipped\n");
      return 0;
    }
  g_autofree gchar *store = g_dir_make_tmp ("sev-bench-store-XXXXXX", NULL);
  GTestDBus *test_bus = g_test_dbus_new (G_TEST_DBUS_NONE);
  g_test_dbus_up (test_bus);
  GError *error = NULL;
  const char *service_argv[] = { argv[1], store, NULL };
  GSubprocess *service
    = g_subprocess_newv (service_argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
  if (service == NULL)
    {
      fprintf (stderr, "bench-dbus-store: %s\n", error->message);
      return 1;
    }
  GDBusConnection *bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, NULL);
  for (int i = 0; i < 6000; i++)
    {
      GVariant *owned = g_dbus_connection_call_sync (
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new ("(s)", SEV_DBUS_NAME), G_VARIANT_TYPE ("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
      gboolean has = FALSE;
      if (owned != NULL)
        {
          g_variant_get (owned, "(b)", &has);
          g_variant_unref (owned);
        }
      if (has)
        break;
      g_usleep (10 * 1000);
    }

  printf ("Store of N new schedules into an empty folder (%s), median of %u\n", store, runs);
  const gboolean replacing[] = { FALSE, TRUE };
  for (guint k = 0; k < 2; k++)
    {
      double small = time_store (bus, store, 8000, replacing[k], runs);
      double large = time_store (bus, store, 16000, replacing[k], runs);
      printf ("  %s  N = 8 000: %.3f s   N = 16 000: %.3f s   ratio %.2fx (aim: at most 2x)\n",
              replacing[k] ? "replacing" : "new      ", small, large, large / small);
    }

  empty_folder (store);
  g_subprocess_send_signal (service, SIGTERM);
  g_subprocess_wait (service, NULL, NULL);
  g_object_unref (service);
  g_object_unref (bus);
  g_test_dbus_down (test_bus);
  g_object_unref (test_bus);
  g_rmdir (store);
  return 0;
}
