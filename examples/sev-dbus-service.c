/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A D-Bus service that receives lists of schedules and stores them, one
 * file each, in a directory: the receiving end of the road of a schedule.
 *
 * Usage: sev-dbus-service DIR
 *
 * It owns io.sev.Schedules on the session bus (DBUS_SESSION_BUS_ADDRESS)
 * and serves Store (sev-dbus.h) until SIGTERM or SIGINT, or until it loses
 * the bus. How it stays answerable and bounded whatever a peer sends:
 *
 *   - The main loop only hands each call to a pool of worker threads, which
 *     read the stream and write the files, so other calls are answered
 *     meanwhile; at most SEV_DBUS_MAX_CALLS are taken at once.
 *   - The stream is read with schedule_unmarshall_list (), which checks all
 *     of it (its shape, every id and text, what a file cannot keep) and
 *     bounds its memory by the stream's length; a stream above
 *     SEV_DBUS_MAX_STREAM_BYTES is refused unread.
 *   - An answer counts the refused records and lists at most
 *     SEV_DBUS_MAX_REFUSALS of them.
 *   - A list is stored all or nothing: every schedule is written into a
 *     staging folder of the call's own, DIR/.incoming-XXXXXX; only when all
 *     are written are they renamed into place, one list at a time, and a
 *     file that is replaced is kept in the staging folder until the whole
 *     list is in place, so that a failure can put it back.
 *   - SIGTERM sets a flag that the workers check before each file: a list
 *     that is being written is dropped with its staging folder, and the
 *     service ends once the workers have answered.
 *
 * A crash or SIGKILL can still leave part of a list in place while it is
 * being renamed, and leaves its staging folder behind; the service removes
 * such folders when it starts.
 *
 * In this file: the staging folder, the refusals, storing a list, the
 * method call, and main ().
 */
/* lstat (), O_DIRECTORY and O_CLOEXEC are POSIX.1-2008, outside C11 */
#define _POSIX_C_SOURCE 200809L

#include <sev/sev.h>

#include "sev-dbus.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define STAGING_PREFIX ".incoming-"

typedef struct
{
  const char *dir;
  GMainLoop *loop;
  GDBusNodeInfo *introspection;
  GDBusConnection *connection;
  GThreadPool *workers;
  GMutex commit; /* one list at a time is put in place */
  gint stopping; /* atomic: set on SIGTERM, SIGINT or a lost bus */
  gint calls;    /* atomic: the calls taken and not answered yet */
  int status;
} Service;

/* The staging folder. */

static void
remove_staging (const char *staging)
{
  GDir *dir = g_dir_open (staging, 0, NULL);
  if (dir != NULL)
    {
      for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
        {
          g_autofree gchar *path = g_build_filename (staging, name, NULL);
          g_unlink (path);
        }
      g_dir_close (dir);
    }
  g_rmdir (staging);
}

/* What a service that was killed left behind. */
static void
remove_stale_staging (const char *dir_name)
{
  GDir *dir = g_dir_open (dir_name, 0, NULL);
  if (dir == NULL)
    return;
  for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
    if (g_str_has_prefix (name, STAGING_PREFIX))
      {
        g_autofree gchar *path = g_build_filename (dir_name, name, NULL);
        remove_staging (path);
      }
  g_dir_close (dir);
}

/* DIR/ID plus a suffix: where a schedule is stored (".sev"), staged
 * (".sev" in the staging folder) or kept while it is replaced (".old"
 * there; no staged name ends so). */
static gchar *
path_of (const char *dir, Schedule *schedule, const char *suffix)
{
  return g_strconcat (dir, "/", schedule_get_id (schedule), suffix, NULL);
}

