/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The byte stream, and the Schedule record in it. */
#include <sev/sev.h>

#include "corpus.h"
#include "sev-test-child.h"
#include "stream-oracle.h"
#include "test-table.h"

#include <string.h>

/* Parses "01 02 ff" into a new array. */
static GArray *
array_from_hex (const char *hex)
{
  GArray *array = marshall_create_array ();
  for (const char *p = hex; *p != '\0';)
    {
      if (*p == ' ')
        {
          p++;
          continue;
        }
      g_assert_true (g_ascii_isxdigit (p[0]) && g_ascii_isxdigit (p[1]));
      guint8 byte = (guint8) (g_ascii_xdigit_value (p[0]) * 16 + g_ascii_xdigit_value (p[1]));
      g_array_append_val (array, byte);
      p += 2;
    }
  return array;
}

static void
assert_bytes (GArray *array, const char *hex)
{
  GArray *expected = array_from_hex (hex);
  g_assert_cmpmem (array->data, array->len, expected->data, expected->len);
  g_array_free (expected, TRUE);
}

/* The readers look only at the data pointer and the length. Pointing them
 * at a heap block of exactly the bytes they may read lets AddressSanitizer
 * and valgrind see any read past the end, which a GArray's spare capacity
 * would hide. */
typedef struct
{
  GArray view;
  guint8 *bytes;
} ExactStream;

static void
exact_stream_init (ExactStream *stream, const void *bytes, guint len)
{
  stream->bytes = g_malloc (len > 0 ? len : 1);
  if (len > 0)
    memcpy (stream->bytes, bytes, len);
  stream->view.data = (gchar *) stream->bytes;
  stream->view.len = len;
}

static void
exact_stream_clear (ExactStream *stream)
{
  g_free (stream->bytes);
}

static gboolean
host_is_little_endian (void)
{
  if (G_BYTE_ORDER == G_LITTLE_ENDIAN)
    return TRUE;
  g_test_skip ("the examples are little-endian");
  return FALSE;
}

/* Writers: the exact bytes of each item. */

static void
write_list_empty (GArray *a)
{
  marshall_glist (a, NULL, NULL); /* never called for the empty list */
}

static void
write_list_strings (GArray *a)
{
  GList *list = g_list_append (NULL, "a");
  list = g_list_append (list, NULL);
  list = g_list_append (list, "bc");
  marshall_glist (a, list, stream_string_writer);
  g_list_free (list);
}

static void
write_schedule (GArray *a)
{
  Schedule *schedule = schedule_new ();
  schedule_set_id (schedule, "a");
  schedule->vevent = g_strdup ("X");
  schedule_marshall (a, schedule);
  g_object_unref (schedule);
}

static void
write_schedule_empty (GArray *a)
{
  Schedule *schedule = schedule_new ();
  schedule_marshall (a, schedule);
  g_object_unref (schedule);
}

static void
write_sequence (GArray *a)
{
  marshall_boolean (a, TRUE);
  marshall_32bit (a, 0xa1b2c3d4u);
  marshall_string (a, "x");
  marshall_16bit (a, 7);
}

typedef struct
{
  const char *name;
  StreamItem item;
  void (*write) (GArray *array); /* when not NULL, written instead of the item */
  const char *bytes;
} WriterCase;

