/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The schedule file written and read the plain way, for the tests, the fuzz
 * targets and the benchmarks to hold the library's against: the group and
 * keys, the text GKeyFile renders for a name and a VEVENT text, and the
 * library's own rule for reading a value back, with the causes it gives. */
#ifndef SEV_TEST_KEYFILE_ORACLE_H
#define SEV_TEST_KEYFILE_ORACLE_H

#include <glib.h>

#include <string.h>

#include "sev-messages.h"

#define KEYFILE_GROUP "scheduled_event"
#define KEYFILE_KEY_NAME "name"
#define KEYFILE_KEY_SCHEMA "schema"

/* The file's bytes as GKeyFile renders them: "name" set when @name is not
 * NULL, then "schema". Free with g_free(). */
static inline gchar *
keyfile_oracle_render (const char *name, const char *vevent, gsize *length)
{
  GKeyFile *key_file = g_key_file_new ();
  if (name != NULL)
    g_key_file_set_string (key_file, KEYFILE_GROUP, KEYFILE_KEY_NAME, name);
  g_key_file_set_string (key_file, KEYFILE_GROUP, KEYFILE_KEY_SCHEMA, vevent);
  gchar *data = g_key_file_to_data (key_file, length, NULL);
  g_key_file_free (key_file);
  return data;
}

/* How a value treats a backslash that starts no known escape, or ends it. */
typedef enum
{
  KEYFILE_BAD_ESCAPE_KEEP,   /* kept as it stands: "name" */
  KEYFILE_BAD_ESCAPE_REFUSE, /* the whole value refused: "schema" */
} KeyfileBadEscape;

/* The rule for the value @raw of @key, as it stands in the file: a value
 * that is not UTF-8 is refused; \s \n \t \r and \\ are undone; any other
 * backslash, one at the very end included, is kept or refuses the value,
 * as @bad says. Returns the value read (g_free), or NULL with the cause in
 * @cause (g_free; NULL is allowed) for a refused one. */
static inline gchar *
keyfile_oracle_value (const char *key, const char *raw, KeyfileBadEscape bad, gchar **cause)
{
  static const char escapes[] = "sntr\\";
  static const char plain[] = " \n\t\r\\";
  gchar *why = NULL;

  if (!g_utf8_validate (raw, -1, NULL))
    {
      gchar *shown = g_utf8_make_valid (raw, -1);
      why = g_strdup_printf (MSG_KEY_NOT_UTF8 ("%s", "%s"), key, shown);
      g_free (shown);
    }
  GString *out = g_string_new (NULL);
  for (const char *p = raw; why == NULL && *p != '\0'; p++)
    {
      const char *known = *p == '\\' && p[1] != '\0' ? strchr (escapes, p[1]) : NULL;
      if (known != NULL)
        {
          g_string_append_c (out, plain[known - escapes]);
          p++;
        }
      else if (*p == '\\' && bad == KEYFILE_BAD_ESCAPE_REFUSE)
        why = p[1] == '\0' ? g_strdup_printf (MSG_LONE_BACKSLASH ("%s"), key)
                           : g_strdup_printf (MSG_UNKNOWN_ESCAPE ("%s", "%.*s"), key,
                                              (int) (g_utf8_next_char (p + 1) - (p + 1)), p + 1);
      else
        g_string_append_c (out, *p);
    }
  gboolean refused = why != NULL;
  if (cause != NULL)
    *cause = why;
  else
    g_free (why);
  return g_string_free (out, refused);
}

#endif /* SEV_TEST_KEYFILE_ORACLE_H */
