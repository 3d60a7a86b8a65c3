/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the D-Bus service and its client share: the names, and the one
 * method.
 *
 *   io.sev.Schedules.Store (ay schedules) -> (ay stored, as refused)
 *
 * "schedules" is a list of schedules in the library's byte stream, as
 * marshall_glist () with schedule_marshall () writes it. The service stores
 * each schedule that passes schedule_new_full () as DIR/ID.sev and answers
 * with the list it stored, in the same form, and one line for each schedule
 * it refused ("record N: message"). A stream that is cut short, whose count
 * is false or that has bytes left over is refused as a whole with one of
 * the errors below, and nothing is stored.
 */
#ifndef SEV_DBUS_H
#define SEV_DBUS_H

#define SEV_DBUS_NAME "io.sev.Schedules"
#define SEV_DBUS_PATH "/io/sev/Schedules"
#define SEV_DBUS_INTERFACE "io.sev.Schedules"

#define SEV_DBUS_ERROR_CUT_SHORT "io.sev.Schedules.Error.CutShort"
#define SEV_DBUS_ERROR_FALSE_COUNT "io.sev.Schedules.Error.FalseCount"
#define SEV_DBUS_ERROR_LEFT_OVER "io.sev.Schedules.Error.LeftOver"
#define SEV_DBUS_ERROR_STORE_FAILED "io.sev.Schedules.Error.StoreFailed"

#define SEV_DBUS_INTROSPECTION                                                                   \
  "<node>"                                                                                       \
  "  <interface name='" SEV_DBUS_INTERFACE "'>"                                                 \
  "    <method name='Store'>"                                                                    \
  "      <arg type='ay' name='schedules' direction='in'/>"                                       \
  "      <arg type='ay' name='stored' direction='out'/>"                                         \
  "      <arg type='as' name='refused' direction='out'/>"                                        \
  "    </method>"                                                                                \
  "  </interface>"                                                                               \
  "</node>"

#endif /* SEV_DBUS_H */
