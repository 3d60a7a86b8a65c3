/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The lexical check of a VEVENT text (sev-vevent.cc), for the object's
 * constructors and the file writer's refusal.
 */
#ifndef SEV_VEVENT_H
#define SEV_VEVENT_H

namespace sev
{

/* The failure message the text makes, or nullptr if it passes. */
const char *vevent_failure (const char *text);

} // namespace sev

#endif /* SEV_VEVENT_H */
