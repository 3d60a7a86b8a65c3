/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A time zone by its name, or NULL when the system has none of that name:
 * g_time_zone_new_identifier () from GLib 2.68 on; before, g_time_zone_new (),
 * which gives UTC under the name "UTC" for a name it does not know. The
 * library itself needs GLib 2.66 only. */
#ifndef SEV_TEST_ZONE_COMPAT_H
#define SEV_TEST_ZONE_COMPAT_H

#include <glib.h>

#include <string.h>

static inline GTimeZone *
test_zone_new (const char *name)
{
#if GLIB_CHECK_VERSION(2, 68, 0)
  return g_time_zone_new_identifier (name);
#else
  GTimeZone *zone = g_time_zone_new (name);
  if (strcmp (g_time_zone_get_identifier (zone), name) != 0)
    g_clear_pointer (&zone, g_time_zone_unref);
  return zone;
#endif
}

#endif /* SEV_TEST_ZONE_COMPAT_H */
