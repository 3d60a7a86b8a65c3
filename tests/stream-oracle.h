/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The byte stream written and read the plain way, for the tests, the fuzz
 * targets and the benchmarks to hold the library's writers and readers
 * against, the library's own writer and reader of each kind of item, and
 * its string and record writers and readers as list elements.
 *
 * The layout: a boolean is one byte, a 16-bit and a 32-bit item are two and
 * four bytes in the host's order, a string is a presence byte and, for a
 * non-zero one, a 16-bit length n and n bytes (a longer string keeps its
 * first 65535 bytes, or, when it is valid UTF-8, its whole characters among
 * them); a list is a 32-bit count and its items. A reader that
 * finds too few bytes, or a cursor at or past the end, gives 0 or NULL and
 * leaves the cursor at the end.
 *
 * A new kind of item goes into StreamItemKind before STREAM_ITEM_N_KINDS;
 * every switch below names each kind, so the compiler points at each place
 * the new kind needs. */
#ifndef SEV_TEST_STREAM_ORACLE_H
#define SEV_TEST_STREAM_ORACLE_H

#include <sev/sev.h>

#include <string.h>

typedef enum
{
  STREAM_ITEM_BOOLEAN,
  STREAM_ITEM_16BIT,
  STREAM_ITEM_32BIT,
  STREAM_ITEM_STRING,
  STREAM_ITEM_N_KINDS
} StreamItemKind;

/* One item: the value of a fixed-size kind, held wide enough for any, or
 * the string (NULL for none). */
typedef struct
{
  StreamItemKind kind;
  guint64 value;
  const char *string;
} StreamItem;

/* The bytes of an item of a fixed size; 0 for a string, whose size is its
 * own. */
static inline guint
stream_oracle_fixed_size (StreamItemKind kind)
{
  switch (kind)
    {
    case STREAM_ITEM_BOOLEAN:
      return 1;
    case STREAM_ITEM_16BIT:
      return 2;
    case STREAM_ITEM_32BIT:
      return 4;
    case STREAM_ITEM_STRING:
      return 0;
    case STREAM_ITEM_N_KINDS:
      break;
    }
  g_assert_not_reached ();
}

/* The value of a fixed-size item whose bytes start at @at. */
static inline guint64
stream_oracle_decode (const guint8 *at, StreamItemKind kind)
{
  guint16 v16;
  guint32 v32;

  switch (kind)
    {
    case STREAM_ITEM_BOOLEAN:
      return at[0];
    case STREAM_ITEM_16BIT:
      memcpy (&v16, at, sizeof v16);
      return v16;
    case STREAM_ITEM_32BIT:
      memcpy (&v32, at, sizeof v32);
      return v32;
    case STREAM_ITEM_STRING:
    case STREAM_ITEM_N_KINDS:
      break;
    }
  g_assert_not_reached ();
}

static inline gboolean
stream_oracle_has_room (const GArray *array, guint offset, guint need)
{
  return offset <= array->len && array->len - offset >= need;
}

/* What a reader must make of the bytes at @offset. */
typedef struct
{
  guint64 value;       /* of a fixed-size kind; 0 when cut */
  gboolean present;    /* a string, not NULL */
  guint16 length;      /* the string's bytes... */
  const guint8 *bytes; /* ...in the stream */
  guint end;           /* the cursor afterwards */
} StreamOracleRead;

static inline StreamOracleRead
stream_oracle_read (const GArray *array, guint offset, StreamItemKind kind)
{
  const guint8 *data = (const guint8 *) array->data;
  StreamOracleRead r = { 0, FALSE, 0, NULL, array->len };
  guint need = stream_oracle_fixed_size (kind);

  if (kind != STREAM_ITEM_STRING)
    {
      if (stream_oracle_has_room (array, offset, need))
        {
          r.value = stream_oracle_decode (data + offset, kind);
          r.end = offset + need;
        }
      return r;
    }
  if (!stream_oracle_has_room (array, offset, 1))
    return r;
  if (data[offset] == 0)
    {
      r.end = offset + 1;
      return r;
    }
  if (!stream_oracle_has_room (array, offset, 3))
    return r;
  guint16 n = (guint16) stream_oracle_decode (data + offset + 1, STREAM_ITEM_16BIT);
  if (!stream_oracle_has_room (array, offset + 3, n))
    return r;
  r.present = TRUE;
  r.length = n;
  r.bytes = data + offset + 3;
  r.end = offset + 3 + n;
  return r;
}

/* The count of a list at @offset; 0 when it is cut. */
static inline guint32
stream_oracle_list_count (const GArray *array, guint offset)
{
  return (guint32) stream_oracle_read (array, offset, STREAM_ITEM_32BIT).value;
}

/* Checks what a reader of @kind gave, started at @before: @value (0 for a
 * string), @string (NULL for the other kinds) and the cursor @after. */
static inline void
stream_oracle_check (const GArray *array,
                     guint before,
                     StreamItemKind kind,
                     guint64 value,
                     const gchar *string,
                     guint after)
{
  StreamOracleRead r = stream_oracle_read (array, before, kind);

  g_assert_cmpuint (value, ==, r.value);
  g_assert_cmpuint (after, ==, r.end);
  g_assert_cmpint (string != NULL, ==, r.present);
  if (string == NULL)
    return;
  g_assert_cmpmem (string, r.length, r.bytes, r.length);
  g_assert_cmpint (string[r.length], ==, '\0');
}

