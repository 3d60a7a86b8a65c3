/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The byte stream: writers that append booleans, integers, optional strings
 * and counted lists to a byte array, and readers that walk the same bytes
 * with a cursor.
 *
 * Threads: the library keeps no state of the stream's; calls on different
 * streams may run at once in different threads, calls on the same stream
 * (or with the same cursor) must not overlap.
 */
#ifndef SEV_MARSHALL_H
#define SEV_MARSHALL_H

#include <glib-object.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

/**
 * SECTION:sev-marshall
 * @title: Byte stream
 * @short_description: booleans, integers, strings and lists in a byte array,
 *   for passing schedules between processes
 *
 * The writers append items to a #GArray of bytes made by
 * marshall_create_array(); the readers walk the same bytes with a #guint
 * cursor that starts at 0. A list of schedules is written with
 * marshall_glist() and schedule_marshall() (through a writer of the type
 * #MarshallFunc) and taken from another process with
 * schedule_unmarshall_list(), which checks it all; unmarshall_glist() and
 * schedule_unmarshall() read it back unchecked.
 *
 * The items:
 *
 * - boolean, 1 byte: the low eight bits of the value
 * - 16-bit, 2 bytes: the value in host byte order
 * - 32-bit, 4 bytes: the value in host byte order
 * - string, 1 or 3 + n bytes: 0 for %NULL; else 1, the byte length n as a
 *   16-bit item, and the n bytes without a terminator
 * - list, 4 bytes and the items: the element count as a 32-bit item, then
 *   each element as its writer wrote it
 * - Schedule record: its id, nice name and VEVENT text as three strings
 *
 * What the format does not do: it has no version byte, no tags and no total
 * length; integers are in host byte order (little-endian on the target), so
 * both ends must share it; a boolean comes back as the raw byte (2 stays 2);
 * a string longer than 65535 bytes is cut (see marshall_string()), and a
 * string read back stops at its first embedded NUL for any C caller.
 *
 * A list of schedules on its way to another process and back; the receiver
 * checks that the stream was read to its end and passes every schedule
 * through schedule_new_full() before it trusts it:
 *
 * |[<!-- language="C" -->
 * g_autoptr (GArray) stream = marshall_create_array ();
 * marshall_glist (stream, schedules, (MarshallFunc) schedule_marshall);
 * // send stream->data and stream->len; on the other side, in a GArray:
 * guint offset = 0;
 * GList *got = unmarshall_glist (stream, &offset, (UnmarshallFunc) schedule_unmarshall);
 * if (offset != stream->len || g_list_length (got) != expected_count)
 *   g_printerr ("the stream was cut short or has bytes left over\n");
 * g_list_free_full (got, g_object_unref);
 * ]|
 *
 * The readers never read past the end of the array: an item cut short reads
 * as 0, %FALSE or %NULL and leaves the cursor at the end, so a stream from
 * another process cannot make them crash, only come back short. Whether the
 * whole stream was read can be seen by comparing the cursor with the array's
 * length.
 *
 * A %NULL stream or cursor, and a %NULL writer or reader for a list that has
 * elements, are the caller's bugs: the function logs a critical in the log
 * domain "sev", as GLib's own functions do, and returns 0, %FALSE or %NULL
 * without touching the stream or the cursor.
 *
 * Calls on different streams may run at once in different threads; calls on
 * the same stream must not overlap.
 *
 * In the language bindings (Python's gi.repository.Sev and the like) a
 * stream is a byte string. A binding passes a #GArray argument as a copy
 * that it drops after the call, so the writers here, which append to the
 * caller's stream, are left out of the bindings; they write a list of
 * schedules with schedule_marshall_list() and read streams with the
 * readers below (the cursor goes in and comes back out) or, checked, with
 * schedule_unmarshall_list() and schedule_unmarshall_one().
 */

/**
 * MarshallFunc:
 * @array: the stream to append to
 * @data: one list element's data
 *
 * Writes one element of a list to the stream; given to marshall_glist().
 *
 * marshall_glist() calls it through a pointer of exactly this type, so the
 * function given must have exactly this type too: C leaves a call through
 * a pointer of another type undefined (clang's -fsanitize=function stops
 * on it), and a cast such as (MarshallFunc) schedule_marshall, whose second
 * parameter is a #Schedule pointer, makes one. Write a small wrapper
 * instead:
 * |[<!-- language="C" -->
 * static void
 * write_schedule (GArray *array, gpointer schedule)
 * {
 *   schedule_marshall (array, schedule);
 * }
 *
 *   marshall_glist (array, schedules, write_schedule);
 * ]|
 *
 * Since: 1.0
 */
