/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The D-Bus example on a real bus: a private dbus-daemon (GTestDBus), the
 * service examples/sev-dbus-service storing into a fresh directory, and
 * examples/sev-dbus-client or this test sending it streams made by the
 * library's writers. What the service must do (sev-dbus.h): refuse a
 * malformed stream or a record the library refuses with the library's
 * message and store nothing; refuse an existing id unless asked to
 * replace; store a list all or nothing, also when it is killed at any
 * step of a Store and started again; remove only what is its own at
 * start; answer with a bounded reply, stay up and answer other calls while
 * it stores a long list; end promptly on SIGTERM, leaving nothing of the
 * list behind.
 *
 * The service's output goes to this test's stderr, never into the TAP
 * stream on its stdout. Under valgrind (SEV_TEST_LIGHT, which the
 * valgrind setup sets) the long lists are shorter and the two tests that
 * watch the service while it stores are skipped.
 *
 * Usage: test-dbus [GTest options] SERVICE CLIENT
 */
#define _GNU_SOURCE
#include <sev/sev.h>

#include "../examples/sev-dbus.h"
#include "sev-test-child.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *service_path;
static const char *client_path;
static gchar *store_dir;
static gchar *work_dir;
static gboolean light;
static GSubprocess *service;

/* Generous bounds for what takes well under a second, so that a loaded
 * machine or a sanitizer build does not fail them. What shows the fault
 * is not the bound: the small list is answered while the long one is
 * still being written, and a stopped long list is answered Stopping with
 * nothing of it stored, where it used to be written whole (minutes) first. */
#define ANSWER_DEADLINE_S 10
#define EXIT_DEADLINE_S 10

static const char good_text[] = "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n";
/* the shortest text that passes: a record of one of the million is 23 to
 * 26 bytes, and a million of them fit in a D-Bus message (32 MiB) */
static const char short_text[] = "DTSTART:\nRRULE:";
static const char other_text[] = "DTSTART:20240108T093000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n";

static void
write_record (GArray *stream, const char *id, const char *name, const char *vevent)
{
  marshall_string (stream, id);
  marshall_string (stream, name);
  marshall_string (stream, vevent);
}

/* Two good schedules, "alarm" and "meeting": 136 bytes. */
static GArray *
two_records (void)
{
  GArray *stream = marshall_create_array ();
  marshall_32bit (stream, 2);
  write_record (stream, "alarm", "Wake up", good_text);
  write_record (stream, "meeting", NULL, other_text);
  return stream;
}

typedef enum
{
  STREAM_TWO,
  STREAM_EMPTY_LIST,
  STREAM_BAD_ID,
  STREAM_NO_ID,
  STREAM_NO_VEVENT,
  STREAM_NUL_IN_ID,
  STREAM_CUT_IN_RECORD,
  STREAM_CUT_IN_LAST_BYTE,
  STREAM_CUT_AT_RECORD,
  STREAM_NO_COUNT,
  STREAM_COUNT_TOO_LARGE,
  STREAM_COUNT_HOSTILE,
  STREAM_COUNT_TOO_SMALL,
  STREAM_LEFT_OVER,
  STREAM_TWICE,
  STREAM_MANY_TWICE,
} StreamKind;

static GArray *
make_stream (StreamKind kind)
{
  GArray *stream = two_records ();
  guint32 count;
  switch (kind)
    {
    case STREAM_TWO:
      break;
    case STREAM_EMPTY_LIST:
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 0);
      break;
    case STREAM_BAD_ID:
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 2);
      write_record (stream, "bad id", NULL, good_text);
      write_record (stream, "good", "Good", good_text);
      break;
    case STREAM_NO_ID:
    case STREAM_NO_VEVENT:
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 2);
      write_record (stream, "good", "Good", good_text);
      if (kind == STREAM_NO_ID)
        write_record (stream, NULL, NULL, good_text);
      else
        write_record (stream, "empty", NULL, NULL);
      break;
    case STREAM_NUL_IN_ID:
      /* the id "tea\0x" used to be stored as tea.sev */
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 1);
      g_array_append_vals (stream, "\x01\x05\0tea\0x", 8);
      marshall_string (stream, NULL);
      marshall_string (stream, good_text);
      break;
    case STREAM_CUT_IN_RECORD:
      g_array_set_size (stream, stream->len - 20);
      break;
    case STREAM_CUT_IN_LAST_BYTE:
      g_array_set_size (stream, stream->len - 1);
      break;
    case STREAM_CUT_AT_RECORD:
      /* the count says 2, one whole record follows */
      g_array_set_size (stream, 4 + 3 + 5 + 3 + 7 + 3 + (guint) strlen (good_text));
      break;
    case STREAM_NO_COUNT:
      g_array_set_size (stream, 3);
      break;
    case STREAM_COUNT_TOO_LARGE:
    case STREAM_COUNT_HOSTILE:
    case STREAM_COUNT_TOO_SMALL:
      count = kind == STREAM_COUNT_TOO_LARGE ? 3 : kind == STREAM_COUNT_HOSTILE ? G_MAXUINT32 : 1;
      memcpy (stream->data, &count, sizeof count);
      break;
    case STREAM_LEFT_OVER:
      g_array_append_vals (stream, "\0\0", 2);
      break;
    case STREAM_TWICE:
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 3);
      write_record (stream, "alarm", "Wake up", good_text);
      write_record (stream, "meeting", NULL, other_text);
      write_record (stream, "alarm", "Again", other_text);
      break;
    case STREAM_MANY_TWICE:
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 13);
      for (guint i = 0; i < 13; i++)
        write_record (stream, "same", NULL, good_text);
      break;
    default:
      g_assert_not_reached ();
    }
  return stream;
}