static void
flush_folder (const char *dir_name)
{
  int fd = open (dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
    {
      fsync (fd);
      close (fd);
    }
}

/* The refusals. */

typedef struct
{
  guint count;
  GVariantBuilder first; /* a(us): the first SEV_DBUS_MAX_REFUSALS */
} Refusals;

static void
refuse (Refusals *refusals, guint number, const char *reason)
{
  if (refusals->count++ < SEV_DBUS_MAX_REFUSALS)
    g_variant_builder_add (&refusals->first, "(us)", number, reason);
}

typedef enum
{
  TARGET_ABSENT,
  TARGET_PRESENT, /* a file, or a symbolic link, that a list may replace */
  TARGET_IN_THE_WAY
} Target;

static Target
target_state (const char *path)
{
  struct stat st;
  if (lstat (path, &st) != 0)
    return errno == ENOENT ? TARGET_ABSENT : TARGET_IN_THE_WAY;
  return S_ISREG (st.st_mode) || S_ISLNK (st.st_mode) ? TARGET_PRESENT : TARGET_IN_THE_WAY;
}

/* Refuses each record whose file is in the way, or exists already when the
 * list may not replace it; with @ids, also each record whose id came
 * before in the list. */
static void
check_targets (const Service *service,
               GList *list,
               gboolean replace,
               GHashTable *ids,
               Refusals *refusals)
{
  guint number = 0;
  for (GList *l = list; l != NULL; l = l->next)
    {
      Schedule *schedule = l->data;
      number++;
      if (ids != NULL)
        {
          guint first = GPOINTER_TO_UINT (g_hash_table_lookup (ids, schedule_get_id (schedule)));
          if (first != 0)
            {
              g_autofree gchar *reason
                = g_strdup_printf ("the id comes twice in the list, first as record %u", first);
              refuse (refusals, number, reason);
              continue;
            }
          g_hash_table_insert (ids, (gpointer) schedule_get_id (schedule),
                               GUINT_TO_POINTER (number));
        }
      g_autofree gchar *target = path_of (service->dir, schedule, ".sev");
      Target state = target_state (target);
      if (state == TARGET_IN_THE_WAY)
        refuse (refusals, number, "its file is in the way: not a regular file");
      else if (state == TARGET_PRESENT && !replace)
        refuse (refusals, number, "a schedule with this id exists already");
    }
}

/* Storing a list. */

/* Renames every staged file into place, the list in stream order, or none:
 * on a failure or a stop, what was put in place is taken back and what was
 * replaced is put back. Called with the commit lock held. */
static gboolean
put_in_place (Service *service,
              GList *list,
              guint n,
              gboolean replace,
              const char *staging,
              GError **error)
{
  g_autofree guint8 *kept = g_malloc0 (MAX (n, 1)); /* whether record i replaced a file */
  guint done = 0;
  int errsv = 0;
  const char *what = NULL;
  GList *l = list;

  for (; l != NULL; l = l->next, done++)
    {
      if (g_atomic_int_get (&service->stopping))
        break;
      g_autofree gchar *target = path_of (service->dir, l->data, ".sev");
      g_autofree gchar *staged = path_of (staging, l->data, ".sev");
      g_autofree gchar *old = path_of (staging, l->data, ".old");
      kept[done] = replace && target_state (target) == TARGET_PRESENT;
      if (kept[done] && link (target, old) != 0)
        {
          errsv = errno;
          what = "keeping the file it replaces";
          break;
        }
      if (rename (staged, target) != 0)
        {
          errsv = errno;
          what = "putting its file in place";
          if (kept[done])
            g_unlink (old);
          break;
        }
    }
  if (l == NULL)
    return TRUE;

  if (what != NULL)
    g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (errsv), "record %u: %s: %s",
                 done + 1, what, g_strerror (errsv));
  else
    g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the service is stopping");
  /* l is record done + 1, the first one not in place */
  GList *back = l;
  for (guint i = done; i-- > 0;)
    {
      back = back->prev;
      g_autofree gchar *target = path_of (service->dir, back->data, ".sev");
      g_autofree gchar *old = path_of (staging, back->data, ".old");
      if (kept[i])
        rename (old, target);
      else
        g_unlink (target);
    }
  return FALSE;
}

