/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The D-Bus example on a real bus: a private dbus-daemon (GTestDBus), the
 * service examples/sev-dbus-service storing into a fresh directory, and
 * examples/sev-dbus-client sending it streams made by the library's
 * writers. A stream cut short, with a false count or with bytes left over
 * must come back as a D-Bus error with nothing stored; schedules that fail
 * schedule_new_full () are refused one by one.
 *
 * Usage: test-dbus [GTest options] SERVICE CLIENT
 */
#include <sev/sev.h>

#include "../examples/sev-dbus.h"
#include "sev-test-child.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>

static const char *service_path;
static const char *client_path;
static gchar *store_dir;
static gchar *work_dir;

static const char good_text[] = "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n";
static const char other_text[] = "DTSTART:20240108T093000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n";

static void
write_record (GArray *stream, const char *id, const char *name, const char *vevent)
{
  marshall_string (stream, id);
  marshall_string (stream, name);
  marshall_string (stream, vevent);
}

/* Two good schedules, "alarm" and "meeting". */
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
  STREAM_MIXED,
  STREAM_CUT_IN_RECORD,
  STREAM_CUT_IN_LAST_BYTES,
  STREAM_CUT_AT_RECORD,
  STREAM_NO_COUNT,
  STREAM_COUNT_TOO_LARGE,
  STREAM_COUNT_HOSTILE,
  STREAM_COUNT_TOO_SMALL,
  STREAM_LEFT_OVER,
  STREAM_EMPTY_LIST,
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
    case STREAM_MIXED:
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 6);
      write_record (stream, "bad id", NULL, good_text);
      write_record (stream, "good", "Good", good_text);
      write_record (stream, "text", NULL, "DTSTART:20240101T070000\r\n");
      write_record (stream, NULL, NULL, good_text);
      write_record (stream, "good", "Again", other_text);
      write_record (stream, "empty", NULL, NULL);
      break;
    case STREAM_CUT_IN_RECORD:
      g_array_set_size (stream, stream->len - 20);
      break;
    case STREAM_CUT_IN_LAST_BYTES:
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
    case STREAM_EMPTY_LIST:
      g_array_set_size (stream, 0);
      marshall_32bit (stream, 0);
      break;
    default:
      g_assert_not_reached ();
    }
  return stream;
}

static void
empty_store (void)
{
  GDir *dir = g_dir_open (store_dir, 0, NULL);
  const char *name;
  g_assert_nonnull (dir);
  while ((name = g_dir_read_name (dir)) != NULL)
    {
      g_autofree gchar *path = g_build_filename (store_dir, name, NULL);
      g_assert_cmpint (g_unlink (path), ==, 0);
    }
  g_dir_close (dir);
}

static gint
compare_names (gconstpointer a, gconstpointer b)
{
  return strcmp (*(const char *const *) a, *(const char *const *) b);
}

/* The names in the store, sorted and joined by blanks. */
static gchar *
stored_names (void)
{
  GDir *dir = g_dir_open (store_dir, 0, NULL);
  g_autoptr (GPtrArray) names = g_ptr_array_new_with_free_func (g_free);
  const char *name;
  g_assert_nonnull (dir);
  while ((name = g_dir_read_name (dir)) != NULL)
    g_ptr_array_add (names, g_strdup (name));
  g_dir_close (dir);
  g_ptr_array_sort (names, compare_names);
  g_ptr_array_add (names, NULL);
  return g_strjoinv (" ", (gchar **) names->pdata);
}

typedef struct
{
  const char *path;
  StreamKind kind;
  int exit_status;
  const char *output;  /* in stdout when the service answered, else stderr */
  const char *stored;  /* the files in the store afterwards */
} StoreCase;