static const WriterCase writer_cases[] = {
  { "16bit/258", { STREAM_ITEM_16BIT, 258, NULL }, NULL, "02 01" },
  { "16bit/max", { STREAM_ITEM_16BIT, G_MAXUINT16, NULL }, NULL, "ff ff" },
  { "32bit/1", { STREAM_ITEM_32BIT, 1, NULL }, NULL, "01 00 00 00" },
  { "32bit/pattern", { STREAM_ITEM_32BIT, 0x12345678u, NULL }, NULL, "78 56 34 12" },
  { "boolean/true", { STREAM_ITEM_BOOLEAN, TRUE, NULL }, NULL, "01" },
  { "boolean/false", { STREAM_ITEM_BOOLEAN, FALSE, NULL }, NULL, "00" },
  { "boolean/low-byte", { STREAM_ITEM_BOOLEAN, 0x1ff, NULL }, NULL, "ff" },
  { "string/null", { STREAM_ITEM_STRING, 0, NULL }, NULL, "00" },
  { "string/empty", { STREAM_ITEM_STRING, 0, "" }, NULL, "01 00 00" },
  { "string/ab", { STREAM_ITEM_STRING, 0, "ab" }, NULL, "01 02 00 61 62" },
  { "string/bytes-not-chars", { STREAM_ITEM_STRING, 0, "\xc3\xa9" }, NULL, "01 02 00 c3 a9" },
  { "list/empty", { 0 }, write_list_empty, "00 00 00 00" },
  { "list/strings", { 0 }, write_list_strings, "03 00 00 00 01 01 00 61 00 01 02 00 62 63" },
  { "schedule/record", { 0 }, write_schedule, "01 01 00 61 00 01 01 00 58" },
  { "schedule/all-null", { 0 }, write_schedule_empty, "00 00 00" },
  { "sequence", { 0 }, write_sequence, "01 d4 c3 b2 a1 01 01 00 78 07 00" },
};

static void
write_case (GArray *array, const WriterCase *c)
{
  if (c->write != NULL)
    c->write (array);
  else
    stream_write_item (array, &c->item);
}

static void
test_writer_case (gconstpointer data)
{
  const WriterCase *c = data;

  if (!host_is_little_endian ())
    return;
  GArray *array = marshall_create_array ();
  g_assert_cmpuint (g_array_get_element_size (array), ==, 1);
  g_assert_cmpuint (array->len, ==, 0);
  write_case (array, c);
  assert_bytes (array, c->bytes);

  g_array_free (array, TRUE);

  /* Writers append: what was there stays, and the item follows it
   * unaligned. */
  array = marshall_create_array ();
  marshall_boolean (array, 0x5a);
  write_case (array, c);
  g_autofree gchar *hex = g_strconcat ("5a ", c->bytes, NULL);
  assert_bytes (array, hex);
  g_array_free (array, TRUE);

  /* The plain writer the fuzz targets hold the library's against writes
   * the same bytes. */
  if (c->write == NULL)
    {
      array = g_array_new (FALSE, FALSE, 1);
      stream_oracle_append (array, &c->item);
      assert_bytes (array, c->bytes);
      g_array_free (array, TRUE);
    }
}

/* Readers: the value and where the cursor ends, on whole and on cut items. */

typedef struct
{
  const char *name;
  StreamItemKind kind;
  const char *bytes;
  guint start;
  guint64 value;      /* the integer read */
  const char *string; /* the string read, NULL for none */
  guint string_len;   /* bytes of the string read, its NULs included */
  guint end;          /* the cursor afterwards */
} ReaderCase;