/* The store: its names, and emptying it. */

static void
remove_tree (const char *path)
{
  if (g_file_test (path, G_FILE_TEST_IS_DIR) && !g_file_test (path, G_FILE_TEST_IS_SYMLINK))
    {
      GDir *dir = g_dir_open (path, 0, NULL);
      g_assert_nonnull (dir);
      for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
        {
          g_autofree gchar *inner = g_build_filename (path, name, NULL);
          remove_tree (inner);
        }
      g_dir_close (dir);
      g_assert_cmpint (g_rmdir (path), ==, 0);
    }
  else
    g_assert_cmpint (g_unlink (path), ==, 0);
}

static void
empty_store (void)
{
  GDir *dir = g_dir_open (store_dir, 0, NULL);
  g_assert_nonnull (dir);
  for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
    {
      g_autofree gchar *path = g_build_filename (store_dir, name, NULL);
      remove_tree (path);
    }
  g_dir_close (dir);
}

static gint
compare_names (gconstpointer a, gconstpointer b)
{
  return strcmp (*(const char *const *) a, *(const char *const *) b);
}

/* Every name in the store, staging folders and temporary files included,
 * sorted and joined by blanks. */
static gchar *
stored_names (void)
{
  GDir *dir = g_dir_open (store_dir, 0, NULL);
  g_autoptr (GPtrArray) names = g_ptr_array_new_with_free_func (g_free);
  g_assert_nonnull (dir);
  for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
    g_ptr_array_add (names, g_strdup (name));
  g_dir_close (dir);
  g_ptr_array_sort (names, compare_names);
  g_ptr_array_add (names, NULL);
  return g_strjoinv (" ", (gchar **) names->pdata);
}

/* The files in the staging folders of the store, which exist only while a
 * list is being written. */
static guint
staged_files (void)
{
  GDir *dir = g_dir_open (store_dir, 0, NULL);
  guint n = 0;
  g_assert_nonnull (dir);
  for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
    if (g_str_has_prefix (name, ".incoming-"))
      {
        g_autofree gchar *path = g_build_filename (store_dir, name, NULL);
        GDir *staging = g_dir_open (path, 0, NULL);
        if (staging == NULL)
          continue; /* removed meanwhile */
        while (g_dir_read_name (staging) != NULL)
          n++;
        g_dir_close (staging);
      }
  g_dir_close (dir);
  return n;
}

/* The service. */

static GDBusConnection *
session_bus (void)
{
  g_autoptr (GError) error = NULL;
  GDBusConnection *bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, &error);
  g_assert_no_error (error);
  return bus;
}

/* Waits until the service owns its name, or fails after a minute (the
 * emulator of the cross build starts slowly). */
static void
wait_for_service (void)
{
  g_autoptr (GDBusConnection) bus = session_bus ();
  for (int i = 0; i < 6000; i++)
    {
      g_autoptr (GError) error = NULL;
      g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new ("(s)", SEV_DBUS_NAME), G_VARIANT_TYPE ("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
      g_assert_no_error (error);
      gboolean owned = FALSE;
      g_variant_get (reply, "(b)", &owned);
      if (owned)
        return;
      if (g_subprocess_get_identifier (service) == NULL)
        g_error ("the service ended before it owned %s", SEV_DBUS_NAME);
      g_usleep (10 * 1000);
    }
  g_error ("the service did not own %s within a minute", SEV_DBUS_NAME);
}

/* Starts the service, which kills itself before step @kill_at of storing
 * (0: never); its stdout goes to this test's stderr, away from the TAP
 * stream. */
static void
start_service (guint kill_at)
{
  const char *argv[] = { service_path, store_dir, NULL };
  g_auto (GStrv) full = sev_test_child_argv (argv);
  g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_NONE);
  g_autoptr (GError) error = NULL;
  g_subprocess_launcher_take_stdout_fd (launcher, dup (STDERR_FILENO));
  if (kill_at > 0)
    {
      g_autofree gchar *value = g_strdup_printf ("%u", kill_at);
      g_subprocess_launcher_setenv (launcher, "SEV_DBUS_SERVICE_KILL_AT", value, TRUE);
    }
  service = g_subprocess_launcher_spawnv (launcher, (const gchar *const *) full, &error);
  g_assert_no_error (error);
  wait_for_service ();
}

/* Starts the service unless it runs. */
static void
ensure_service (void)
{
  if (service == NULL)
    start_service (0);
}

static void
set_flag (gpointer flag)
{
  *(gboolean *) flag = TRUE;
}

static void
exited (GObject *source, GAsyncResult *result, gpointer flag)
{
  g_subprocess_wait_finish (G_SUBPROCESS (source), result, NULL);
  set_flag (flag);
}

