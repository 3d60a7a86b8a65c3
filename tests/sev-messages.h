/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The texts the library puts in its errors and the names it registers, as
 * the tests, the fuzz targets and the benchmarks expect them, byte for byte.
 * A test that wants one of these includes this header rather than writing the
 * text again, so a change of wording is made here once. */
#ifndef SEV_TEST_MESSAGES_H
#define SEV_TEST_MESSAGES_H

/* The VEVENT check. */
#define MSG_TOO_LONG "Content line should be folded within 75 characters"
#define MSG_SEPARATE                                                                               \
  "Event properties (i.e DTSTART, DTEND) must be on separate lines separated by CRLF."
#define MSG_DUPLICATE "Duplicate event properties (i.e DTSTART, DTEND) found on same content line."
#define MSG_MISSING "Vevent must contain DTSTART and RRULE property."

/* The id check. */
#define MSG_BAD_ID "specified id string contains unallowed characters"

/* The DATE-TIME and DATE parsers: printf formats of the refused text. */
#define MSG_DATE_TIME "invalid date time format or value: '%s'"
#define MSG_DATE "invalid date format or value: '%s'"

/* Writing and reading a schedule file: the head of the message, followed by
 * the message of the underlying failure. */
#define MSG_WRITE_PREFIX "Could not serialize scheduled event to file: "
#define MSG_READ_PREFIX "Could not deserialize scheduled event from file: "

/* Why a schedule is not written: it would not load again. */
#define MSG_NAME_NOT_UTF8 "the nice name is not valid UTF-8"
#define MSG_NO_VEVENT "the schedule has no VEVENT text"
#define MSG_VEVENT_NOT_UTF8 "the VEVENT text is not valid UTF-8"
#define MSG_NAME_UNKEPT_SPACE "the nice name starts with a form feed, which the file cannot keep"
#define MSG_VEVENT_UNKEPT_SPACE                                                                    \
  "the VEVENT text starts with a form feed, which the file cannot keep"

/* Why schedule_unmarshall_list () refuses a stream: printf formats. The
 * stream's shape: its length and "byte" or "bytes"; the count, "record" or
 * "records", the bytes after the count, "byte" or "bytes", and the most
 * records they can hold; a record's number, the count and the field ("id",
 * "nice name", "VEVENT text"); the bytes left over, "byte" or "bytes", and
 * (after a list that is not empty) the count. A record's fields: its number
 * and the field; its number; its number, followed by the cause. */
#define MSG_LIST_NO_COUNT "the stream ends before its 4-byte count: it holds %" G_GSIZE_FORMAT " %s"
#define MSG_LIST_FALSE_COUNT                                                                       \
  "the count says %u %s, but the %" G_GSIZE_FORMAT " %s after it hold at most %" G_GSIZE_FORMAT
#define MSG_LIST_CUT "record %u of %u is cut short: the stream ends before the end of its %s"
#define MSG_LIST_LEFT_OVER "%" G_GSIZE_FORMAT " %s left over after record %u, the last"
#define MSG_LIST_LEFT_OVER_EMPTY "%" G_GSIZE_FORMAT " %s left over after the count of 0 records"
#define MSG_LIST_NUL "record %u: its %s holds a NUL byte"
#define MSG_LIST_NO_ID "record %u: it has no id"
#define MSG_LIST_RECORD "record %u: "
#define MSG_ID_FOLDER "the id cannot name a file: \u201c.\u201d and \u201c..\u201d name folders"
#define MSG_ID_RESERVED "the id cannot name a file: the name is reserved for temporary files"
#define MSG_ID_TOO_LONG                                                                            \
  "the id cannot name a file: it is longer than 251 bytes, and a file name of it and "             \
  "\u201c.sev\u201d than 255"

/* Why a file is not read: what stands at the name is no regular file; nor
 * is such a thing replaced or removed. */
#define MSG_NOT_REGULAR "Not a regular file"

/* The bound of a schedule file's size, as the reader and the writer say it. */
#define MSG_FILE_TOO_LARGE "File is larger than 1048576 bytes"
#define MSG_FILE_WOULD_BE_TOO_LARGE "the file would be larger than 1048576 bytes"

/* A save to a name of the temporary files' pattern. */
#define MSG_RESERVED_NAME "The name is reserved for temporary files"
#define MSG_TEMPS_TAKEN "Every temporary name of the file is in use"

/* Removing a schedule file: the head of the message. */
#define MSG_REMOVE_PREFIX "Could not remove scheduled event file: "

/* Why a value of the key file is not read, by the library's own rule for
 * values. The arguments are string literals pasted in: the key, the value
 * with its bad bytes replaced, the character after the backslash. Given
 * "%s" (and "%.*s" for the character) they are the printf formats. */
#define MSG_KEY_NOT_UTF8(key, shown)                                                               \
  "Key file contains key \u201c" key "\u201d with value \u201c" shown "\u201d which is not UTF-8"
#define MSG_UNKNOWN_ESCAPE(key, escaped)                                                           \
  "Key file contains key \u201c" key "\u201d with the unknown escape sequence \u201c\\" escaped    \
  "\u201d"
#define MSG_LONE_BACKSLASH(key)                                                                    \
  "Key file contains key \u201c" key "\u201d whose value ends in a lone backslash"

/* The registered names. */
#define NAME_SCHEDULE_TYPE "Schedule"
#define NAME_ERROR_TYPE "ScheduledEventError"
#define NAME_ERROR_QUARK "scheduled-events-error-quark"

#endif /* SEV_TEST_MESSAGES_H */
