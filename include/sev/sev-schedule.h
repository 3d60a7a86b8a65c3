/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The Schedule object: an id, an optional nice name and the VEVENT text that
 * says when the event occurs; its validator, its file form and its record in
 * the byte stream.
 *
 * Threads: calls on different schedules may run at once in different
 * threads, and so may the calls that take no schedule; calls on the same
 * schedule must not overlap (one thread at a time, or the caller serialises
 * them; g_object_ref() and g_object_unref() excepted, as for any GObject).
 * The type is registered once however many threads ask first. Writers of
 * the same file in several threads or processes each leave a whole file.
 */
#ifndef SEV_SCHEDULE_H
#define SEV_SCHEDULE_H

#include <glib-object.h>
#include <sev/sev-error.h>
#include <sev/sev-visibility.h>

G_BEGIN_DECLS

/**
 * SECTION:sev-schedule
 * @title: Schedule
 * @short_description: a scheduled event: id, nice name and VEVENT text
 *
 * A #Schedule names an event and says when it occurs. Its id is the key
 * under which programs keep it; the nice name is free text for people; the
 * VEVENT text holds iCalendar content lines with at least a DTSTART and an
 * RRULE line.
 *
 * schedule_new_full() checks the id and the text before it makes the object;
 * schedule_validate_vevent() is the text check on its own. The check is
 * lexical: it splits the text into content lines and looks for 32 known
 * property prefixes ("DTSTART:", "RRULE:", ...) by plain, case-sensitive
 * substring search. It does not parse values, does not unfold folded lines
 * and needs no BEGIN or END line; a start line with parameters, such as
 * "DTSTART;TZID=Europe/Berlin:20240101T070000", holds no "DTSTART:" and does
 * not count.
 *
 * Creating a schedule, storing it and loading it again, which runs the
 * checks once more:
 *
 * |[<!-- language="C" -->
 * g_autoptr (GError) error = NULL;
 * g_autoptr (Schedule) s = schedule_new_full ("morning.alarm", "Wake up",
 *                                             "BEGIN:VEVENT\r\n"
 *                                             "DTSTART:20240101T070000\r\n"
 *                                             "RRULE:FREQ=DAILY\r\n"
 *                                             "END:VEVENT\r\n",
 *                                             &error);
 * if (s == NULL || !schedule_serialize (s, "/var/lib/alarms/morning.sev", &error))
 *   {
 *     g_printerr ("%s\n", error->message);
 *     return FALSE;
 *   }
 * g_autoptr (Schedule) back
 *   = schedule_deserialize ("morning.alarm", "/var/lib/alarms/morning.sev", &error);
 * ]|
 *
 * A #Schedule is a plain #GObject with public fields; release it with
 * g_object_unref().
 *
 * A %NULL (or an object of another type) where a function needs a
 * #Schedule, and a %NULL file name, stream or cursor, are the caller's bugs:
 * as GLib's own functions do, the function then logs a critical in the log
 * domain "sev" and returns %FALSE, %NULL or nothing, without touching
 * anything or setting the #GError.
 *
 * Calls on different schedules may run at once in different threads; calls
 * on the same schedule must not overlap.
 */

/**
 * SEV_TYPE_SCHEDULE:
 *
 * The #GType of #Schedule; the same as schedule_get_type().
 *
 * Since: 1.0
 */
#define SEV_TYPE_SCHEDULE (schedule_get_type ())

/**
 * SEV_SCHEDULE:
 * @obj: a #Schedule, as a pointer of another type
 *
 * Casts @obj to a #Schedule pointer. Unless GLib's cast checks are turned off
 * (G_DISABLE_CAST_CHECKS), an object of another type makes GLib print a
 * warning.
 *
 * Since: 1.0
 */
#define SEV_SCHEDULE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), SEV_TYPE_SCHEDULE, Schedule))

/**
 * SEV_IS_SCHEDULE:
 * @obj: a pointer to an object instance
 *
 * Whether @obj is a #Schedule; %FALSE for %NULL.
 *
 * Since: 1.0
 */
#define SEV_IS_SCHEDULE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), SEV_TYPE_SCHEDULE))

