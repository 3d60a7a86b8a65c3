/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The umbrella header: includes every family of the interface.
 *
 * Threads: the library starts no threads and keeps no state but its
 * registered types; each family's header says which of its calls may run at
 * once (in short: calls on different objects may, calls on the same object
 * must not overlap).
 */
#ifndef SEV_H
#define SEV_H

#include <sev/sev-version.h>
#include <sev/sev-error.h>
#include <sev/sev-schedule.h>
#include <sev/sev-marshall.h>
#include <sev/sev-date-time.h>
#include <sev/sev-recurrence.h>
#include <sev/sev-instant.h>

#endif /* SEV_H */
