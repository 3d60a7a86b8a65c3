/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The error domain shared by the library and the programs that use it.
 *
 * Threads: both functions may be called from any thread at any time; the
 * quark and the type are made once, however many threads ask first.
 */
#ifndef SEV_ERROR_H
#define SEV_ERROR_H

#include <glib-object.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

/**
 * SECTION:sev-error
 * @title: Errors
 * @short_description: the error domain and its codes
 *
 * Every #GError the library raises is in the %SEV_ERROR domain, with one of
 * the codes of #ScheduledEventError. Programs that pass schedules between
 * processes use the same domain for their own failures, which is why some
 * codes are never raised by the library itself.
 *
 * A refusal tells its cause by its code, and the registered enumeration
 * gives each code a stable nick for logs and replies:
 *
 * |[<!-- language="C" -->
 * g_autoptr (GError) error = NULL;
 * g_autoptr (Schedule) s = schedule_new_full ("a b", NULL,
 *                                             "DTSTART:20240101\r\nRRULE:FREQ=DAILY\r\n",
 *                                             &error);
 * if (g_error_matches (error, SEV_ERROR, SCHEDULE_INV_ID_STRING_ERR))
 *   {
 *     GEnumClass *codes = g_type_class_ref (SEV_TYPE_ERROR);
 *     // InvalidIdStringError: specified id string contains unallowed characters
 *     g_printerr ("%s: %s\n", g_enum_get_value (codes, error->code)->value_nick,
 *                 error->message);
 *     g_type_class_unref (codes);
 *   }
 * ]|
 */

/**
 * SEV_ERROR:
 *
 * The error domain of every #GError the library raises; the same as
 * sev_error_quark().
 *
 * Since: 1.0
 */
#define SEV_ERROR (sev_error_quark ())

/**
 * SEV_TYPE_ERROR:
 *
 * The #GType of #ScheduledEventError; the same as sev_error_get_type().
 *
 * Since: 1.0
 */
#define SEV_TYPE_ERROR (sev_error_get_type ())

/**
 * ScheduledEventError:
 * @SCHEDULE_IPC_ERR: passing data between processes failed: a stream that
 *   schedule_unmarshall_list() refuses as malformed (since 1.1; 1.0 never
 *   raised it), or a failure of the users' own transport
 * @SCHEDULE_FILE_ERR: a schedule file could not be written or read
 * @SCHEDULE_UNKNOWN_ID_ERR: no schedule has the given id (never raised by the
 *   library; for its users)
 * @SCHEDULE_PARSE_ERR: VEVENT text failed validation, or a date or date-time
 *   string failed to parse
 * @SCHEDULE_INV_ID_STRING_ERR: an id holds characters outside ASCII letters,
 *   digits, '-', '_' and '.'
 * @SCHEDULE_ALREADY_EXISTS_ERR: a schedule with the id exists already (never
 *   raised by the library; for its users)
 *
 * The codes of the %SEV_ERROR domain. The registered enumeration type
 * "ScheduledEventError" gives each code its enumerator as value name and a
 * nick: "IPCError", "FileError", "UnknownIdError", "InvalidScheduleFault",
 * "InvalidIdStringError" and "AlreadyExistsError".
 *
 * Since: 1.0
 */
typedef enum
{
  SCHEDULE_IPC_ERR = 0,
  SCHEDULE_FILE_ERR = 1,
  SCHEDULE_UNKNOWN_ID_ERR = 2,
  SCHEDULE_PARSE_ERR = 3,
  SCHEDULE_INV_ID_STRING_ERR = 4,
  SCHEDULE_ALREADY_EXISTS_ERR = 5
} ScheduledEventError;

/**
 * sev_error_quark:
 *
 * The error domain of the library, interned from the string
 * "scheduled-events-error-quark". Every call returns the same quark.
 *
 * Returns: the #GQuark of the domain
 *
 * Since: 1.0
 */
SEV_API GQuark sev_error_quark (void);

/**
 * sev_error_get_type:
 *
 * The #GType of the enumeration #ScheduledEventError, registered under the
 * name "ScheduledEventError" on the first call (thread-safe) and returned
 * unchanged by every later call.
 *
 * Returns: the #GType of #ScheduledEventError
 *
 * Since: 1.0
 */
SEV_API GType sev_error_get_type (void);

G_END_DECLS

#endif /* SEV_ERROR_H */
