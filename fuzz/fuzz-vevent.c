/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The VEVENT check and schedule creation on arbitrary bytes. The check must
 * give the answer of the plain algorithm, with one of its four fixed messages,
 * whether or not the caller wants the error; schedule_new_full must agree with
 * it, check the id first, and keep what it was given. */
#include <sev/sev.h>

#include "fuzz.h"

#include "../tests/vevent-oracle.h"

static gboolean
is_vevent_message (const char *message)
{
  for (gsize i = 0; i < G_N_ELEMENTS (oracle_vevent_messages); i++)
    {
      if (g_strcmp0 (message, oracle_vevent_messages[i]) == 0)
        return TRUE;
    }
  return FALSE;
}

static void
check_validate (const char *text)
{
  GError *error = NULL;
  gboolean ok = schedule_validate_vevent (text, &error);

  if (ok)
    g_assert_no_error (error);
  else
    {
      g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
      g_assert_true (is_vevent_message (error->message));
    }
  g_assert_cmpstr (ok ? NULL : error->message, ==, oracle_failure (text));
  g_assert_cmpint (schedule_validate_vevent (text, NULL), ==, ok);

  /* schedule_new_full reports what the check reports, and stores the text
   * and the name unchanged. */
  GError *new_error = NULL;
  Schedule *schedule = schedule_new_full ("fuzz", text, text, &new_error);
  if (ok)
    {
      g_assert_no_error (new_error);
      g_assert_nonnull (schedule);
      g_assert_cmpstr (schedule_get_id (schedule), ==, "fuzz");
      g_assert_cmpstr (schedule_get_nice_name (schedule), ==, text);
      g_assert_cmpstr (schedule_get_vevent (schedule), ==, text);
      g_object_unref (schedule);
    }
  else
    {
      g_assert_null (schedule);
      g_assert_error (new_error, SEV_ERROR, SCHEDULE_PARSE_ERR);
      g_assert_cmpstr (new_error->message, ==, error->message);
      g_error_free (new_error);
      g_error_free (error);
    }
}

/* The same bytes as an id, alone and together with themselves as the text:
 * a bad id is reported before a bad text. */
static void
check_id (const char *text)
{
  gboolean allowed = oracle_id_allowed (text);
  gboolean text_ok = schedule_validate_vevent (text, NULL);
  GError *error = NULL;
  Schedule *schedule = schedule_new_full (text, NULL, NULL, &error);

  if (allowed)
    {
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_id (schedule), ==, text);
      g_assert_null (schedule_get_nice_name (schedule));
      g_assert_null (schedule_get_vevent (schedule));
      g_object_unref (schedule);
    }
  else
    {
      g_assert_null (schedule);
      g_assert_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR);
      g_assert_cmpstr (error->message, ==, MSG_BAD_ID);
      g_clear_error (&error);
    }

  schedule = schedule_new_full (text, NULL, text, &error);
  if (!allowed)
    g_assert_error (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR);
  else if (!text_ok)
    g_assert_error (error, SEV_ERROR, SCHEDULE_PARSE_ERR);
  else
    g_assert_no_error (error);
  g_assert_true ((schedule != NULL) == (error == NULL));
  g_clear_error (&error);
  g_clear_object (&schedule);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autofree gchar *text = fuzz_strndup (data, size);

  check_validate (text);
  check_id (text);
  return 0;
}
