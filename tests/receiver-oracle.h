/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The checked receiver, schedule_unmarshall_list (), written the plain way
 * for the tests and the fuzz targets to hold the library against: the
 * stream read with the plain item reader of stream-oracle.h, the texts
 * checked with the plain checks of vevent-oracle.h, what a file cannot keep
 * checked as the loader would meet it, and each refusal's message written
 * out from the formats of sev-messages.h. */
#ifndef SEV_TEST_RECEIVER_ORACLE_H
#define SEV_TEST_RECEIVER_ORACLE_H

#include <sev/sev.h>

#include "sev-messages.h"
#include "stream-oracle.h"
#include "vevent-oracle.h"

#include <string.h>

/* Why schedule_serialize () refuses to write a schedule of these fields, in
 * the order the loader would meet the fault, or NULL. */
static inline const char *
oracle_save_refusal (const char *name, const char *vevent)
{
  if (name != NULL && !g_utf8_validate (name, -1, NULL))
    return MSG_NAME_NOT_UTF8;
  if (name != NULL && name[0] == '\f')
    return MSG_NAME_UNKEPT_SPACE;
  if (vevent == NULL)
    return MSG_NO_VEVENT;
  if (!g_utf8_validate (vevent, -1, NULL))
    return MSG_VEVENT_NOT_UTF8;
  if (vevent[0] == '\f')
    return MSG_VEVENT_UNKEPT_SPACE;
  return oracle_failure (vevent);
}

/* Why an id cannot name a file, as it is or with ".sev" after it, in a
 * folder: "." and "..", the temporaries' names (1.1's pattern and the
 * short and long forms of 1.2) and what is too long. */
static inline const char *
oracle_id_file_refusal (const char *id)
{
  if (strcmp (id, ".") == 0 || strcmp (id, "..") == 0)
    return MSG_ID_FOLDER;
  if (g_regex_match_simple ("^\\.sev-[A-Za-z0-9_-]{6}$", id, 0, 0)
      || g_regex_match_simple ("^\\..+\\.sev-tmp-[0-7]$", id, G_REGEX_DOTALL, 0)
      || g_regex_match_simple ("^\\.sev-tmp-[0-9a-f]{64}-[0-7]$", id, 0, 0))
    return MSG_ID_RESERVED;
  if (strlen (id) + strlen (".sev") > 255)
    return MSG_ID_TOO_LONG;
  return NULL;
}

static const char *const receiver_oracle_fields[] = { "id", "nice name", "VEVENT text" };

static inline const char *
receiver_oracle_plural (guint64 n, const char *one, const char *more)
{
  return n == 1 ? one : more;
}

/* What schedule_unmarshall_list () must make of the @length bytes at
 * @data: TRUE and the list of the records' fields (schedules made with
 * schedule_new () and given the fields, unchecked), or FALSE and the error. */