/* Serves one Store call, in a worker thread; answers it in every case. */
static void
store_list (Service *service, GDBusMethodInvocation *invocation)
{
  GVariant *parameters = g_dbus_method_invocation_get_parameters (invocation);
  g_autoptr (GVariant) bytes = g_variant_get_child_value (parameters, 0);
  gboolean replace = FALSE;
  g_variant_get_child (parameters, 1, "b", &replace);

  if (g_atomic_int_get (&service->stopping))
    {
      g_dbus_method_invocation_return_dbus_error (invocation, SEV_DBUS_ERROR_STOPPING,
                                                  "the service is stopping; nothing stored");
      return;
    }
  gsize size = g_variant_get_size (bytes);
  if (size > SEV_DBUS_MAX_STREAM_BYTES)
    {
      g_autofree gchar *message = g_strdup_printf (
        "the stream has %" G_GSIZE_FORMAT " bytes, more than %d", size, SEV_DBUS_MAX_STREAM_BYTES);
      g_dbus_method_invocation_return_dbus_error (invocation, SEV_DBUS_ERROR_TOO_LARGE, message);
      return;
    }

  /* The message's own bytes, read in place. */
  const guint8 *data = g_variant_get_fixed_array (bytes, &size, 1);
  GList *list = NULL;
  g_autoptr (GError) error = NULL;
  if (!schedule_unmarshall_list (data, size, &list, &error))
    {
      g_dbus_method_invocation_return_dbus_error (
        invocation,
        error->code == SCHEDULE_IPC_ERR ? SEV_DBUS_ERROR_MALFORMED : SEV_DBUS_ERROR_INVALID,
        error->message);
      return;
    }
  guint n = g_list_length (list);

  Refusals refusals = { 0 };
  g_variant_builder_init (&refusals.first, G_VARIANT_TYPE ("a(us)"));
  g_autoptr (GHashTable) ids = g_hash_table_new (g_str_hash, g_str_equal);
  check_targets (service, list, replace, ids, &refusals);

  const char *error_name = NULL;
  g_autofree gchar *message = NULL;
  g_autofree gchar *staging = NULL;
  if (refusals.count == 0 && n > 0)
    {
      staging = g_build_filename (service->dir, STAGING_PREFIX "XXXXXX", NULL);
      if (g_mkdtemp_full (staging, 0700) == NULL)
        {
          int errsv = errno;
          error_name = SEV_DBUS_ERROR_STORE_FAILED;
          message = g_strdup_printf ("cannot make a staging folder: %s", g_strerror (errsv));
          g_clear_pointer (&staging, g_free);
        }
    }

  /* Every schedule is written before any is put in place. */
  guint number = 0;
  for (GList *l = list; staging != NULL && error_name == NULL && l != NULL; l = l->next)
    {
      number++;
      g_autofree gchar *path = path_of (staging, l->data, ".sev");
      if (g_atomic_int_get (&service->stopping))
        {
          error_name = SEV_DBUS_ERROR_STOPPING;
          message = g_strdup ("the service is stopping; nothing stored");
        }
      else if (!schedule_serialize (l->data, path, &error))
        {
          error_name = SEV_DBUS_ERROR_STORE_FAILED;
          message = g_strdup_printf ("record %u: %s; nothing stored", number, error->message);
        }
    }

  if (staging != NULL && error_name == NULL)
    {
      g_mutex_lock (&service->commit);
      /* Another call may have stored one of the ids since. */
      check_targets (service, list, replace, NULL, &refusals);
      if (refusals.count == 0)
        {
          g_clear_error (&error);
          if (put_in_place (service, list, n, replace, staging, &error))
            flush_folder (service->dir);
          else
            {
              gboolean stopped = g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
              error_name = stopped ? SEV_DBUS_ERROR_STOPPING : SEV_DBUS_ERROR_STORE_FAILED;
              message = g_strdup_printf ("%s; nothing stored", error->message);
            }
        }
      g_mutex_unlock (&service->commit);
    }
  if (staging != NULL)
    remove_staging (staging);
  g_list_free_full (list, g_object_unref);

  if (error_name != NULL)
    {
      g_variant_builder_clear (&refusals.first);
      g_dbus_method_invocation_return_dbus_error (invocation, error_name, message);
    }
  else
    g_dbus_method_invocation_return_value (
      invocation,
      g_variant_new ("(uua(us))", refusals.count == 0 ? n : 0u, refusals.count, &refusals.first));
}

/* The pool's function, in a worker thread. */
static void
serve (gpointer data, gpointer user_data)
{
  Service *service = user_data;
  store_list (service, data);
  g_atomic_int_add (&service->calls, -1);
}

/* The method call. */

