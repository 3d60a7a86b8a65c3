/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The checked receiver on arbitrary bytes, as a peer might send them:
 * schedule_unmarshall_list () gives what the plain receiver of
 * tests/receiver-oracle.h gives, the same schedules or the same error, and
 * never reads past the bytes (they come in a buffer of exactly their
 * length). What it takes passes schedule_new_full () and the save's own
 * checks, and written again by the library it is taken again the same. */
#include <sev/sev.h>

#include "fuzz.h"

#include "../tests/receiver-oracle.h"

static void
check_taken (GList *list)
{
  for (GList *l = list; l != NULL; l = l->next)
    {
      Schedule *s = l->data;
      g_autoptr (GError) error = NULL;
      Schedule *checked = schedule_new_full (schedule_get_id (s), schedule_get_nice_name (s),
                                             schedule_get_vevent (s), &error);
      g_assert_no_error (error);
      g_object_unref (checked);
      g_assert_nonnull (schedule_get_id (s));
      g_assert_null (oracle_save_refusal (schedule_get_nice_name (s), schedule_get_vevent (s)));
    }

  GArray *again = marshall_create_array ();
  marshall_glist (again, list, stream_schedule_writer);
  GList *back = NULL;
  g_assert_true (schedule_unmarshall_list (again->data, again->len, &back, NULL));
  g_assert_cmpuint (g_list_length (back), ==, g_list_length (list));
  for (GList *a = list, *b = back; a != NULL; a = a->next, b = b->next)
    {
      g_assert_cmpstr (schedule_get_id (a->data), ==, schedule_get_id (b->data));
      g_assert_cmpstr (schedule_get_nice_name (a->data), ==, schedule_get_nice_name (b->data));
      g_assert_cmpstr (schedule_get_vevent (a->data), ==, schedule_get_vevent (b->data));
    }
  g_list_free_full (back, g_object_unref);
  g_array_free (again, TRUE);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size > G_MAXUINT)
    return 0;

  g_autofree guint8 *bytes = size > 0 ? g_memdup2 (data, size) : NULL;
  if (!receiver_oracle_check (bytes, size))
    return 0;

  GList *list = NULL;
  g_assert_true (schedule_unmarshall_list (bytes, size, &list, NULL));
  check_taken (list);
  g_list_free_full (list, g_object_unref);
  return 0;
}
