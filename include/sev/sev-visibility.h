/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The export macro. Only the functions of the interface are visible in the
 * shared library; everything else is hidden.
 *
 * Threads: a macro only, nothing that runs.
 */
#ifndef SEV_VISIBILITY_H
#define SEV_VISIBILITY_H

#if defined(SEV_COMPILATION) && defined(__GNUC__)
#define SEV_API __attribute__ ((visibility ("default")))
#else
#define SEV_API
#endif

#endif /* SEV_VISIBILITY_H */
