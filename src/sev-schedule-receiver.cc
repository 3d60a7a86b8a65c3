/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The checked receiver: a list of schedules taken from bytes that another
 * process sent, all of it or nothing. In this order:
 *
 *   items       walking the stream's items in place, without copying them
 *               (Reader, read_field)
 *   structure   the first pass, which allocates nothing: the count against
 *               what the bytes can hold, every record whole, no bytes left
 *               over (check_structure)
 *   records     the second pass: each record's strings checked as
 *               schedule_new_full () and schedule_serialize () check them,
 *               the id as a file name (id_file_refusal), then made into a
 *               schedule (take_record)
 *   interface   schedule_unmarshall_list (), and schedule_unmarshall_one (),
 *               which reads the bytes as the one record of a list of one
 *
 * Records are counted from 1 in the messages, as a person counts them.
 */
#include <sev/sev-schedule.h>

#include "sev-private.h"
#include "sev-storage.h"

#include <glib.h>

#include <cstring>

namespace
{

/* The 32-bit count, and the smallest record: three NULL strings of one
 * byte each. A count above what the bytes after it can hold at that size
 * is false before any record is read. */
constexpr gsize count_bytes = 4;
constexpr gsize min_record_bytes = 3;

constexpr guint n_fields = 3;
const char *const field_names[n_fields] = { "id", "nice name", "VEVENT text" };

/* A cursor over the caller's bytes; the bytes left are found by
 * subtraction, never by adding to the offset. */
struct Reader
{
  const guint8 *data;
  gsize length;
  gsize offset;

  gsize
  left () const
  {
    return length - offset;
  }
};

/* One string item where it lies in the stream: NULL when its presence
 * byte is 0, else its bytes, not terminated. */
struct Field
{
  const guint8 *bytes;
  guint16 length;
};

/* Reads the string item at the cursor as unmarshall_string () does (any
 * presence byte but 0 means a string) and moves past it; false, with the
 * cursor unmoved, when the stream ends before the item does. */
bool
read_field (Reader &reader, Field &field)
{
  if (reader.left () < 1)
    return false;
  const guint8 *start = reader.data + reader.offset;
  if (start[0] == 0)
    {
      field = Field{ nullptr, 0 };
      reader.offset += 1;
      return true;
    }
  guint16 length;
  if (reader.left () < 3)
    return false;
  memcpy (&length, start + 1, sizeof length);
  if (reader.left () - 3 < length)
    return false;
  field = Field{ start + 3, length };
  reader.offset += 3u + length;
  return true;
}

const char *
plural_bytes (gsize n)
{
  return n == 1 ? "byte" : "bytes";
}

const char *
plural_records (gsize n)
{
  return n == 1 ? "record" : "records";
}

/* The records of the first pass: COUNT of them whole from the cursor on,
 * and nothing after the last. */
bool
check_records (Reader &reader, guint32 count, GError **error)
{
  for (guint32 i = 0; i < count; i++)
    for (guint f = 0; f < n_fields; f++)
      {
        Field field;
        if (!read_field (reader, field))
          {
            g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR,
                         "record %" G_GUINT32_FORMAT " of %" G_GUINT32_FORMAT
                         " is cut short: the stream ends before the end of its %s",
                         i + 1, count, field_names[f]);
            return false;
          }
      }
  if (reader.left () != 0)
    {
      gsize left = reader.left ();
      if (count == 0)
        g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR,
                     "%" G_GSIZE_FORMAT " %s left over after the count of 0 records", left,
                     plural_bytes (left));
      else
        g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR,
                     "%" G_GSIZE_FORMAT " %s left over after record %" G_GUINT32_FORMAT
                     ", the last",
                     left, plural_bytes (left), count);
      return false;
    }
  return true;
}

/* The first pass: whether the bytes hold exactly one list, whole. Nothing
 * is allocated, so a false count costs no memory, only this walk, which
 * ends at the end of the bytes whatever the count says. */
bool
check_structure (const guint8 *data, gsize length, guint32 *count_out, GError **error)
{
  if (length < count_bytes)
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR,
                   "the stream ends before its 4-byte count: it holds %" G_GSIZE_FORMAT " %s",
                   length, plural_bytes (length));
      return false;
    }
  guint32 count;
  memcpy (&count, data, sizeof count);
  gsize after = length - count_bytes;
  if (count > after / min_record_bytes)
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR,
                   "the count says %" G_GUINT32_FORMAT " %s, but the %" G_GSIZE_FORMAT
                   " %s after it hold at most %" G_GSIZE_FORMAT,
                   count, plural_records (count), after, plural_bytes (after),
                   after / min_record_bytes);
      return false;
    }

  Reader reader{ data, length, count_bytes };
  if (!check_records (reader, count, error))
    return false;
  *count_out = count;
  return true;
}

