/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The messages of the VEVENT and id checks, and the VEVENT check written the
 * plain way, for the tests and the fuzz targets to hold the library's single
 * pass against. */
#ifndef SEV_TEST_VEVENT_ORACLE_H
#define SEV_TEST_VEVENT_ORACLE_H

#include <glib.h>

#include <string.h>

#define MSG_TOO_LONG "Content line should be folded within 75 characters"
#define MSG_SEPARATE \
  "Event properties (i.e DTSTART, DTEND) must be on separate lines separated by CRLF."
#define MSG_DUPLICATE \
  "Duplicate event properties (i.e DTSTART, DTEND) found on same content line."
#define MSG_MISSING "Vevent must contain DTSTART and RRULE property."
#define MSG_BAD_ID "specified id string contains unallowed characters"

static const char *const oracle_prefixes[] = {
  "DTSTART:", "DTEND:", "RRULE:", "CLASS:", "CREATED:", "DESCRIPTION:", "GEO:", "LAST-MOD:",
  "LOCATION:", "ORGANIZER:", "PRIORITY:", "DTSTAMP:", "SEQ:", "STATUS:", "SUMMARY:", "TRANSP:",
  "UID:", "URL:", "RECURID:", "DURATION:", "ATTACH:", "ATTENDEE:", "CATEGORIES:", "COMMENT:",
  "CONTACT:", "EXDATE:", "EXRULE:", "RSTATUS:", "RELATED:", "RESOURCES:", "RDATE:", "X-PROP:",
};

/* The check written the plain way: split, then search every prefix in every
 * line. The library's single pass must give the same answer. Returns the
 * message of the first failure, or NULL when the text passes. */
static const char *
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

#endif /* SEV_TEST_VEVENT_ORACLE_H */