static inline gboolean
receiver_oracle (const guint8 *data, gsize length, GList **schedules, GError **error)
{
  /* The plain reader works on a GArray, and a stream of 4 GiB or more is
   * none that a test makes. */
  g_assert_cmpuint (length, <=, G_MAXUINT);
  GArray *array = g_array_new (FALSE, FALSE, 1);
  g_array_append_vals (array, data, (guint) length);
  gboolean ok = FALSE;
  GList *list = NULL;

  if (length < 4)
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR, MSG_LIST_NO_COUNT, length,
                   receiver_oracle_plural (length, "byte", "bytes"));
      goto out;
    }
  guint32 count = stream_oracle_list_count (array, 0);
  gsize after = length - 4;
  if ((guint64) count * 3 > after)
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR, MSG_LIST_FALSE_COUNT, count,
                   receiver_oracle_plural (count, "record", "records"), after,
                   receiver_oracle_plural (after, "byte", "bytes"), after / 3);
      goto out;
    }

  /* Every record whole first; the records' fields after. */
  guint offset = 4;
  for (guint32 i = 0; i < count; i++)
    for (guint f = 0; f < 3; f++)
      {
        StreamOracleRead r = stream_oracle_read (array, offset, STREAM_ITEM_STRING);
        gboolean whole = offset < array->len && (data[offset] == 0 || r.present);
        if (!whole)
          {
            g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR, MSG_LIST_CUT, i + 1, count,
                         receiver_oracle_fields[f]);
            goto out;
          }
        offset = r.end;
      }
  if (offset != length)
    {
      gsize left = length - offset;
      if (count == 0)
        g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR, MSG_LIST_LEFT_OVER_EMPTY, left,
                     receiver_oracle_plural (left, "byte", "bytes"));
      else
        g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR, MSG_LIST_LEFT_OVER, left,
                     receiver_oracle_plural (left, "byte", "bytes"), count);
      goto out;
    }

  offset = 4;
  for (guint32 i = 0; i < count; i++)
    {
      gchar *fields[3];
      gboolean nul = FALSE;
      for (guint f = 0; f < 3; f++)
        {
          StreamOracleRead r = stream_oracle_read (array, offset, STREAM_ITEM_STRING);
          fields[f] = r.present ? g_strndup ((const gchar *) r.bytes, r.length) : NULL;
          if (!nul && r.present && memchr (r.bytes, '\0', r.length) != NULL)
            {
              g_set_error (error, SEV_ERROR, SCHEDULE_IPC_ERR, MSG_LIST_NUL, i + 1,
                           receiver_oracle_fields[f]);
              nul = TRUE;
            }
          offset = r.end;
        }
      const char *refusal = NULL;
      if (nul)
        ;
      else if (fields[0] == NULL)
        g_set_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR, MSG_LIST_NO_ID, i + 1);
      else if (!oracle_id_allowed (fields[0]))
        g_set_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR, MSG_LIST_RECORD "%s", i + 1,
                     MSG_BAD_ID);
      else if (fields[2] != NULL && (refusal = oracle_failure (fields[2])) != NULL)
        g_set_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR, MSG_LIST_RECORD "%s", i + 1, refusal);
      else if ((refusal = oracle_id_file_refusal (fields[0])) != NULL)
        g_set_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR, MSG_LIST_RECORD "%s", i + 1,
                     refusal);
      else if ((refusal = oracle_save_refusal (fields[1], fields[2])) != NULL)
        g_set_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR, MSG_LIST_RECORD "%s", i + 1, refusal);
      else
        {
          Schedule *schedule = schedule_new ();
          schedule->id = fields[0];
          schedule->nice_name = fields[1];
          schedule->vevent = fields[2];
          list = g_list_prepend (list, schedule);
          continue;
        }
      for (guint f = 0; f < 3; f++)
        g_free (fields[f]);
      goto out;
    }
  *schedules = g_list_reverse (g_steal_pointer (&list));
  ok = TRUE;

out:
  g_list_free_full (list, g_object_unref);
  g_array_free (array, TRUE);
  return ok;
}

/* Checks that schedule_unmarshall_list () gives for the @length bytes at
 * @data what the oracle gives: the same fields in the same order, or the
 * same error, with the caller's list untouched. Returns whether it took
 * the list. */
static inline gboolean
receiver_oracle_check (const guint8 *data, gsize length)
{
  GList *expected = NULL, *got = NULL;
  GError *expected_error = NULL, *error = NULL;
  GList *untouched = (GList *) &expected;
  gboolean expected_ok = receiver_oracle (data, length, &expected, &expected_error);

  got = untouched;
  gboolean ok = schedule_unmarshall_list (data, length, &got, &error);
  g_assert_cmpint (ok, ==, expected_ok);
  if (!ok)
    {
      g_assert_true (got == untouched);
      g_assert_error (error, SEV_ERROR, expected_error->code);
      g_assert_cmpstr (error->message, ==, expected_error->message);
      g_error_free (error);
      g_error_free (expected_error);
      return FALSE;
    }
  g_assert_no_error (error);
  g_assert_cmpuint (g_list_length (got), ==, g_list_length (expected));
  for (GList *a = got, *b = expected; a != NULL; a = a->next, b = b->next)
    {
      g_assert_true (SEV_IS_SCHEDULE (a->data));
      g_assert_cmpstr (schedule_get_id (a->data), ==, schedule_get_id (b->data));
      g_assert_cmpstr (schedule_get_nice_name (a->data), ==, schedule_get_nice_name (b->data));
      g_assert_cmpstr (schedule_get_vevent (a->data), ==, schedule_get_vevent (b->data));
    }
  g_list_free_full (got, g_object_unref);
  g_list_free_full (expected, g_object_unref);
  return TRUE;
}

#endif /* SEV_TEST_RECEIVER_ORACLE_H */