typedef void (*MarshallFunc) (GArray *array, gpointer data);

/**
 * UnmarshallFunc:
 * @array: the stream to read from
 * @offset: the cursor; advanced past the element
 *
 * Reads one element of a list from the stream at *@offset and moves the
 * cursor past it; given to unmarshall_glist().
 *
 * As with #MarshallFunc, the function given must have exactly this type:
 * schedule_unmarshall() returns a #Schedule pointer, not a #gpointer, and
 * is not to be cast to it. A list from another process is best taken with
 * schedule_unmarshall_list(), which needs no reader and checks everything;
 * for a trusted stream, a wrapper does it:
 * |[<!-- language="C" -->
 * static gpointer
 * read_schedule (GArray *array, guint *offset)
 * {
 *   return schedule_unmarshall (array, offset);
 * }
 *
 *   GList *schedules = unmarshall_glist (array, &offset, read_schedule);
 * ]|
 *
 * Returns: the element, owned by the caller of unmarshall_glist()
 *
 * Since: 1.0
 */
typedef gpointer (*UnmarshallFunc) (GArray *array, guint *offset);

/**
 * marshall_create_array: (skip)
 *
 * Creates an empty stream: a #GArray of bytes (element size 1, neither
 * zero-terminated nor cleared).
 *
 * The stream has no tags, padding or total length; items follow each other
 * in the order they were written. Multi-byte integers are stored in host byte
 * order (little-endian on the target), so both ends of a stream must share
 * the byte order. A stream is read from offset 0 in the order it was written.
 *
 * Not in the language bindings, whose streams are byte strings.
 *
 * Returns: (transfer full) (element-type guint8): a new stream; free it
 *   with g_array_free()
 *
 * Since: 1.0
 */
SEV_API GArray *marshall_create_array (void);

/**
 * marshall_16bit: (skip)
 * @array: the stream
 * @value: the value
 *
 * Appends @value as 2 bytes in host byte order.
 *
 * Not in the language bindings, which write with schedule_marshall_list()
 * (see the section).
 *
 * Since: 1.0
 */
SEV_API void marshall_16bit (GArray *array, guint16 value);

/**
 * marshall_32bit: (skip)
 * @array: the stream
 * @value: the value
 *
 * Appends @value as 4 bytes in host byte order.
 *
 * Not in the language bindings, which write with schedule_marshall_list()
 * (see the section).
 *
 * Since: 1.0
 */
SEV_API void marshall_32bit (GArray *array, guint32 value);

/**
 * marshall_boolean: (skip)
 * @array: the stream
 * @value: the value
 *
 * Appends 1 byte: the low eight bits of @value (so pass %TRUE or %FALSE).
 *
 * Not in the language bindings, which write with schedule_marshall_list()
 * (see the section).
 *
 * Since: 1.0
 */
SEV_API void marshall_boolean (GArray *array, gboolean value);

/**
 * marshall_string: (skip)
 * @array: the stream
 * @string: (nullable): a NUL-terminated string, any bytes
 *
 * Appends a presence byte, 0 for %NULL and 1 otherwise; for a string then
 * its length n in bytes as a 16-bit value and its n bytes, without the
 * terminator. So %NULL is the byte 00, "" is 01 00 00 and "ab" is
 * 01 02 00 61 62.
 *
 * The length field holds at most 65535, so of a longer string only a first
 * part is written, which keeps the stream well formed. A string that is
 * valid UTF-8 as a whole is cut at the last character boundary within its
 * first 65535 bytes, so 65532 to 65535 bytes are written and they are valid
 * UTF-8 too (since 1.1; 1.0 cut at 65535 bytes, possibly inside a
 * character). Any other string is cut after its first 65535 bytes. A
 * sender that must not lose bytes checks strlen() against 65535 first.
 *
 * Not in the language bindings, which write with schedule_marshall_list()
 * (see the section).
 *
 * Since: 1.0
 */
SEV_API void marshall_string (GArray *array, const gchar *string);

/**
 * marshall_glist: (skip)
 * @array: (element-type guint8): the stream
 * @list: (nullable) (element-type gpointer): the head of a list; %NULL is the
 *   empty list
 * @func: (scope call): writes one element
 *
 * Appends the number of elements of @list as a 32-bit value, then calls
 * @func with @array and each element's data, from the first element to the
 * last. The empty list is written as 00 00 00 00 and @func is not called.
 *
 * Not in the language bindings, which write with schedule_marshall_list()
 * (see the section).
 *
 * Since: 1.0
 */
