/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The road of one schedule: create it, pass a list holding it through the
 * byte stream, store what came back in a file, load it again, and print it
 * at every step. */
#include <sev/sev.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <stdio.h>
#include <string.h>

static void
print_schedule (const char *step, Schedule *schedule)
{
  g_autofree gchar *vevent = g_strescape (schedule_get_vevent (schedule), NULL);

  printf ("%s\n", step);
  printf ("  id:        %s\n", schedule_get_id (schedule));
  printf ("  nice name: %s\n", schedule_get_nice_name (schedule));
  printf ("  vevent:    %s\n", vevent);
}

/* marshall_glist () calls its writer through a MarshallFunc: the writer has
 * exactly that type (a cast of schedule_marshall () would not). */
static void
write_schedule (GArray *array, gpointer schedule)
{
  schedule_marshall (array, schedule);
}

static int
fail (const char *what, GError *error)
{
  fprintf (stderr, "%s: %s\n", what, error->message);
  g_error_free (error);
  return 1;
}

int
main (void)
{
  const char *vevent = "BEGIN:VEVENT\r\n"
                       "DTSTART:20240101T070000\r\n"
                       "RRULE:FREQ=DAILY\r\n"
                       "END:VEVENT\r\n";
  GError *error = NULL;

  /* 1. Create: the id and the text are checked. */
  Schedule *created = schedule_new_full ("wake-up", "Wake up", vevent, &error);
  if (created == NULL)
    return fail ("create", error);
  print_schedule ("1. created with schedule_new_full()", created);

  /* 2. Send: a list of schedules becomes bytes. */
  GList *outgoing = g_list_append (NULL, created);
  GArray *stream = marshall_create_array ();
  marshall_glist (stream, outgoing, write_schedule);
  g_list_free (outgoing);
  printf ("2. a list of one schedule written with marshall_glist(): %u bytes\n  ", stream->len);
  for (guint i = 0; i < stream->len && i < 24; i++)
    printf ("%02x ", (guint8) stream->data[i]);
  printf ("%s\n", stream->len > 24 ? "..." : "");

  /* 3. Receive: the bytes become a list again, all of it checked (the
   * stream's shape, every id and text) or none of it. */
  GList *incoming = NULL;
  gboolean taken = schedule_unmarshall_list (stream->data, stream->len, &incoming, &error);
  g_array_free (stream, TRUE);
  if (!taken)
    {
      g_object_unref (created);
      return fail ("receive", error);
    }
  printf ("3. taken with schedule_unmarshall_list(): %u schedule(s), each checked\n",
          g_list_length (incoming));
  if (incoming == NULL)
    {
      fprintf (stderr, "receive: the stream held no schedule\n");
      g_object_unref (created);
      return 1;
    }
  Schedule *received = incoming->data;
  print_schedule ("   the received schedule", received);

  /* 4. Store it in a file of its own. */
  g_autofree gchar *dir = g_dir_make_tmp ("sev-road-XXXXXX", &error);
  if (dir == NULL)
    return fail ("temporary directory", error);
  g_autofree gchar *path = g_build_filename (dir, "wake-up.sev", NULL);
  int status = 0;
  if (!schedule_serialize (received, path, &error))
    status = fail ("store", error);
  else
    {
      g_autofree gchar *contents = NULL;
      g_file_get_contents (path, &contents, NULL, NULL);
      printf ("4. stored with schedule_serialize() as %s:\n%s", path, contents);

      /* 5. Load it again: the id and the text are checked once more. */
      Schedule *loaded = schedule_deserialize ("wake-up", path, &error);
      if (loaded == NULL)
        status = fail ("load", error);
      else
        {
          print_schedule ("5. loaded with schedule_deserialize()", loaded);
          printf (
            "the loaded schedule %s the created one\n",
            g_strcmp0 (schedule_get_vevent (loaded), schedule_get_vevent (created)) == 0
                && g_strcmp0 (schedule_get_nice_name (loaded), schedule_get_nice_name (created))
                     == 0
                && g_strcmp0 (schedule_get_id (loaded), schedule_get_id (created)) == 0
              ? "equals"
              : "differs from");
          g_object_unref (loaded);
        }
      g_unlink (path);
    }
  g_rmdir (dir);
  g_list_free_full (incoming, g_object_unref);
  g_object_unref (created);
  return status;
}