static const ReaderCase reader_cases[] = {
  { "16bit/258", STREAM_ITEM_16BIT, "02 01", 0, 258, NULL, 0, 2 },
  { "16bit/unaligned", STREAM_ITEM_16BIT, "00 34 12 00", 1, 0x1234, NULL, 0, 3 },
  { "16bit/short", STREAM_ITEM_16BIT, "02", 0, 0, NULL, 0, 1 },
  { "16bit/empty", STREAM_ITEM_16BIT, "", 0, 0, NULL, 0, 0 },
  { "32bit/1", STREAM_ITEM_32BIT, "01 00 00 00", 0, 1, NULL, 0, 4 },
  { "32bit/unaligned", STREAM_ITEM_32BIT, "00 00 00 78 56 34 12", 3, 0x12345678u, NULL, 0, 7 },
  { "32bit/short", STREAM_ITEM_32BIT, "01 00 00", 0, 0, NULL, 0, 3 },
  { "32bit/short-at-offset", STREAM_ITEM_32BIT, "01 00 00 00 00", 2, 0, NULL, 0, 5 },
  { "boolean/true", STREAM_ITEM_BOOLEAN, "01", 0, 1, NULL, 0, 1 },
  { "boolean/as-stored", STREAM_ITEM_BOOLEAN, "02", 0, 2, NULL, 0, 1 },
  { "boolean/255", STREAM_ITEM_BOOLEAN, "ff", 0, 255, NULL, 0, 1 },
  { "boolean/empty", STREAM_ITEM_BOOLEAN, "", 0, 0, NULL, 0, 0 },
  { "string/null", STREAM_ITEM_STRING, "00 05", 0, 0, NULL, 0, 1 },
  { "string/empty", STREAM_ITEM_STRING, "01 00 00", 0, 0, "", 0, 3 },
  { "string/ab", STREAM_ITEM_STRING, "01 02 00 61 62 ff", 0, 0, "ab", 2, 5 },
  { "string/presence-2", STREAM_ITEM_STRING, "02 02 00 61 62", 0, 0, "ab", 2, 5 },
  { "string/inner-nul", STREAM_ITEM_STRING, "01 03 00 61 00 62", 0, 0, "a\0b", 3, 6 },
  { "string/no-byte", STREAM_ITEM_STRING, "", 0, 0, NULL, 0, 0 },
  { "string/no-length", STREAM_ITEM_STRING, "01", 0, 0, NULL, 0, 1 },
  { "string/half-length", STREAM_ITEM_STRING, "01 05", 0, 0, NULL, 0, 2 },
  { "string/short-bytes", STREAM_ITEM_STRING, "01 05 00 61 62", 0, 0, NULL, 0, 5 },
  { "string/max-length-short", STREAM_ITEM_STRING, "01 ff ff 61", 0, 0, NULL, 0, 4 },
  /* A cursor at or past the end, up to where offset + need would wrap. */
  { "cursor/at-end", STREAM_ITEM_BOOLEAN, "01 02", 2, 0, NULL, 0, 2 },
  { "cursor/past-end", STREAM_ITEM_32BIT, "01 02", 9, 0, NULL, 0, 2 },
  { "cursor/near-wrap-16", STREAM_ITEM_16BIT, "01 02", G_MAXUINT - 1, 0, NULL, 0, 2 },
  { "cursor/near-wrap-32", STREAM_ITEM_32BIT, "01 02", G_MAXUINT - 2, 0, NULL, 0, 2 },
  { "cursor/max-string", STREAM_ITEM_STRING, "01 02", G_MAXUINT, 0, NULL, 0, 2 },
};

static void
test_reader_case (gconstpointer data)
{
  const ReaderCase *c = data;

  if (!host_is_little_endian ())
    return;
  GArray *bytes = array_from_hex (c->bytes);
  ExactStream stream;
  exact_stream_init (&stream, bytes->data, bytes->len);
  guint offset = c->start;

  gchar *string;
  guint64 value = stream_read_item (&stream.view, &offset, c->kind, &string);
  g_assert_cmpuint (value, ==, c->value);
  if (c->string == NULL)
    g_assert_null (string);
  else
    g_assert_cmpmem (string, c->string_len + 1, c->string, c->string_len + 1);
  g_assert_cmpuint (offset, ==, c->end);
  /* and so does the plain reader the fuzz targets hold the library's
   * against */
  stream_oracle_check (&stream.view, c->start, c->kind, value, string, offset);
  g_free (string);
  exact_stream_clear (&stream);
  g_array_free (bytes, TRUE);
}

/* A stream of every kind of item, cut at every length: each item that fits
 * whole reads back as written, the first that does not reads as nothing and
 * leaves the cursor at the end, and so does every item after it. */
static const StreamItem cut_items[] = {
  { STREAM_ITEM_BOOLEAN, TRUE, NULL },   { STREAM_ITEM_32BIT, 0xdeadbeefu, NULL },
  { STREAM_ITEM_STRING, 0, "hello" },    { STREAM_ITEM_16BIT, 0xbeefu, NULL },
  { STREAM_ITEM_STRING, 0, NULL },       { STREAM_ITEM_STRING, 0, "" },
  { STREAM_ITEM_BOOLEAN, FALSE, NULL },  { STREAM_ITEM_STRING, 0, "x" },
  { STREAM_ITEM_32BIT, 0, NULL },        { STREAM_ITEM_16BIT, 1, NULL },
  { STREAM_ITEM_STRING, 0, "last one" },
};

