/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The schedule file under faults: a writer killed at any moment, racing
 * writers killed at once, writes that run out of room, and a reader short of
 * memory.
 *
 * The children are forked, not started anew: on the cross build every test
 * program runs under the emulator, which can fork the program it runs but
 * not exec another one. */
#define _GNU_SOURCE

#include <sev/sev.h>

#include "file-fixture.h"
#include "sev-messages.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define FILE_NAME "schedule.ini"
#define FILLER_PREFIX "filler-"
/* The temporaries of FILE_NAME: this and a digit 0 to 7. */
#define TEMP_PREFIX "." FILE_NAME ".sev-tmp-"

/* Schedule 0 is short; schedule 1 fills a few pages, so that a write of it
 * takes more than one step of the file system. */
static Schedule *
make_schedule (guint which)
{
  GString *vevent = g_string_new ("DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n");
  GError *error = NULL;

  for (guint i = 0; which == 1 && i < 200; i++)
    g_string_append_printf (vevent, "COMMENT:line %03u of a text that spans pages\r\n", i);
  Schedule *schedule = schedule_new_full ("id", which == 0 ? "short" : "long", vevent->str, &error);
  g_assert_no_error (error);
  g_string_free (vevent, TRUE);
  return schedule;
}

/* The bytes each schedule has on the disk. */
static void
expected_contents (Fixture *fixture, Schedule *schedules[2], gchar *contents[2])
{
  g_autofree gchar *path = test_file (fixture, "expected.ini");

  for (guint i = 0; i < 2; i++)
    {
      g_assert_true (schedule_serialize (schedules[i], path, NULL));
      contents[i] = read_file (path);
    }
  g_assert_cmpint (g_remove (path), ==, 0);
}

/* Forks a child that reports to the parent through a pipe: returns 0 in
 * the child, with @report the write end, and the child's pid in the
 * parent, with @report the read end. */
static pid_t
fork_reporting (int *report)
{
  int fds[2];

  g_assert_cmpint (pipe (fds), ==, 0);
  fflush (stdout);
  fflush (stderr);
  pid_t pid = fork ();
  g_assert_cmpint (pid, >=, 0);
  close (fds[pid == 0 ? 0 : 1]);
  *report = fds[pid == 0 ? 1 : 0];
  return pid;
}

/* Reads the report of the child @pid to its end, waits for the child and
 * returns the report; @status gets how the child ended. */
static gchar *
wait_reporting (pid_t pid, int report, int *status)
{
  GString *text = g_string_new (NULL);
  char buffer[512];

  for (gssize n; (n = read (report, buffer, sizeof buffer)) != 0;)
    {
      g_assert_true (n > 0 || errno == EINTR);
      if (n > 0)
        g_string_append_len (text, buffer, n);
    }
  close (report);
  g_assert_cmpint (waitpid (pid, status, 0), ==, pid);
  return g_string_free (text, FALSE);
}

/* Checks that every name in @dir but the file itself is a temporary file
 * of the writes, TEMP_PREFIX and a slot digit, holding one of the two
 * schedules whole (a temporary file gets its name only once it is
 * written and flushed; of a named temporary file, which has its name from
 * the start, pass NULL @contents), and returns how many there are. */
static guint
count_temporary_files (const char *dir, gchar *contents[2])
{
  GDir *handle = g_dir_open (dir, 0, NULL);
  guint count = 0;

  g_assert_nonnull (handle);
  for (const char *name; (name = g_dir_read_name (handle)) != NULL;)
    {
      if (strcmp (name, FILE_NAME) == 0)
        continue;
      g_assert_true (g_str_has_prefix (name, TEMP_PREFIX));
      g_assert_cmpuint (strlen (name), ==, strlen (TEMP_PREFIX "0"));
      g_assert_true (name[strlen (TEMP_PREFIX)] >= '0' && name[strlen (TEMP_PREFIX)] <= '7');
      g_autofree gchar *path = g_build_filename (dir, name, NULL);
      g_autofree gchar *left = read_file (path);
      if (contents != NULL)
        g_assert_true (strcmp (left, contents[0]) == 0 || strcmp (left, contents[1]) == 0);
      count++;
    }
  g_dir_close (handle);
  return count;
}

