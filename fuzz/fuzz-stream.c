/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The stream readers on arbitrary bytes, as a peer might send them: a list of
 * schedules, records read one after another with one cursor, and a mixed
 * sequence of item readers chosen by the stream itself. No reader may read
 * past the array's length; one that finds too few bytes, or a cursor at or
 * past the length, returns 0, FALSE or NULL and leaves the cursor at the
 * length; every item reads as the plain reader of tests/stream-oracle.h
 * reads it; everything read is freed. What is read as a list of schedules
 * must be written again as the plain writer writes it, and come back the
 * same. */
#include <sev/sev.h>

#include "fuzz.h"

#include "../tests/stream-oracle.h"

/* One item of @kind read by the library, as the plain reader reads it. */
static guint64
read_item (GArray *array, guint *offset, StreamItemKind kind, gchar **string)
{
  guint before = *offset;
  guint64 value = stream_read_item (array, offset, kind, string);

  stream_oracle_check (array, before, kind, value, *string, *offset);
  return value;
}

static void
skip_item (GArray *array, guint *offset, StreamItemKind kind)
{
  gchar *string;
  read_item (array, offset, kind, &string);
  g_free (string);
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
  gchar *string;
  g_assert_cmpuint (*offset, <, array->len);
  read_item (array, offset, STREAM_ITEM_STRING, &string);
  return string;
}

static gpointer
number_item (GArray *array, guint *offset)
{
  gchar *string;
  g_assert_cmpuint (*offset, <, array->len);
  return GUINT_TO_POINTER ((guint32) read_item (array, offset, STREAM_ITEM_32BIT, &string));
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
  guint32 count = stream_oracle_list_count (array, before);
  GList *list = unmarshall_glist (array, offset, item);

  g_assert_cmpuint (*offset, <=, array->len);
  g_assert_cmpuint (g_list_length (list), <=, count);
  if (!stream_oracle_has_room (array, before, 4))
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

/* The bytes of the list as the plain writer writes them. */
static void
assert_plain_bytes (const GArray *written, GList *list)
{
  GArray *plain = g_array_new (FALSE, FALSE, 1);

  stream_oracle_append_schedules (plain, list);
  g_assert_cmpmem (written->data, written->len, plain->data, plain->len);
  g_array_free (plain, TRUE);
}

/* A list of schedules written again and read back is the same list. */
static void
check_schedules_round_trip (GList *list)
{
  GArray *copy = marshall_create_array ();
  guint offset = 0;

  marshall_glist (copy, list, schedule_writer);
  assert_plain_bytes (copy, list);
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
  guint offset;
  for (StreamItemKind kind = 0; kind < STREAM_ITEM_N_KINDS; kind++)
    {
      gchar *string;
      offset = start;
      g_assert_cmpuint (read_item (array, &offset, kind, &string), ==, 0);
      g_assert_null (string);
    }
  offset = start;
  g_assert_null (read_list (array, &offset, string_item));
  offset = start;
  g_object_unref (read_schedule (array, &offset));
}

/* What the stream's own boolean picks next: one item of each kind, then the
 * other reads. */
typedef enum
{
  READ_STRING_LIST = STREAM_ITEM_N_KINDS,
  READ_NUMBER_LIST,
  READ_SCHEDULE,
  READ_PAST_END,
  READ_N_CHOICES
} ReadChoice;

static void
read_mixed (GArray *array)
{
  guint offset = 0;

  while (offset < array->len)
    {
      guint before = offset;
      gchar *unused;
      guint op = (guint) read_item (array, &offset, STREAM_ITEM_BOOLEAN, &unused);
      guint choice = op % READ_N_CHOICES;
      if (choice < STREAM_ITEM_N_KINDS)
        skip_item (array, &offset, (StreamItemKind) choice);
      else
        switch ((ReadChoice) choice)
          {
          case READ_STRING_LIST:
            g_list_free_full (read_list (array, &offset, string_item), g_free);
            break;
          case READ_NUMBER_LIST:
            g_list_free (read_list (array, &offset, number_item));
            break;
          case READ_SCHEDULE:
            g_object_unref (read_schedule (array, &offset));
            break;
          case READ_PAST_END:
            check_past_end (array, op < 128 ? array->len + op / READ_N_CHOICES
                                            : G_MAXUINT - op / READ_N_CHOICES);
            break;
          case READ_N_CHOICES:
            g_assert_not_reached ();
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
