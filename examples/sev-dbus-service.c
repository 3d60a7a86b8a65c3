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
 *   - A list is stored all or nothing, even when the service is killed at
 *     any moment: every schedule is written into a staging folder of the
 *     call's own, DIR/.incoming-XXXXXX; under a lock, one list at a time,
 *     the files it replaces are kept there, a commit record is written,
 *     and only then are the files put in place. A restart finishes a list
 *     that has its commit record and undoes one that has none (see
 *     "Storing a list" below). Store costs time linear in the records.
 *   - It removes only what it can prove is its own: staging folders of its
 *     exact pattern that are real directories of its user, opened without
 *     following a link, and in them the names it writes; in DIR only a
 *     file that is the very file it staged (the same inode).
 *   - SIGTERM sets a flag that the workers check before each file: a list
 *     that is being written and not yet committed is dropped with its
 *     staging folder, and the service ends once the workers have answered.
 *
 * In this file: the staging folder and the recovery of a killed service's,
 * the refusals, storing a list, the method call, and main ().
 */
/* lstat (), openat () and the other *at () calls, fdopendir (), O_DIRECTORY,
 * O_NOFOLLOW and O_CLOEXEC are POSIX.1-2008, outside C11 */
#define _POSIX_C_SOURCE 200809L

#include <sev/sev.h>

#include "sev-dbus.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The staging folders are DIR/.incoming- and six letters or digits, as
 * g_mkdtemp () makes them; in one, the service writes only these names: a
 * schedule ID staged as "ID.sev", the file it replaces kept as "ID.old", a
 * second name "ID.new" of the staged file on its way into place, and the
 * commit record "commit". The library's own temporary files of "ID.sev"
 * (see schedule_serialize ()) may be there too after a crash. */
#define STAGING_PREFIX ".incoming-"
#define STAGING_RANDOM 6
#define COMMIT_NAME "commit"

/* For the kill test: SEV_DBUS_SERVICE_KILL_AT=N makes the service kill
 * itself with SIGKILL before the Nth step of storing (each file written,
 * linked, renamed, removed or flushed counts as one). */
#define KILL_AT_VARIABLE "SEV_DBUS_SERVICE_KILL_AT"

typedef struct
{
  const char *dir;
  int dir_fd; /* DIR, open for the whole run */
  GMainLoop *loop;
  GDBusNodeInfo *introspection;
  GDBusConnection *connection;
  GThreadPool *workers;
  GMutex commit; /* one list at a time is put in place */
  gint stopping; /* atomic: set on SIGTERM, SIGINT or a lost bus */
  gint calls;    /* atomic: the calls taken and not answered yet */
  int status;
} Service;

static gint kill_at; /* 0: never */
static gint steps;   /* atomic */

static void
step (void)
{
  if (kill_at > 0 && g_atomic_int_add (&steps, 1) + 1 == kill_at)
    kill (getpid (), SIGKILL);
}

/* Names in a folder. */

