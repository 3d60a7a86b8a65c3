/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The error domain and the registered enumeration of its codes.
 */
#include <sev/sev-error.h>

#include <glib.h>

GQuark
sev_error_quark (void)
{
  return g_quark_from_static_string ("scheduled-events-error-quark");
}

GType
sev_error_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      /* GObject keeps a pointer to the table, so it must outlive the type. */
      static const GEnumValue values[] = {
        { SCHEDULE_IPC_ERR, "SCHEDULE_IPC_ERR", "IPCError" },
        { SCHEDULE_FILE_ERR, "SCHEDULE_FILE_ERR", "FileError" },
        { SCHEDULE_UNKNOWN_ID_ERR, "SCHEDULE_UNKNOWN_ID_ERR", "UnknownIdError" },
        { SCHEDULE_PARSE_ERR, "SCHEDULE_PARSE_ERR", "InvalidScheduleFault" },
        { SCHEDULE_INV_ID_STRING_ERR, "SCHEDULE_INV_ID_STRING_ERR", "InvalidIdStringError" },
        { SCHEDULE_ALREADY_EXISTS_ERR, "SCHEDULE_ALREADY_EXISTS_ERR", "AlreadyExistsError" },
        { 0, nullptr, nullptr },
      };
      GType id = g_enum_register_static (g_intern_static_string ("ScheduledEventError"), values);
      g_once_init_leave (&type_id, id);
    }
  return type_id;
}
