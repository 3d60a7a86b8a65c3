/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The client of sev-dbus-service: sends a list of schedules over D-Bus and
 * prints what the service did with it.
 *
 * Usage: sev-dbus-client [--replace] FILE...        schedule files, each
 *                                                   loaded under the id its
 *                                                   name stands for
 *        sev-dbus-client [--replace] --stream FILE  a byte stream sent as it
 *                                                   is, e.g. one that
 *                                                   `sev-tool encode` wrote
 *
 * --replace lets the list replace schedules stored under the same ids.
 *
 * Prints "stored N" when the service stored the list, or the records it
 * refused ("refused N, nothing stored:" and the first of them).
 * Exit status: 0 when the list was stored, 1 when a file is refused, the
 * service refused the list or answered with an error (its D-Bus error name
 * is printed), 2 for a usage error.
 */
#include <sev/sev.h>

#include "sev-dbus.h"

#include <gio/gio.h>

#include <stdio.h>
#include <string.h>

/* marshall_glist () calls its writer through a MarshallFunc: the writer has
 * exactly that type (a cast of schedule_marshall () would not). */
static void
write_schedule (GArray *array, gpointer schedule)
{
  schedule_marshall (array, schedule);
}

static gchar *
id_from_path (const char *path)
{
  gchar *id = g_path_get_basename (path);
  gchar *dot = strrchr (id, '.');
  if (dot != NULL && dot != id)
    *dot = '\0';
  return id;
}

/* The stream of the schedule files, or NULL when one is refused. */
static GArray *
encode_files (char **paths, int n)
{
  GList *schedules = NULL;
  for (int i = n - 1; i >= 0; i--)
    {
      g_autofree gchar *id = id_from_path (paths[i]);
      g_autoptr (GError) error = NULL;
      Schedule *schedule = schedule_deserialize (id, paths[i], &error);
      if (schedule == NULL)
        {
          fprintf (stderr, "%s: %s\n", paths[i], error->message);
          g_list_free_full (schedules, g_object_unref);
          return NULL;
        }
      schedules = g_list_prepend (schedules, schedule);
    }
  GArray *stream = marshall_create_array ();
  marshall_glist (stream, schedules, write_schedule);
  g_list_free_full (schedules, g_object_unref);
  return stream;
}

static GArray *
read_stream (const char *path)
{
  g_autofree gchar *contents = NULL;
  gsize length = 0;
  g_autoptr (GError) error = NULL;
  if (!g_file_get_contents (path, &contents, &length, &error) || length > G_MAXUINT)
    {
      fprintf (stderr, "%s: %s\n", path, error != NULL ? error->message : "too large");
      return NULL;
    }
  GArray *stream = marshall_create_array ();
  g_array_append_vals (stream, contents, (guint) length);
  return stream;
}

/* Prints the answer; returns whether the list was stored. */
static gboolean
print_answer (GVariant *reply)
{
  guint32 stored = 0, refused = 0;
  g_autoptr (GVariantIter) first = NULL;
  g_variant_get (reply, "(uua(us))", &stored, &refused, &first);
  if (refused == 0)
    {
      printf ("stored %" G_GUINT32_FORMAT "\n", stored);
      return TRUE;
    }

  printf ("refused %" G_GUINT32_FORMAT ", nothing stored:\n", refused);
  guint32 number = 0, shown = 0;
  const gchar *reason = NULL;
  while (g_variant_iter_next (first, "(u&s)", &number, &reason))
    {
      printf ("  record %" G_GUINT32_FORMAT ": %s\n", number, reason);
      shown++;
    }
  if (shown < refused)
    printf ("  and %" G_GUINT32_FORMAT " more\n", refused - shown);
  return FALSE;
}

int
main (int argc, char **argv)
{
  gboolean replace = argc >= 2 && strcmp (argv[1], "--replace") == 0;
  char **args = argv + 1 + replace;
  int n = argc - 1 - replace;
  GArray *stream;
  if (n == 2 && strcmp (args[0], "--stream") == 0)
    stream = read_stream (args[1]);
  else if (n >= 1 && args[0][0] != '-')
    stream = encode_files (args, n);
  else
    {
      fprintf (stderr, "Usage: sev-dbus-client [--replace] FILE...\n"
                       "       sev-dbus-client [--replace] --stream FILE\n");
      return 2;
    }
  if (stream == NULL)
    return 1;

  g_autoptr (GError) error = NULL;
  g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, &error);
  g_autoptr (GVariant) reply = NULL;
  if (bus != NULL)
    {
      GVariant *bytes
        = g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, stream->data, stream->len, 1);
      /* a long list takes its time to be written: ten minutes */
      reply = g_dbus_connection_call_sync (bus, SEV_DBUS_NAME, SEV_DBUS_PATH, SEV_DBUS_INTERFACE,
                                           "Store", g_variant_new ("(@ayb)", bytes, replace),
                                           G_VARIANT_TYPE ("(uua(us))"), G_DBUS_CALL_FLAGS_NONE,
                                           600000, NULL, &error);
    }
  g_array_free (stream, TRUE);
  if (reply == NULL)
    {
      g_autofree gchar *name = g_dbus_error_get_remote_error (error);
      if (name != NULL)
        g_dbus_error_strip_remote_error (error);
      fprintf (stderr, "sev-dbus-client: %s%s%s\n", name != NULL ? name : "",
               name != NULL ? ": " : "", error->message);
      return 1;
    }
  return print_answer (reply) ? 0 : 1;
}