static gboolean
same_file (int dir_a, const char *name_a, int dir_b, const char *name_b)
{
  struct stat a, b;
  return fstatat (dir_a, name_a, &a, AT_SYMLINK_NOFOLLOW) == 0
         && fstatat (dir_b, name_b, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev
         && a.st_ino == b.st_ino;
}

static gboolean
exists (int dir, const char *name)
{
  struct stat st;
  return fstatat (dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

static gboolean
has_suffix_after_id (const char *name, const char *suffix)
{
  return g_str_has_suffix (name, suffix) && strlen (name) > strlen (suffix);
}

/* Whether @name in a staging folder is one the service or the library
 * writes there. */
static gboolean
is_own_name (const char *name)
{
  if (strcmp (name, COMMIT_NAME) == 0 || has_suffix_after_id (name, ".sev")
      || has_suffix_after_id (name, ".old") || has_suffix_after_id (name, ".new"))
    return TRUE;
  return g_regex_match_simple ("^\\..+\\.sev\\.sev-tmp-[0-7]$", name, G_REGEX_DOTALL, 0)
         || g_regex_match_simple ("^\\.sev-tmp-[0-9a-f]{64}-[0-7]$", name, 0, 0);
}

static gboolean
is_staging_name (const char *name)
{
  if (!g_str_has_prefix (name, STAGING_PREFIX) || strlen (name) != strlen (STAGING_PREFIX) + 6)
    return FALSE;
  for (const char *p = name + strlen (STAGING_PREFIX); *p != '\0'; p++)
    if (!g_ascii_isalnum (*p))
      return FALSE;
  return TRUE;
}

/* The names in the folder @fd, read once. */
static GPtrArray *
read_names (int fd)
{
  GPtrArray *names = g_ptr_array_new_with_free_func (g_free);
  int copy = dup (fd);
  DIR *dir = copy >= 0 ? fdopendir (copy) : NULL;
  if (dir == NULL)
    {
      if (copy >= 0)
        close (copy);
      return names;
    }
  rewinddir (dir); /* the copy shares its offset with @fd, which was read before */
  for (struct dirent *entry; (entry = readdir (dir)) != NULL;)
    if (strcmp (entry->d_name, ".") != 0 && strcmp (entry->d_name, "..") != 0)
      g_ptr_array_add (names, g_strdup (entry->d_name));
  closedir (dir);
  return names;
}

/* One staged schedule, ID: puts "ID.sev" of the staging folder in place in
 * DIR, unless it is there already. A file it replaces was kept as "ID.old"
 * first; the staged file goes in under a second name, "ID.new", so that
 * "ID.sev" stays as the proof of which file in DIR is the service's.
 * Returns 0 or the errno. */
static int
roll_forward_one (int dir_fd, int staging_fd, const char *id)
{
  g_autofree gchar *staged = g_strconcat (id, ".sev", NULL);
  g_autofree gchar *kept = g_strconcat (id, ".old", NULL);
  g_autofree gchar *second = g_strconcat (id, ".new", NULL);
  if (same_file (staging_fd, staged, dir_fd, staged))
    return 0;
  if (!exists (staging_fd, kept))
    {
      step ();
      return linkat (staging_fd, staged, dir_fd, staged, 0) == 0 ? 0 : errno;
    }
  step ();
  if (unlinkat (staging_fd, second, 0) != 0 && errno != ENOENT)
    return errno;
  step ();
  if (linkat (staging_fd, staged, staging_fd, second, 0) != 0)
    return errno;
  step ();
  return renameat (staging_fd, second, dir_fd, staged) == 0 ? 0 : errno;
}

/* The opposite: when DIR holds the staged file of ID (the same file, not
 * one of the same name), puts back the file it replaced or removes it. */
static void
roll_back_one (int dir_fd, int staging_fd, const char *id)
{
  g_autofree gchar *staged = g_strconcat (id, ".sev", NULL);
  g_autofree gchar *kept = g_strconcat (id, ".old", NULL);
  if (!same_file (staging_fd, staged, dir_fd, staged))
    return;
  step ();
  if (exists (staging_fd, kept))
    renameat (staging_fd, kept, dir_fd, staged);
  else
    unlinkat (dir_fd, staged, 0);
}

/* Removes the names the service and the library write in the staging
 * folder @name, the commit record last, then the folder; a folder that
 * holds anything else stays. */
static void
remove_staging (int dir_fd, int staging_fd, const char *name)
{
  g_autoptr (GPtrArray) names = read_names (staging_fd);
  for (guint i = 0; i < names->len; i++)
    {
      const char *inner = names->pdata[i];
      struct stat st;
      if (strcmp (inner, COMMIT_NAME) != 0 && is_own_name (inner)
          && fstatat (staging_fd, inner, &st, AT_SYMLINK_NOFOLLOW) == 0
          && (S_ISREG (st.st_mode) || S_ISLNK (st.st_mode)))
        {
          step ();
          unlinkat (staging_fd, inner, 0);
        }
    }
  step ();
  unlinkat (staging_fd, COMMIT_NAME, 0);
  step ();
  if (unlinkat (dir_fd, name, AT_REMOVEDIR) != 0)
    fprintf (stderr, "sev-dbus-service: left %s: %s\n", name, g_strerror (errno));
}

/* What a service that was killed left behind: each staging folder that is
 * provably the service's own (its name, a real directory of the service's
 * user, opened without following a link) is rolled forward when it holds
 * a commit record and back otherwise, then removed. */
static void
recover_staging (int dir_fd)
{
  g_autoptr (GPtrArray) names = read_names (dir_fd);
  for (guint i = 0; i < names->len; i++)
    {
      const char *name = names->pdata[i];
      struct stat named, opened;
      if (!is_staging_name (name))
        continue;
      if (fstatat (dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR (named.st_mode)
          || named.st_uid != geteuid ())
        {
          fprintf (stderr, "sev-dbus-service: left %s: not a folder of this user\n", name);
          continue;
        }
      int staging_fd = openat (dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (staging_fd < 0)
        continue;
      if (fstat (staging_fd, &opened) != 0 || opened.st_dev != named.st_dev
          || opened.st_ino != named.st_ino)
        {
          close (staging_fd);
          continue;
        }
      gboolean committed = exists (staging_fd, COMMIT_NAME);
      g_autoptr (GPtrArray) inner = read_names (staging_fd);
      guint n = 0;
      for (guint j = 0; j < inner->len; j++)
        {
          const char *staged = inner->pdata[j];
          if (!has_suffix_after_id (staged, ".sev"))
            continue;
          g_autofree gchar *id = g_strndup (staged, strlen (staged) - strlen (".sev"));
          if (committed)
            roll_forward_one (dir_fd, staging_fd, id);
          else
            roll_back_one (dir_fd, staging_fd, id);
          n++;
        }
      fsync (dir_fd);
      printf ("sev-dbus-service: %s a list of %u schedules that a killed service was storing\n",
              committed ? "finished" : "undid", n);
      fflush (stdout);
      remove_staging (dir_fd, staging_fd, name);
      close (staging_fd);
    }
}

/* DIR/ID plus a suffix: where a schedule is stored (".sev") or staged
 * (".sev" in the staging folder). */
static gchar *
path_of (const char *dir, Schedule *schedule, const char *suffix)
{
  return g_strconcat (dir, "/", schedule_get_id (schedule), suffix, NULL);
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

/* Storing a list.
 *
 * All or nothing, whenever the service is killed: every schedule is
 * written into the call's own staging folder first. Under the commit lock,
 * each file the list replaces is kept there as "ID.old" (a second name of
 * it, DIR is not touched yet) and the folder flushed; then the commit
 * record is written and flushed. Before it exists, a restart rolls the
 * list back: it puts back each kept file whose name in DIR holds the
 * staged file, and removes the staged files that took new names. Once it
 * exists, a restart rolls forward: it puts in place each staged file that
 * is not in place yet. Only then are the staged files put in place, DIR
 * flushed and the staging folder emptied, the commit record last. Each
 * step costs the same whatever the list's length, so a list of N records
 * costs time linear in N. */

/* Puts every staged file in place, or none; called with the commit lock
 * held and the records checked. */
static gboolean
put_in_place (Service *service, GList *list, gboolean replace, int staging_fd, GError **error)
{
  int errsv = 0;
  const char *what = NULL;
  guint number = 0;

  for (GList *l = list; l != NULL && what == NULL; l = l->next)
    {
      number++;
      g_autofree gchar *staged = g_strconcat (schedule_get_id (l->data), ".sev", NULL);
      g_autofree gchar *kept = g_strconcat (schedule_get_id (l->data), ".old", NULL);
      struct stat st;
      gboolean present = fstatat (service->dir_fd, staged, &st, AT_SYMLINK_NOFOLLOW) == 0;
      step ();
      if (replace && present && linkat (service->dir_fd, staged, staging_fd, kept, 0) != 0)
        {
          errsv = errno;
          what = "keeping the file it replaces";
        }
    }
  if (what == NULL)
    {
      step ();
      fsync (staging_fd);
      if (g_atomic_int_get (&service->stopping))
        {
          g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the service is stopping");
          return FALSE;
        }
      step ();
      int record = openat (staging_fd, COMMIT_NAME, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      step ();
      if (record < 0 || fsync (record) != 0 || fsync (staging_fd) != 0)
        {
          errsv = errno;
          what = "writing the commit record";
          number = 0;
        }
      if (record >= 0)
        close (record);
    }
  if (what != NULL)
    {
      g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (errsv), "record %u: %s: %s",
                   number, what, g_strerror (errsv));
      return FALSE;
    }

  /* Committed: from here a restart finishes the list. */
  number = 0;
  for (GList *l = list; l != NULL; l = l->next)
    {
      number++;
      errsv = roll_forward_one (service->dir_fd, staging_fd, schedule_get_id (l->data));
      if (errsv != 0)
        break;
    }
  if (errsv != 0)
    {
      /* The commit record goes first, so that a restart does not finish
       * what is being undone. */
      step ();
      unlinkat (staging_fd, COMMIT_NAME, 0);
      step ();
      fsync (staging_fd);
      for (GList *l = list; l != NULL; l = l->next)
        roll_back_one (service->dir_fd, staging_fd, schedule_get_id (l->data));
      g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (errsv),
                   "record %u: putting its file in place: %s", number, g_strerror (errsv));
    }
  step ();
  fsync (service->dir_fd);
  return errsv == 0;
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
  int staging_fd = -1;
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
      else
        staging_fd = openat (service->dir_fd, strrchr (staging, '/') + 1,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

  /* Every schedule is written before any is put in place. */
  guint number = 0;
  for (GList *l = list; staging != NULL && error_name == NULL && l != NULL; l = l->next)
    {
      number++;
      g_autofree gchar *path = path_of (staging, l->data, ".sev");
      step ();
      if (g_atomic_int_get (&service->stopping))
        {
          error_name = SEV_DBUS_ERROR_STOPPING;
          message = g_strdup ("the service is stopping; nothing stored");
        }
      else if (staging_fd < 0 || !schedule_serialize (l->data, path, &error))
        {
          error_name = SEV_DBUS_ERROR_STORE_FAILED;
          message = g_strdup_printf ("record %u: %s; nothing stored", number,
                                     error != NULL ? error->message : g_strerror (errno));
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
          if (!put_in_place (service, list, replace, staging_fd, &error))
            {
              gboolean stopped = g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
              error_name = stopped ? SEV_DBUS_ERROR_STOPPING : SEV_DBUS_ERROR_STORE_FAILED;
              message = g_strdup_printf ("%s; nothing stored", error->message);
            }
        }
      g_mutex_unlock (&service->commit);
    }
  if (staging_fd >= 0)
    {
      remove_staging (service->dir_fd, staging_fd, strrchr (staging, '/') + 1);
      close (staging_fd);
    }
  else if (staging != NULL)
    g_rmdir (staging);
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
  Service service = { 0 };
  service.dir = argv[1];
  service.dir_fd = open (argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (service.dir_fd < 0)
    {
      fprintf (stderr, "sev-dbus-service: %s: %s\n", argv[1], g_strerror (errno));
      return 1;
    }
  const char *kill_setting = g_getenv (KILL_AT_VARIABLE);
  kill_at = kill_setting != NULL ? atoi (kill_setting) : 0;
  recover_staging (service.dir_fd);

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
  close (service.dir_fd);
  return service.status;
}
