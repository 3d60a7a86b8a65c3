/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The byte stream: its writers and its cursor-driven readers.
 */
#include <sev/sev-marshall.h>

#include <glib.h>

#include <cstring>

namespace
{

constexpr guint max_string_length = G_MAXUINT16;

/* Makes room for 'need' more bytes at the end of the stream and returns
 * where they start: one resize per item, however many pieces it has. */
guint8 *
grow (GArray *array, guint need)
{
  guint old_len = array->len;
  g_array_set_size (array, old_len + need);
  return reinterpret_cast<guint8 *> (array->data) + old_len;
}

template <typename T>
void
append_value (GArray *array, T value)
{
  memcpy (grow (array, sizeof value), &value, sizeof value);
}

bool
has_room (const GArray *array, guint offset, guint need)
{
  return offset <= array->len && array->len - offset >= need; /* offset + need could wrap */
}

/* A short read ends the stream for the reader: the cursor goes to the end,
 * so every later read is short as well and no loop can spin on it. */
template <typename T>
T
cut_short (GArray *array, guint *offset)
{
  *offset = array->len;
  return T ();
}

template <typename T>
T
read_value (GArray *array, guint *offset)
{
  T value;
  if (!has_room (array, *offset, sizeof value))
    return cut_short<T> (array, offset);
  /* memcpy: the value may start at any offset, and unaligned loads trap on
   * some targets. */
  memcpy (&value, array->data + *offset, sizeof value);
  *offset += sizeof value;
  return value;
}

} // namespace

GArray *
marshall_create_array (void)
{
  return g_array_new (FALSE, FALSE, 1);
}

void
marshall_16bit (GArray *array, guint16 value)
{
  append_value (array, value);
}

void
marshall_32bit (GArray *array, guint32 value)
{
  append_value (array, value);
}

void
marshall_boolean (GArray *array, gboolean value)
{
  append_value (array, static_cast<guint8> (value));
}

void
marshall_string (GArray *array, const gchar *string)
{
  if (string == nullptr)
    {
      append_value (array, guint8{ 0 });
      return;
    }

  /* A longer string is cut to what the 16-bit length can say. */
  gsize full_length = strlen (string);
  guint16 length = full_length > max_string_length ? max_string_length
                                                   : static_cast<guint16> (full_length);
  guint8 *p = grow (array, 3u + length);
  p[0] = 1;
  memcpy (p + 1, &length, sizeof length);
  memcpy (p + 3, string, length);
}

void
marshall_glist (GArray *array, GList *list, MarshallFunc func)
{
  marshall_32bit (array, g_list_length (list));
  for (GList *l = list; l != nullptr; l = l->next)
    func (array, l->data);
}

guint16
unmarshall_16bit (GArray *array, guint *offset)
{
  return read_value<guint16> (array, offset);
}

guint32
unmarshall_32bit (GArray *array, guint *offset)
{
  return read_value<guint32> (array, offset);
}

gboolean
unmarshall_boolean (GArray *array, guint *offset)
{
  return read_value<guint8> (array, offset);
}

gchar *
unmarshall_string (GArray *array, guint *offset)
{
  if (!has_room (array, *offset, 1))
    return cut_short<gchar *> (array, offset);
  const guint8 *start = reinterpret_cast<const guint8 *> (array->data) + *offset;
  if (start[0] == 0)
    {
      *offset += 1;
      return nullptr;
    }

  /* The whole string must be there before anything is allocated; once the
   * header fits, *offset + 3 cannot wrap. */
  guint16 length;
  if (!has_room (array, *offset, 3))
    return cut_short<gchar *> (array, offset);
  memcpy (&length, start + 1, sizeof length);
  if (!has_room (array, *offset + 3, length))
    return cut_short<gchar *> (array, offset);

  gchar *string = static_cast<gchar *> (g_malloc (length + 1u));
  memcpy (string, start + 3, length);
  string[length] = '\0';
  *offset += 3u + length;
  return string;
}

GList *
unmarshall_glist (GArray *array, guint *offset, UnmarshallFunc func)
{
  guint32 count = unmarshall_32bit (array, offset);
  GList *list = nullptr;

  /* The count is the peer's word: stop at the end of the stream, however
   * many elements it promised. */
  for (guint32 i = 0; i < count && *offset < array->len; i++)
    list = g_list_prepend (list, func (array, offset));
  return g_list_reverse (list);
}
