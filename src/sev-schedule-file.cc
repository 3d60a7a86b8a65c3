/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * A schedule's file form: a key file of one group, "scheduled_event", with
 * the keys "name" (optional) and "schema". In this order:
 *
 *   refusal     what a file must not hold, since it would not load again as
 *               written (fields_refusal)
 *   rendering   the key file byte for byte as GLib would write it
 *               (put_value, render_file)
 *   values      reading a value back by the library's own escape rule
 *               (read_value)
 *   interface   schedule_serialize(), schedule_deserialize() and
 *               schedule_remove_file(); the bytes reach the disk, come back
 *               and go through sev-storage.cc
 */
#include <sev/sev-schedule.h>

#include "sev-private.h"
#include "sev-schedule-private.h"
#include "sev-storage.h"
#include "sev-vevent.h"

#include <glib.h>

#include <cstring>
#include <string_view>

#include <cerrno>

using sev::fields_are_allowed;
using sev::fields_refusal;
using sev::read_regular_file;
using sev::remove_file;
using sev::save_file;
using sev::schedule_take;
using sev::verb_write;
using sev::vevent_failure;
using sev::WriteFailure;

namespace
{

const char file_group[] = "scheduled_event";
const char file_key_name[] = "name";
const char file_key_schema[] = "schema";

const char msg_file_too_large[]
  = "the file would be larger than " G_STRINGIFY (SEV_SCHEDULE_FILE_MAX_SIZE) " bytes";

/* The key file's parser drops the white space that starts a value (blank,
 * tab, line feed, carriage return, form feed). All but the form feed are
 * written as escapes there; a form feed has none, and would be lost. */
inline bool
starts_with_unkept_space (const gchar *value)
{
  return value[0] == '\f';
}

/* Why schedule_deserialize() would refuse the file made of these fields, or
 * give back other fields, or nullptr. The name is read back only when it is
 * UTF-8; the text must be there, be UTF-8 and pass the check; neither may
 * start with white space the file cannot keep. */
} // namespace

const char *
sev::fields_refusal (const gchar *nice_name, const gchar *vevent)
{
  if (nice_name != nullptr && !g_utf8_validate (nice_name, -1, nullptr))
    return "the nice name is not valid UTF-8";
  if (nice_name != nullptr && starts_with_unkept_space (nice_name))
    return "the nice name starts with a form feed, which the file cannot keep";
  if (vevent == nullptr)
    return "the schedule has no VEVENT text";
  if (!g_utf8_validate (vevent, -1, nullptr))
    return "the VEVENT text is not valid UTF-8";
  if (starts_with_unkept_space (vevent))
    return "the VEVENT text starts with a form feed, which the file cannot keep";
  return vevent_failure (vevent);
}

namespace
{

/* The file's text, byte for byte as g_key_file_to_data() renders a key file
 * in which g_key_file_set_string() set the name (if any), then the schema:
 * LF, CR and backslash are escaped everywhere, blanks and tabs only before
 * the first other character (LF and CR do not end that run). */
G_GNUC_NO_INLINE char *
put_value (char *q, const char *value)
{
  bool leading = true;
  for (const char *p = value; *p != '\0'; p++)
    {
      char escape = 0;
      switch (*p)
        {
        case ' ':
          escape = leading ? 's' : 0;
          break;
        case '\t':
          escape = leading ? 't' : 0;
          break;
        case '\n':
          escape = 'n';
          break;
        case '\r':
          escape = 'r';
          break;
        case '\\':
          escape = '\\';
          leading = false;
          break;
        default:
          leading = false;
          break;
        }
      if (escape != 0)
        {
          *q++ = '\\';
          *q++ = escape;
        }
      else
        *q++ = *p;
    }
  return q;
}

char *
put_text (char *q, std::string_view text)
{
  memcpy (q, text.data (), text.size ());
  return q + text.size ();
}

/* nullptr when the text could not be held in memory. */
gchar *
render_file (const gchar *nice_name, const gchar *vevent, gsize *length)
{
  constexpr std::string_view group_line = "[scheduled_event]\n";
  constexpr std::string_view name_key = "name=";
  constexpr std::string_view schema_key = "schema=";

  /* Each byte takes at most two; counted in 64 bits, which a 32-bit size
   * could not hold for two huge strings. */
  guint64 name_len = nice_name != nullptr ? strlen (nice_name) : 0;
  guint64 size = group_line.size () + schema_key.size () + 2 * guint64 (strlen (vevent)) + 2;
  if (nice_name != nullptr)
    size += name_key.size () + 2 * name_len + 1;
  if (size > G_MAXSIZE)
    return nullptr;
  gchar *data = static_cast<gchar *> (g_try_malloc (static_cast<gsize> (size)));
  if (data == nullptr)
    return nullptr;

  char *q = put_text (data, group_line);
  if (nice_name != nullptr)
    {
      q = put_text (q, name_key);
      q = put_value (q, nice_name);
      *q++ = '\n';
    }
  q = put_text (q, schema_key);
  q = put_value (q, vevent);
  *q++ = '\n';
  *q = '\0';
  *length = static_cast<gsize> (q - data);
  return data;
}

/* How a value treats a backslash that starts no known escape, or ends it:
 * "schema" refuses it, "name" keeps it as it stands. */
enum class BadEscape
{
  refuse,
  keep
};

/* The value of @key in the schedule group, with the escapes \s \n \t \r and
 * \\ undone. A value that is not UTF-8 is an error, as is, for 'refuse', a
 * bad escape; nullptr then. */
gchar *
read_value (GKeyFile *key_file, const char *key, BadEscape bad, GError **error)
{
  g_autofree gchar *value = g_key_file_get_value (key_file, file_group, key, error);
  if (value == nullptr)
    return nullptr;
  if (!g_utf8_validate (value, -1, nullptr))
    {
      g_autofree gchar *shown = g_utf8_make_valid (value, -1);
      g_set_error (
        error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_UNKNOWN_ENCODING,
        "Key file contains key \u201c%s\u201d with value \u201c%s\u201d which is not UTF-8", key,
        shown);
      return nullptr;
    }

  /* Undone in place: the text only shrinks. */
  gchar *q = value;
  for (const gchar *p = value; *p != '\0'; p++)
    {
      if (*p != '\\')
        {
          *q++ = *p;
          continue;
        }
      char plain = 0;
      switch (p[1])
        {
        case 's':
          plain = ' ';
          break;
        case 'n':
          plain = '\n';
          break;
        case 't':
          plain = '\t';
          break;
        case 'r':
          plain = '\r';
          break;
        case '\\':
          plain = '\\';
          break;
        default:
          break;
        }
      if (plain != 0)
        {
          *q++ = plain;
          p++;
          continue;
        }
      if (bad == BadEscape::refuse)
        {
          if (p[1] == '\0')
            g_set_error (
              error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE,
              "Key file contains key \u201c%s\u201d whose value ends in a lone backslash", key);
          else
            g_set_error (error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE,
                         "Key file contains key \u201c%s\u201d with the unknown escape sequence "
                         "\u201c\\%.*s\u201d",
                         key, static_cast<int> (g_utf8_next_char (p + 1) - (p + 1)), p + 1);
          return nullptr;
        }
      /* Kept: the backslash here, what follows it in the next round. */
      *q++ = '\\';
    }
  *q = '\0';
  return static_cast<gchar *> (g_steal_pointer (&value));
}

} // namespace

