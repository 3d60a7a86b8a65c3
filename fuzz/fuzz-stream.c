/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The stream readers on arbitrary bytes, as a peer might send them: a list of
 * schedules, records read one after another with one cursor, and a mixed
 * sequence of item readers chosen by the stream itself. No reader may read
 * past the array's length; one that finds too few bytes, or a cursor at or
 * past the length, returns 0, FALSE or NULL and leaves the cursor at the
 * length; everything read is freed. What is read as a list of schedules
 * must come back the same through the writers. */
#include <sev/sev.h>

#include "fuzz.h"

static gboolean
has_room (const GArray *array, guint offset, guint need)
{
  return offset <= array->len && array->len - offset >= need;
}

/* The value of the 'need' bytes at 'offset', as the fixed-size readers
 * decode them. */
static guint32
stored_value (const GArray *array, guint offset, guint need)
{
  const guint8 *at = (const guint8 *) array->data + offset;
  guint16 v16;
  guint32 v32;

  switch (need)
    {
    case 1:
      return at[0];
    case 2:
      memcpy (&v16, at, 2);
      return v16;
    default:
      memcpy (&v32, at, 4);
      return v32;
    }
}

static void
expect_fixed (const GArray *array, guint before, guint after, guint need, guint32 value)
{
  if (has_room (array, before, need))
    {
      g_assert_cmpuint (value, ==, stored_value (array, before, need));
      g_assert_cmpuint (after, ==, before + need);
    }
  else
    {
      g_assert_cmpuint (value, ==, 0);
      g_assert_cmpuint (after, ==, array->len);
    }
}

static guint32
read_boolean (GArray *array, guint *offset)
{
  guint before = *offset;
  gboolean value = unmarshall_boolean (array, offset);

  expect_fixed (array, before, *offset, 1, (guint32) value);
  return (guint32) value;
}

static void
read_16bit (GArray *array, guint *offset)
{
  guint before = *offset;
  guint16 value = unmarshall_16bit (array, offset);

  expect_fixed (array, before, *offset, 2, value);
}

static guint32
read_32bit (GArray *array, guint *offset)
{
  guint before = *offset;
  guint32 value = unmarshall_32bit (array, offset);

  expect_fixed (array, before, *offset, 4, value);
  return value;
}

/* A string is a presence byte, then for a non-zero one a 16-bit length n and
 * n bytes. */
static gchar *
read_string (GArray *array, guint *offset)
{
  guint before = *offset;
  gchar *value = unmarshall_string (array, offset);
  guint16 n = 0;

  if (has_room (array, before, 1) && array->data[before] == 0)
    {
      g_assert_null (value);
      g_assert_cmpuint (*offset, ==, before + 1);
      return NULL;
    }
  if (has_room (array, before, 3))
    memcpy (&n, array->data + before + 1, 2);
  if (!has_room (array, before, 3) || !has_room (array, before + 3, n))
    {
      g_assert_null (value);
      g_assert_cmpuint (*offset, ==, array->len);
      return NULL;
    }
  g_assert_nonnull (value);
  g_assert_true (memcmp (value, array->data + before + 3, n) == 0);
  g_assert_cmpint (value[n], ==, '\0');
  g_assert_cmpuint (*offset, ==, before + 3 + n);
  return value;
}

/* A record is three strings and nothing else; it always makes a schedule. */
static Schedule *
read_schedule (GArray *array, guint *offset)
{
  guint before = *offset;
  Schedule *schedule = schedule_unmarshall (array, offset);

  g_assert_true (SEV_IS_SCHEDULE (schedule));
  if (before < array->len)
    g_assert_cmpuint (*offset, >, before);
  else
    {
      g_assert_cmpuint (*offset, ==, array->len);
      g_assert_null (schedule_get_id (schedule));
      g_assert_null (schedule_get_nice_name (schedule));
      g_assert_null (schedule_get_vevent (schedule));
    }
  g_assert_cmpuint (*offset, <=, array->len);
  return schedule;
}

/* The item readers handed to unmarshall_glist, which must not call them once
 * the cursor has reached the end. */
static gpointer
string_item (GArray *array, guint *offset)
{
  g_assert_cmpuint (*offset, <, array->len);
  return read_string (array, offset);
}