/* Removes the names in @dir that begin with @prefix. */
static void
remove_names (const char *dir, const char *prefix)
{
  GDir *handle = g_dir_open (dir, 0, NULL);

  g_assert_nonnull (handle);
  for (const char *name; (name = g_dir_read_name (handle)) != NULL;)
    if (g_str_has_prefix (name, prefix))
      {
        g_autofree gchar *path = g_build_filename (dir, name, NULL);
        g_assert_cmpint (g_remove (path), ==, 0);
      }
  g_dir_close (handle);
}

/* A writer is killed at random moments while it replaces the file again
 * and again, alternating two schedules. After each kill the file loads and
 * is one of the two, whole. Only a writer killed between naming its new
 * file and renaming it over the old one leaves a file behind, a whole one;
 * what is left does not stand in the way of later writes, and the next
 * write removes it. */
static void
test_killed_writer (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
  g_autofree gchar *path = test_file (fixture, FILE_NAME);
  Schedule *schedules[2] = { make_schedule (0), make_schedule (1) };
  gchar *contents[2];
  guint rounds = g_getenv ("SEV_TEST_LIGHT") ? 40 : 300;
  guint changed = 0, left = 0, done = 0;
  GError *error = NULL;

  expected_contents (fixture, schedules, contents);

  /* The kills fall within the first few writes of each writer. */
  gint64 start = g_get_monotonic_time ();
  for (guint i = 0; i < 8; i++)
    g_assert_true (schedule_serialize (schedules[i % 2], path, NULL));
  gint64 write_time = MAX (1, (g_get_monotonic_time () - start) / 8);
  gint32 max_delay = (gint32) MIN (3 * write_time, G_USEC_PER_SEC / 10);

  start = g_get_monotonic_time ();
  for (; done < rounds && g_get_monotonic_time () - start < 3 * G_USEC_PER_SEC; done++)
    {
      g_autofree gchar *before = read_file (path);
      fflush (stdout);
      fflush (stderr);
      pid_t pid = fork ();
      g_assert_cmpint (pid, >=, 0);
      if (pid == 0)
        for (guint i = done;; i++)
          if (!schedule_serialize (schedules[i % 2], path, NULL))
            _exit (1);

      g_usleep ((gulong) g_test_rand_int_range (0, max_delay + 1));
      g_assert_cmpint (kill (pid, SIGKILL), ==, 0);
      int status = 0;
      g_assert_cmpint (waitpid (pid, &status, 0), ==, pid);
      g_assert_true (WIFSIGNALED (status));
      g_assert_cmpint (WTERMSIG (status), ==, SIGKILL);

      g_autofree gchar *after = read_file (path);
      guint which = strcmp (after, contents[1]) == 0 ? 1 : 0;
      g_assert_cmpstr (after, ==, contents[which]);
      Schedule *loaded = schedule_deserialize ("id", path, &error);
      g_assert_no_error (error);
      g_assert_cmpstr (schedule_get_nice_name (loaded), ==,
                       schedule_get_nice_name (schedules[which]));
      g_assert_cmpstr (schedule_get_vevent (loaded), ==, schedule_get_vevent (schedules[which]));
      g_object_unref (loaded);
      changed += strcmp (before, after) != 0;

      /* One writer has at most one temporary file at a time. */
      guint now_left = count_temporary_files (fixture->dir, contents);
      g_assert_cmpuint (now_left, <=, left + 1);
      left = now_left;
    }
  g_test_message ("%u writers killed in %.2f s (writes take about %" G_GINT64_FORMAT
                  " us): the file changed %u times; %u temporary files were left behind",
                  done, (double) (g_get_monotonic_time () - start) / G_USEC_PER_SEC, write_time,
                  changed, left);
  g_assert_cmpuint (done, >, 0);

  /* The next write goes through as if nothing were there, and removes what
   * the killed writers left: they used to stay for good. */
  for (guint i = 0; i < 2; i++)
    {
      g_assert_true (schedule_serialize (schedules[i], path, &error));
      g_assert_no_error (error);
      g_autofree gchar *after = read_file (path);
      g_assert_cmpstr (after, ==, contents[i]);
    }
  g_autofree gchar *names_after = list_dir (fixture->dir);
  g_assert_cmpstr (names_after, ==, FILE_NAME);

  for (guint i = 0; i < 2; i++)
    {
      g_object_unref (schedules[i]);
      g_free (contents[i]);
    }
}

/* Kill points. The calls by which a write changes what is on the disk go
 * through the wrappers below (the program's own definitions come before
 * the C library's for the library too); a child armed with a number N is
 * killed just before its N-th such call, having told the parent which call
 * it was. */