/* The bytes of @string that a string item holds: all of them up to 65535;
 * of a longer string that is valid UTF-8, as many whole characters as fit,
 * counted one character at a time; of any other, the first 65535. */
static inline gsize
stream_oracle_string_length (const char *string)
{
  gsize length = strlen (string);

  if (length <= G_MAXUINT16)
    return length;
  if (!g_utf8_validate (string, (gssize) length, NULL))
    return G_MAXUINT16;
  const char *end = string;
  while ((gsize) (g_utf8_next_char (end) - string) <= G_MAXUINT16)
    end = g_utf8_next_char (end);
  return (gsize) (end - string);
}

/* The writers as the layout says, one g_array_append_vals() a part. */
static inline void
stream_oracle_append (GArray *array, const StreamItem *item)
{
  guint8 v8;
  guint16 v16;
  guint32 v32;

  switch (item->kind)
    {
    case STREAM_ITEM_BOOLEAN:
      v8 = (guint8) item->value;
      g_array_append_vals (array, &v8, 1);
      return;
    case STREAM_ITEM_16BIT:
      v16 = (guint16) item->value;
      g_array_append_vals (array, &v16, 2);
      return;
    case STREAM_ITEM_32BIT:
      v32 = (guint32) item->value;
      g_array_append_vals (array, &v32, 4);
      return;
    case STREAM_ITEM_STRING:
      v8 = item->string != NULL;
      g_array_append_vals (array, &v8, 1);
      if (item->string == NULL)
        return;
      v16 = (guint16) stream_oracle_string_length (item->string);
      g_array_append_vals (array, &v16, 2);
      g_array_append_vals (array, item->string, v16);
      return;
    case STREAM_ITEM_N_KINDS:
      break;
    }
  g_assert_not_reached ();
}

/* A list of schedules as the plain writer writes it: the count, then each
 * record's id, nice name and VEVENT text as strings. */
static inline void
stream_oracle_append_schedules (GArray *array, GList *list)
{
  StreamItem count = { STREAM_ITEM_32BIT, g_list_length (list), NULL };

  stream_oracle_append (array, &count);
  for (GList *l = list; l != NULL; l = l->next)
    {
      Schedule *s = (Schedule *) l->data;
      const char *fields[] = { s->id, s->nice_name, s->vevent };
      for (gsize i = 0; i < G_N_ELEMENTS (fields); i++)
        {
          StreamItem field = { STREAM_ITEM_STRING, 0, fields[i] };
          stream_oracle_append (array, &field);
        }
    }
}

/* The library's writer of the item's kind. */
static inline void
stream_write_item (GArray *array, const StreamItem *item)
{
  switch (item->kind)
    {
    case STREAM_ITEM_BOOLEAN:
      marshall_boolean (array, (gboolean) item->value);
      return;
    case STREAM_ITEM_16BIT:
      marshall_16bit (array, (guint16) item->value);
      return;
    case STREAM_ITEM_32BIT:
      marshall_32bit (array, (guint32) item->value);
      return;
    case STREAM_ITEM_STRING:
      marshall_string (array, item->string);
      return;
    case STREAM_ITEM_N_KINDS:
      break;
    }
  g_assert_not_reached ();
}

/* The library's reader of @kind: returns the value of a fixed-size kind,
 * and stores a string in @string (NULL for the other kinds; g_free). */
static inline guint64
stream_read_item (GArray *array, guint *offset, StreamItemKind kind, gchar **string)
{
  *string = NULL;
  switch (kind)
    {
    case STREAM_ITEM_BOOLEAN:
      return (guint64) (guint) unmarshall_boolean (array, offset);
    case STREAM_ITEM_16BIT:
      return unmarshall_16bit (array, offset);
    case STREAM_ITEM_32BIT:
      return unmarshall_32bit (array, offset);
    case STREAM_ITEM_STRING:
      *string = unmarshall_string (array, offset);
      return 0;
    case STREAM_ITEM_N_KINDS:
      break;
    }
  g_assert_not_reached ();
}

/* The library's string and Schedule record as list elements: functions of
 * exactly the types MarshallFunc and UnmarshallFunc, which marshall_glist ()
 * and unmarshall_glist () call them through. A cast of marshall_string ()
 * or schedule_unmarshall () to those types would make each call one through
 * a pointer of another type, which C leaves undefined. */
static inline void
stream_string_writer (GArray *array, gpointer string)
{
  marshall_string (array, (const gchar *) string);
}

static inline gpointer
stream_string_reader (GArray *array, guint *offset)
{
  return unmarshall_string (array, offset);
}

static inline void
stream_schedule_writer (GArray *array, gpointer schedule)
{
  schedule_marshall (array, (Schedule *) schedule);
}

static inline gpointer
stream_schedule_reader (GArray *array, guint *offset)
{
  return schedule_unmarshall (array, offset);
}

#endif /* SEV_TEST_STREAM_ORACLE_H */