static const StoreCase store_cases[] = {
  { "/dbus/store/two", STREAM_TWO, 0, "stored 2: alarm meeting\nrefused 0\n",
    "alarm.sev meeting.sev" },
  { "/dbus/store/empty-list", STREAM_EMPTY_LIST, 0, "stored 0:\nrefused 0\n", "" },
  { "/dbus/store/rechecked", STREAM_MIXED, 0,
    "stored 1: good\n"
    "refused 5\n"
    "  record 1: specified id string contains unallowed characters\n"
    "  record 3: Vevent must contain DTSTART and RRULE property.\n"
    "  record 4: a schedule needs an id to be stored\n"
    "  record 5: id good comes twice in the list\n"
    "  record 6: a schedule needs a VEVENT text to be stored\n",
    "good.sev" },
  { "/dbus/refuse/cut-in-record", STREAM_CUT_IN_RECORD, 1,
    SEV_DBUS_ERROR_CUT_SHORT ": the stream ends inside record 2 of 2", "" },
  { "/dbus/refuse/cut-in-last-byte", STREAM_CUT_IN_LAST_BYTES, 1,
    SEV_DBUS_ERROR_CUT_SHORT ": the stream ends inside record 2 of 2", "" },
  { "/dbus/refuse/cut-at-record", STREAM_CUT_AT_RECORD, 1,
    SEV_DBUS_ERROR_FALSE_COUNT ": the count says 2 records, the stream holds 1", "" },
  { "/dbus/refuse/no-count", STREAM_NO_COUNT, 1,
    SEV_DBUS_ERROR_CUT_SHORT ": the stream of 3 bytes ends before its 4-byte count", "" },
  { "/dbus/refuse/count-too-large", STREAM_COUNT_TOO_LARGE, 1,
    SEV_DBUS_ERROR_FALSE_COUNT ": the count says 3 records, the stream holds 2", "" },
  { "/dbus/refuse/count-hostile", STREAM_COUNT_HOSTILE, 1,
    SEV_DBUS_ERROR_FALSE_COUNT ": the count says 4294967295 records, the stream holds 2", "" },
  { "/dbus/refuse/count-too-small", STREAM_COUNT_TOO_SMALL, 1,
    SEV_DBUS_ERROR_LEFT_OVER ": 68 bytes left over after the last record", "" },
  { "/dbus/refuse/left-over", STREAM_LEFT_OVER, 1,
    SEV_DBUS_ERROR_LEFT_OVER ": 2 bytes left over after the last record", "" },
};

/* Empties the store and sends the stream of @kind with the client. */
static void
send_stream (StreamKind kind, SevTestChild *child)
{
  g_autoptr (GArray) stream = make_stream (kind);
  g_autofree gchar *path = g_build_filename (work_dir, "stream.bin", NULL);
  g_autoptr (GError) error = NULL;

  empty_store ();
  g_assert_true (g_file_set_contents (path, stream->data, stream->len, &error));
  g_assert_no_error (error);
  const char *argv[] = { client_path, "--stream", path, NULL };
  sev_test_child_run (argv, child);
}

static void
test_store (gconstpointer data)
{
  const StoreCase *c = data;
  SevTestChild child;

  send_stream (c->kind, &child);
  g_assert_cmpint (child.exit_status, ==, c->exit_status);
  if (c->exit_status == 0)
    g_assert_cmpstr (child.out, ==, c->output);
  else if (strstr (child.err, c->output) == NULL)
    g_error ("stderr '%s' lacks '%s'", child.err, c->output);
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

/* The client's own road: schedule files in, loaded under their names. */
static void
test_client_files (void)
{
  g_autofree gchar *daily
    = g_test_build_filename (G_TEST_DIST, "..", "examples", "schedules", "daily-alarm.sev", NULL);
  g_autofree gchar *weekly = g_test_build_filename (G_TEST_DIST, "..", "examples", "schedules",
                                                    "weekly-meeting.sev", NULL);
  SevTestChild child;

  empty_store ();
  const char *argv[] = { client_path, daily, weekly, NULL };
  sev_test_child_run (argv, &child);
  g_assert_true (child.passed);
  g_assert_cmpstr (child.out, ==, "stored 2: daily-alarm weekly-meeting\nrefused 0\n");
  sev_test_child_clear (&child);
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, "daily-alarm.sev weekly-meeting.sev");
}

/* The two-record stream cut at every length is refused, and nothing is
 * stored: sent from this process, so that the loop needs no client. */
