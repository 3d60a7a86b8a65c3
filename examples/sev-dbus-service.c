/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A D-Bus service that receives lists of schedules and stores them, one
 * file each, in a directory: the receiving end of the road of a schedule.
 *
 * Usage: sev-dbus-service DIR
 *
 * It owns io.sev.Schedules on the session bus (DBUS_SESSION_BUS_ADDRESS)
 * and serves Store (sev-dbus.h) until SIGTERM or SIGINT, or until it loses
 * the bus. In this file: the checks of a received stream, the re-check and
 * storing of its schedules, the method call, and main ().
 *
 * The stream readers make no checks and report no errors: they never read
 * past the end, and a list stops there whatever its count says. So the
 * receiver checks three things itself, before it trusts anything:
 *   - no record is cut short (each record is looked at before it is read),
 *   - the list is as long as its count says,
 *   - the cursor ends at the end of the stream (no bytes left over).
 * Then every schedule goes through schedule_new_full (), which checks the id
 * and the VEVENT text that schedule_unmarshall () did not.
 */
#include <sev/sev.h>

#include "sev-dbus.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>

typedef struct
{
  const char *dir;
  GMainLoop *loop;
  GDBusNodeInfo *introspection;
  int status;
} Service;

/* Whether a whole string item starts at *offset; moves *offset past it. */
static gboolean
string_fits (GArray *stream, guint *offset)
{
  if (*offset >= stream->len)
    return FALSE;
  guint probe = *offset;
  if (unmarshall_boolean (stream, &probe) == 0)
    {
      *offset = probe;
      return TRUE;
    }
  if (stream->len - probe < 2)
    return FALSE;
  guint16 length = unmarshall_16bit (stream, &probe);
  if (stream->len - probe < length)
    return FALSE;
  *offset = probe + length;
  return TRUE;
}

/* The element reader given to unmarshall_glist (): a record that the
 * stream does not hold whole comes back as NULL, with the cursor at the
 * end, which also ends the list. */
static gpointer
read_whole_record (GArray *stream, guint *offset)
{
  guint probe = *offset;
  if (!string_fits (stream, &probe) || !string_fits (stream, &probe)
      || !string_fits (stream, &probe))
    {
      *offset = stream->len;
      return NULL;
    }
  return schedule_unmarshall (stream, offset);
}

static void
unref_record (gpointer data)
{
  if (data != NULL)
    g_object_unref (data);
}

/* Reads the list and makes the receiver's three checks; on failure sets
 * the D-Bus error name and message and returns FALSE. */
static gboolean
read_list (GArray *stream, GList **list, const char **error_name, gchar **message)
{
  if (stream->len < 4)
    {
      *error_name = SEV_DBUS_ERROR_CUT_SHORT;
      *message = g_strdup_printf ("the stream of %u bytes ends before its 4-byte count",
                                  stream->len);
      return FALSE;
    }
  guint probe = 0;
  guint32 count = unmarshall_32bit (stream, &probe);

  guint offset = 0;
  GList *records = unmarshall_glist (stream, &offset, read_whole_record);
  guint length = 0;
  for (GList *l = records; l != NULL; l = l->next, length++)
    if (l->data == NULL)
      {
        *error_name = SEV_DBUS_ERROR_CUT_SHORT;
        *message = g_strdup_printf ("the stream ends inside record %u of %" G_GUINT32_FORMAT,
                                    length + 1, count);
        g_list_free_full (records, unref_record);
        return FALSE;
      }
  if (length != count)
    {
      *error_name = SEV_DBUS_ERROR_FALSE_COUNT;
      *message = g_strdup_printf ("the count says %" G_GUINT32_FORMAT
                                  " records, the stream holds %u",
                                  count, length);
      g_list_free_full (records, unref_record);
      return FALSE;
    }
  if (offset != stream->len)
    {
      *error_name = SEV_DBUS_ERROR_LEFT_OVER;
      *message = g_strdup_printf ("%u bytes left over after the last record",
                                  stream->len - offset);
      g_list_free_full (records, unref_record);
      return FALSE;
    }
  *list = records;
  return TRUE;
}

/* The checks of schedule_new_full (), and what storing needs besides: an
 * id to name the file by, a text, and one schedule per id in a list. */
static Schedule *
recheck (Schedule *received, GHashTable *ids, GError **error)
{
  const char *id = schedule_get_id (received);
  if (id == NULL)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR,
                           "a schedule needs an id to be stored");
      return NULL;
    }
  if (schedule_get_vevent (received) == NULL)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR,
                           "a schedule needs a VEVENT text to be stored");
      return NULL;
    }
  Schedule *checked = schedule_new_full (id, schedule_get_nice_name (received),
                                         schedule_get_vevent (received), error);
  if (checked != NULL && !g_hash_table_add (ids, g_strdup (id)))
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_ALREADY_EXISTS_ERR, "id %s comes twice in the list", id);
      g_clear_object (&checked);
    }
  return checked;
}