static int kill_countdown = -1; /* calls to let through; -1 lets all */
static int kill_report = -1;    /* where to say which call was reached */

/* Stores the C library's @name in the function pointer at @slot (ISO C
 * has no cast from an object pointer to a function pointer). */
static void
next_function (void *slot, const char *name)
{
  void *function = dlsym (RTLD_NEXT, name);
  g_assert_nonnull (function);
  memcpy (slot, &function, sizeof function);
}

static gssize (*real_write) (int, const void *, gsize);

static void
kill_point (const char *call)
{
  if (kill_countdown < 0 || kill_countdown-- > 0)
    return;
  if (real_write == NULL)
    next_function (&real_write, "write");
  if (real_write (kill_report, call, strlen (call)) < 0)
    _exit (2);
  raise (SIGKILL);
}

#define WRAP(ret, name, params, args)                                                              \
  ret name params                                                                                  \
  {                                                                                                \
    static ret (*real) params;                                                                     \
    if (real == NULL)                                                                              \
      next_function (&real, #name);                                                                \
    kill_point (#name);                                                                            \
    return real args;                                                                              \
  }

WRAP (ssize_t, write, (int fd, const void *buf, size_t count), (fd, buf, count))
WRAP (int, fsync, (int fd), (fd))
WRAP (int, fchmod, (int fd, mode_t mode), (fd, mode))
WRAP (int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group))
/* Successful links of an unnamed file, by the way it was named; and
 * whether to refuse the direct way. */
static guint linked_directly, linked_through_proc;
static gboolean refuse_empty_path;

int
linkat (int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags)
{
  static int (*real) (int, const char *, int, const char *, int);
  if (real == NULL)
    next_function (&real, "linkat");
  kill_point ("linkat");
  if (refuse_empty_path && (flags & AT_EMPTY_PATH) != 0)
    {
      errno = ENOENT;
      return -1;
    }
  int linked = real (olddirfd, oldpath, newdirfd, newpath, flags);
  if (linked == 0 && (flags & AT_EMPTY_PATH) != 0)
    linked_directly++;
  else if (linked == 0 && g_str_has_prefix (oldpath, "/proc/self/fd/"))
    linked_through_proc++;
  return linked;
}
WRAP (int,
      renameat,
      (int olddirfd, const char *oldpath, int newdirfd, const char *newpath),
      (olddirfd, oldpath, newdirfd, newpath))
WRAP (int, close, (int fd), (fd))

/* Writes a schedule over an old one, or as a new file, killed before each
 * call in turn, until a write runs through. After every kill the file is
 * the old one or the new one, whole, and no other file is left; but for
 * one kill point: between the naming of the new file under its temporary
 * name and the rename over the old one, which leaves that file, whole. The
 * temporary files of writes killed earlier used to be left behind too, at
 * half of the points. */
typedef struct
{
  const char *name;
  gboolean replacing;
} KillCase;

static const KillCase kill_cases[] = {
  { "replace", TRUE },
  { "new", FALSE },
};

static void
test_kill_points (Fixture *fixture, gconstpointer data)
{
  const KillCase *c = data;
  g_autofree gchar *path = test_file (fixture, FILE_NAME);
  Schedule *schedules[2] = { make_schedule (0), make_schedule (1) };
  gchar *contents[2];
  g_autoptr (GString) calls = g_string_new (NULL);
  int left_at = -1;
  guint lefts = 0;

  expected_contents (fixture, schedules, contents);
  for (int point = 0;; point++)
    {
      g_assert_cmpint (point, <, 100);
      if (c->replacing)
        g_assert_true (schedule_serialize (schedules[0], path, NULL));
      int report[2];
      g_assert_cmpint (pipe (report), ==, 0);
      fflush (stdout);
      fflush (stderr);
      pid_t pid = fork ();
      g_assert_cmpint (pid, >=, 0);
      if (pid == 0)
        {
          kill_report = report[1];
          kill_countdown = point;
          gboolean written = schedule_serialize (schedules[1], path, NULL);
          kill_countdown = -1;
          _exit (written ? 0 : 1);
        }
      close (report[1]);
      char call[32] = "";
      gssize got = read (report[0], call, sizeof call - 1);
      close (report[0]);
      int status = 0;
      g_assert_cmpint (waitpid (pid, &status, 0), ==, pid);
      if (WIFEXITED (status))
        {
          /* ran through: the new file and nothing else */
          g_assert_cmpint (WEXITSTATUS (status), ==, 0);
          g_autofree gchar *after = read_file (path);
          g_assert_cmpstr (after, ==, contents[1]);
          g_assert_cmpuint (count_temporary_files (fixture->dir, contents), ==, 0);
          break;
        }
      g_assert_true (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
      g_assert_cmpint (got, >, 0);
      g_string_append_printf (calls, " %s", call);

      gchar *after = NULL;
      if (g_file_get_contents (path, &after, NULL, NULL))
        g_assert_true (strcmp (after, contents[0]) == 0 || strcmp (after, contents[1]) == 0);
      else
        g_assert_false (c->replacing);
      guint left = count_temporary_files (fixture->dir, contents);
      if (left > 0)
        {
          g_assert_cmpuint (left, ==, 1);
          g_assert_cmpstr (call, ==, "renameat");
          g_assert_cmpstr (after, ==, contents[0]);
          left_at = point;
          lefts++;
          /* the next save removes it */
          g_assert_true (schedule_serialize (schedules[0], path, NULL));
          g_assert_cmpuint (count_temporary_files (fixture->dir, contents), ==, 0);
        }
      g_free (after);
      if (!c->replacing)
        g_unlink (path);
    }
  g_test_message ("killed before each of:%s; a file was left only before call %d (-1: none)",
                  calls->str, left_at);
  g_assert_cmpuint (lefts, ==, c->replacing ? 1 : 0);

  for (guint i = 0; i < 2; i++)
    {
      g_object_unref (schedules[i]);
      g_free (contents[i]);
    }
}

/* The ways of naming the new file. Root names the unnamed file directly
 * (AT_EMPTY_PATH); where the kernel refuses that (before Linux 6.10 it
 * takes CAP_DAC_READ_SEARCH, and the wrapper refuses it as such a kernel
 * does) it goes through /proc; without /proc either it writes a named
 * temporary file instead. Each way writes a new file and replaces one
 * whole, keeps the mode and leaves nothing else. Run in a child, which
 * gives up what the case takes away. */
typedef enum
{
  NAMED_DIRECTLY,
  NAMED_THROUGH_PROC,
  NOT_NAMED,
} Naming;

typedef struct
{
  const char *name;
  gboolean refuse_empty_path;
  gboolean hide_proc;
  Naming naming;
} NamingCase;

static const NamingCase naming_cases[] = {
  { "directly", FALSE, FALSE, NAMED_DIRECTLY },
  { "through-proc", TRUE, FALSE, NAMED_THROUGH_PROC },
  { "without-proc", FALSE, TRUE, NAMED_DIRECTLY },
  { "named-temporary-file", TRUE, TRUE, NOT_NAMED },
};

/* Why the case cannot run here, or NULL. */
static const char *
take_away (const NamingCase *c)
{
  if (geteuid () != 0)
    return "the ways of naming are told apart as root";
  refuse_empty_path = c->refuse_empty_path;
  if (c->hide_proc
      && (unshare (CLONE_NEWNS) != 0 || mount ("none", "/", "none", MS_REC | MS_PRIVATE, NULL) != 0
          || mount ("sev-test", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0))
    return "cannot hide /proc in a mount namespace of its own";
  return NULL;
}

static void
write_by_naming (const NamingCase *c, Fixture *fixture, int report)
{
  const char *reason = take_away (c);
  if (reason != NULL)
    {
      if (write (report, reason, strlen (reason)) < 0)
        _exit (2);
      _exit (77);
    }

  g_autofree gchar *path = test_file (fixture, FILE_NAME);
  Schedule *schedules[2] = { make_schedule (0), make_schedule (1) };
  gchar *contents[2];
  expected_contents (fixture, schedules, contents);

  linked_directly = linked_through_proc = 0;
  g_assert_true (schedule_serialize (schedules[0], path, NULL));
  g_assert_cmpint (g_chmod (path, 0600), ==, 0);
  g_assert_true (schedule_serialize (schedules[1], path, NULL));
  g_autofree gchar *after = read_file (path);
  g_assert_cmpstr (after, ==, contents[1]);
  GStatBuf st;
  g_assert_cmpint (g_stat (path, &st), ==, 0);
  g_assert_cmpuint (st.st_mode & 07777, ==, 0600);
  g_autofree gchar *names = list_dir (fixture->dir);
  g_assert_cmpstr (names, ==, FILE_NAME);

  /* a new file, then a replaced one */
  g_assert_cmpuint (linked_directly, ==, (c->naming == NAMED_DIRECTLY ? 2 : 0));
  g_assert_cmpuint (linked_through_proc, ==, (c->naming == NAMED_THROUGH_PROC ? 2 : 0));
  for (guint i = 0; i < 2; i++)
    {
      g_object_unref (schedules[i]);
      g_free (contents[i]);
    }
}

static void
test_naming (Fixture *fixture, gconstpointer data)
{
  const NamingCase *c = data;
  int report;

  pid_t pid = fork_reporting (&report);
  if (pid == 0)
    {
      write_by_naming (c, fixture, report);
      _exit (0);
    }
  int status = 0;
  g_autofree gchar *reason = wait_reporting (pid, report, &status);
  g_assert_true (WIFEXITED (status));
  if (WEXITSTATUS (status) == 77)
    {
      g_test_skip (reason);
      return;
    }
  g_assert_cmpint (WEXITSTATUS (status), ==, 0);
}

/* Racing writers of one file, all killed at once, again and again: after
 * each round the file is one of the two, whole; no writer ever fails (a
 * living writer's temporary file is never taken for a dead one's); and one
 * save after the last round leaves no temporary file at all. 1.0 left 6 to
 * 10 files after 100 rounds of 4 writers, for good. Each way of naming the
 * new file is raced: the named temporary file, unlike the unnamed one, has
 * its name a moment before its writer's lock. */
#define RACING_WRITERS 4

static void
race_and_kill (Fixture *fixture, gboolean named)
{
  g_autofree gchar *path = test_file (fixture, FILE_NAME);
  Schedule *schedules[2] = { make_schedule (0), make_schedule (1) };
  gchar *contents[2];
  guint rounds = g_getenv ("SEV_TEST_LIGHT") ? 20 : 100;
  guint most_left = 0;

  expected_contents (fixture, schedules, contents);
  gint64 start = g_get_monotonic_time ();
  for (guint i = 0; i < 8; i++)
    g_assert_true (schedule_serialize (schedules[i % 2], path, NULL));
  gint64 write_time = MAX (1, (g_get_monotonic_time () - start) / 8);
  gint32 max_delay = (gint32) MIN (6 * write_time, G_USEC_PER_SEC / 10);

  for (guint round = 0; round < rounds; round++)
    {
      pid_t pids[RACING_WRITERS];
      fflush (stdout);
      fflush (stderr);
      for (guint w = 0; w < RACING_WRITERS; w++)
        {
          pids[w] = fork ();
          g_assert_cmpint (pids[w], >=, 0);
          if (pids[w] == 0)
            for (guint i = w;; i++)
              if (!schedule_serialize (schedules[i % 2], path, NULL))
                _exit (1);
        }
      g_usleep ((gulong) g_test_rand_int_range (0, max_delay + 1));
      for (guint w = 0; w < RACING_WRITERS; w++)
        g_assert_cmpint (kill (pids[w], SIGKILL), ==, 0);
      for (guint w = 0; w < RACING_WRITERS; w++)
        {
          int status = 0;
          g_assert_cmpint (waitpid (pids[w], &status, 0), ==, pids[w]);
          g_assert_true (WIFSIGNALED (status));
          g_assert_cmpint (WTERMSIG (status), ==, SIGKILL);
        }
      g_autofree gchar *after = read_file (path);
      g_assert_true (strcmp (after, contents[0]) == 0 || strcmp (after, contents[1]) == 0);
      most_left = MAX (most_left, count_temporary_files (fixture->dir, named ? NULL : contents));
    }
  guint left = count_temporary_files (fixture->dir, named ? NULL : contents);
  g_assert_true (schedule_serialize (schedules[0], path, NULL));
  g_test_message ("%u rounds of %u writers killed at once: at most %u temporary files after a "
                  "round, %u after the last",
                  rounds, RACING_WRITERS, most_left, left);
  g_assert_cmpuint (count_temporary_files (fixture->dir, contents), ==, 0);
  g_autofree gchar *names = list_dir (fixture->dir);
  g_assert_cmpstr (names, ==, FILE_NAME);

  for (guint i = 0; i < 2; i++)
    {
      g_object_unref (schedules[i]);
      g_free (contents[i]);
    }
}

typedef struct
{
  const char *name;
  const NamingCase *naming; /* what the writers do without, in a child; or NULL */
} RacingCase;

static const RacingCase racing_cases[] = {
  { "unnamed-file", NULL },
  { "named-temporary-file", &naming_cases[3] },
};

static void
test_racing_writers_killed (Fixture *fixture, gconstpointer data)
{
  const RacingCase *c = data;
  int report;

  if (c->naming == NULL)
    {
      race_and_kill (fixture, FALSE);
      return;
    }
  g_assert_cmpint (c->naming->naming, ==, NOT_NAMED);
  pid_t pid = fork_reporting (&report);
  if (pid == 0)
    {
      const char *reason = take_away (c->naming);
      if (reason != NULL)
        _exit (write (report, reason, strlen (reason)) < 0 ? 2 : 77);
      race_and_kill (fixture, TRUE);
      _exit (0);
    }
  int status = 0;
  g_autofree gchar *reason = wait_reporting (pid, report, &status);
  g_assert_true (WIFEXITED (status));
  if (WEXITSTATUS (status) == 77)
    {
      g_test_skip (reason);
      return;
    }
  g_assert_cmpint (WEXITSTATUS (status), ==, 0);
}

/* Ways of running out of room, each taken in the child that writes and
 * given back before it writes again. */
typedef struct
{
  const char *name;
  gboolean on_tmpfs; /* in a small file system of the child's own */
  void (*take_room) (const char *dir);
  void (*give_room) (const char *dir);
  int cause; /* the errno the write fails with */
} RoomCase;

static struct rlimit saved_fsize;

static void
limit_file_size (const char *dir G_GNUC_UNUSED)
{
  /* Past the limit write() fails with EFBIG, once SIGXFSZ no longer ends
   * the process. */
  struct rlimit limit;
  g_assert_cmpint (getrlimit (RLIMIT_FSIZE, &saved_fsize), ==, 0);
  limit = saved_fsize;
  limit.rlim_cur = 100;
  signal (SIGXFSZ, SIG_IGN);
  g_assert_cmpint (setrlimit (RLIMIT_FSIZE, &limit), ==, 0);
}

static void
unlimit_file_size (const char *dir G_GNUC_UNUSED)
{
  g_assert_cmpint (setrlimit (RLIMIT_FSIZE, &saved_fsize), ==, 0);
}

/* Takes all the room there is: the data blocks with one growing file, or
 * the inodes with empty files. */
static void
fill (const char *dir, gboolean inodes)
{
  static const char block[4096];

  for (guint i = 0;; i++)
    {
      g_autofree gchar *name = g_strdup_printf ("%s/" FILLER_PREFIX "%u", dir, i);
      int fd = g_open (name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0)
        {
          g_assert_cmpint (errno, ==, ENOSPC);
          return;
        }
      gssize written = 0;
      while (!inodes && (written = write (fd, block, sizeof block)) > 0)
        ;
      if (!inodes)
        g_assert_true (written < 0 && errno == ENOSPC);
      g_assert_cmpint (close (fd), ==, 0);
      if (!inodes)
        return;
    }
}

static void
fill_blocks (const char *dir)
{
  fill (dir, FALSE);
}

static void
fill_inodes (const char *dir)
{
  fill (dir, TRUE);
}

static void
remove_fillers (const char *dir)
{
  remove_names (dir, FILLER_PREFIX);
}

static const RoomCase room_cases[] = {
  { "file-size-limit", FALSE, limit_file_size, unlimit_file_size, EFBIG },
  { "disk-full", TRUE, fill_blocks, remove_fillers, ENOSPC },
  { "no-inodes", TRUE, fill_inodes, remove_fillers, ENOSPC },
};

static gboolean
write_proc_file (const char *path, const char *text)
{
  int fd = g_open (path, O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0)
    return FALSE;
  gboolean done = write (fd, text, strlen (text)) == (gssize) strlen (text);
  return close (fd) == 0 && done;
}

/* Makes @dir a small tmpfs seen only by this process. Returns NULL, or why
 * it cannot. */
static gchar *
mount_small_tmpfs (const char *dir)
{
  uid_t uid = geteuid ();
  gid_t gid = getegid ();

  /* Without the right to mount, a user namespace of its own gives it
   * where the system allows one. */
  if (unshare (CLONE_NEWNS) != 0)
    {
      /* A process with threads, as the emulator of the cross build is,
       * gets EINVAL here. */
      if (unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return g_strdup_printf ("no tmpfs of its own: no right to mount, and no user namespace"
                                " (%s)",
                                g_strerror (errno));
      g_autofree gchar *uid_map = g_strdup_printf ("%u %u 1\n", (guint) uid, (guint) uid);
      g_autofree gchar *gid_map = g_strdup_printf ("%u %u 1\n", (guint) gid, (guint) gid);
      if (!write_proc_file ("/proc/self/setgroups", "deny")
          || !write_proc_file ("/proc/self/uid_map", uid_map)
          || !write_proc_file ("/proc/self/gid_map", gid_map))
        return g_strdup_printf ("no tmpfs of its own: cannot map the user namespace (%s)",
                                g_strerror (errno));
    }
  /* Nothing mounted here may show outside. */
  if (mount ("none", "/", "none", MS_REC | MS_PRIVATE, NULL) != 0)
    return g_strdup_printf ("no tmpfs of its own: cannot make the mounts private (%s)",
                            g_strerror (errno));
  if (mount ("sev-test", dir, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=32") != 0)
    return g_strdup_printf ("no tmpfs of its own: cannot mount one (%s)", g_strerror (errno));
  return NULL;
}

/* What the child hands back, one item a line. */
enum
{
  REPORT_SKIP,      /* why the case cannot run here, or empty */
  REPORT_MESSAGE,   /* the message of the write without room */
  REPORT_OLD_KEPT,  /* "yes" when the earlier file is as it was */
  REPORT_NAMES,     /* the names left in the directory but the fillers */
  REPORT_REWRITTEN, /* "yes" when a write with room again succeeds */
  REPORT_ITEMS
};

static gchar *
write_without_room (const RoomCase *c, Fixture *fixture)
{
  if (c->on_tmpfs)
    {
      gchar *reason = mount_small_tmpfs (fixture->dir);
      if (reason != NULL)
        {
          gchar *report = g_strconcat (reason, "\n\n\n\n", NULL);
          g_free (reason);
          return report;
        }
    }

  g_autofree gchar *path = test_file (fixture, FILE_NAME);
  Schedule *schedules[2] = { make_schedule (0), make_schedule (1) };
  gchar *contents[2];
  GError *error = NULL;

  expected_contents (fixture, schedules, contents);
  g_assert_true (schedule_serialize (schedules[0], path, NULL));

  c->take_room (fixture->dir);
  gboolean written = schedule_serialize (schedules[1], path, &error);
  g_autofree gchar *old = read_file (path);
  g_autofree gchar *names = list_dir (fixture->dir);
  g_auto (GStrv) words = g_strsplit (names, " ", -1);
  g_autoptr (GString) kept = g_string_new (NULL);
  for (gsize i = 0; words[i] != NULL; i++)
    if (!g_str_has_prefix (words[i], FILLER_PREFIX))
      g_string_append_printf (kept, "%s%s", kept->len > 0 ? " " : "", words[i]);
  c->give_room (fixture->dir);

  gboolean rewritten = schedule_serialize (schedules[1], path, NULL);
  g_autofree gchar *last = read_file (path);
  gchar *report = g_strdup_printf ("\n%s\n%s\n%s\n%s",
                                   written         ? "written"
                                   : error != NULL ? error->message
                                                   : "no error",
                                   strcmp (old, contents[0]) == 0 ? "yes" : "no", kept->str,
                                   rewritten && strcmp (last, contents[1]) == 0 ? "yes" : "no");
  g_clear_error (&error);
  for (guint i = 0; i < 2; i++)
    {
      g_object_unref (schedules[i]);
      g_free (contents[i]);
    }
  return report;
}

/* A write that runs out of room fails with the cause, leaves the earlier
 * file as it was and no temporary file, and once there is room again the
 * next write goes through. */
static void
test_no_room (Fixture *fixture, gconstpointer data)
{
  const RoomCase *c = data;
  int fd;

  pid_t pid = fork_reporting (&fd);
  if (pid == 0)
    {
      gchar *report = write_without_room (c, fixture);
      gsize length = strlen (report);
      gboolean sent = write (fd, report, length) == (gssize) length;
      g_free (report);
      _exit (sent ? 0 : 1);
    }
  int status = 0;
  g_autofree gchar *report = wait_reporting (pid, fd, &status);
  g_assert_true (WIFEXITED (status));
  g_assert_cmpint (WEXITSTATUS (status), ==, 0);

  g_auto (GStrv) items = g_strsplit (report, "\n", REPORT_ITEMS);
  g_assert_cmpuint (g_strv_length (items), ==, REPORT_ITEMS);
  if (items[REPORT_SKIP][0] != '\0')
    {
      g_test_skip (items[REPORT_SKIP]);
      return;
    }
  const char *message = items[REPORT_MESSAGE];
  g_test_message ("%s", message);
  g_assert_true (g_str_has_prefix (message, MSG_WRITE_PREFIX));
  g_assert_true (g_str_has_suffix (message, g_strerror (c->cause)));
  g_assert_cmpstr (items[REPORT_OLD_KEPT], ==, "yes");
  g_assert_cmpstr (items[REPORT_NAMES], ==, FILE_NAME);
  g_assert_cmpstr (items[REPORT_REWRITTEN], ==, "yes");
}

/* A reader whose address space is limited to 128 MiB more than it uses:
 * a file of the most bytes a schedule file may hold, made of the short
 * lines that cost GLib's parser the most (about 30 times their size), loads;
 * a file of 16 MiB of them is refused before it is read, where it used to
 * end the process in g_malloc (). Run in a child, which the limit binds. */
#define LIMIT_HEADROOM (128u << 20)

static void
write_short_lines (const char *path, gsize size)
{
  GString *text = g_string_new ("[scheduled_event]\nschema=DTSTART:x\\nRRULE:y\n");
  while (text->len + 4 <= size)
    g_string_append (text, "a=b\n");
  g_assert_true (g_file_set_contents (path, text->str, (gssize) text->len, NULL));
  g_string_free (text, TRUE);
}

/* The result of loading @path, one line of the report. */
static void
report_load (GString *report, const char *path)
{
  GError *error = NULL;
  Schedule *schedule = schedule_deserialize ("id", path, &error);
  g_string_append_printf (report, "%s\n", schedule != NULL ? "loaded" : error->message);
  g_clear_object (&schedule);
  g_clear_error (&error);
}

static void
test_memory_limit (Fixture *fixture, gconstpointer data G_GNUC_UNUSED)
{
#if defined(__SANITIZE_ADDRESS__)
  g_test_skip ("AddressSanitizer reserves more address space than the limit leaves");
  return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  g_test_skip ("AddressSanitizer reserves more address space than the limit leaves");
  return;
#endif
#endif
  const char *preload = g_getenv ("LD_PRELOAD");
  if (preload != NULL && strstr (preload, "vgpreload") != NULL)
    {
      g_test_skip ("under valgrind its own memory counts against the limit");
      return;
    }
  g_autofree gchar *bound = test_file (fixture, "bound.ini");
  g_autofree gchar *large = test_file (fixture, "large.ini");
  write_short_lines (bound, SEV_SCHEDULE_FILE_MAX_SIZE);
  write_short_lines (large, 16u << 20);

  int fd;
  pid_t pid = fork_reporting (&fd);
  if (pid == 0)
    {
      /* statm's first number: the pages of the address space in use */
      g_autofree gchar *statm = NULL;
      g_assert_true (g_file_get_contents ("/proc/self/statm", &statm, NULL, NULL));
      guint64 used = g_ascii_strtoull (statm, NULL, 10) * (guint64) sysconf (_SC_PAGESIZE);
      struct rlimit limit;
      g_assert_cmpint (getrlimit (RLIMIT_AS, &limit), ==, 0);
      limit.rlim_cur = (rlim_t) (used + LIMIT_HEADROOM);
      g_assert_cmpint (setrlimit (RLIMIT_AS, &limit), ==, 0);

      GString *report = g_string_new (NULL);
      report_load (report, bound);
      report_load (report, large);
      gboolean sent = write (fd, report->str, report->len) == (gssize) report->len;
      _exit (sent ? 0 : 1);
    }
  int status = 0;
  g_autofree gchar *report = wait_reporting (pid, fd, &status);
  g_assert_true (WIFEXITED (status));
  g_assert_cmpint (WEXITSTATUS (status), ==, 0);
  g_assert_cmpstr (report, ==, "loaded\n" MSG_READ_PREFIX MSG_FILE_TOO_LARGE "\n");
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);

  FIXTURE_TEST_ADD ("/schedule/file/faults/killed-writer", test_killed_writer);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/faults/racing-writers-killed", racing_cases,
                         test_racing_writers_killed);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/faults/kill-points", kill_cases, test_kill_points);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/faults/naming", naming_cases, test_naming);
  FIXTURE_TEST_ADD_ROWS ("/schedule/file/faults/no-room", room_cases, test_no_room);
  FIXTURE_TEST_ADD ("/schedule/file/faults/memory-limit", test_memory_limit);
  return g_test_run ();
}