gboolean
schedule_serialize (Schedule *schedule, const gchar *filename, GError **error)
{
  g_return_val_if_fail (SEV_IS_SCHEDULE (schedule), FALSE);
  g_return_val_if_fail (filename != nullptr, FALSE);
  /* Nothing is written that would not load again, and the old file is not
   * touched for it. Each byte of a value takes at least one in the file, so
   * a text too long for it is refused before the file is made. */
  const char *refusal = fields_refusal (schedule->nice_name, schedule->vevent);
  gsize length = 0;
  g_autofree gchar *data = nullptr;
  if (refusal == nullptr
      && guint64 (strlen (schedule->vevent))
             + (schedule->nice_name != nullptr ? strlen (schedule->nice_name) : 0)
           > SEV_SCHEDULE_FILE_MAX_SIZE)
    refusal = msg_file_too_large;
  if (refusal == nullptr)
    data = render_file (schedule->nice_name, schedule->vevent, &length);
  if (data != nullptr && length > SEV_SCHEDULE_FILE_MAX_SIZE)
    refusal = msg_file_too_large;
  if (refusal != nullptr)
    {
      g_set_error (error, SEV_ERROR, SCHEDULE_FILE_ERR,
                   "Could not serialize scheduled event to file: %s", refusal);
      return FALSE;
    }

  WriteFailure failure;
  if (data == nullptr)
    failure.set (verb_write, ENOMEM);
  else if (save_file (filename, data, length, failure))
    return TRUE;

  g_autofree gchar *shown = g_filename_display_name (filename);
  g_set_error (error, SEV_ERROR, SCHEDULE_FILE_ERR,
               "Could not serialize scheduled event to file: Failed to %s file \u201c%s\u201d: %s",
               failure.verb, shown, failure.message ());
  return FALSE;
}

Schedule *
schedule_deserialize (const gchar *id, const gchar *filename, GError **error)
{
  g_return_val_if_fail (filename != nullptr, nullptr);
  g_autoptr (GError) inner = nullptr;
  Schedule *schedule = nullptr;
  gsize length = 0;
  g_autofree gchar *contents
    = read_regular_file (filename, SEV_SCHEDULE_FILE_MAX_SIZE, &length, &inner);

  if (contents != nullptr)
    {
      g_autoptr (GKeyFile) key_file = g_key_file_new ();
      if (g_key_file_load_from_data (key_file, contents, length, G_KEY_FILE_NONE, &inner))
        {
          /* The name is optional; only the schema's absence is a failure. */
          g_autofree gchar *name = read_value (key_file, file_key_name, BadEscape::keep, nullptr);
          g_autofree gchar *schema
            = read_value (key_file, file_key_schema, BadEscape::refuse, &inner);
          if (schema != nullptr && fields_are_allowed (id, schema, &inner))
            schedule
              = schedule_take (g_strdup (id), g_steal_pointer (&name), g_steal_pointer (&schema));
        }
    }
  if (inner != nullptr)
    g_set_error (error, SEV_ERROR, SCHEDULE_FILE_ERR,
                 "Could not deserialize scheduled event from file: %s", inner->message);
  return schedule;
}

gboolean
schedule_remove_file (const gchar *filename, GError **error)
{
  g_return_val_if_fail (filename != nullptr, FALSE);
  WriteFailure failure;
  if (remove_file (filename, failure))
    return TRUE;

  g_autofree gchar *shown = g_filename_display_name (filename);
  g_set_error (error, SEV_ERROR, SCHEDULE_FILE_ERR,
               "Could not remove scheduled event file: Failed to %s file \u201c%s\u201d: %s",
               failure.verb, shown, failure.message ());
  return FALSE;
}