/**
 * SEV_SCHEDULE_CLASS:
 * @klass: a #ScheduleClass, as a pointer of another type
 *
 * Casts @klass to a #ScheduleClass pointer, checked as by SEV_SCHEDULE().
 *
 * Since: 1.0
 */
#define SEV_SCHEDULE_CLASS(klass)                                                                  \
  (G_TYPE_CHECK_CLASS_CAST ((klass), SEV_TYPE_SCHEDULE, ScheduleClass))

/**
 * SEV_IS_SCHEDULE_CLASS:
 * @klass: a pointer to a class structure
 *
 * Whether @klass is the #ScheduleClass or the class of a type derived from
 * #Schedule.
 *
 * Since: 1.0
 */
#define SEV_IS_SCHEDULE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), SEV_TYPE_SCHEDULE))

/**
 * SEV_SCHEDULE_GET_CLASS:
 * @obj: a #Schedule
 *
 * The #ScheduleClass of @obj.
 *
 * Since: 1.0
 */
#define SEV_SCHEDULE_GET_CLASS(obj)                                                                \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), SEV_TYPE_SCHEDULE, ScheduleClass))

/**
 * Schedule:
 * @parent: the base instance
 * @id: the identifier; may be %NULL; owned by the object
 * @nice_name: a human-readable name, never checked; may be %NULL; owned by
 *   the object
 * @vevent: the VEVENT text; may be %NULL; owned by the object
 *
 * One scheduled event. A reference-counted #GObject: drop it with
 * g_object_unref(). The fields are public for reading; use the getters, and
 * schedule_set_id() to change the id.
 *
 * Since: 1.0
 */
typedef struct _Schedule
{
  /*< public >*/
  GObject parent;
  gchar *id;
  gchar *nice_name;
  gchar *vevent;
} Schedule;

/**
 * ScheduleClass:
 * @parent_class: the base class
 *
 * The class of #Schedule; it adds nothing to #GObjectClass.
 *
 * Since: 1.0
 */
typedef struct _ScheduleClass
{
  /*< public >*/
  GObjectClass parent_class;
} ScheduleClass;

/**
 * schedule_validate_vevent:
 * @vevent: (nullable): the VEVENT text, NUL-terminated
 * @error: (nullable): return location for a #GError
 *
 * Checks VEVENT text lexically. The text is split into content lines at every
 * CR LF if it holds one anywhere, otherwise at every LF; empty lines are kept
 * and an empty text has no lines. Each line must be shorter than 76 bytes and
 * hold at most one of the 32 known property prefixes ("DTSTART:", "DTEND:",
 * "RRULE:", ... "RDATE:", "X-PROP:"), found anywhere in the line, at most once;
 * some line must hold "DTSTART:" and some line "RRULE:". The first failure met,
 * line by line and prefix by prefix in the table's order, is reported.
 *
 * The check is case-sensitive and looks for the prefixes with their colon, so
 * "dtstart:" and "DTSTART;TZID=Europe/Berlin:..." are no DTSTART line. Folded
 * lines are not unfolded and values are not parsed.
 *
 * A %NULL text passes.
 *
 * Errors: %SCHEDULE_PARSE_ERR with one of the messages
 * "Content line should be folded within 75 characters",
 * "Event properties (i.e DTSTART, DTEND) must be on separate lines separated by CRLF.",
 * "Duplicate event properties (i.e DTSTART, DTEND) found on same content line." and
 * "Vevent must contain DTSTART and RRULE property.".
 *
 * Returns: %TRUE when the text passes, %FALSE with @error set otherwise
 *
 * Since: 1.0
 */
SEV_API gboolean schedule_validate_vevent (const gchar *vevent, GError **error);

/**
 * schedule_get_type:
 *
 * The #GType of #Schedule, registered as "Schedule" on the first call
 * (thread-safe).
 *
 * Returns: the #GType of #Schedule
 *
 * Since: 1.0
 */
SEV_API GType schedule_get_type (void);