static void
test_reader_cut_everywhere (void)
{
  GArray *array = marshall_create_array ();
  guint ends[G_N_ELEMENTS (cut_items)];

  for (gsize i = 0; i < G_N_ELEMENTS (cut_items); i++)
    {
      stream_write_item (array, &cut_items[i]);
      ends[i] = array->len;
    }

  for (guint cut = 0; cut <= array->len; cut++)
    {
      ExactStream stream;
      exact_stream_init (&stream, array->data, cut);
      guint offset = 0;
      gboolean whole = TRUE;
      for (gsize i = 0; i < G_N_ELEMENTS (cut_items); i++)
        {
          const StreamItem *item = &cut_items[i];
          whole = whole && ends[i] <= cut;
          gchar *string;
          guint64 value = stream_read_item (&stream.view, &offset, item->kind, &string);
          g_assert_cmpuint (offset, ==, whole ? ends[i] : cut);
          g_assert_cmpuint (value, ==, whole ? item->value : 0);
          g_assert_cmpstr (string, ==, whole ? item->string : NULL);
          g_free (string);
        }
      exact_stream_clear (&stream);
    }
  g_array_free (array, TRUE);
}

/* Random bytes read as a random sequence of items and lists: no read goes
 * past the end (the sanitizers and valgrind watch), the cursor never passes
 * it, and each item reads as the plain reader reads it. */
typedef enum
{
  /* one item of each StreamItemKind, then */
  RANDOM_STRING_LIST = STREAM_ITEM_N_KINDS,
  RANDOM_SCHEDULE_LIST,
  RANDOM_N_READS
} RandomRead;

static void
test_reader_random_bytes (void)
{
  GRand *rand = g_rand_new_with_seed (4711);
  int rounds = g_getenv ("SEV_TEST_LIGHT") ? 2000 : 20000;

  for (int round = 0; round < rounds; round++)
    {
      guint8 bytes[24];
      guint len = (guint) g_rand_int_range (rand, 0, sizeof bytes + 1);
      for (guint i = 0; i < len; i++)
        {
          /* Small values, so that lengths and counts often fit. */
          bytes[i] = (guint8) (g_rand_boolean (rand) ? g_rand_int_range (rand, 0, 4)
                                                     : g_rand_int_range (rand, 0, 256));
        }
      ExactStream stream;
      exact_stream_init (&stream, bytes, len);
      guint offset = 0;
      for (int step = 0; step < 8; step++)
        {
          gint read = g_rand_int_range (rand, 0, RANDOM_N_READS);
          guint before = offset;
          if (read < STREAM_ITEM_N_KINDS)
            {
              StreamItemKind kind = (StreamItemKind) read;
              gchar *string;
              guint64 value = stream_read_item (&stream.view, &offset, kind, &string);
              stream_oracle_check (&stream.view, before, kind, value, string, offset);
              g_free (string);
            }
          else
            switch ((RandomRead) read)
              {
              case RANDOM_STRING_LIST:
                g_list_free_full (unmarshall_glist (&stream.view, &offset, stream_string_reader),
                                  g_free);
                break;
              case RANDOM_SCHEDULE_LIST:
                g_list_free_full (unmarshall_glist (&stream.view, &offset, stream_schedule_reader),
                                  g_object_unref);
                break;
              case RANDOM_N_READS:
                g_assert_not_reached ();
              }
          g_assert_cmpuint (offset, <=, len);
        }
      exact_stream_clear (&stream);
    }
  g_rand_free (rand);
}

/* Writers at the largest length a GArray holds on a 64-bit host, 4 GiB - 1:
 * an item that still fits is written, one that does not stops the program
 * as g_array_append_vals () does (GLib's "would overflow" error), where the
 * writers' own sum of lengths used to wrap and write past the block. */
