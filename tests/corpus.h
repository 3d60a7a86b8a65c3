/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The shared VEVENT corpus, used when it sits beside the checkout. */
#ifndef SEV_TEST_CORPUS_H
#define SEV_TEST_CORPUS_H

#include <glib.h>

/* Opens the folder of corpus blocks and stores its path in *dir_name; when
 * there is none, marks the test skipped and returns NULL. */
static inline GDir *
corpus_open (gchar **dir_name)
{
  *dir_name = g_build_filename (g_getenv ("G_TEST_SRCDIR"), "..", "..", "shared", "corpus",
                                "vevent", NULL);
  GDir *dir = g_dir_open (*dir_name, 0, NULL);
  if (dir == NULL)
    g_test_skip ("no VEVENT corpus beside the checkout");
  return dir;
}

#endif /* SEV_TEST_CORPUS_H */