static gboolean
timed_out (gpointer flag)
{
  set_flag (flag);
  return G_SOURCE_REMOVE;
}

/* Runs the default main context until *@done or @seconds have passed;
 * returns whether *@done. */
static gboolean
iterate_until (const gboolean *done, guint seconds)
{
  gboolean late = FALSE;
  guint timeout = g_timeout_add_seconds (seconds, timed_out, &late);
  while (!*done && !late)
    g_main_context_iteration (NULL, TRUE);
  if (!late)
    g_source_remove (timeout);
  return *done;
}

/* Sends SIGTERM and waits for the service to end; returns the seconds it
 * took, and fails unless it ended with status 0 within @seconds. */
static double
stop_service (guint seconds)
{
  gboolean done = FALSE;
  gint64 start = g_get_monotonic_time ();
  g_subprocess_send_signal (service, SIGTERM);
  g_subprocess_wait_async (service, NULL, exited, &done);
  if (!iterate_until (&done, seconds))
    g_error ("the service did not end within %u s of SIGTERM", seconds);
  double took = (double) (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  g_assert_true (g_subprocess_get_if_exited (service));
  g_assert_cmpint (g_subprocess_get_exit_status (service), ==, 0);
  g_clear_object (&service);
  return took;
}

/* Calls. */

typedef struct
{
  guint32 stored;
  guint32 refused;
  GVariant *first; /* a(us) */
  gchar *error_name;
  gchar *message;
} Answer;

static void
answer_clear (Answer *answer)
{
  g_clear_pointer (&answer->first, g_variant_unref);
  g_clear_pointer (&answer->error_name, g_free);
  g_clear_pointer (&answer->message, g_free);
}

static void
answer_take (Answer *answer, GVariant *reply, GError *error)
{
  memset (answer, 0, sizeof *answer);
  if (reply == NULL)
    {
      answer->error_name = g_dbus_error_get_remote_error (error);
      g_dbus_error_strip_remote_error (error);
      answer->message = g_strdup (error->message);
      g_error_free (error);
      return;
    }
  g_variant_get (reply, "(uu@a(us))", &answer->stored, &answer->refused, &answer->first);
  g_variant_unref (reply);
}

static GVariant *
store_parameters (const void *data, gsize length, gboolean replace)
{
  GVariant *bytes = g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, data, length, 1);
  return g_variant_new ("(@ayb)", bytes, replace);
}

/* Calls Store with the bytes, from this process. */
static void
store_call (GDBusConnection *bus, const void *data, gsize length, gboolean replace, Answer *answer)
{
  GError *error = NULL;
  GVariant *reply = g_dbus_connection_call_sync (
    bus, SEV_DBUS_NAME, SEV_DBUS_PATH, SEV_DBUS_INTERFACE, "Store",
    store_parameters (data, length, replace), G_VARIANT_TYPE ("(uua(us))"), G_DBUS_CALL_FLAGS_NONE,
    G_MAXINT, NULL, &error);
  answer_take (answer, reply, error);
}

static void
store_stream (GDBusConnection *bus, GArray *stream, gboolean replace, Answer *answer)
{
  store_call (bus, stream->data, stream->len, replace, answer);
}

/* A list of the schedules, written by the library. */
static GArray *
list_of (guint n, const char *const *ids, const char *const *texts)
{
  GArray *stream = marshall_create_array ();
  marshall_32bit (stream, n);
  for (guint i = 0; i < n; i++)
    write_record (stream, ids[i], NULL, texts[i]);
  return stream;
}

/* Stores the one schedule "small" and checks that it was stored. */
static void
store_small (GDBusConnection *bus)
{
  const char *ids[] = { "small" };
  const char *texts[] = { good_text };
  g_autoptr (GArray) stream = list_of (1, ids, texts);
  Answer answer;
  store_stream (bus, stream, TRUE, &answer);
  g_assert_cmpstr (answer.message, ==, NULL);
  g_assert_cmpuint (answer.stored, ==, 1);
  answer_clear (&answer);
}

/* The client's rows. */

typedef struct
{
  const char *path;
  StreamKind kind;
  int exit_status;
  const char *out;    /* the client's stdout, exactly */
  const char *err;    /* in the client's stderr; NULL: stderr is empty */
  const char *stored; /* the names in the store afterwards */
} ClientCase;