/**
 * schedule_new:
 *
 * Creates an empty schedule: id, nice name and VEVENT text are %NULL. Nothing
 * is checked.
 *
 * Returns: (transfer full): a new #Schedule; drop it with g_object_unref()
 *
 * Since: 1.0
 */
SEV_API Schedule *schedule_new (void);

/**
 * schedule_new_full:
 * @id: (nullable): the id: one or more ASCII letters, digits, '-', '_' or '.'
 * @nice_name: (nullable): a human-readable name, taken as it is
 * @vevent: (nullable): the VEVENT text, checked with schedule_validate_vevent()
 * @error: (nullable): return location for a #GError
 *
 * Creates a checked schedule holding copies of the three strings. The id is
 * checked before the text, so when both are wrong the id is reported.
 *
 * Errors: %SCHEDULE_INV_ID_STRING_ERR, "specified id string contains unallowed
 * characters", for an id that is empty or holds any other byte (a space, '/',
 * ':', a non-ASCII letter, a line break); %SCHEDULE_PARSE_ERR with the
 * validator's message for bad VEVENT text.
 *
 * Returns: (transfer full) (nullable): a new #Schedule, or %NULL with @error
 *   set
 *
 * Since: 1.0
 */
SEV_API Schedule *schedule_new_full (const gchar *id,
                                     const gchar *nice_name,
                                     const gchar *vevent,
                                     GError **error);

/**
 * schedule_get_id:
 * @schedule: a #Schedule
 *
 * The schedule's id, as given to schedule_new_full() or schedule_set_id().
 *
 * Returns: (transfer none) (nullable): the id, lent by the schedule: valid
 *   until the id is replaced or the schedule is finalised
 *
 * Since: 1.0
 */
SEV_API const gchar *schedule_get_id (Schedule *schedule);

/**
 * schedule_get_nice_name:
 * @schedule: a #Schedule
 *
 * The schedule's nice name: a free text for people, not checked.
 *
 * Returns: (transfer none) (nullable): the nice name, lent by the schedule
 *
 * Since: 1.0
 */
SEV_API const gchar *schedule_get_nice_name (Schedule *schedule);

/**
 * schedule_get_vevent:
 * @schedule: a #Schedule
 *
 * The schedule's VEVENT text, as it was checked when the schedule was made.
 *
 * Returns: (transfer none) (nullable): the VEVENT text, lent by the schedule
 *
 * Since: 1.0
 */
SEV_API const gchar *schedule_get_vevent (Schedule *schedule);

/**
 * schedule_set_id:
 * @schedule: a #Schedule
 * @id: (nullable): the new id; copied, and not checked
 *
 * Replaces the id with a copy of @id. @id may be the schedule's own current
 * id (as returned by schedule_get_id()).
 *
 * Since: 1.0
 */
SEV_API void schedule_set_id (Schedule *schedule, const gchar *id);