typedef struct
{
  const char *name;
  StreamItem item;
  guint room;        /* bytes left below 4 GiB - 1 before the write */
  const char *bytes; /* the last bytes of the stream; NULL: the program stops */
} OverflowCase;

static const OverflowCase overflow_cases[] = {
  { "32bit/fits", { STREAM_ITEM_32BIT, 1, NULL }, 4, "01 00 00 00" },
  { "32bit/wraps", { STREAM_ITEM_32BIT, 1, NULL }, 3, NULL },
  { "16bit/fits", { STREAM_ITEM_16BIT, 258, NULL }, 2, "02 01" },
  { "16bit/wraps", { STREAM_ITEM_16BIT, 258, NULL }, 1, NULL },
  { "boolean/fits", { STREAM_ITEM_BOOLEAN, TRUE, NULL }, 1, "01" },
  { "boolean/wraps", { STREAM_ITEM_BOOLEAN, TRUE, NULL }, 0, NULL },
  { "string/fits", { STREAM_ITEM_STRING, 0, "ab" }, 5, "01 02 00 61 62" },
  { "string/wraps", { STREAM_ITEM_STRING, 0, "ab" }, 4, NULL },
  { "string-null/wraps", { STREAM_ITEM_STRING, 0, NULL }, 0, NULL },
};

/* The child's exit code when 4 GiB of address space cannot be had. */
#define NO_ROOM_EXIT 77

static void
test_overflow_case (gconstpointer data)
{
  const OverflowCase *c = data;

  if (sizeof (gsize) < 8)
    {
      g_test_skip ("a stream of 4 GiB needs a 64-bit host");
      return;
    }
  if (!host_is_little_endian ())
    return;
  if (g_test_subprocess ())
    {
      /* reserved, not touched: the array is not cleared on growth */
      gpointer probe = g_try_malloc ((gsize) G_MAXUINT + 1);
      if (probe == NULL)
        exit (NO_ROOM_EXIT);
      g_free (probe);
      GArray *array = marshall_create_array ();
      g_array_set_size (array, G_MAXUINT - c->room);
      stream_write_item (array, &c->item);
      GArray *expected = array_from_hex (c->bytes != NULL ? c->bytes : "");
      g_assert_cmpuint (array->len, ==, G_MAXUINT);
      g_assert_cmpmem (array->data + array->len - expected->len, expected->len, expected->data,
                       expected->len);
      exit (0);
    }

  /* meson test sets it, and glibc would then fill all 4 GiB on allocation */
  g_unsetenv ("MALLOC_PERTURB_");
  SevTestChild child;
  sev_test_trap_subprocess (NULL, &child);
  if (child.exit_status == NO_ROOM_EXIT)
    g_test_skip ("4 GiB of memory cannot be reserved");
  else if (c->bytes != NULL)
    {
      if (!child.passed)
        g_test_message ("child: %s", child.err);
      g_assert_true (child.passed);
    }
  else
    {
      /* GLib ends a test's child with exit status 1 where it would abort */
      g_assert_false (child.passed);
      g_assert_nonnull (strstr (child.err, "would overflow"));
    }
  sev_test_child_clear (&child);
}

/* Strings longer than the 16-bit length can say keep their first 65535
 * bytes; one that is valid UTF-8 keeps the whole characters among them, so
 * that what is read back is valid UTF-8 too. Each text is @filler ASCII
 * letters and then @tail. */
typedef struct
{
  const char *name;
  gsize filler;
  const char *tail;
  gsize kept;
} LongStringCase;

#define E_ACUTE "\xc3\xa9"
#define GRINNING_FACE "\xf0\x9f\x98\x80"