static const ClientCase client_cases[] = {
  { "/dbus/store/two", STREAM_TWO, 0, "stored 2\n", NULL, "alarm.sev meeting.sev" },
  { "/dbus/store/empty-list", STREAM_EMPTY_LIST, 0, "stored 0\n", NULL, "" },
  { "/dbus/refuse/twice", STREAM_TWICE, 1,
    "refused 1, nothing stored:\n"
    "  record 3: the id comes twice in the list, first as record 1\n",
    NULL, "" },
  /* the answer lists the first ten refusals and counts them all */
  { "/dbus/refuse/bounded-answer", STREAM_MANY_TWICE, 1,
    "refused 12, nothing stored:\n"
    "  record 2: the id comes twice in the list, first as record 1\n"
    "  record 3: the id comes twice in the list, first as record 1\n"
    "  record 4: the id comes twice in the list, first as record 1\n"
    "  record 5: the id comes twice in the list, first as record 1\n"
    "  record 6: the id comes twice in the list, first as record 1\n"
    "  record 7: the id comes twice in the list, first as record 1\n"
    "  record 8: the id comes twice in the list, first as record 1\n"
    "  record 9: the id comes twice in the list, first as record 1\n"
    "  record 10: the id comes twice in the list, first as record 1\n"
    "  record 11: the id comes twice in the list, first as record 1\n"
    "  and 2 more\n",
    NULL, "" },
  { "/dbus/refuse/bad-id", STREAM_BAD_ID, 1, "",
    SEV_DBUS_ERROR_INVALID ": record 1: specified id string contains unallowed characters", "" },
  { "/dbus/refuse/no-id", STREAM_NO_ID, 1, "", SEV_DBUS_ERROR_INVALID ": record 2: it has no id",
    "" },
  { "/dbus/refuse/no-vevent", STREAM_NO_VEVENT, 1, "",
    SEV_DBUS_ERROR_INVALID ": record 2: the schedule has no VEVENT text", "" },
  { "/dbus/refuse/nul-in-id", STREAM_NUL_IN_ID, 1, "",
    SEV_DBUS_ERROR_MALFORMED ": record 1: its id holds a NUL byte", "" },
  { "/dbus/refuse/cut-in-record", STREAM_CUT_IN_RECORD, 1, "",
    SEV_DBUS_ERROR_MALFORMED
    ": record 2 of 2 is cut short: the stream ends before the end of its VEVENT text",
    "" },
  { "/dbus/refuse/cut-in-last-byte", STREAM_CUT_IN_LAST_BYTE, 1, "",
    SEV_DBUS_ERROR_MALFORMED
    ": record 2 of 2 is cut short: the stream ends before the end of its VEVENT text",
    "" },
  { "/dbus/refuse/cut-at-record", STREAM_CUT_AT_RECORD, 1, "",
    SEV_DBUS_ERROR_MALFORMED
    ": record 2 of 2 is cut short: the stream ends before the end of its id",
    "" },
  { "/dbus/refuse/no-count", STREAM_NO_COUNT, 1, "",
    SEV_DBUS_ERROR_MALFORMED ": the stream ends before its 4-byte count: it holds 3 bytes", "" },
  { "/dbus/refuse/count-too-large", STREAM_COUNT_TOO_LARGE, 1, "",
    SEV_DBUS_ERROR_MALFORMED
    ": record 3 of 3 is cut short: the stream ends before the end of its id",
    "" },
  { "/dbus/refuse/count-hostile", STREAM_COUNT_HOSTILE, 1, "",
    SEV_DBUS_ERROR_MALFORMED
    ": the count says 4294967295 records, but the 132 bytes after it hold at most 44",
    "" },
  { "/dbus/refuse/count-too-small", STREAM_COUNT_TOO_SMALL, 1, "",
    SEV_DBUS_ERROR_MALFORMED ": 68 bytes left over after record 1, the last", "" },
  { "/dbus/refuse/left-over", STREAM_LEFT_OVER, 1, "",
    SEV_DBUS_ERROR_MALFORMED ": 2 bytes left over after record 2, the last", "" },
};

/* Empties the store and sends the stream of @kind with the client. */
static void
send_stream (StreamKind kind, SevTestChild *child)
{
  g_autoptr (GArray) stream = make_stream (kind);
  g_autofree gchar *path = g_build_filename (work_dir, "stream.bin", NULL);
  g_autoptr (GError) error = NULL;

  ensure_service ();
  empty_store ();
  g_assert_true (g_file_set_contents (path, stream->data, stream->len, &error));
  g_assert_no_error (error);
  const char *argv[] = { client_path, "--stream", path, NULL };
  sev_test_child_run (argv, child);
}

static void
test_client (gconstpointer data)
{
  const ClientCase *c = data;
  SevTestChild child;

  send_stream (c->kind, &child);
  g_assert_cmpint (child.exit_status, ==, c->exit_status);
  g_assert_cmpstr (child.out, ==, c->out);
  if (c->err == NULL)
    g_assert_cmpstr (child.err, ==, "");
  else if (strstr (child.err, c->err) == NULL)
    g_error ("stderr '%s' lacks '%s'", child.err, c->err);
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, c->stored);
  sev_test_child_clear (&child);
}

/* What the service stored loads back, through the library's checks, as
 * what was sent. */
static void
test_stored_files (void)
{
  g_autofree gchar *alarm = g_build_filename (store_dir, "alarm.sev", NULL);
  g_autoptr (GError) error = NULL;
  SevTestChild child;

  send_stream (STREAM_TWO, &child);
  g_assert_true (child.passed);
  sev_test_child_clear (&child);

  Schedule *back = schedule_deserialize ("alarm", alarm, &error);
  g_assert_no_error (error);
  g_assert_cmpstr (schedule_get_nice_name (back), ==, "Wake up");
  g_assert_cmpstr (schedule_get_vevent (back), ==, good_text);
  g_object_unref (back);
}

/* The client's own road: schedule files in, loaded under their names; a
 * second time they exist, and --replace replaces them. */