static void
test_cut_everywhere (void)
{
  g_autoptr (GArray) whole = make_stream (STREAM_TWO);
  g_autoptr (GError) error = NULL;
  g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, &error);
  g_assert_no_error (error);

  empty_store ();
  for (guint len = 0; len < whole->len; len++)
    {
      GVariant *bytes = g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, whole->data, len, 1);
      g_autoptr (GError) call_error = NULL;
      g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
        bus, SEV_DBUS_NAME, SEV_DBUS_PATH, SEV_DBUS_INTERFACE, "Store",
        g_variant_new ("(@ay)", bytes), G_VARIANT_TYPE ("(ayas)"), G_DBUS_CALL_FLAGS_NONE, 60000,
        NULL, &call_error);
      g_assert_null (reply);
      g_autofree gchar *name = g_dbus_error_get_remote_error (call_error);
      if (g_strcmp0 (name, SEV_DBUS_ERROR_CUT_SHORT) != 0
          && g_strcmp0 (name, SEV_DBUS_ERROR_FALSE_COUNT) != 0)
        g_error ("cut at %u: %s", len, call_error->message);
    }
  g_autofree gchar *names = stored_names ();
  g_assert_cmpstr (names, ==, "");
}

/* Waits until the service owns its name, or fails after a minute (the
 * emulator of the cross build starts slowly). */
static void
wait_for_service (GPid pid)
{
  g_autoptr (GError) error = NULL;
  g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, &error);
  g_assert_no_error (error);
  for (int i = 0; i < 600; i++)
    {
      g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new ("(s)", SEV_DBUS_NAME), G_VARIANT_TYPE ("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
      g_assert_no_error (error);
      gboolean owned = FALSE;
      g_variant_get (reply, "(b)", &owned);
      if (owned)
        return;
      if (waitpid (pid, NULL, WNOHANG) == pid)
        g_error ("the service ended before it owned %s", SEV_DBUS_NAME);
      g_usleep (100 * 1000);
    }
  g_error ("the service did not own %s within a minute", SEV_DBUS_NAME);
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

  g_autofree gchar *daemon = g_find_program_in_path ("dbus-daemon");
  if (daemon == NULL)
    {
      printf ("1..0 # SKIP no dbus-daemon (Debian's dbus-daemon)\n");
      return 0;
    }

  work_dir = g_dir_make_tmp ("sev-dbus-XXXXXX", NULL);
  store_dir = g_build_filename (work_dir, "store", NULL);
  g_assert_nonnull (work_dir);
  g_assert_cmpint (g_mkdir (store_dir, 0700), ==, 0);

  GTestDBus *bus = g_test_dbus_new (G_TEST_DBUS_NONE);
  g_test_dbus_up (bus);

  const char *service_argv[] = { service_path, store_dir, NULL };
  g_auto (GStrv) full = sev_test_child_argv (service_argv);
  g_autoptr (GError) error = NULL;
  GPid pid = 0;
  if (!g_spawn_async (NULL, full, NULL, G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH, NULL,
                      NULL, &pid, &error))
    g_error ("cannot start %s: %s", full[0], error->message);
  wait_for_service (pid);

  for (gsize i = 0; i < G_N_ELEMENTS (store_cases); i++)
    g_test_add_data_func (store_cases[i].path, &store_cases[i], test_store);
  g_test_add_func ("/dbus/store/loads-back", test_stored_files);
  g_test_add_func ("/dbus/client/files", test_client_files);
  g_test_add_func ("/dbus/refuse/cut-everywhere", test_cut_everywhere);
  int status = g_test_run ();

  kill (pid, SIGTERM);
  int wait_status = 0;
  waitpid (pid, &wait_status, 0);
  g_spawn_close_pid (pid);
  g_test_dbus_down (bus);
  g_object_unref (bus);

  empty_store ();
  g_rmdir (store_dir);
  g_autofree gchar *stream = g_build_filename (work_dir, "stream.bin", NULL);
  g_unlink (stream);
  g_rmdir (work_dir);
  g_free (store_dir);
  g_free (work_dir);
  if (status == 0 && !(WIFEXITED (wait_status) && WEXITSTATUS (wait_status) == 0))
    {
      fprintf (stderr, "the service did not end cleanly on SIGTERM\n");
      status = 1;
    }
  return status;
}
