/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Runs a fuzz target once on each file named on the command line, or on each
 * file of the directories named there, in name order, and reports in TAP.
 * Built with the normal compiler, so the seeds run under AddressSanitizer,
 * UndefinedBehaviorSanitizer and valgrind with the rest of the tests. */
#include "fuzz.h"

#include <glib.h>

#include <stdio.h>
#include <stdlib.h>

static gint
compare_paths (gconstpointer a, gconstpointer b)
{
  return g_strcmp0 (*(const gchar *const *) a, *(const gchar *const *) b);
}

static gboolean
collect (GPtrArray *paths, const gchar *arg)
{
  g_autoptr (GError) error = NULL;

  if (!g_file_test (arg, G_FILE_TEST_IS_DIR))
    {
      g_ptr_array_add (paths, g_strdup (arg));
      return TRUE;
    }
  GDir *dir = g_dir_open (arg, 0, &error);
  if (dir == NULL)
    {
      fprintf (stderr, "run-seeds: %s\n", error->message);
      return FALSE;
    }
  for (const gchar *name; (name = g_dir_read_name (dir)) != NULL;)
    g_ptr_array_add (paths, g_build_filename (arg, name, NULL));
  g_dir_close (dir);
  return TRUE;
}

int
main (int argc, char **argv)
{
  g_autoptr (GPtrArray) paths = g_ptr_array_new_with_free_func (g_free);

  for (int i = 1; i < argc; i++)
    {
      if (!collect (paths, argv[i]))
        return EXIT_FAILURE;
    }
  /* An empty corpus would pass without running the target once. */
  if (paths->len == 0)
    {
      fprintf (stderr, "run-seeds: no seed files\n");
      return EXIT_FAILURE;
    }
  g_ptr_array_sort (paths, compare_paths);

  printf ("1..%u\n", paths->len);
  for (guint i = 0; i < paths->len; i++)
    {
      const gchar *path = g_ptr_array_index (paths, i);
      g_autoptr (GError) error = NULL;
      g_autofree gchar *contents = NULL;
      gsize len = 0;

      if (!g_file_get_contents (path, &contents, &len, &error))
        {
          printf ("not ok %u - %s # %s\n", i + 1, path, error->message);
          return EXIT_FAILURE;
        }
      /* Announced first, so the log names the seed that makes the target
       * abort. The copy is exactly as long as the file. */
      printf ("# %s\n", path);
      fflush (stdout);
      g_autofree guint8 *input = g_memdup2 (contents, len);
      LLVMFuzzerTestOneInput (input, len);
      printf ("ok %u - %s\n", i + 1, path);
      fflush (stdout);
    }
  return EXIT_SUCCESS;
}