static void
test_client_files (void)
{
  g_autofree gchar *daily
    = g_test_build_filename (G_TEST_DIST, "..", "examples", "schedules", "daily-alarm.sev", NULL);
  g_autofree gchar *weekly = g_test_build_filename (G_TEST_DIST, "..", "examples", "schedules",
                                                    "weekly-meeting.sev", NULL);
  SevTestChild child;

  ensure_service ();
  empty_store ();
  const char *argv[] = { client_path, daily, weekly, NULL };
  sev_test_child_run (argv, &child);
  g_assert_true (child.passed);
  g_assert_cmpstr (child.out, ==, "stored 2\n");
  sev_test_child_clear (&child);
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, "daily-alarm.sev weekly-meeting.sev");

  sev_test_child_run (argv, &child);
  g_assert_cmpint (child.exit_status, ==, 1);
  g_assert_cmpstr (child.out, ==,
                   "refused 2, nothing stored:\n"
                   "  record 1: a schedule with this id exists already\n"
                   "  record 2: a schedule with this id exists already\n");
  sev_test_child_clear (&child);

  const char *replace_argv[] = { client_path, "--replace", daily, weekly, NULL };
  sev_test_child_run (replace_argv, &child);
  g_assert_true (child.passed);
  g_assert_cmpstr (child.out, ==, "stored 2\n");
  sev_test_child_clear (&child);
}

static gchar *
read_stored (const char *name)
{
  g_autofree gchar *path = g_build_filename (store_dir, name, NULL);
  gchar *contents = NULL;
  g_assert_true (g_file_get_contents (path, &contents, NULL, NULL));
  return contents;
}

/* A list is stored whole or not at all: one existing id, or one file in
 * the way, keeps every other record of the list out and the existing file
 * as it was; asked to replace, the list replaces it. */
static void
test_all_or_nothing (void)
{
  g_autoptr (GDBusConnection) bus = session_bus ();
  Answer answer;
  ensure_service ();
  empty_store ();

  const char *first_ids[] = { "alarm" };
  const char *first_texts[] = { good_text };
  g_autoptr (GArray) first = list_of (1, first_ids, first_texts);
  store_stream (bus, first, FALSE, &answer);
  g_assert_cmpuint (answer.stored, ==, 1);
  answer_clear (&answer);
  g_autofree gchar *before = read_stored ("alarm.sev");

  const char *ids[] = { "meeting", "alarm", "walk" };
  const char *texts[] = { other_text, other_text, good_text };
  g_autoptr (GArray) list = list_of (3, ids, texts);
  store_stream (bus, list, FALSE, &answer);
  g_assert_cmpstr (answer.message, ==, NULL);
  g_assert_cmpuint (answer.stored, ==, 0);
  g_assert_cmpuint (answer.refused, ==, 1);
  g_autofree gchar *shown = g_variant_print (answer.first, FALSE);
  g_assert_cmpstr (shown, ==, "[(2, 'a schedule with this id exists already')]");
  answer_clear (&answer);
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, "alarm.sev");
  g_autofree gchar *after = read_stored ("alarm.sev");
  g_assert_cmpstr (after, ==, before);

  store_stream (bus, list, TRUE, &answer);
  g_assert_cmpuint (answer.stored, ==, 3);
  g_assert_cmpuint (answer.refused, ==, 0);
  answer_clear (&answer);
  g_autofree gchar *replaced_names = stored_names ();
  g_assert_cmpstr (replaced_names, ==, "alarm.sev meeting.sev walk.sev");
  g_autofree gchar *replaced = read_stored ("alarm.sev");
  g_assert_nonnull (strstr (replaced, "WEEKLY"));

  /* a folder where a file would go: refused even with replace */
  g_autofree gchar *blocked = g_build_filename (store_dir, "blocked.sev", NULL);
  g_assert_cmpint (g_mkdir (blocked, 0700), ==, 0);
  const char *more_ids[] = { "fresh", "blocked", "alarm" };
  const char *more_texts[] = { good_text, good_text, good_text };
  g_autoptr (GArray) more = list_of (3, more_ids, more_texts);
  store_stream (bus, more, TRUE, &answer);
  g_assert_cmpuint (answer.stored, ==, 0);
  g_assert_cmpuint (answer.refused, ==, 1);
  g_autofree gchar *shown_blocked = g_variant_print (answer.first, FALSE);
  g_assert_cmpstr (shown_blocked, ==, "[(2, 'its file is in the way: not a regular file')]");
  answer_clear (&answer);
  g_autofree gchar *blocked_names = stored_names ();
  g_assert_cmpstr (blocked_names, ==, "alarm.sev blocked.sev meeting.sev walk.sev");
  g_autofree gchar *kept = read_stored ("alarm.sev");
  g_assert_cmpstr (kept, ==, replaced);
}

/* The two-record stream cut at every length is refused, and nothing is
 * stored: sent from this process, so that the loop needs no client. */
static void
test_cut_everywhere (void)
{
  g_autoptr (GArray) whole = make_stream (STREAM_TWO);
  g_autoptr (GDBusConnection) bus = session_bus ();

  ensure_service ();
  empty_store ();
  for (guint len = 0; len < whole->len; len++)
    {
      Answer answer;
      store_call (bus, whole->data, len, FALSE, &answer);
      if (g_strcmp0 (answer.error_name, SEV_DBUS_ERROR_MALFORMED) != 0)
        g_error ("cut at %u: %s", len, answer.message);
      answer_clear (&answer);
    }
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, "");
}

