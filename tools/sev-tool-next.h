/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* When a schedule occurs: the occurrences of its VEVENT text, from DTSTART
 * with the RRULE, RDATE, EXRULE and EXDATE lines, by libical's recurrence
 * iterator. Built only with libical.
 */
#ifndef SEV_TOOL_NEXT_H
#define SEV_TOOL_NEXT_H

#include "sev-tool-moment.h"

#include <glib.h>

#define NEXT_ERROR (next_error_quark ())
GQuark next_error_quark (void);

/* Up to @count occurrences of @vevent at or after @after (any form; NULL:
 * now), in the form of its DTSTART, in time order: a GArray of Moment, or
 * NULL with @error set (NEXT_ERROR, code 0) when the text cannot be
 * read as a recurrence. *@note is set to a new string, or NULL, that says
 * why fewer than @count came although the rules go on. */
GArray *next_occurrences (const char *vevent,
                          const Moment *after,
                          guint count,
                          gchar **note,
                          GError **error);

#endif /* SEV_TOOL_NEXT_H */
