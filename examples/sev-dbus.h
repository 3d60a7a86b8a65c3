/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the D-Bus service and its client share: the names, the one method
 * and its limits.
 *
 *   io.sev.Schedules.Store (ay schedules, b replace)
 *     -> (u stored, u refused, a(us) first_refusals)
 *
 * "schedules" is a list of schedules in the library's byte stream, as
 * marshall_glist () with schedule_marshall () writes it. The service takes
 * it with schedule_unmarshall_list () and stores each schedule as DIR/ID.sev,
 * all of them or none:
 *
 *   - a stream that is not one whole list, or holds a record the library
 *     refuses, is answered with the error Malformed or Invalid and the
 *     library's message, which names the record ("record 3: ...");
 *   - a record whose id comes twice in the list, whose file exists already
 *     (unless "replace" is TRUE) or is in the way (not a regular file) is
 *     refused: the answer is (0, the number of refused records, the first
 *     SEV_DBUS_MAX_REFUSALS of them as (record number, reason)), and
 *     nothing is stored;
 *   - otherwise every schedule is stored, and the answer is (the number
 *     stored, 0, []). A failure while storing stores none of them
 *     (StoreFailed), and so does a SIGTERM (Stopping). A service killed
 *     while it stores a list finishes it or undoes it when it starts
 *     again, so the list is never in place in part.
 *
 * Records are counted from 1. The answer's size does not grow with the
 * list, and a stream above SEV_DBUS_MAX_STREAM_BYTES is refused (TooLarge)
 * before it is read.
 */
#ifndef SEV_DBUS_H
#define SEV_DBUS_H

#define SEV_DBUS_NAME "io.sev.Schedules"
#define SEV_DBUS_PATH "/io/sev/Schedules"
#define SEV_DBUS_INTERFACE "io.sev.Schedules"

/* the stream is not one whole list, or a string in it holds a NUL */
#define SEV_DBUS_ERROR_MALFORMED "io.sev.Schedules.Error.Malformed"
/* a record is no schedule the library accepts (its id, its text) */
#define SEV_DBUS_ERROR_INVALID "io.sev.Schedules.Error.Invalid"
/* the stream is longer than SEV_DBUS_MAX_STREAM_BYTES */
#define SEV_DBUS_ERROR_TOO_LARGE "io.sev.Schedules.Error.TooLarge"
/* SEV_DBUS_MAX_CALLS calls are being served already: try again later */
#define SEV_DBUS_ERROR_BUSY "io.sev.Schedules.Error.Busy"
/* writing a file failed: nothing of the list is stored */
#define SEV_DBUS_ERROR_STORE_FAILED "io.sev.Schedules.Error.StoreFailed"
/* the service is ending: nothing of the list is stored */
#define SEV_DBUS_ERROR_STOPPING "io.sev.Schedules.Error.Stopping"

/* The refusals an answer lists; it counts all of them. */
#define SEV_DBUS_MAX_REFUSALS 10
/* The longest stream the service reads: the library takes at most 8 bytes
 * of memory for each byte of it. */
#define SEV_DBUS_MAX_STREAM_BYTES (32 * 1024 * 1024)
/* The calls that are stored at once, and the calls stored or waiting. */
#define SEV_DBUS_WORKERS 4
#define SEV_DBUS_MAX_CALLS 8

#define SEV_DBUS_INTROSPECTION                                                                     \
  "<node>"                                                                                         \
  "  <interface name='" SEV_DBUS_INTERFACE "'>"                                                    \
  "    <method name='Store'>"                                                                      \
  "      <arg type='ay' name='schedules' direction='in'/>"                                         \
  "      <arg type='b' name='replace' direction='in'/>"                                            \
  "      <arg type='u' name='stored' direction='out'/>"                                            \
  "      <arg type='u' name='refused' direction='out'/>"                                           \
  "      <arg type='a(us)' name='first_refusals' direction='out'/>"                                \
  "    </method>"                                                                                  \
  "  </interface>"                                                                                 \
  "</node>"

#endif /* SEV_DBUS_H */