/* A million refused records, 23 MB with the id "/" and the shortest text,
 * used to make a reply past D-Bus's size limit that ended the service. Now
 * the list is refused at its first record; and a million records of one id
 * make a reply of a count and ten refusals. The service answers the next
 * call. */
static void
test_million_refused (void)
{
  guint n = light ? 20000 : 1000000;
  g_autoptr (GDBusConnection) bus = session_bus ();
  Answer answer;
  ensure_service ();
  empty_store ();

  g_autoptr (GArray) slashes = marshall_create_array ();
  marshall_32bit (slashes, n);
  for (guint i = 0; i < n; i++)
    write_record (slashes, "/", NULL, short_text);
  store_stream (bus, slashes, FALSE, &answer);
  g_assert_cmpstr (answer.message, ==,
                   "record 1: specified id string contains unallowed characters");
  g_assert_cmpstr (answer.error_name, ==, SEV_DBUS_ERROR_INVALID);
  answer_clear (&answer);

  g_autoptr (GArray) same = marshall_create_array ();
  marshall_32bit (same, n);
  for (guint i = 0; i < n; i++)
    write_record (same, "same", NULL, short_text);
  store_stream (bus, same, FALSE, &answer);
  g_assert_cmpstr (answer.message, ==, NULL);
  g_assert_cmpuint (answer.stored, ==, 0);
  g_assert_cmpuint (answer.refused, ==, n - 1);
  g_assert_cmpuint (g_variant_n_children (answer.first), ==, SEV_DBUS_MAX_REFUSALS);
  guint32 number = 0;
  const gchar *reason = NULL;
  g_variant_get_child (answer.first, 0, "(u&s)", &number, &reason);
  g_assert_cmpuint (number, ==, 2);
  g_assert_cmpstr (reason, ==, "the id comes twice in the list, first as record 1");
  answer_clear (&answer);

  store_small (bus);
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, "small.sev");
}

typedef struct
{
  gboolean done;
  Answer answer;
} Pending;

static void
long_list_answered (GObject *source, GAsyncResult *result, gpointer data)
{
  Pending *pending = data;
  GError *error = NULL;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  answer_take (&pending->answer, reply, error);
  pending->done = TRUE;
}

/* Sends a list of 300 000 schedules and returns once the service is
 * writing it (files are in its staging folder). */
static void
start_long_list (GDBusConnection *bus, Pending *pending)
{
  const guint n = 300000;
  g_autoptr (GArray) stream = marshall_create_array ();
  marshall_32bit (stream, n);
  for (guint i = 0; i < n; i++)
    {
      char id[16];
      g_snprintf (id, sizeof id, "r%06u", i);
      write_record (stream, id, NULL, good_text);
    }
  memset (pending, 0, sizeof *pending);
  g_dbus_connection_call (bus, SEV_DBUS_NAME, SEV_DBUS_PATH, SEV_DBUS_INTERFACE, "Store",
                          store_parameters (stream->data, stream->len, FALSE),
                          G_VARIANT_TYPE ("(uua(us))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, NULL,
                          long_list_answered, pending);

  /* a minute at most for sending it and reading it, on a loaded machine */
  for (guint i = 0; staged_files () == 0; i++)
    {
      g_main_context_iteration (NULL, FALSE);
      if (pending->done)
        g_error ("the long list was answered before it was written: %s",
                 pending->answer.message != NULL ? pending->answer.message : "stored");
      if (i == 60 * 200)
        g_error ("the service did not start writing the long list within a minute");
      g_usleep (5000);
    }
}

/* SIGTERM while the long list is written: the service ends promptly, the
 * list is answered Stopping, and nothing of it is left in the store. */
static void
stop_during_long_list (Pending *pending, const char *stored)
{
  double took = stop_service (EXIT_DEADLINE_S);
  g_test_message ("the service ended %.3f s after SIGTERM", took);
  g_assert_true (iterate_until (&pending->done, EXIT_DEADLINE_S));
  g_assert_cmpstr (pending->answer.error_name, ==, SEV_DBUS_ERROR_STOPPING);
  answer_clear (&pending->answer);
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, stored);
}

/* While a long list is written, a one-schedule list gets its answer: the
 * service used to write in its main loop, and answered nothing for
 * minutes. */