/**
 * schedule_serialize:
 * @schedule: a #Schedule
 * @filename: the file to write, in the GLib file name encoding
 * @error: (nullable): return location for a #GError
 *
 * Stores the nice name and the VEVENT text of @schedule, but not its id, in
 * @filename as a GLib key file: the line "[scheduled_event]", then
 * "name=" and the nice name when it is not %NULL, then "schema=" and the
 * VEVENT text (a %NULL text is refused, see below), each line ended by a
 * LF. Values carry the
 * key file's escapes: a LF is written as `"\n"`, a CR as `"\r"`, a backslash as
 * `"\\"` and a leading blank as `"\s"`.
 *
 * Nothing is written that schedule_deserialize() would refuse, and an
 * earlier file is then left as it was: a nice name that is not valid UTF-8
 * ("the nice name is not valid UTF-8"; a key file reads only UTF-8 back), a
 * %NULL VEVENT text ("the schedule has no VEVENT text"), a VEVENT text that
 * is not valid UTF-8 ("the VEVENT text is not valid UTF-8") and one that
 * fails schedule_validate_vevent() (the validator's message), checked in
 * this order. Nor is a nice name or a VEVENT text that starts with a form
 * feed, which the key file's parser would drop and for which it has no
 * escape ("the nice name starts with a form feed, which the file cannot
 * keep", likewise "the VEVENT text starts ..."), each checked after its
 * UTF-8 check. Last, since 1.1, a schedule whose file would hold more than
 * %SEV_SCHEDULE_FILE_MAX_SIZE bytes ("the file would be larger than 1048576
 * bytes"), which schedule_deserialize() would refuse. A schedule read with
 * schedule_unmarshall() is unchecked and may be any of these. So whenever
 * this returns %TRUE, schedule_deserialize() of the file, with any valid id,
 * gives the same nice name and VEVENT text.
 *
 * The file is replaced as a whole, and no temporary file is left behind.
 * The text is written into a new unnamed file in the same directory
 * (O_TMPFILE) and flushed to the disk; only then does it get a name. When
 * no file has the name @filename yet, the new file is linked under it
 * straight away; otherwise it is linked under one of the temporary names
 * of @filename (below) and renamed over @filename. Then the directory is
 * flushed, so the new name is on the disk when the call returns; that
 * flush's own failure is ignored, as g_file_set_contents() ignores it,
 * since the new file is in place by then. After a failure, a crash or a
 * power cut the file holds either its old or its new contents, never a
 * part, and the only moment at which a crash leaves a file behind is
 * between the link to the temporary name and the rename: that file is
 * whole. Two writers of the same new name both succeed, and one of the two
 * files stays. Where the file system or the system offers no unnamed files
 * (or cannot name one: without /proc, a process needs CAP_DAC_READ_SEARCH
 * or Linux 6.10 for that), a named temporary file of the same name is
 * written, flushed and renamed instead; only there may a crash before the
 * rename leave a partial temporary file.
 *
 * The temporary names (since 1.2) are made from the base name of
 * @filename, NAME, and live in its folder: "." NAME ".sev-tmp-" and one
 * digit from 0 to 7 (".alarm.sev.sev-tmp-0" for "alarm.sev"), eight names
 * in all; for a NAME longer than 244 bytes, whose short form would not fit
 * in the 255 bytes of a file name, ".sev-tmp-", the SHA-256 of NAME in 64
 * lower-case hexadecimal digits, "-" and the digit (75 bytes). So any name
 * the system accepts can be saved. A save takes the first of its names
 * that is free, or that a dead writer of the same file left. A writer
 * holds a lock (flock()) on its file from the moment the file exists until
 * it closes it, and the system releases the lock of a writer that dies.
 * Once its own file is in place, each save looks at the eight names of its
 * file, by name, and removes what stands under one of them only when it
 * is a file the library could have made there: a regular file with one
 * link, owned by the process's effective user, that nobody holds the lock
 * on. A symbolic link, a hard link, a FIFO, a directory or another user's
 * file under such a name is left alone, and so is everything else in the
 * folder: no save reads the folder's names, so its cost does not depend on
 * what else the folder holds, and a save of "alarm.sev" never opens,
 * locks or removes a file of any other name. What killed writers of a file
 * left is gone after its next save (a temporary the process may not open
 * stays, and a failure to remove does not fail the save). No temporary
 * name is ever that of a GLib temporary file (the target's name, "." and
 * six letters or digits, as g_file_set_contents() and so 1.0 make them):
 * a 1.0 writer saving into the same folder is never disturbed.
 *
 * A program that lists a folder of schedule files skips the names that
 * start with "." and end in ".sev-tmp-" and a digit, and the long form.
 * A save to such a name is refused with the cause "The name is reserved
 * for temporary files", as is, since 1.1, a save to a name of 1.1's
 * temporaries, ".sev-" followed by exactly six characters, each an ASCII
 * letter, a digit, '-' or '_' (a 1.1 library still running removes such a
 * file when nobody holds its lock; 1.2 neither makes nor removes them, and
 * one that a killed 1.1 writer left stays until it is removed by hand).
 * When every temporary name of the file is held by a living writer or by
 * something the library did not make, a save that replaces the file fails
 * with the cause "Failed to create file “…”: Every temporary name of the
 * file is in use" and leaves the old file.
 *
 * A file that is replaced keeps its permission bits, whatever the umask,
 * and its owner and group where the process may set them (giving a file to
 * another user takes privilege; without it the process's own are kept). A
 * new file gets mode 0666 minus the umask. A symbolic link at @filename is
 * replaced by the new file, not followed (its target is left alone), and
 * the new file gets mode 0666 minus the umask. Nothing else is replaced: a
 * directory stays, as in 1.0, and the rename onto it fails (the cause
 * "Failed to replace file “…”: Is a directory"); a device, a FIFO or a
 * socket is refused before anything is made, with the cause "Failed to
 * replace file “…”: Not a regular file" (since 1.1; 1.0 replaced it by a
 * regular file).
 *
 * Errors: %SCHEDULE_FILE_ERR with the message "Could not serialize scheduled
 * event to file: " followed by the cause: one of the refusals above, or
 * "Failed to create file", "Failed to write file", "Failed to flush file"
 * or "Failed to replace file", the file name in quotation marks and the
 * system's message or one of the causes above (for example "Could not
 * serialize scheduled event to file: Failed to create file “/no/dir/alarm”:
 * No such file or directory").
 * A failed call leaves any earlier file as it was.
 *
 * Returns: %TRUE when the file was written, %FALSE with @error set otherwise
 *
 * Since: 1.0
 */
