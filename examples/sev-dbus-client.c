/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The client of sev-dbus-service: sends a list of schedules over D-Bus and
 * prints what the service stored and refused.
 *
 * Usage: sev-dbus-client FILE...          schedule files, each loaded under
 *                                         the id its name stands for
 *        sev-dbus-client --stream FILE    a byte stream sent as it is, e.g.
 *                                         one that `sev-tool encode` wrote
 *
 * Exit status: 0 when the service answered, 1 when a file is refused or the
 * service answered with an error (its D-Bus error name is printed), 2 for a
 * usage error.
 */
#include <sev/sev.h>

#include "sev-dbus.h"

#include <gio/gio.h>

#include <stdio.h>
#include <string.h>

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
  marshall_glist (stream, schedules, (MarshallFunc) schedule_marshall);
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

/* The answer is a stream too; the client reads it with the same care as
 * the service, though it trusts the service more: it checks only that the
 * cursor ends at the end. */
static void
print_answer (GVariant *reply)
{
  g_autoptr (GVariant) bytes = g_variant_get_child_value (reply, 0);
  g_autoptr (GVariant) refused = g_variant_get_child_value (reply, 1);
  gsize size = 0;
  const guint8 *data = g_variant_get_fixed_array (bytes, &size, 1);
  GArray *stream = marshall_create_array ();
  g_array_append_vals (stream, data, (guint) MIN (size, G_MAXUINT));

  guint offset = 0;
  GList *stored = unmarshall_glist (stream, &offset, (UnmarshallFunc) schedule_unmarshall);
  printf ("stored %u:", g_list_length (stored));
  for (GList *l = stored; l != NULL; l = l->next)
    printf (" %s", schedule_get_id (l->data) != NULL ? schedule_get_id (l->data) : "(NULL)");
  printf ("\n");
  if (offset != stream->len)
    printf ("the answer has %u bytes left over\n", stream->len - offset);

  gsize n = 0;
  g_autofree const gchar **lines = g_variant_get_strv (refused, &n);
  printf ("refused %" G_GSIZE_FORMAT "\n", n);
  for (gsize i = 0; i < n; i++)
    printf ("  %s\n", lines[i]);
  g_list_free_full (stored, g_object_unref);
  g_array_free (stream, TRUE);
}

int
main (int argc, char **argv)
{
  GArray *stream;
  if (argc == 3 && strcmp (argv[1], "--stream") == 0)
    stream = read_stream (argv[2]);
  else if (argc >= 2 && argv[1][0] != '-')
    stream = encode_files (argv + 1, argc - 1);
  else
    {
      fprintf (stderr, "Usage: sev-dbus-client FILE...\n"
                       "       sev-dbus-client --stream FILE\n");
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
      reply = g_dbus_connection_call_sync (bus, SEV_DBUS_NAME, SEV_DBUS_PATH, SEV_DBUS_INTERFACE,
                                           "Store", g_variant_new ("(@ay)", bytes),
                                           G_VARIANT_TYPE ("(ayas)"), G_DBUS_CALL_FLAGS_NONE,
                                           60000, NULL, &error);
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
  print_answer (reply);
  return 0;
}