static void
test_answers_while_storing (void)
{
  if (light)
    {
      g_test_skip ("the long list is not sent under valgrind");
      return;
    }
  g_autoptr (GDBusConnection) bus = session_bus ();
  Pending pending;
  ensure_service ();
  empty_store ();
  start_long_list (bus, &pending);

  gint64 start = g_get_monotonic_time ();
  store_small (bus);
  double took = (double) (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  g_test_message ("the small list was answered in %.3f s, %u files of the long one written", took,
                  staged_files ());
  g_assert_cmpfloat (took, <, ANSWER_DEADLINE_S);
  /* still being written: the answer did not wait for the long list */
  g_assert_cmpuint (staged_files (), >, 0);

  stop_during_long_list (&pending, "small.sev");
}

/* SIGTERM while a long list is written ends the service at once (well
 * within a second where nothing else runs), not once the list is written,
 * and leaves no file of it. */
static void
test_sigterm_during_list (void)
{
  if (light)
    {
      g_test_skip ("the long list is not sent under valgrind");
      return;
    }
  g_autoptr (GDBusConnection) bus = session_bus ();
  Pending pending;
  ensure_service ();
  empty_store ();
  start_long_list (bus, &pending);
  stop_during_long_list (&pending, "");
}

/* Killed at every step of a Store. */

/* The old list and the new one, which replaces "a" and "b", adds "d" and
 * "e" and leaves "c" alone. */
static const char *const kill_old_ids[] = { "a", "b", "c" };
static const char *const kill_new_ids[] = { "a", "b", "d", "e" };

static void
write_old_list (void)
{
  for (gsize i = 0; i < G_N_ELEMENTS (kill_old_ids); i++)
    {
      g_autoptr (Schedule) s = schedule_new_full (kill_old_ids[i], "old", good_text, NULL);
      g_autofree gchar *name = g_strconcat (kill_old_ids[i], ".sev", NULL);
      g_autofree gchar *path = g_build_filename (store_dir, name, NULL);
      g_assert_true (schedule_serialize (s, path, NULL));
    }
}

/* The list in the store: "old", "new" or "mixed". */
static const char *
list_state (void)
{
  g_autofree gchar *names = stored_names ();
  gboolean all_old = strcmp (names, "a.sev b.sev c.sev") == 0;
  gboolean all_new = strcmp (names, "a.sev b.sev c.sev d.sev e.sev") == 0;
  const char *const ids[] = { "a", "b", "c", "d", "e" };
  for (gsize i = 0; i < G_N_ELEMENTS (ids) && (all_old || all_new); i++)
    {
      g_autofree gchar *name = g_strconcat (ids[i], ".sev", NULL);
      g_autofree gchar *path = g_build_filename (store_dir, name, NULL);
      g_autoptr (Schedule) s = schedule_deserialize (ids[i], path, NULL);
      gboolean is_c = strcmp (ids[i], "c") == 0;
      if (s == NULL)
        {
          all_old = all_old && i >= 3;
          all_new = FALSE;
          continue;
        }
      const char *expected = all_new && !is_c ? "new" : "old";
      if (g_strcmp0 (schedule_get_nice_name (s), expected) != 0)
        all_old = all_new = FALSE;
    }
  return all_old ? "old" : all_new ? "new" : "mixed";
}

/* A Store of a replacing list, killed before each of its steps in turn
 * until one runs through; after each kill the service is started again,
 * and every list is then wholly old or wholly new, with no staging folder
 * left. A service killed while renaming a list of 5 000 used to leave
 * 1 104 new and 3 896 old, and the restart removed the copies it needed
 * to finish or undo it. */
static void
test_killed_at_every_step (void)
{
  g_autoptr (GDBusConnection) bus = session_bus ();
  guint points = 0, counts[3] = { 0, 0, 0 };
  const char *const states[] = { "old", "new", "mixed" };

  if (service != NULL)
    stop_service (EXIT_DEADLINE_S);
  for (guint kill_at = 1;; kill_at++)
    {
      g_assert_cmpuint (kill_at, <, 200);
      empty_store ();
      write_old_list ();
      start_service (kill_at);
      const char *texts[] = { other_text, other_text, other_text, other_text };
      g_autoptr (GArray) stream = marshall_create_array ();
      marshall_32bit (stream, G_N_ELEMENTS (kill_new_ids));
      for (gsize i = 0; i < G_N_ELEMENTS (kill_new_ids); i++)
        write_record (stream, kill_new_ids[i], "new", texts[i]);
      Answer answer;
      store_stream (bus, stream, TRUE, &answer);
      gboolean stored = answer.message == NULL;
      if (stored)
        g_assert_cmpuint (answer.stored, ==, G_N_ELEMENTS (kill_new_ids));
      answer_clear (&answer);
      if (stored)
        {
          g_assert_cmpstr (list_state (), ==, "new");
          stop_service (EXIT_DEADLINE_S);
          break;
        }
      gboolean done = FALSE;
      g_subprocess_wait_async (service, NULL, exited, &done);
      g_assert_true (iterate_until (&done, EXIT_DEADLINE_S));
      g_assert_true (g_subprocess_get_if_signaled (service));
      g_assert_cmpint (g_subprocess_get_term_sig (service), ==, SIGKILL);
      g_clear_object (&service);

      start_service (0); /* it finishes or undoes what it was storing */
      const char *state = list_state ();
      for (guint i = 0; i < 3; i++)
        if (strcmp (state, states[i]) == 0)
          counts[i]++;
      if (strcmp (state, "mixed") == 0)
        {
          g_autofree gchar *names = stored_names ();
          g_test_message ("killed at step %u: mixed, the store holds %s", kill_at, names);
        }
      stop_service (EXIT_DEADLINE_S);
      points++;
    }
  g_test_message ("%u kill points tried: %u lists wholly old after the restart, %u wholly new, "
                  "%u mixed",
                  points, counts[0], counts[1], counts[2]);
  g_assert_cmpuint (counts[2], ==, 0);
  g_assert_cmpuint (counts[0], >, 0);
  g_assert_cmpuint (counts[1], >, 0);
  empty_store ();
}

/* At start the service removes only staging folders that are its own and
 * the names it writes in them: not a link of its pattern (which 1.1
 * followed, removing the files it pointed to), not a folder that holds a
 * file it never writes, not a folder of another name or, as root, of
 * another user. A staging folder of its own without a commit record is
 * undone and removed. */
static void
test_restart_leaves_others (void)
{
  if (service != NULL)
    stop_service (EXIT_DEADLINE_S);
  empty_store ();
  g_autofree gchar *elsewhere = g_build_filename (work_dir, "elsewhere", NULL);
  g_assert_cmpint (g_mkdir (elsewhere, 0700), ==, 0);
  g_autofree gchar *elsewhere_file = g_build_filename (elsewhere, "x.sev", NULL);
  g_assert_true (g_file_set_contents (elsewhere_file, "someone's", -1, NULL));
  g_autofree gchar *link = g_build_filename (store_dir, ".incoming-Link01", NULL);
  g_assert_cmpint (symlink (elsewhere, link), ==, 0);
  const char *const folders[]
    = { ".incoming-Notes1", ".incoming-toolong", ".incoming-Other1", ".incoming-Mine01" };
  for (gsize i = 0; i < G_N_ELEMENTS (folders); i++)
    {
      g_autofree gchar *folder = g_build_filename (store_dir, folders[i], NULL);
      g_assert_cmpint (g_mkdir (folder, 0700), ==, 0);
      g_autofree gchar *staged = g_build_filename (folder, "x.sev", NULL);
      g_assert_true (g_file_set_contents (staged, "staged", -1, NULL));
      if (i == 0)
        {
          g_autofree gchar *notes = g_build_filename (folder, "notes.txt", NULL);
          g_assert_true (g_file_set_contents (notes, "mine", -1, NULL));
        }
      if (i == 2 && geteuid () == 0)
        {
          g_assert_cmpint (chown (staged, 65534, 65534), ==, 0);
          g_assert_cmpint (chown (folder, 65534, 65534), ==, 0);
        }
    }

  start_service (0);
  stop_service (EXIT_DEADLINE_S);
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==,
                   geteuid () == 0
                     ? ".incoming-Link01 .incoming-Notes1 .incoming-Other1 .incoming-toolong"
                     : ".incoming-Link01 .incoming-Notes1 .incoming-toolong");
  g_autofree gchar *kept = NULL;
  g_assert_true (g_file_get_contents (elsewhere_file, &kept, NULL, NULL));
  g_assert_cmpstr (kept, ==, "someone's");
  g_autofree gchar *notes = g_build_filename (store_dir, folders[0], "notes.txt", NULL);
  g_assert_true (g_file_test (notes, G_FILE_TEST_EXISTS));
  empty_store ();
  remove_tree (elsewhere);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);
  if (argc != 3)
    {
      fprintf (stderr, "Usage: test-dbus [GTest options] SERVICE CLIENT\n");
      return 2;
    }
  service_path = argv[1];
  client_path = argv[2];
  light = g_getenv ("SEV_TEST_LIGHT") != NULL;

  g_autofree gchar *daemon = g_find_program_in_path ("dbus-daemon");
  if (daemon == NULL)
    {
      printf ("1..0 # SKIP no dbus-daemon (Debian's dbus-daemon)\n");
      return 0;
    }

  work_dir = g_dir_make_tmp ("sev-dbus-XXXXXX", NULL);
  g_assert_nonnull (work_dir);
  store_dir = g_build_filename (work_dir, "store", NULL);
  g_assert_cmpint (g_mkdir (store_dir, 0700), ==, 0);

  GTestDBus *bus = g_test_dbus_new (G_TEST_DBUS_NONE);
  g_test_dbus_up (bus);

  for (gsize i = 0; i < G_N_ELEMENTS (client_cases); i++)
    g_test_add_data_func (client_cases[i].path, &client_cases[i], test_client);
  g_test_add_func ("/dbus/store/loads-back", test_stored_files);
  g_test_add_func ("/dbus/store/all-or-nothing", test_all_or_nothing);
  g_test_add_func ("/dbus/client/files", test_client_files);
  g_test_add_func ("/dbus/refuse/cut-everywhere", test_cut_everywhere);
  g_test_add_func ("/dbus/large/million-refused", test_million_refused);
  g_test_add_func ("/dbus/large/answers-while-storing", test_answers_while_storing);
  g_test_add_func ("/dbus/large/sigterm-during-list", test_sigterm_during_list);
  g_test_add_func ("/dbus/killed/every-step", test_killed_at_every_step);
  g_test_add_func ("/dbus/killed/restart-leaves-others", test_restart_leaves_others);
  int status = g_test_run ();

  /* the service ends cleanly on SIGTERM when it has nothing to do, too */
  if (service != NULL)
    stop_service (60);
  g_test_dbus_down (bus);
  g_object_unref (bus);

  empty_store ();
  g_rmdir (store_dir);
  g_autofree gchar *stream = g_build_filename (work_dir, "stream.bin", NULL);
  g_unlink (stream);
  g_rmdir (work_dir);
  g_free (store_dir);
  g_free (work_dir);
  return status;
}
