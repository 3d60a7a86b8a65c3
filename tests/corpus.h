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
  *dir_name
    = g_build_filename (g_getenv ("G_TEST_SRCDIR"), "..", "..", "shared", "corpus", "vevent", NULL);
  GDir *dir = g_dir_open (*dir_name, 0, NULL);
  if (dir == NULL)
    g_test_skip ("no VEVENT corpus beside the checkout");
  return dir;
}

/* The tests that read the corpus run apart from the rest of their program:
 * tests/meson.build starts such a program a second time with --corpus, and
 * then only those tests are registered, so that a missing corpus shows as a
 * skipped test of the suite rather than as a skipped case inside a passing
 * one. Tells whether the program was started so. */
static inline gboolean
corpus_run_requested (int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if (g_strcmp0 (argv[i], "--corpus") == 0)
      return TRUE;
  return FALSE;
}

#endif /* SEV_TEST_CORPUS_H */
