/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* One test for each row of a table of cases, so that a failure names its
 * row: the row's test path is the family and behaviour given, then the row's
 * name, "/family/behaviour/<row name>".
 *
 * Rows named by hand have a field `name`; '/' in it groups rows below the
 * prefix. Rows known by their input text are numbered instead, with the
 * text: "/family/behaviour/07-<text>". Either way a byte other than an ASCII
 * letter, a digit, '-' and '_' becomes '_' in the path. */
#ifndef SEV_TEST_TABLE_H
#define SEV_TEST_TABLE_H

#include <glib.h>

#include <string.h>

/* The path of one row: prefix, '/', then the name made path-safe. A row
 * number, when given (not G_MAXSIZE), comes first, and the name's '/' are
 * kept only for rows named by hand. Free it with g_free(). */
static inline gchar *
test_table_path (const char *prefix, gsize row, const char *name)
{
  gchar *path = row == G_MAXSIZE ? g_strconcat (prefix, "/", name, NULL)
                                 : g_strdup_printf ("%s/%02u-%s", prefix, (guint) row, name);

  for (gchar *p = path + strlen (prefix) + 1; *p != '\0'; p++)
    {
      if (!g_ascii_isalnum (*p) && *p != '-' && *p != '_' && (*p != '/' || row != G_MAXSIZE))
        *p = '_';
    }
  return path;
}

/* The loop of the macros below: registers each row of the array `rows`
 * under the path `row_path` (which sees the row as `test_row_`) with the
 * statement `add`, which sees the path as `test_path_`. */
#define TEST_TABLE_EACH_(rows, row_path, add)                                                      \
  G_STMT_START                                                                                     \
  {                                                                                                \
    for (gsize test_row_ = 0; test_row_ < G_N_ELEMENTS (rows); test_row_++)                        \
      {                                                                                            \
        gchar *test_path_ = (row_path);                                                            \
        add;                                                                                       \
        g_free (test_path_);                                                                       \
      }                                                                                            \
  }                                                                                                \
  G_STMT_END

/* Registers func (a GTestDataFunc) once per row of rows, an array of structs
 * with a field `name`; the test gets the row as its data. */
#define TEST_TABLE_ADD(prefix, rows, func)                                                         \
  TEST_TABLE_EACH_ (rows, test_table_path ((prefix), G_MAXSIZE, (rows)[test_row_].name),           \
                    g_test_add_data_func (test_path_, &(rows)[test_row_], (func)))

/* The same for rows known by the text in their field `field`: they are
 * numbered, so two texts that look alike in a path stay apart. */
#define TEST_TABLE_ADD_BY_TEXT(prefix, rows, field, func)                                          \
  TEST_TABLE_EACH_ (rows, test_table_path ((prefix), test_row_, (rows)[test_row_].field),          \
                    g_test_add_data_func (test_path_, &(rows)[test_row_], (func)))

/* The same as TEST_TABLE_ADD for tests with a fixture, as g_test_add() takes
 * them: each row's test gets a fresh fixture of the type `Fixture`, set up
 * and torn down around it, and the row as its data. */
#define TEST_TABLE_ADD_WITH_FIXTURE(prefix, rows, Fixture, setup, func, teardown)                  \
  TEST_TABLE_EACH_ (                                                                               \
    rows, test_table_path ((prefix), G_MAXSIZE, (rows)[test_row_].name),                           \
    g_test_add (test_path_, Fixture, &(rows)[test_row_], (setup), (func), (teardown)))

#endif /* SEV_TEST_TABLE_H */