static void
store (Service *service, GVariant *parameters, GDBusMethodInvocation *invocation)
{
  g_autoptr (GVariant) bytes = g_variant_get_child_value (parameters, 0);
  gsize size = 0;
  const guint8 *data = g_variant_get_fixed_array (bytes, &size, 1);
  if (size > G_MAXUINT)
    {
      g_dbus_method_invocation_return_dbus_error (invocation, SEV_DBUS_ERROR_LEFT_OVER,
                                                  "the stream is too large");
      return;
    }
  GArray *stream = marshall_create_array ();
  g_array_append_vals (stream, data, (guint) size);

  GList *received = NULL;
  const char *error_name = NULL;
  g_autofree gchar *message = NULL;
  gboolean whole = read_list (stream, &received, &error_name, &message);
  g_array_free (stream, TRUE);
  if (!whole)
    {
      g_dbus_method_invocation_return_dbus_error (invocation, error_name, message);
      return;
    }

  GList *stored = NULL;
  g_autoptr (GPtrArray) refused = g_ptr_array_new_with_free_func (g_free);
  g_autoptr (GHashTable) ids = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
  guint n = 0;
  for (GList *l = received; l != NULL; l = l->next)
    {
      g_autoptr (GError) error = NULL;
      n++;
      Schedule *checked = recheck (l->data, ids, &error);
      if (checked == NULL)
        {
          g_ptr_array_add (refused, g_strdup_printf ("record %u: %s", n, error->message));
          continue;
        }
      g_autofree gchar *name = g_strconcat (schedule_get_id (checked), ".sev", NULL);
      g_autofree gchar *path = g_build_filename (service->dir, name, NULL);
      if (!schedule_serialize (checked, path, &error))
        {
          error_name = SEV_DBUS_ERROR_STORE_FAILED;
          message = g_strdup_printf ("record %u: %s", n, error->message);
          g_object_unref (checked);
          break;
        }
      stored = g_list_prepend (stored, checked);
    }
  g_list_free_full (received, g_object_unref);
  stored = g_list_reverse (stored);

  if (error_name != NULL)
    g_dbus_method_invocation_return_dbus_error (invocation, error_name, message);
  else
    {
      GArray *answer = marshall_create_array ();
      marshall_glist (answer, stored, (MarshallFunc) schedule_marshall);
      g_ptr_array_add (refused, NULL);
      GVariant *stored_bytes
        = g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, answer->data, answer->len, 1);
      g_dbus_method_invocation_return_value (
        invocation,
        g_variant_new ("(@ay^as)", stored_bytes, (const gchar *const *) refused->pdata));
      g_array_free (answer, TRUE);
    }
  g_list_free_full (stored, g_object_unref);
}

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
  (void) connection;
  (void) sender;
  (void) object_path;
  (void) interface_name;
  if (strcmp (method_name, "Store") == 0)
    store (user_data, parameters, invocation);
  else
    g_dbus_method_invocation_return_error (invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                           "no method %s", method_name);
}

static const GDBusInterfaceVTable vtable = { method_call, NULL, NULL, { NULL } };

static void
bus_acquired (GDBusConnection *connection, const gchar *name, gpointer user_data)
{
  Service *service = user_data;
  g_autoptr (GError) error = NULL;
  (void) name;
  if (g_dbus_connection_register_object (connection, SEV_DBUS_PATH,
                                         service->introspection->interfaces[0], &vtable, service,
                                         NULL, &error)
      == 0)
    {
      fprintf (stderr, "sev-dbus-service: %s\n", error->message);
      service->status = 1;
      g_main_loop_quit (service->loop);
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
  Service *service = user_data;
  (void) connection;
  fprintf (stderr, "sev-dbus-service: lost or could not own %s\n", name);
  service->status = 1;
  g_main_loop_quit (service->loop);
}

static gboolean
stop (gpointer user_data)
{
  Service *service = user_data;
  g_main_loop_quit (service->loop);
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

  Service service = { argv[1], g_main_loop_new (NULL, FALSE),
                      g_dbus_node_info_new_for_xml (SEV_DBUS_INTROSPECTION, NULL), 0 };
  guint owner = g_bus_own_name (G_BUS_TYPE_SESSION, SEV_DBUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
                                bus_acquired, name_acquired, name_lost, &service, NULL);
  guint term = g_unix_signal_add (SIGTERM, stop, &service);
  guint interrupt = g_unix_signal_add (SIGINT, stop, &service);
  g_main_loop_run (service.loop);

  g_source_remove (term);
  g_source_remove (interrupt);
  g_bus_unown_name (owner);
  g_dbus_node_info_unref (service.introspection);
  g_main_loop_unref (service.loop);
  return service.status;
}
