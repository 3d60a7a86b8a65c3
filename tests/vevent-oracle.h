/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The VEVENT check and the id check written the plain way, for the tests,
 * the fuzz targets and the benchmarks to hold the library's single pass
 * against, on the library's own table of property prefixes
 * (src/sev-vevent-prefixes.def), and the fuzz dictionary made from that
 * table. */
#ifndef SEV_TEST_VEVENT_ORACLE_H
#define SEV_TEST_VEVENT_ORACLE_H

#include <glib.h>

#include <string.h>

#include "sev-messages.h"

/* The properties, in the order the check tries them: on a line that holds one
 * prefix twice and another once, the one of them first in this table decides
 * the message. The library's own list, not a copy. */
static const char *const oracle_prefixes[] = {
#define SEV_VEVENT_PREFIX(text) text,
#include "../src/sev-vevent-prefixes.def"
#undef SEV_VEVENT_PREFIX
};

/* Every message the check gives, in the order of its rules. */
static const char *const oracle_vevent_messages[] = {
  MSG_TOO_LONG,
  MSG_SEPARATE,
  MSG_DUPLICATE,
  MSG_MISSING,
};

/* The check written the plain way: split, then search every prefix in every
 * line. The library's single pass must give the same answer. Returns the
 * message of the first failure, or NULL when the text passes. */
static inline const char *
oracle_failure (const char *text)
{
  const char *failure = NULL;
  gboolean dtstart = FALSE, rrule = FALSE;
  gchar **lines = g_strsplit (text, strstr (text, "\r\n") ? "\r\n" : "\n", -1);

  if (lines[0] == NULL)
    failure = MSG_MISSING;
  for (gsize i = 0; failure == NULL && lines[i] != NULL; i++)
    {
      gboolean found = FALSE;
      if (strlen (lines[i]) >= 76)
        {
          failure = MSG_TOO_LONG;
          break;
        }
      for (gsize p = 0; p < G_N_ELEMENTS (oracle_prefixes); p++)
        {
          const char *first = strstr (lines[i], oracle_prefixes[p]);
          if (first == NULL)
            continue;
          if (found)
            {
              failure = MSG_SEPARATE;
              break;
            }
          if (first != g_strrstr (lines[i], oracle_prefixes[p]))
            {
              failure = MSG_DUPLICATE;
              break;
            }
          found = TRUE;
        }
      dtstart |= strstr (lines[i], "DTSTART:") != NULL;
      rrule |= strstr (lines[i], "RRULE:") != NULL;
    }
  if (failure == NULL && (!dtstart || !rrule))
    failure = MSG_MISSING;
  g_strfreev (lines);
  return failure;
}

/* The id rule: one or more ASCII letters, digits, '-', '_' and '.'. */
static inline gboolean
oracle_id_allowed (const char *id)
{
  if (*id == '\0')
    return FALSE;
  for (const char *p = id; *p != '\0'; p++)
    {
      if (!g_ascii_isalnum (*p) && *p != '-' && *p != '_' && *p != '.')
        return FALSE;
    }
  return TRUE;
}

/* The libFuzzer dictionary of the VEVENT target, fuzz/vevent.dict: every
 * prefix, then the line breaks and the frame of a block. The committed file
 * is exactly this text: tests/gen-vevent-dict.sh writes it, and test-schedule
 * fails when the two differ. */
static const char *const oracle_dictionary_extras[] = {
  "\r\n",
  "\n",
  "BEGIN:VEVENT",
  "END:VEVENT",
};

static inline void
oracle_dictionary_entry (GString *out, const char *token)
{
  g_string_append_c (out, '"');
  for (const char *p = token; *p != '\0'; p++)
    {
      if (g_ascii_isprint (*p) && *p != '"' && *p != '\\')
        g_string_append_c (out, *p);
      else
        g_string_append_printf (out, "\\x%02x", (guint) (guchar) *p);
    }
  g_string_append (out, "\"\n");
}

/* The dictionary text; free it with g_free(). */
static inline gchar *
oracle_dictionary (void)
{
  GString *out = g_string_new ("# Property prefixes and separators of VEVENT text, written by\n"
                               "# tests/gen-vevent-dict.sh from src/sev-vevent-prefixes.def.\n");

  for (gsize i = 0; i < G_N_ELEMENTS (oracle_prefixes); i++)
    oracle_dictionary_entry (out, oracle_prefixes[i]);
  for (gsize i = 0; i < G_N_ELEMENTS (oracle_dictionary_extras); i++)
    oracle_dictionary_entry (out, oracle_dictionary_extras[i]);
  return g_string_free (out, FALSE);
}

#endif /* SEV_TEST_VEVENT_ORACLE_H */