SEV_API gboolean schedule_serialize (Schedule *schedule, const gchar *filename, GError **error);

/**
 * SEV_SCHEDULE_FILE_MAX_SIZE:
 *
 * The most bytes a schedule file may hold, 1048576 (1 MiB):
 * schedule_deserialize() refuses a larger file before reading it, and
 * schedule_serialize() refuses to write one. The file of any schedule that
 * the byte stream can carry (strings of at most 65535 bytes) is far
 * smaller.
 *
 * Since: 1.1
 */
#define SEV_SCHEDULE_FILE_MAX_SIZE 1048576

/**
 * schedule_deserialize:
 * @id: (nullable): the id to give the schedule; checked as by
 *   schedule_new_full()
 * @filename: the file to read, in the GLib file name encoding
 * @error: (nullable): return location for a #GError
 *
 * Loads a schedule stored by schedule_serialize() and gives it @id. The
 * "schema" key of the group "scheduled_event" is required; the "name" key
 * is optional, and without it (or when its value is not UTF-8) the nice name
 * is %NULL. Other groups and keys are ignored. The schedule is made with
 * schedule_new_full(), so @id and the VEVENT text pass the same checks as
 * for a new schedule.
 *
 * Only a regular file is read (a symbolic link is followed). Opening never
 * waits, so a FIFO or a device at @filename is refused at once with the
 * cause "Not a regular file"; a file that cannot be opened gives the
 * system's message (for example "No such file or directory"). A file of
 * more than %SEV_SCHEDULE_FILE_MAX_SIZE bytes is refused before anything of
 * it is read, with the cause "File is larger than 1048576 bytes" (since
 * 1.1; 1.0 read files of any size, and GLib's parser then took memory
 * without bound). Otherwise the file is read whole (memory that cannot be
 * had for it is the cause "Cannot allocate memory", not an abort) and
 * parsed by GLib's key-file parser, whose messages are the causes of a file
 * that is no key file or lacks the group or the "schema" key. The parser
 * takes up to about 40 times the bytes of the file (some 40 MiB at the
 * bound) and, as GLib does everywhere, ends the process when memory runs
 * out.
 *
 * Values are read by the library's own rule, the same with every GLib
 * version, and never with a GLib warning. The escapes `"\s"`, `"\n"`, `"\t"`,
 * `"\r"` and `"\\"` stand for a blank, a LF, a tab, a CR and a backslash. A
 * backslash that starts no such escape, one at the very end of the value
 * included, makes a "schema" value fail, with the cause "Key file contains
 * key “schema” with the unknown escape sequence “\q”" (naming the character
 * that follows) or "Key file contains key “schema” whose value ends in a
 * lone backslash", whichever comes first; in a "name" value such a
 * backslash is kept as it stands, with the character after it, so nothing
 * of the name is lost. A "schema" value that is not UTF-8 fails with the
 * cause "Key file contains key “schema” with value “…” which is not UTF-8"
 * (the value shown with its bad bytes replaced).
 *
 * Errors: %SCHEDULE_FILE_ERR, whatever the cause, with the message "Could
 * not deserialize scheduled event from file: " followed by the cause's own
 * message: the file cannot be read or is no key file, the group or the
 * "schema" key is missing, the id holds unallowed characters, or the VEVENT
 * text fails validation (for example "Could not deserialize scheduled event
 * from file: specified id string contains unallowed characters"). Nothing
 * is left allocated.
 *
 * Returns: (transfer full) (nullable): a new #Schedule, or %NULL with @error
 *   set
 *
 * Since: 1.0
 */
