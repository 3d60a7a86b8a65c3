/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The byte stream. In this order: growing the stream (and refusing to grow
 * it past 4 GiB as GLib does), the readers' bounds, where an over-long
 * string is cut, the strings of one item or record written in one growth,
 * then the exported writers and readers.
 */
#include <sev/sev-marshall.h>

#include "sev-private.h"

#include <glib.h>

#include <cstring>

namespace
{

constexpr guint max_string_length = G_MAXUINT16;

/* What g_array_append_vals () does when an array would grow past the
 * largest length it can hold: GLib stops the program (g_error). The
 * writers add lengths themselves, where the sum would wrap instead, so
 * they hand that one append to GLib, to stop exactly as it does. */
G_GNUC_NORETURN G_GNUC_NO_INLINE void
refuse_to_grow (GArray *array, guint need)
{
  /* the array holds more than 'need' bytes: a readable source */
  g_array_append_vals (array, array->data, need);
  g_abort ();
}

/* Makes room for 'need' more bytes at the end of the stream and returns
 * where they start: one resize per item, however many pieces it has. */
guint8 *
grow (GArray *array, guint need)
{
  guint old_len = array->len;
  if (G_UNLIKELY (need > G_MAXUINT - old_len))
    refuse_to_grow (array, need);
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

/* The bytes of a string of @length bytes that its item holds: all up to
 * what the 16-bit length can say; of a longer string, that many, less the
 * start of a character they would cut when the string is valid UTF-8, so
 * that the peer gets valid UTF-8 too. Only strings too long for the field
 * pay for the check. */
guint16
fitting_length (const gchar *string, gsize length)
{
  if (length <= max_string_length)
    return static_cast<guint16> (length);
  gsize cut = max_string_length;
  if (length <= G_MAXSSIZE && g_utf8_validate (string, static_cast<gssize> (length), nullptr))
    while ((static_cast<guchar> (string[cut]) & 0xc0) == 0x80)
      cut--;
  return static_cast<guint16> (cut);
}

} // namespace

void
sev::marshall_strings (GArray *array, const gchar *const *strings, guint count)
{
  /* A longer string is cut to what the 16-bit length can say. */
  guint16 lengths[max_strings_at_once];
  count = MIN (count, max_strings_at_once); /* the library's callers pass 1 or 3 */
  guint need = 0;
  for (guint i = 0; i < count; i++)
    {
      if (strings[i] == nullptr)
        {
          need += 1;
          continue;
        }
      lengths[i] = fitting_length (strings[i], string_length (strings[i]));
      need += 3u + lengths[i];
    }

  guint8 *p = grow (array, need);
  for (guint i = 0; i < count; i++)
    {
      if (strings[i] == nullptr)
        {
          *p++ = 0;
          continue;
        }
      p[0] = 1;
      memcpy (p + 1, &lengths[i], sizeof lengths[i]);
      memcpy (p + 3, strings[i], lengths[i]);
      p += 3u + lengths[i];
    }
}

GArray *
marshall_create_array (void)
{
  return g_array_new (FALSE, FALSE, 1);
}

void
marshall_16bit (GArray *array, guint16 value)
{
  g_return_if_fail (array != nullptr);
  append_value (array, value);
}

void
marshall_32bit (GArray *array, guint32 value)
{
  g_return_if_fail (array != nullptr);
  append_value (array, value);
}

void
marshall_boolean (GArray *array, gboolean value)
{
  g_return_if_fail (array != nullptr);
  append_value (array, static_cast<guint8> (value));
}

void
marshall_string (GArray *array, const gchar *string)
{
  g_return_if_fail (array != nullptr);
  sev::marshall_strings (array, &string, 1);
}

void
marshall_glist (GArray *array, GList *list, MarshallFunc func)
{
  g_return_if_fail (array != nullptr);
  /* An empty list needs no writer, as in 1.0. */
  g_return_if_fail (list == nullptr || func != nullptr);
  marshall_32bit (array, g_list_length (list));
  for (GList *l = list; l != nullptr; l = l->next)
    func (array, l->data);
}

guint16
unmarshall_16bit (GArray *array, guint *offset)
{
  g_return_val_if_fail (array != nullptr, 0);
  g_return_val_if_fail (offset != nullptr, 0);
  return read_value<guint16> (array, offset);
}

guint32
unmarshall_32bit (GArray *array, guint *offset)
{
  g_return_val_if_fail (array != nullptr, 0);
  g_return_val_if_fail (offset != nullptr, 0);
  return read_value<guint32> (array, offset);
}

gboolean
unmarshall_boolean (GArray *array, guint *offset)
{
  g_return_val_if_fail (array != nullptr, FALSE);
  g_return_val_if_fail (offset != nullptr, FALSE);
  return read_value<guint8> (array, offset);
}

gchar *
unmarshall_string (GArray *array, guint *offset)
{
  g_return_val_if_fail (array != nullptr, nullptr);
  g_return_val_if_fail (offset != nullptr, nullptr);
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
  g_return_val_if_fail (array != nullptr, nullptr);
  g_return_val_if_fail (offset != nullptr, nullptr);
  guint32 count = unmarshall_32bit (array, offset);
  GList *list = nullptr;
  /* A count of 0 needs no reader, as in 1.0. */
  g_return_val_if_fail (count == 0 || func != nullptr, nullptr);

  /* The count is the peer's word: stop at the end of the stream, however
   * many elements it promised. */
  for (guint32 i = 0; i < count && *offset < array->len; i++)
    list = g_list_prepend (list, func (array, offset));
  return g_list_reverse (list);
}