static const LongStringCase long_string_cases[] = {
  { "65534", 65534, "", 65534 },
  { "65535", 65535, "", 65535 },
  { "65536", 65536, "", 65535 },
  { "70000", 70000, "", 65535 },
  /* a two-byte letter across the cut, and one that just fits */
  { "utf8-2-across", 65534, E_ACUTE "b", 65534 },
  { "utf8-2-fits", 65533, E_ACUTE "b", 65535 },
  /* a four-byte character across the cut at each of its inner bytes */
  { "utf8-4-across-1", 65534, GRINNING_FACE, 65534 },
  { "utf8-4-across-3", 65532, GRINNING_FACE "b", 65532 },
  { "utf8-4-fits", 65531, GRINNING_FACE "b", 65535 },
  /* not UTF-8 (a byte 0xff at the end): cut at 65535 bytes, inside the
   * letter */
  { "not-utf8", 65534, E_ACUTE "\xff", 65535 },
};

static void
test_string_long_case (gconstpointer data)
{
  const LongStringCase *c = data;
  gsize tail = strlen (c->tail);
  gsize length = c->filler + tail;
  gchar *text = g_malloc (length + 1);
  for (gsize k = 0; k < c->filler; k++)
    text[k] = (gchar) ('a' + k % 26);
  memcpy (text + c->filler, c->tail, tail + 1);
  gsize kept = c->kept;

  GArray *array = marshall_create_array ();
  marshall_string (array, text);
  marshall_boolean (array, TRUE);
  g_assert_cmpuint (array->len, ==, 3 + kept + 1);

  guint offset = 0;
  gchar *back = unmarshall_string (array, &offset);
  g_assert_cmpuint (strlen (back), ==, kept);
  g_assert_cmpmem (back, kept, text, kept);
  g_assert_cmpint (g_utf8_validate (back, -1, NULL), ==, g_utf8_validate (text, -1, NULL));
  /* The stream stays well formed: the next item is where it belongs. */
  g_assert_cmpint (unmarshall_boolean (array, &offset), ==, TRUE);
  g_assert_cmpuint (offset, ==, array->len);
  g_free (back);

  /* the plain writer keeps as many bytes */
  GArray *plain = g_array_new (FALSE, FALSE, 1);
  stream_oracle_append (plain, &(StreamItem){ STREAM_ITEM_STRING, 0, text });
  g_assert_cmpmem (plain->data, plain->len, array->data, array->len - 1);
  g_array_free (plain, TRUE);
  g_array_free (array, TRUE);
  g_free (text);
}

/* Lists. */

static guint item_calls;

static gpointer
read_counted_boolean (GArray *array, guint *offset)
{
  /* Fail at once rather than run for each of billions of promised items. */
  g_assert_cmpuint (++item_calls, <=, 64);
  return GINT_TO_POINTER (unmarshall_boolean (array, offset));
}

static void
test_list_round_trip (void)
{
  static const char *const strings[] = { "one", NULL, "", "three" };
  GList *list = NULL;
  for (gsize i = 0; i < G_N_ELEMENTS (strings); i++)
    list = g_list_append (list, (gpointer) strings[i]);

  GArray *array = marshall_create_array ();
  marshall_glist (array, list, stream_string_writer);
  marshall_glist (array, NULL, stream_string_writer);
  marshall_32bit (array, 99);
  g_list_free (list);

  guint offset = 0;
  GList *back = unmarshall_glist (array, &offset, stream_string_reader);
  g_assert_cmpuint (g_list_length (back), ==, G_N_ELEMENTS (strings));
  GList *l = back;
  for (gsize i = 0; i < G_N_ELEMENTS (strings); i++, l = l->next)
    g_assert_cmpstr (l->data, ==, strings[i]);
  g_assert_null (back->prev);
  g_assert_true (g_list_last (back)->prev->next == g_list_last (back));
  g_list_free_full (back, g_free);

  /* The empty list reads as NULL, 4 bytes on; what follows reads after it. */
  guint before = offset;
  g_assert_null (unmarshall_glist (array, &offset, stream_string_reader));
  g_assert_cmpuint (offset, ==, before + 4);
  g_assert_cmpuint (unmarshall_32bit (array, &offset), ==, 99);
  g_assert_cmpuint (offset, ==, array->len);
  g_array_free (array, TRUE);
}

typedef struct
{
  const char *name;
  const char *bytes;
  guint calls; /* how often the item reader runs */
  guint end;
} ListLimitCase;