static gpointer
number_item (GArray *array, guint *offset)
{
  g_assert_cmpuint (*offset, <, array->len);
  return GUINT_TO_POINTER (read_32bit (array, offset));
}

static gpointer
schedule_item (GArray *array, guint *offset)
{
  g_assert_cmpuint (*offset, <, array->len);
  return read_schedule (array, offset);
}

static GList *
read_list (GArray *array, guint *offset, UnmarshallFunc item)
{
  guint before = *offset;
  guint32 count = has_room (array, before, 4) ? stored_value (array, before, 4) : 0;
  GList *list = unmarshall_glist (array, offset, item);

  g_assert_cmpuint (*offset, <=, array->len);
  g_assert_cmpuint (g_list_length (list), <=, count);
  if (!has_room (array, before, 4))
    g_assert_cmpuint (*offset, ==, array->len);
  else if (count == 0)
    g_assert_cmpuint (*offset, ==, before + 4);
  return list;
}

static void
schedule_writer (GArray *array, gpointer schedule)
{
  schedule_marshall (array, schedule);
}

/* A list of schedules written again and read back is the same list. */
static void
check_schedules_round_trip (GList *list)
{
  GArray *copy = marshall_create_array ();
  guint offset = 0;

  marshall_glist (copy, list, schedule_writer);
  GList *back = unmarshall_glist (copy, &offset, schedule_item);
  g_assert_cmpuint (offset, ==, copy->len);
  g_assert_cmpuint (g_list_length (back), ==, g_list_length (list));
  for (GList *a = list, *b = back; a != NULL; a = a->next, b = b->next)
    {
      Schedule *x = a->data, *y = b->data;
      g_assert_cmpstr (schedule_get_id (x), ==, schedule_get_id (y));
      g_assert_cmpstr (schedule_get_nice_name (x), ==, schedule_get_nice_name (y));
      g_assert_cmpstr (schedule_get_vevent (x), ==, schedule_get_vevent (y));
    }
  g_list_free_full (back, g_object_unref);
  g_array_free (copy, TRUE);
}

/* Every reader, started at or past the end (a cursor near G_MAXUINT too),
 * returns nothing (the record reader an empty schedule) and leaves the
 * cursor at the end. */
static void
check_past_end (GArray *array, guint start)
{
  guint offset = start;
  read_boolean (array, &offset);
  offset = start;
  read_16bit (array, &offset);
  offset = start;
  read_32bit (array, &offset);
  offset = start;
  g_assert_null (read_string (array, &offset));
  offset = start;
  g_assert_null (read_list (array, &offset, string_item));
  offset = start;
  g_object_unref (read_schedule (array, &offset));
}

static void
read_mixed (GArray *array)
{
  guint offset = 0;

  while (offset < array->len)
    {
      guint before = offset;
      guint32 op = read_boolean (array, &offset);
      switch (op % 8)
        {
        case 0:
          read_boolean (array, &offset);
          break;
        case 1:
          read_16bit (array, &offset);
          break;
        case 2:
          read_32bit (array, &offset);
          break;
        case 3:
          g_free (read_string (array, &offset));
          break;
        case 4:
          g_list_free_full (read_list (array, &offset, string_item), g_free);
          break;
        case 5:
          g_list_free (read_list (array, &offset, number_item));
          break;
        case 6:
          g_object_unref (read_schedule (array, &offset));
          break;
        default:
          check_past_end (array, op < 128 ? array->len + op / 8 : G_MAXUINT - op / 8);
          break;
        }
      g_assert_cmpuint (offset, >, before);
      g_assert_cmpuint (offset, <=, array->len);
    }
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size > G_MAXUINT)
    return 0;

  /* GArray rounds its allocation up, so the readers get the bytes in a
   * buffer of exactly their length, for AddressSanitizer to see any read
   * past it; the array's own buffer is put back before it is freed. */
  GArray *array = marshall_create_array ();
  gchar *own = array->data;
  array->data = g_memdup2 (data, size);
  array->len = (guint) size;

  guint offset = 0;
  GList *list = read_list (array, &offset, schedule_item);
  check_schedules_round_trip (list);
  g_list_free_full (list, g_object_unref);

  offset = 0;
  while (offset < array->len)
    g_object_unref (schedule_item (array, &offset));

  read_mixed (array);

  g_free (array->data);
  array->data = own;
  array->len = 0;
  g_array_free (array, TRUE);
  return 0;
}