gchar *
copy_field (const Field &field)
{
  if (field.bytes == nullptr)
    return nullptr;
  gchar *string = static_cast<gchar *> (g_malloc (field.length + 1u));
  memcpy (string, field.bytes, field.length);
  string[field.length] = '\0';
  return string;
}

/* The suffix a caller is most likely to add to an id to name its file (the
 * D-Bus example does), and the longest file name. */
constexpr char likely_suffix[] = ".sev";
constexpr gsize longest_name = 255;
constexpr gsize longest_id = longest_name - (sizeof likely_suffix - 1);
static_assert (longest_id == 251, "the message says so");

/* Why an id that passes the id rule still cannot name a file in a folder,
 * as it is or with the likely suffix, or nullptr. */
const char *
id_file_refusal (const gchar *id)
{
  if (strcmp (id, ".") == 0 || strcmp (id, "..") == 0)
    return "the id cannot name a file: \u201c.\u201d and \u201c..\u201d name folders";
  if (sev::is_temp_name (id) || sev::is_old_temp_name (id))
    return "the id cannot name a file: the name is reserved for temporary files";
  if (strlen (id) > longest_id)
    return "the id cannot name a file: it is longer than 251 bytes, and a file name of it and "
           "\u201c.sev\u201d than 255";
  return nullptr;
}

/* The second pass, one record: its three strings, checked in this order:
 * no NUL inside a string (a C string would end there and say less than the
 * peer sent), an id at all, then the checks of schedule_new_full (), then
 * what schedule_serialize () refuses. The schedule is made only when every
 * check passed, so a refused record costs no more than its strings. */
Schedule *
take_record (Reader &reader, guint32 number, GError **error)
{
  Field fields[n_fields];
  for (Field &field : fields)
    read_field (reader, field); /* whole: the first pass saw to it */

  for (guint f = 0; f < n_fields; f++)
    if (fields[f].bytes != nullptr && memchr (fields[f].bytes, '\0', fields[f].length) != nullptr)
      {
        g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR,
                     "record %" G_GUINT32_FORMAT ": its %s holds a NUL byte", number,
                     field_names[f]);
        return nullptr;
      }
  if (fields[0].bytes == nullptr)
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR,
                   "record %" G_GUINT32_FORMAT ": it has no id", number);
      return nullptr;
    }

  g_autofree gchar *id = copy_field (fields[0]);
  g_autofree gchar *nice_name = copy_field (fields[1]);
  g_autofree gchar *vevent = copy_field (fields[2]);
  g_autoptr (GError) inner = nullptr;
  if (!sev::fields_are_allowed (id, vevent, &inner))
    {
      g_set_error (error, SEV_ERROR, inner->code, "record %" G_GUINT32_FORMAT ": %s", number,
                   inner->message);
      return nullptr;
    }
  if (const char *refusal = id_file_refusal (id))
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR, "record %" G_GUINT32_FORMAT ": %s",
                   number, refusal);
      return nullptr;
    }
  if (const char *refusal = sev::fields_refusal (nice_name, vevent))
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "record %" G_GUINT32_FORMAT ": %s", number,
                   refusal);
      return nullptr;
    }

  Schedule *schedule = schedule_new ();
  schedule->id = static_cast<gchar *> (g_steal_pointer (&id));
  schedule->nice_name = static_cast<gchar *> (g_steal_pointer (&nice_name));
  schedule->vevent = static_cast<gchar *> (g_steal_pointer (&vevent));
  return schedule;
}

} // namespace

gboolean
schedule_unmarshall_list (gconstpointer data, gsize length, GList **schedules, GError **error)
{
  g_return_val_if_fail (data != nullptr || length == 0, FALSE);
  g_return_val_if_fail (schedules != nullptr, FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);

  const guint8 *bytes = static_cast<const guint8 *> (data);
  guint32 count = 0;
  if (!check_structure (bytes, length, &count, error))
    return FALSE;

  Reader reader{ bytes, length, count_bytes };
  GList *list = nullptr;
  for (guint32 i = 0; i < count; i++)
    {
      Schedule *schedule = take_record (reader, i + 1, error);
      if (schedule == nullptr)
        {
          g_list_free_full (list, g_object_unref);
          return FALSE;
        }
      list = g_list_prepend (list, schedule);
    }
  *schedules = g_list_reverse (list);
  return TRUE;
}

Schedule *
schedule_unmarshall_one (gconstpointer data, gsize length, GError **error)
{
  g_return_val_if_fail (data != nullptr || length == 0, nullptr);
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);

  /* the record of a list of one, without the count before it */
  Reader reader{ static_cast<const guint8 *> (data), length, 0 };
  if (!check_records (reader, 1, error))
    return nullptr;
  reader.offset = 0;
  return take_record (reader, 1, error);
}
