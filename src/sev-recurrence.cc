/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The recurrence engine (being written: every call fails for now).
 */
#include <sev/sev-recurrence.h>

#include <glib.h>

struct _ScheduleIter
{
  ScheduleTimeForm form;
};

ScheduleIter *
schedule_iter_new (Schedule *schedule, const DateTime *start, GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  (void) start;
  g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "not implemented yet");
  return NULL;
}

gboolean
schedule_iter_next (ScheduleIter *iter, DateTime *occurrence, GError **error)
{
  g_return_val_if_fail (iter != NULL, FALSE);
  g_return_val_if_fail (occurrence != NULL, FALSE);
  (void) error;
  return FALSE;
}

ScheduleTimeForm
schedule_iter_get_time_form (const ScheduleIter *iter)
{
  g_return_val_if_fail (iter != NULL, SCHEDULE_TIME_DATE);
  return iter->form;
}

void
schedule_iter_free (ScheduleIter *iter)
{
  g_free (iter);
}

DateTime *
schedule_get_next_occurrence (Schedule *schedule,
                              const DateTime *after,
                              ScheduleTimeForm *form,
                              GError **error)
{
  g_return_val_if_fail (schedule != NULL, NULL);
  g_return_val_if_fail (after != NULL, NULL);
  (void) form;
  g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR, "not implemented yet");
  return NULL;
}
