/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * What the object (sev-schedule.cc) lends its file form
 * (sev-schedule-file.cc).
 */
#ifndef SEV_SCHEDULE_PRIVATE_H
#define SEV_SCHEDULE_PRIVATE_H

#include <sev/sev-schedule.h>

namespace sev
{

/* The checks of schedule_new_full(): the id's characters, then the text. */
bool fields_are_allowed (const gchar *id, const gchar *vevent, GError **error);

/* A new schedule that takes the three strings as its fields. */
Schedule *schedule_take (gchar *id, gchar *nice_name, gchar *vevent);

} // namespace sev

#endif /* SEV_SCHEDULE_PRIVATE_H */