SEV_API Schedule *schedule_deserialize (const gchar *id, const gchar *filename, GError **error);

/**
 * schedule_remove_file:
 * @filename: the file to remove, in the GLib file name encoding
 * @error: (nullable): return location for a #GError
 *
 * Removes a schedule file as durably as schedule_serialize() writes one:
 * the name is unlinked and then the folder is flushed, so that once this
 * returns %TRUE no power cut brings the file back. A symbolic link at
 * @filename is removed itself, not its target.
 *
 * Only a regular file or a symbolic link is removed; anything else is left
 * as it is, with the cause "Not a regular file" (a device, a FIFO, a socket)
 * or "Is a directory". A folder that may be written but not read cannot be
 * flushed: the file is removed there without the flush, as
 * schedule_serialize() writes there without it. The temporary files of
 * writers are not looked at (the next save of that same file removes what
 * its dead writers left).
 *
 * Errors: %SCHEDULE_FILE_ERR with the message "Could not remove scheduled
 * event file: " followed by "Failed to remove file", the file name in
 * quotation marks and the system's message or the cause above (for example
 * "Could not remove scheduled event file: Failed to remove file
 * “/var/lib/alarms/wake”: No such file or directory"), or, when the name is
 * gone but the folder could not be flushed, "Failed to flush the folder of
 * file “…”: " and the system's message: the file may then come back after a
 * power cut.
 *
 * Returns: %TRUE when the file was removed and its folder flushed, %FALSE
 *   with @error set otherwise
 *
 * Since: 1.1
 */
SEV_API gboolean schedule_remove_file (const gchar *filename, GError **error);

/**
 * schedule_marshall: (skip)
 * @array: (element-type guint8): a stream made by marshall_create_array()
 * @schedule: a #Schedule
 *
 * Appends the Schedule record: the id, the nice name and the VEVENT text, in
 * this order, each written with marshall_string() (so %NULL fields are
 * kept). Nothing else is written: no tag and no length. A schedule with the
 * id "a", no nice name and the text "X" becomes the nine bytes
 * 01 01 00 61, 00, 01 01 00 58.
 *
 * Its type is not #MarshallFunc (its second parameter is a #Schedule
 * pointer, not a #gpointer), and C leaves a call through a function pointer
 * of another type undefined, so do not cast it to one: give
 * marshall_glist() a writer of exactly that type, as #MarshallFunc shows.
 *
 * Not in the language bindings, which write with schedule_marshall_list()
 * (see the section of the byte stream).
 *
 * Since: 1.0
 */
SEV_API void schedule_marshall (GArray *array, Schedule *schedule);

/**
 * schedule_marshall_list:
 * @schedules: (element-type Schedule) (nullable): the schedules; %NULL is
 *   the empty list
 *
 * Writes @schedules as one stream: the 32-bit count, then each schedule's
 * record as schedule_marshall() writes it, in list order. The bytes are
 * those of marshall_glist() with a writer that calls schedule_marshall(),
 * and schedule_unmarshall_list() reads them; this one call is the writer
 * for the language bindings, which cannot append to a #GArray of the
 * caller's. A string longer than 65535 bytes is cut as marshall_string()
 * cuts it. An element that is not a #Schedule is the caller's bug: a
 * critical is logged, as for schedule_marshall(), and %NULL returned.
 *
 * Returns: (transfer full) (element-type guint8): a new stream; free it
 *   with g_array_free()
 *
 * Since: 1.2
 */