static const ListLimitCase list_limit_cases[] = {
  { "count-max-no-items", "ff ff ff ff", 0, 4 },
  { "count-max-few-items", "ff ff ff ff 01 00 01 00 01 01", 6, 10 },
  { "count-larger-than-items", "05 00 00 00 01 01", 2, 6 },
  { "count-smaller-than-items", "01 00 00 00 01 01", 1, 5 },
  { "count-cut", "05 00 00", 0, 3 },
  { "no-count", "", 0, 0 },
};

/* The count comes from the peer: it never drives the item reader past the
 * end of the stream. A count of 4294967295 used to run the reader that many
 * times. */
static void
test_list_limit_case (gconstpointer data)
{
  const ListLimitCase *c = data;
  GArray *bytes = array_from_hex (c->bytes);
  ExactStream stream;
  exact_stream_init (&stream, bytes->data, bytes->len);
  guint offset = 0;

  item_calls = 0;
  GList *list = unmarshall_glist (&stream.view, &offset, read_counted_boolean);
  g_assert_cmpuint (item_calls, ==, c->calls);
  g_assert_cmpuint (g_list_length (list), ==, c->calls);
  g_assert_cmpuint (offset, ==, c->end);
  g_list_free (list);
  exact_stream_clear (&stream);
  g_array_free (bytes, TRUE);
}

/* Schedule records. */

static Schedule *
make_schedule (const char *id, const char *nice_name, const char *vevent)
{
  Schedule *schedule = schedule_new ();
  schedule_set_id (schedule, id);
  schedule->nice_name = g_strdup (nice_name);
  schedule->vevent = g_strdup (vevent);
  return schedule;
}

static void
assert_same_schedule (Schedule *a, Schedule *b)
{
  g_assert_true (a != b);
  g_assert_cmpstr (schedule_get_id (a), ==, schedule_get_id (b));
  g_assert_cmpstr (schedule_get_nice_name (a), ==, schedule_get_nice_name (b));
  g_assert_cmpstr (schedule_get_vevent (a), ==, schedule_get_vevent (b));
}

static const struct
{
  const char *id;
  const char *nice_name;
  const char *vevent;
} record_cases[] = {
  { "alarm-1", "Wake up", "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n" },
  { NULL, NULL, NULL },
  { "", "", "" },
  /* The peer's strings are taken unchecked. */
  { "id with blank/slash", "caf\xc3\xa9 \xff", "not a vevent" },
  { "x", NULL, "DTSTART:x\nRRULE:y" },
};

static void
test_record_round_trip (void)
{
  GArray *array = marshall_create_array ();
  guint ends[G_N_ELEMENTS (record_cases)];

  for (gsize i = 0; i < G_N_ELEMENTS (record_cases); i++)
    {
      Schedule *schedule
        = make_schedule (record_cases[i].id, record_cases[i].nice_name, record_cases[i].vevent);
      schedule_marshall (array, schedule);
      ends[i] = array->len;
      g_object_unref (schedule);
    }

  /* One record after the other with one cursor. */
  guint offset = 0;
  for (gsize i = 0; i < G_N_ELEMENTS (record_cases); i++)
    {
      Schedule *expected
        = make_schedule (record_cases[i].id, record_cases[i].nice_name, record_cases[i].vevent);
      Schedule *schedule = schedule_unmarshall (array, &offset);
      g_assert_true (SEV_IS_SCHEDULE (schedule));
      assert_same_schedule (schedule, expected);
      g_assert_cmpuint (offset, ==, ends[i]);
      g_object_unref (schedule);
      g_object_unref (expected);
    }
  g_array_free (array, TRUE);
}

static void
test_record_cut (void)
{
  GArray *array = array_from_hex ("01 01 00 61 01 05 00 61 62");
  guint offset = 0;
  Schedule *schedule = schedule_unmarshall (array, &offset);

  g_assert_cmpstr (schedule_get_id (schedule), ==, "a");
  g_assert_null (schedule_get_nice_name (schedule));
  g_assert_null (schedule_get_vevent (schedule));
  g_assert_cmpuint (offset, ==, array->len);
  g_object_unref (schedule);
  g_array_free (array, TRUE);
}

