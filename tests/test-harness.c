/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The test programs' own means of starting children, which must work on the
 * cross build too, where the children run through the emulator. */
#include "sev-test-child.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Exercises the helpers that run a child and collect its output and exit state in a SevTestChild.
   The trap tests use one function for both sides: in the child g_test_subprocess () is true and
   the first branch acts out the ending, while the parent starts that child, checks the result and
   clears it. The last test runs a program given by its argument list instead. */
static void
test_trap_passes (void)
{
  if (g_test_subprocess ())
    {
      printf ("to stdout\n");
      fprintf (stderr, "to stderr\n");
      /* Returning lets the child end through g_test_run, which yields the 0 the parent expects. */
      return;
    }
  SevTestChild child;
  sev_test_trap_subprocess (NULL, &child);
  g_assert_true (child.passed);
  g_assert_cmpint (child.exit_status, ==, 0);
  g_assert_nonnull (strstr (child.out, "to stdout\n"));
  g_assert_nonnull (strstr (child.err, "to stderr\n"));
  sev_test_child_clear (&child);
}

static void
test_trap_fails (void)
{
  if (g_test_subprocess ())
    {
      fprintf (stderr, "about to fail\n");
      /* 3 differs from the 1 of an ordinary GLib test failure, so the parent can tell that the
         child's own status came through. */
      exit (3);
    }
  SevTestChild child;
  sev_test_trap_subprocess (NULL, &child);
  g_assert_false (child.passed);
  g_assert_cmpint (child.exit_status, ==, 3);
  g_assert_nonnull (strstr (child.err, "about to fail\n"));
  sev_test_child_clear (&child);
}

static void
test_trap_aborts (void)
{
  if (g_test_subprocess ())
    abort ();
  SevTestChild child;
  sev_test_trap_subprocess (NULL, &child);
  g_assert_false (child.passed);
  /* A child killed by a signal has no exit status; -1 stands for that, and term_signal names the
     signal. */
  g_assert_cmpint (child.exit_status, ==, -1);
  g_assert_cmpint (child.term_signal, ==, SIGABRT);
  sev_test_child_clear (&child);
}

/* Another program of this build: this one, listing its tests. */
static void
test_program (void)
{
  g_autofree gchar *self = g_file_read_link ("/proc/self/exe", NULL);
  /* With -l GLib prints the test paths without running them, so this test does not start itself
     again. */
  const char *argv[] = { self, "-l", NULL };
  SevTestChild child;

  /* Must precede the run: a NULL self would end the argument list at its first entry. */
  g_assert_nonnull (self);
  sev_test_child_run (argv, &child);
  g_assert_true (child.passed);
  g_assert_nonnull (strstr (child.out, "/harness/child/program\n"));
  sev_test_child_clear (&child);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  /* What the width-dependent tests of the other programs are up against. */
  g_test_message ("pointers: %u bytes, time_t: %u bytes, long: %u bytes, %s endian%s%s",
                  (guint) sizeof (void *), (guint) sizeof (time_t), (guint) sizeof (long),
                  G_BYTE_ORDER == G_LITTLE_ENDIAN ? "little" : "big",
                  g_getenv ("MESON_EXE_WRAPPER") ? ", children through " : "",
                  g_getenv ("MESON_EXE_WRAPPER") ? g_getenv ("MESON_EXE_WRAPPER") : "");

  g_test_add_func ("/harness/child/trap/passes", test_trap_passes);
  g_test_add_func ("/harness/child/trap/fails", test_trap_fails);
  g_test_add_func ("/harness/child/trap/aborts", test_trap_aborts);
  /* test_program searches the listing for this path, so change both together. */
  g_test_add_func ("/harness/child/program", test_program);
  return g_test_run ();
}
