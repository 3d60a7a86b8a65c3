/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A fresh directory for each test that writes files, and the means to look
 * at what is left in it. */
#ifndef SEV_TEST_FILE_FIXTURE_H
#define SEV_TEST_FILE_FIXTURE_H

#include <glib.h>
#include <glib/gstdio.h>

#include <string.h>

#include "test-table.h"

/* Each test writes into a directory of its own, removed afterwards.
 * (G_TEST_OPTION_ISOLATE_DIRS would do, but GLib leaks the paths it sets.) */
typedef struct
{
  gchar *dir;
} Fixture;

static inline void
fixture_set_up (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  GError *error = NULL;
  fixture->dir = g_dir_make_tmp ("sev-test-file-XXXXXX", &error);
  g_assert_no_error (error);
}

static inline void
remove_tree (const char *path)
{
  GDir *dir = g_dir_open (path, 0, NULL);
  if (dir != NULL)
    {
      for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
        {
          gchar *child = g_build_filename (path, name, NULL);
          remove_tree (child);
          g_free (child);
        }
      g_dir_close (dir);
    }
  g_assert_cmpint (g_remove (path), ==, 0);
}

static inline void
fixture_tear_down (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  remove_tree (fixture->dir);
  g_free (fixture->dir);
}

static inline gchar *
test_file (Fixture *fixture, const char *name)
{
  return g_build_filename (fixture->dir, name, NULL);
}

static inline gchar *
read_file (const char *path)
{
  gchar *contents = NULL;
  g_assert_true (g_file_get_contents (path, &contents, NULL, NULL));
  return contents;
}

static inline gint
compare_names (gconstpointer a, gconstpointer b)
{
  return strcmp (*(const char *const *) a, *(const char *const *) b);
}

/* The names in a directory, sorted and joined by blanks. */
static inline gchar *
list_dir (const char *path)
{
  GDir *dir = g_dir_open (path, 0, NULL);
  g_assert_nonnull (dir);
  GPtrArray *names = g_ptr_array_new_with_free_func (g_free);
  for (const char *name; (name = g_dir_read_name (dir)) != NULL;)
    g_ptr_array_add (names, g_strdup (name));
  g_dir_close (dir);
  g_ptr_array_sort (names, compare_names);
  g_ptr_array_add (names, NULL);
  gchar *joined = g_strjoinv (" ", (gchar **) names->pdata);
  g_ptr_array_unref (names);
  return joined;
}

/* One test with a fresh directory. */
#define FIXTURE_TEST_ADD(path, func)                                                               \
  g_test_add ((path), Fixture, NULL, fixture_set_up, (func), fixture_tear_down)

/* One test with a fresh directory for each row of a table of cases, named
 * after the row as test-table.h names rows: "prefix/<row name>". */
#define FIXTURE_TEST_ADD_ROWS(prefix, rows, func)                                                  \
  TEST_TABLE_ADD_WITH_FIXTURE ((prefix), rows, Fixture, fixture_set_up, (func), fixture_tear_down)

#endif /* SEV_TEST_FILE_FIXTURE_H */
