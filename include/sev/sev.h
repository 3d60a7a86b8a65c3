/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The umbrella header: includes every family of the interface.
 */
#ifndef SEV_H
#define SEV_H

#include <sev/sev-version.h>
#include <sev/sev-error.h>
#include <sev/sev-schedule.h>
#include <sev/sev-marshall.h>
#include <sev/sev-date-time.h>
#include <sev/sev-recurrence.h>

#endif /* SEV_H */
