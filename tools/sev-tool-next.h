/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* When a schedule occurs: the occurrences of its VEVENT text, from DTSTART
 * with the RRULE, RDATE, EXRULE and EXDATE lines, by the library's
 * recurrence engine (ScheduleIter), as Moments for the tool to print.
 */
#ifndef SEV_TOOL_NEXT_H
#define SEV_TOOL_NEXT_H

#include "sev-tool-moment.h"

#include <sev/sev.h>

#include <glib.h>

/* Up to @count occurrences of @schedule at or after @after (any form,
 * converted to the form of DTSTART in the local time zone; NULL: now), in
 * the form of DTSTART and in time order, into *@found, a new GArray of
 * Moment. Returns FALSE with @error set (the library's error) when the text
 * cannot be read as a recurrence or the engine gives up on an occurrence;
 * *@found holds those found before then (none when the text is refused). */
gboolean next_occurrences (Schedule *schedule,
                           const Moment *after,
                           guint count,
                           GArray **found,
                           GError **error);

#endif /* SEV_TOOL_NEXT_H */