SEV_API void marshall_glist (GArray *array, GList *list, MarshallFunc func);

/**
 * unmarshall_16bit:
 * @array: (element-type guint8): the stream
 * @offset: (inout): the cursor
 *
 * Reads a 16-bit value at *@offset (any offset, aligned or not) and advances
 * the cursor by 2.
 *
 * The stream may be short or hostile: no reader ever reads past
 * @array->len. When fewer than 2 bytes remain, or the cursor stands at or
 * past the end, this returns 0 and sets the cursor to @array->len.
 *
 * Returns: the value, or 0 when the stream is too short
 *
 * Since: 1.0
 */
SEV_API guint16 unmarshall_16bit (GArray *array, guint *offset);

/**
 * unmarshall_32bit:
 * @array: (element-type guint8): the stream
 * @offset: (inout): the cursor
 *
 * Reads a 32-bit value at *@offset (any offset, aligned or not) and advances
 * the cursor by 4. When fewer than 4 bytes remain, returns 0 and sets the
 * cursor to @array->len.
 *
 * Returns: the value, or 0 when the stream is too short
 *
 * Since: 1.0
 */
SEV_API guint32 unmarshall_32bit (GArray *array, guint *offset);

/**
 * unmarshall_boolean:
 * @array: (element-type guint8): the stream
 * @offset: (inout): the cursor
 *
 * Reads one byte and advances the cursor by 1. The byte is returned as it
 * is stored (0 to 255), not folded to %TRUE. When no byte remains, returns
 * %FALSE and sets the cursor to @array->len.
 *
 * Returns: the byte, or %FALSE when the stream is too short
 *
 * Since: 1.0
 */
SEV_API gboolean unmarshall_boolean (GArray *array, guint *offset);

/**
 * unmarshall_string:
 * @array: (element-type guint8): the stream
 * @offset: (inout): the cursor
 *
 * Reads a string written by marshall_string(). A presence byte of 0 yields
 * %NULL and advances the cursor by 1; any other presence byte is followed
 * by the 16-bit length n and n bytes, which are returned as a new
 * NUL-terminated string (01 00 00 gives "", not %NULL), and the cursor
 * advances by 3 + n. The bytes are not checked: they may hold any value,
 * NUL included, and need not be UTF-8.
 *
 * When the stream ends before the whole string (presence byte, length or
 * bytes), returns %NULL and sets the cursor to @array->len.
 *
 * Returns: (transfer full) (nullable): a new string to free with g_free(),
 *   or %NULL
 *
 * Since: 1.0
 */
SEV_API gchar *unmarshall_string (GArray *array, guint *offset);

/**
 * unmarshall_glist: (skip)
 * @array: (element-type guint8): the stream
 * @offset: (inout): the cursor
 * @func: (scope call): reads one element
 *
 * Reads a list written by marshall_glist(): the 32-bit count, then calls
 * @func with @array and @offset once for each element and collects what it
 * returns, in stream order. A count of 0 yields %NULL, with the cursor 4
 * bytes further on. Items written after the list are read after it with
 * the same cursor.
 *
 * The count comes from the stream and is not trusted: once the cursor has
 * reached @array->len, @func is not called again, and the list holds the
 * elements read so far (the last of them possibly from a cut record). Each
 * of the library's readers moves the cursor on or to the end, so an element
 * reader built from them ends the loop on any stream, whatever its count.
 * When the count itself is cut short, returns %NULL and sets the cursor to
 * @array->len. The list is built in time linear in its length.
 *
 * A receiver of a stream from another process calls
 * schedule_unmarshall_list() instead: it refuses, with an error naming the
 * record and the cause, a record cut short, a count the bytes cannot hold,
 * bytes left over, a string with a NUL inside and every record that
 * schedule_new_full() or schedule_serialize() would refuse, and it bounds
 * its memory by the length of the bytes. This function makes none of these
 * checks (it builds an element for each record the count promises while
 * bytes remain, a cut one included), and a reader that consumes nothing
 * would make it build as many elements as the count says.
 *
 * Not in the language bindings: its elements are untyped pointers that a
 * reader in C makes. They read lists with schedule_unmarshall_list().
 *
 * Returns: (transfer full) (nullable) (element-type gpointer): a new list;
 *   free it and its elements
 *   (for schedules: g_list_free_full (list, g_object_unref))
 *
 * Since: 1.0
 */
SEV_API GList *unmarshall_glist (GArray *array, guint *offset, UnmarshallFunc func);

G_END_DECLS

#endif /* SEV_MARSHALL_H */