static void
method_call (GDBusConnection *connection,
             const gchar *sender,
             const gchar *object_path,
             const gchar *interface_name,
             const gchar *method_name,
             GVariant *parameters,
             GDBusMethodInvocation *invocation,
             gpointer user_data)
{
  Service *service = user_data;
  (void) connection;
  (void) sender;
  (void) object_path;
  (void) interface_name;
  (void) parameters;
  if (strcmp (method_name, "Store") != 0)
    g_dbus_method_invocation_return_error (invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                           "no method %s", method_name);
  else if (g_atomic_int_get (&service->stopping))
    g_dbus_method_invocation_return_dbus_error (invocation, SEV_DBUS_ERROR_STOPPING,
                                                "the service is stopping; nothing stored");
  else if (g_atomic_int_add (&service->calls, 1) >= SEV_DBUS_MAX_CALLS)
    {
      g_atomic_int_add (&service->calls, -1);
      g_dbus_method_invocation_return_dbus_error (invocation, SEV_DBUS_ERROR_BUSY,
                                                  "too many lists are being stored; try again");
    }
  else
    g_thread_pool_push (service->workers, invocation, NULL);
}

static const GDBusInterfaceVTable vtable = { method_call, NULL, NULL, { NULL } };

static void
stop (Service *service, int status)
{
  g_atomic_int_set (&service->stopping, 1);
  if (status != 0)
    service->status = status;
  g_main_loop_quit (service->loop);
}

static void
bus_acquired (GDBusConnection *connection, const gchar *name, gpointer user_data)
{
  Service *service = user_data;
  g_autoptr (GError) error = NULL;
  (void) name;
  service->connection = g_object_ref (connection);
  if (g_dbus_connection_register_object (connection, SEV_DBUS_PATH,
                                         service->introspection->interfaces[0], &vtable, service,
                                         NULL, &error)
      == 0)
    {
      fprintf (stderr, "sev-dbus-service: %s\n", error->message);
      stop (service, 1);
    }
}

static void
name_acquired (GDBusConnection *connection, const gchar *name, gpointer user_data)
{
  (void) connection;
  (void) user_data;
  printf ("sev-dbus-service: serving %s\n", name);
  fflush (stdout);
}

static void
name_lost (GDBusConnection *connection, const gchar *name, gpointer user_data)
{
  (void) connection;
  fprintf (stderr, "sev-dbus-service: lost or could not own %s\n", name);
  stop (user_data, 1);
}

static gboolean
on_signal (gpointer user_data)
{
  stop (user_data, 0);
  return G_SOURCE_CONTINUE; /* removed at the end of main () */
}

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "Usage: sev-dbus-service DIR\n");
      return 2;
    }
  if (!g_file_test (argv[1], G_FILE_TEST_IS_DIR))
    {
      fprintf (stderr, "sev-dbus-service: %s is not a directory\n", argv[1]);
      return 1;
    }
  remove_stale_staging (argv[1]);

  Service service = { 0 };
  service.dir = argv[1];
  service.loop = g_main_loop_new (NULL, FALSE);
  service.introspection = g_dbus_node_info_new_for_xml (SEV_DBUS_INTROSPECTION, NULL);
  g_mutex_init (&service.commit);
  service.workers = g_thread_pool_new (serve, &service, SEV_DBUS_WORKERS, TRUE, NULL);

  guint term = g_unix_signal_add (SIGTERM, on_signal, &service);
  guint interrupt = g_unix_signal_add (SIGINT, on_signal, &service);
  guint owner = g_bus_own_name (G_BUS_TYPE_SESSION, SEV_DBUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
                                bus_acquired, name_acquired, name_lost, &service, NULL);
  g_main_loop_run (service.loop);

  /* Every call taken is answered before the end: a list being written
   * sees the flag before its next file. */
  g_atomic_int_set (&service.stopping, 1);
  g_thread_pool_free (service.workers, FALSE, TRUE);
  if (service.connection != NULL)
    {
      g_dbus_connection_flush_sync (service.connection, NULL, NULL);
      g_object_unref (service.connection);
    }
  g_bus_unown_name (owner);
  g_source_remove (term);
  g_source_remove (interrupt);
  g_mutex_clear (&service.commit);
  g_dbus_node_info_unref (service.introspection);
  g_main_loop_unref (service.loop);
  return service.status;
}