static void
test_record_list (void)
{
  guint count = g_getenv ("SEV_TEST_LIGHT") ? 500 : 5000;
  GList *list = NULL;

  for (guint i = 0; i < count; i++)
    {
      g_autofree gchar *id = g_strdup_printf ("event-%u", i);
      g_autofree gchar *name = g_strdup_printf ("Event number %u", i);
      list = g_list_prepend (list, make_schedule (i % 7 == 0 ? NULL : id, i % 3 == 0 ? NULL : name,
                                                  "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY"));
    }
  list = g_list_reverse (list);

  GArray *array = marshall_create_array ();
  marshall_glist (array, list, stream_schedule_writer);
  marshall_string (array, "after");

  guint offset = 0;
  GList *back = unmarshall_glist (array, &offset, stream_schedule_reader);
  g_assert_cmpuint (g_list_length (back), ==, count);
  for (GList *a = list, *b = back; a != NULL; a = a->next, b = b->next)
    assert_same_schedule (a->data, b->data);
  gchar *after = unmarshall_string (array, &offset);
  g_assert_cmpstr (after, ==, "after");
  g_assert_cmpuint (offset, ==, array->len);

  g_free (after);
  g_list_free_full (back, g_object_unref);
  g_list_free_full (list, g_object_unref);
  g_array_free (array, TRUE);
}

/* Real VEVENT texts, when the shared corpus sits beside the checkout. */
static void
test_record_corpus (void)
{
  g_autofree gchar *dir_name = NULL;
  GDir *dir = corpus_open (&dir_name);
  GList *list = NULL;

  if (dir == NULL)
    return;
  for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
    {
      g_autofree gchar *path = g_build_filename (dir_name, name, NULL);
      g_autofree gchar *contents = NULL;
      if (g_file_get_contents (path, &contents, NULL, NULL))
        list = g_list_prepend (list, make_schedule (name, path, contents));
    }
  g_dir_close (dir);
  g_assert_nonnull (list);

  GArray *array = marshall_create_array ();
  marshall_glist (array, list, stream_schedule_writer);
  guint offset = 0;
  GList *back = unmarshall_glist (array, &offset, stream_schedule_reader);
  g_assert_cmpuint (g_list_length (back), ==, g_list_length (list));
  for (GList *a = list, *b = back; a != NULL; a = a->next, b = b->next)
    assert_same_schedule (a->data, b->data);
  g_assert_cmpuint (offset, ==, array->len);
  g_test_message ("%u corpus records, %u bytes", g_list_length (list), array->len);

  g_list_free_full (back, g_object_unref);
  g_list_free_full (list, g_object_unref);
  g_array_free (array, TRUE);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  if (corpus_run_requested (argc, argv))
    {
      g_test_add_func ("/schedule/record/corpus", test_record_corpus);
      return g_test_run ();
    }

  TEST_TABLE_ADD ("/marshall/write", writer_cases, test_writer_case);
  TEST_TABLE_ADD ("/marshall/read", reader_cases, test_reader_case);
  g_test_add_func ("/marshall/read/cut-everywhere", test_reader_cut_everywhere);
  g_test_add_func ("/marshall/read/random-bytes", test_reader_random_bytes);
  TEST_TABLE_ADD ("/marshall/string/long", long_string_cases, test_string_long_case);
  TEST_TABLE_ADD ("/marshall/write/overflow", overflow_cases, test_overflow_case);
  g_test_add_func ("/marshall/list/round-trip", test_list_round_trip);
  TEST_TABLE_ADD ("/marshall/list/limit", list_limit_cases, test_list_limit_case);
  g_test_add_func ("/schedule/record/round-trip", test_record_round_trip);
  g_test_add_func ("/schedule/record/cut", test_record_cut);
  g_test_add_func ("/schedule/record/list", test_record_list);
  return g_test_run ();
}
