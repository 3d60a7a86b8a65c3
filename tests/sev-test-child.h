/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Starting child processes from a test program, on the build machine and on
 * the cross build alike.
 *
 * The cross build runs every test program under an emulator (the cross
 * file's exe_wrapper), and the emulator is not registered with binfmt_misc:
 * a target program cannot exec another target program, so
 * g_test_trap_subprocess () and a plain g_spawn of a program of this build
 * fail there. Meson names the emulator's command line in MESON_EXE_WRAPPER
 * (shell-quoted words; unset on a native build), and the helpers below put
 * it before the child's own command line:
 *
 *   if (g_test_subprocess ())
 *     {
 *       ...the case that must abort...
 *       return;
 *     }
 *   SevTestChild child;
 *   sev_test_trap_subprocess (NULL, &child);
 *   g_assert_false (child.passed);
 *   g_assert_nonnull (strstr (child.err, "expected message"));
 *   sev_test_child_clear (&child);
 *
 * A test that starts another program of this build passes its argv through
 * sev_test_child_argv (). */
#ifndef SEV_TEST_CHILD_H
#define SEV_TEST_CHILD_H

#include <glib.h>

#include <string.h>
#include <sys/wait.h>

typedef struct
{
  gboolean passed;  /* exited with status 0 */
  gint exit_status; /* the exit code, or -1 when a signal ended it */
  gint term_signal; /* the signal that ended it, or 0 */
  gchar *out;
  gchar *err;
} SevTestChild;

/* The wrapper's words followed by @argv; free with g_strfreev (). */
static inline gchar **
sev_test_child_argv (const char *const *argv)
{
  const char *wrapper = g_getenv ("MESON_EXE_WRAPPER");
  g_auto (GStrv) words = NULL;
  g_autoptr (GError) error = NULL;
  GPtrArray *full = g_ptr_array_new ();

  if (wrapper != NULL && wrapper[0] != '\0')
    {
      if (!g_shell_parse_argv (wrapper, NULL, &words, &error))
        g_error ("MESON_EXE_WRAPPER: %s", error->message);
      for (gsize i = 0; words[i] != NULL; i++)
        g_ptr_array_add (full, g_strdup (words[i]));
    }
  for (gsize i = 0; argv[i] != NULL; i++)
    g_ptr_array_add (full, g_strdup (argv[i]));
  g_ptr_array_add (full, NULL);
  return (gchar **) g_ptr_array_free (full, FALSE);
}

/* Runs @argv (through the wrapper) to its end and fills @child. */
static inline void
sev_test_child_run (const char *const *argv, SevTestChild *child)
{
  g_auto (GStrv) full = sev_test_child_argv (argv);
  g_autoptr (GError) error = NULL;
  gint status = 0;

  memset (child, 0, sizeof *child);
  if (!g_spawn_sync (NULL, full, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &child->out, &child->err,
                     &status, &error))
    g_error ("cannot start %s: %s", full[0], error->message);
  child->passed = WIFEXITED (status) && WEXITSTATUS (status) == 0;
  if (WIFEXITED (status))
    child->exit_status = WEXITSTATUS (status);
  else
    {
      child->exit_status = -1;
      child->term_signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }
}

/* Runs the test @test_path (NULL: the current test) of this test program
 * again in a child, where g_test_subprocess () returns TRUE, as
 * g_test_trap_subprocess () does. */
static inline void
sev_test_trap_subprocess (const char *test_path, SevTestChild *child)
{
  g_autofree gchar *self = g_file_read_link ("/proc/self/exe", NULL);

#if GLIB_CHECK_VERSION(2, 68, 0)
  if (test_path == NULL)
    test_path = g_test_get_path ();
#endif
  g_assert_nonnull (test_path);
  g_assert_nonnull (self);
  const char *argv[] = { self, "-q", "-p", test_path, "--GTestSubprocess", NULL };
  sev_test_child_run (argv, child);
}

static inline void
sev_test_child_clear (SevTestChild *child)
{
  g_clear_pointer (&child->out, g_free);
  g_clear_pointer (&child->err, g_free);
}

#endif /* SEV_TEST_CHILD_H */