SEV_API GArray *schedule_marshall_list (GList *schedules);

/**
 * schedule_unmarshall:
 * @array: (element-type guint8): the stream
 * @offset: (inout): the cursor; advanced past the record
 *
 * Reads a Schedule record written by schedule_marshall() into a new schedule.
 * Nothing is checked: whatever strings the stream holds become the id, the
 * nice name and the VEVENT text, %NULL included, as with schedule_new() and
 * schedule_set_id(). On a stream cut short the missing fields are %NULL and
 * the cursor ends at @array->len (see unmarshall_string()).
 *
 * A stream from another process is better read with
 * schedule_unmarshall_list(), which checks the stream and every record and
 * refuses what is wrong with an error. A schedule read with this function
 * is not to be trusted before its fields have passed schedule_new_full(),
 * which makes the id and VEVENT checks.
 *
 * Its type is not #UnmarshallFunc (it returns a #Schedule pointer, not a
 * #gpointer), and C leaves a call through a function pointer of another
 * type undefined, so do not cast it to one: give unmarshall_glist() a
 * reader of exactly that type, as #UnmarshallFunc shows.
 *
 * Returns: (transfer full): a new #Schedule; drop it with g_object_unref()
 *
 * Since: 1.0
 */
SEV_API Schedule *schedule_unmarshall (GArray *array, guint *offset);

/**
 * schedule_unmarshall_list:
 * @data: (array length=length) (element-type guint8) (nullable): the bytes
 *   of a stream, as another process sent them; %NULL only when @length is 0
 * @length: the number of bytes
 * @schedules: (out) (transfer full) (element-type Schedule): where the list
 *   is returned
 * @error: (nullable): return location for a #GError
 *
 * The checked receiver: reads a list of schedules written by
 * marshall_glist() with schedule_marshall() and makes sure of all of it
 * before it returns any. The bytes must hold exactly one list: the 32-bit
 * count, then that many Schedule records, and nothing after them. Every
 * record must be a schedule that schedule_new_full() accepts and that
 * schedule_serialize() would write: it has an id; the id, the nice name and
 * the VEVENT text hold no NUL byte; the id passes the id rule and the text
 * schedule_validate_vevent(); the id can name a file (since 1.2: it is not
 * "." or "..", not a name reserved for temporary files, see
 * schedule_serialize(), and at most 251 bytes long, so that it fits a file
 * name of 255 bytes with the suffix ".sev" after it); there is a VEVENT
 * text; the nice name and the text are valid UTF-8 and do not start with a
 * form feed. The bytes are
 * only read, never beyond @length, and may be any bytes at all; they need
 * no #GArray and no terminator, so a #GVariant's data can be passed as it
 * is.
 *
 * The first failure is reported and nothing else is returned: the stream
 * as a whole is checked first, then the records in their order, and each
 * record's checks in the order of the errors below. Records are counted
 * from 1. The errors, each in %SEV_ERROR, and their messages (N is a
 * record's number, M the count, B a number of bytes):
 *
 * - %SCHEDULE_IPC_ERR, the stream is malformed: "the stream ends before
 *   its 4-byte count: it holds B bytes"; "the count says M records, but
 *   the B bytes after it hold at most K" (K is B / 3, a record taking at
 *   least 3 bytes: no list is built for a count the bytes cannot hold);
 *   "record N of M is cut short: the stream ends before the end of its id"
 *   (or "its nice name", "its VEVENT text"); "B bytes left over after
 *   record M, the last" (after an empty list: "B bytes left over after the
 *   count of 0 records");
 * - %SCHEDULE_IPC_ERR, "record N: its id holds a NUL byte" (or "its nice
 *   name", "its VEVENT text"): as a C string it would end at the NUL, and
 *   the five id bytes t, e, a, NUL, x would read as "tea";
 * - %SCHEDULE_INV_ID_STRING_ERR, "record N: it has no id", and "record N:
 *   specified id string contains unallowed characters", as from
 *   schedule_new_full();
 * - %SCHEDULE_PARSE_ERR, "record N: " and the message of
 *   schedule_validate_vevent() for a text it refuses;
 * - %SCHEDULE_INV_ID_STRING_ERR (since 1.2), for an id that passes the id
 *   rule but cannot name a file: "record N: the id cannot name a file: “.”
 *   and “..” name folders", "record N: the id cannot name a file: the name
 *   is reserved for temporary files" and "record N: the id cannot name a
 *   file: it is longer than 251 bytes, and a file name of it and “.sev”
 *   than 255";
 * - %SCHEDULE_PARSE_ERR, "record N: " and the cause with which
 *   schedule_serialize() refuses to write such a schedule: "the nice name
 *   is not valid UTF-8", "the nice name starts with a form feed, which the
 *   file cannot keep", "the schedule has no VEVENT text", "the VEVENT text
 *   is not valid UTF-8" and "the VEVENT text starts with a form feed, which
 *   the file cannot keep".
 *
 * So a schedule it returns can be saved with schedule_serialize() in any
 * folder under its id, or its id and ".sev" (a longer suffix may be too
 * long for a file name), and its fields are exactly the peer's bytes.
 * schedule_new_full() keeps the 1.0 id rule alone and takes such ids.
 *
 * Memory: the checks of the stream's shape allocate nothing, so a false
 * count costs nothing but the walk to the end of the bytes. Then each
 * record becomes a #Schedule and a list node only once it has passed its
 * checks; a record that passes takes at least 23 bytes of the stream (an
 * id of one byte, no nice name, the text "DTSTART:", a line feed and
 * "RRULE:"), and its schedule, node and strings take about 160 bytes on a
 * 64-bit system with glibc's allocator, fewer on a 32-bit one. So while
 * the call runs, and in the list it returns, it holds at most 8 times
 * @length bytes, whatever the bytes say. The work is linear in @length.
 *
 * Returns: (skip): %TRUE with *@schedules set to a new list of new
 *   schedules, in stream order (%NULL for the empty list; free it with
 *   g_list_free_full (list, g_object_unref)); %FALSE with @error set, and
 *   *@schedules left as it was, otherwise (a language binding returns the
 *   list, or raises the error)
 *
 * Since: 1.1
 */
