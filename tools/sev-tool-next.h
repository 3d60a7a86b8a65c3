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

/* An occurrence with the instant it rings at in a time zone. */
typedef struct
{
  Moment occurrence;
  gint64 instant;
} Ringing;

/* Up to @count instants at or after @after (any form; a local one read in
 * @zone; NULL: now) at which @schedule rings in @zone, in time order, with
 * their occurrences in the form of DTSTART, into *@found, a new GArray of
 * Ringing. Fails as next_occurrences () fails. */
gboolean next_instants (Schedule *schedule,
                        GTimeZone *zone,
                        const Moment *after,
                        guint count,
                        GArray **found,
                        GError **error);

/* Reads an instant "YYYY-MM-DDTHH:MM:SSZ" as a UTC Moment. */
gboolean moment_parse_instant (const char *text, Moment *moment);

/* Prints an instant as "YYYY-MM-DDTHH:MM:SSZ". */
gchar *instant_text (gint64 instant);

#endif /* SEV_TOOL_NEXT_H */