SEV_API gboolean schedule_unmarshall_list (gconstpointer data,
                                           gsize length,
                                           GList **schedules,
                                           GError **error);

/**
 * schedule_unmarshall_one:
 * @data: (array length=length) (element-type guint8) (nullable): the bytes
 *   of one Schedule record, as another process sent them; %NULL only when
 *   @length is 0
 * @length: the number of bytes
 * @error: (nullable): return location for a #GError
 *
 * The checked receiver of one record, for a method that takes one schedule
 * (a D-Bus `ay` argument, say): the bytes must hold exactly one Schedule
 * record as schedule_marshall() writes it, with no count before it and
 * nothing after it. They are read as schedule_unmarshall_list() reads a
 * list of one after its count, with every one of its checks, in the same
 * order and with the same errors and messages, the record's number being 1:
 * %SCHEDULE_IPC_ERR, "record 1 of 1 is cut short: the stream ends before
 * the end of its id" (or "its nice name", "its VEVENT text"), "B bytes left
 * over after record 1, the last" and "record 1: its id holds a NUL byte"
 * (or "its nice name", "its VEVENT text"); %SCHEDULE_INV_ID_STRING_ERR,
 * "record 1: it has no id" and "record 1: specified id string contains
 * unallowed characters"; %SCHEDULE_PARSE_ERR, "record 1: " and the message
 * of schedule_validate_vevent() or the cause with which schedule_serialize()
 * refuses. The bytes are only read, never beyond @length; nothing is
 * allocated for a record that is refused but its strings, which are freed.
 *
 * Returns: (transfer full) (nullable): a new #Schedule whose fields are
 *   exactly the peer's bytes, or %NULL with @error set
 *
 * Since: 1.2
 */
SEV_API Schedule *schedule_unmarshall_one (gconstpointer data, gsize length, GError **error);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (Schedule, g_object_unref)

G_END_DECLS

#endif /* SEV_SCHEDULE_H */
