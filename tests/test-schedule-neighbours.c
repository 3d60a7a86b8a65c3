/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The neighbours of schedule files: a folder holding, beside the files a
 * program saves, files of every shape that a save ever took for one of its
 * temporaries (a user's ".sev-backup", a file open for writing, a hard
 * link, a symbolic link, a FIFO, and the same shapes under the temporary
 * names of the saved files themselves), and writers that take no lock
 * racing the saves: a 1.0 writer (GLib's g_file_set_contents (), which is
 * what 1.0 saved with) and a writer whose temporary has the name of 1.1's.
 * After thousands of saves every neighbour is as it was, and every save of
 * each writer succeeded. In a sticky folder, as root, the files of another
 * user are neighbours too.
 *
 * 1.1 removed every unlocked file named ".sev-" and six characters at each
 * save: the user's files and the racing writers' temporaries went.
 *
 * The folder is on /dev/shm where there is one (saves are cheap there),
 * else in the temporary folder. The racing writers are forked: the cross
 * build's emulator forks the program it runs but cannot start another. */
#define _GNU_SOURCE
#include <sev/sev.h>

#include "file-fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define VEVENT "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n"
#define SAVED_NAMES 4
#define OTHER_UID 65534

typedef enum
{
  SHAPE_FILE,
  SHAPE_OPEN_FOR_WRITING, /* held open by this test, unlocked */
  SHAPE_LOCKED,           /* held open and locked, as a living writer holds its file */
  SHAPE_HARD_LINK,        /* a second name of the file "notes" */
  SHAPE_SYMLINK,          /* to "notes" */
  SHAPE_FIFO,
  SHAPE_OTHER_USERS, /* a file of another user: only in the sticky folder */
} Shape;

typedef struct
{
  const char *name;
  Shape shape;
} Neighbour;

/* The saved files are s0.sev to s3.sev; ".s0.sev.sev-tmp-N" are temporary
 * names of s0.sev, which the library looks at, so what stands there must
 * prove not to be the library's own. */
static const Neighbour neighbours[] = {
  { "notes", SHAPE_FILE },
  { ".sev-backup", SHAPE_FILE },
  { ".sev-config", SHAPE_FILE },
  { ".sev-writer", SHAPE_OPEN_FOR_WRITING },
  { ".sev-hardln", SHAPE_HARD_LINK },
  { ".sev-symlnk", SHAPE_SYMLINK },
  { ".sev-fifo00", SHAPE_FIFO },
  { ".sev-others", SHAPE_OTHER_USERS },
  { "s0.sev.AB12cd", SHAPE_FILE }, /* a 1.0 writer's temporary of s0.sev */
  { ".s0.sev.sev-tmp-0", SHAPE_HARD_LINK },
  { ".s0.sev.sev-tmp-1", SHAPE_SYMLINK },
  { ".s0.sev.sev-tmp-2", SHAPE_FIFO },
  { ".s0.sev.sev-tmp-3", SHAPE_LOCKED },
  { ".s0.sev.sev-tmp-4", SHAPE_OTHER_USERS },
  { ".s1.sev.sev-tmp-9", SHAPE_FILE }, /* no temporary name: there are eight */
};

typedef struct
{
  struct stat st;
  gchar *contents; /* of a regular file */
  int fd;          /* held open, or -1 */
} Seen;

static gboolean
shape_wanted (Shape shape, gboolean sticky)
{
  return shape != SHAPE_OTHER_USERS || sticky;
}

static void
make_neighbour (const char *dir, const Neighbour *n, Seen *seen)
{
  g_autofree gchar *path = g_build_filename (dir, n->name, NULL);
  g_autofree gchar *notes = g_build_filename (dir, "notes", NULL);
  g_autofree gchar *text = g_strdup_printf ("%s: a neighbour's own bytes\n", n->name);
  seen->fd = -1;
  switch (n->shape)
    {
    case SHAPE_HARD_LINK:
      g_assert_cmpint (link (notes, path), ==, 0);
      break;
    case SHAPE_SYMLINK:
      g_assert_cmpint (symlink ("notes", path), ==, 0);
      break;
    case SHAPE_FIFO:
      g_assert_cmpint (mkfifo (path, 0600), ==, 0);
      break;
    default:
      g_assert_true (g_file_set_contents (path, text, -1, NULL));
      if (n->shape == SHAPE_OTHER_USERS)
        g_assert_cmpint (chown (path, OTHER_UID, OTHER_UID), ==, 0);
      if (n->shape == SHAPE_OPEN_FOR_WRITING || n->shape == SHAPE_LOCKED)
        {
          seen->fd = g_open (path, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
          g_assert_cmpint (seen->fd, >=, 0);
        }
      if (n->shape == SHAPE_LOCKED)
        g_assert_cmpint (flock (seen->fd, LOCK_EX | LOCK_NB), ==, 0);
      break;
    }
}

/* Taken once every neighbour is made: a hard link adds to the link count
 * of "notes". */
static void
look_at_neighbour (const char *dir, const Neighbour *n, Seen *seen)
{
  g_autofree gchar *path = g_build_filename (dir, n->name, NULL);
  g_assert_cmpint (lstat (path, &seen->st), ==, 0);
  seen->contents = NULL;
  if (S_ISREG (seen->st.st_mode))
    g_assert_true (g_file_get_contents (path, &seen->contents, NULL, NULL));
}

/* Whether the neighbour is the same file with the same bytes. */
static gboolean
neighbour_untouched (const char *dir, const Neighbour *n, const Seen *seen)
{
  g_autofree gchar *path = g_build_filename (dir, n->name, NULL);
  struct stat now;
  if (lstat (path, &now) != 0 || now.st_ino != seen->st.st_ino || now.st_dev != seen->st.st_dev
      || now.st_mode != seen->st.st_mode || now.st_nlink != seen->st.st_nlink
      || now.st_uid != seen->st.st_uid || now.st_size != seen->st.st_size)
    return FALSE;
  if (seen->contents == NULL)
    return TRUE;
  g_autofree gchar *contents = NULL;
  return g_file_get_contents (path, &contents, NULL, NULL)
         && strcmp (contents, seen->contents) == 0;
}

typedef enum
{
  WRITER_1_0,       /* g_file_set_contents (): "NAME.XXXXXX", no lock */
  WRITER_1_1_NAMED, /* a temporary named as 1.1's, ".sev-XXXXXX", no lock */
} WriterKind;

/* One save of the racing writer: whether it went through. */
static gboolean
writer_save (WriterKind kind, const char *dir, const char *contents)
{
  if (kind == WRITER_1_0)
    {
      g_autofree gchar *path = g_build_filename (dir, "legacy.sev", NULL);
      return g_file_set_contents (path, contents, -1, NULL);
    }
  g_autofree gchar *temp = g_build_filename (dir, ".sev-XXXXXX", NULL);
  g_autofree gchar *path = g_build_filename (dir, "unlocked.sev", NULL);
  int fd = g_mkstemp_full (temp, O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0)
    return FALSE;
  gsize length = strlen (contents);
  gboolean ok = write (fd, contents, length) == (gssize) length;
  ok = close (fd) == 0 && ok;
  /* a rename of a name that a save removed meanwhile fails */
  return rename (temp, path) == 0 && ok;
}

typedef struct
{
  pid_t pid;
  int report; /* the writer's counts */
} Writer;

/* Forks a writer that saves until @stop, the read end of a pipe, reads
 * the end of the pipe, then reports how many of its saves there were and
 * how many failed. All the writers share the pipe, so that no writer
 * holds the write end open for another. */
static void
writer_start (Writer *writer, WriterKind kind, const char *dir, const int stop[2])
{
  int report[2];
  g_assert_cmpint (pipe (report), ==, 0);
  fflush (stdout);
  fflush (stderr);
  writer->pid = fork ();
  g_assert_cmpint (writer->pid, >=, 0);
  if (writer->pid == 0)
    {
      close (stop[1]);
      close (report[0]);
      guint counts[2] = { 0, 0 };
      struct pollfd told = { stop[0], POLLIN, 0 };
      while (poll (&told, 1, 0) == 0)
        {
          g_autofree gchar *contents
            = g_strdup_printf ("[scheduled_event]\nname=%u\nschema=" VEVENT "\n", counts[0]);
          counts[1] += !writer_save (kind, dir, contents);
          counts[0]++;
        }
      _exit (write (report[1], counts, sizeof counts) == sizeof counts ? 0 : 1);
    }
  close (report[1]);
  writer->report = report[0];
}

static void
writer_finish (Writer *writer, guint *saves, guint *failed)
{
  guint counts[2] = { 0, 0 };
  g_assert_cmpint (read (writer->report, counts, sizeof counts), ==, sizeof counts);
  close (writer->report);
  int status = 0;
  g_assert_cmpint (waitpid (writer->pid, &status, 0), ==, writer->pid);
  g_assert_true (WIFEXITED (status) && WEXITSTATUS (status) == 0);
  *saves = counts[0];
  *failed = counts[1];
}

typedef struct
{
  const char *name;
  gboolean sticky; /* a sticky folder open to all, with another user's files: as root */
} FolderCase;

static const FolderCase folder_cases[] = {
  { "folder", FALSE },
  { "sticky-folder-as-root", TRUE },
};

static void
test_neighbours (gconstpointer data)
{
  const FolderCase *c = data;
  if (c->sticky && geteuid () != 0)
    {
      g_test_skip ("another user's files can be made only as root");
      return;
    }
  const char *base = g_file_test ("/dev/shm", G_FILE_TEST_IS_DIR) && access ("/dev/shm", W_OK) == 0
                       ? "/dev/shm"
                       : g_get_tmp_dir ();
  g_autofree gchar *dir = g_build_filename (base, "sev-test-neighbours-XXXXXX", NULL);
  g_assert_nonnull (g_mkdtemp (dir));
  if (c->sticky)
    g_assert_cmpint (chmod (dir, 01777), ==, 0);

  Seen seen[G_N_ELEMENTS (neighbours)];
  for (gsize i = 0; i < G_N_ELEMENTS (neighbours); i++)
    if (shape_wanted (neighbours[i].shape, c->sticky))
      make_neighbour (dir, &neighbours[i], &seen[i]);
  for (gsize i = 0; i < G_N_ELEMENTS (neighbours); i++)
    if (shape_wanted (neighbours[i].shape, c->sticky))
      look_at_neighbour (dir, &neighbours[i], &seen[i]);

  Writer writers[2];
  int stop[2];
  g_assert_cmpint (pipe (stop), ==, 0);
  writer_start (&writers[0], WRITER_1_0, dir, stop);
  writer_start (&writers[1], WRITER_1_1_NAMED, dir, stop);
  close (stop[0]);
  guint rounds = g_getenv ("SEV_TEST_LIGHT") ? 250 : 1000;
  guint saves = 0;
  for (guint round = 0; round < rounds; round++)
    for (guint k = 0; k < SAVED_NAMES; k++)
      {
        g_autofree gchar *nice_name = g_strdup_printf ("round %u", round);
        g_autoptr (Schedule) schedule = schedule_new_full ("s", nice_name, VEVENT, NULL);
        g_autofree gchar *name = g_strdup_printf ("s%u.sev", k);
        g_autofree gchar *path = g_build_filename (dir, name, NULL);
        GError *error = NULL;
        g_assert_true (schedule_serialize (schedule, path, &error));
        g_assert_no_error (error);
        saves++;
      }
  guint writer_saves[2], writer_failed[2];
  close (stop[1]);
  for (guint w = 0; w < 2; w++)
    writer_finish (&writers[w], &writer_saves[w], &writer_failed[w]);

  guint untouched = 0, present = 0;
  for (gsize i = 0; i < G_N_ELEMENTS (neighbours); i++)
    if (shape_wanted (neighbours[i].shape, c->sticky))
      {
        present++;
        if (neighbour_untouched (dir, &neighbours[i], &seen[i]))
          untouched++;
        else
          g_test_message ("touched: %s", neighbours[i].name);
      }
  g_test_message ("%u saves of %u files: %u of %u neighbours untouched; the 1.0 writer failed "
                  "%u of %u saves, the writer of 1.1's temporary names %u of %u",
                  saves, SAVED_NAMES, untouched, present, writer_failed[0], writer_saves[0],
                  writer_failed[1], writer_saves[1]);
  g_assert_cmpuint (untouched, ==, present);
  for (guint w = 0; w < 2; w++)
    {
      g_assert_cmpuint (writer_saves[w], >, 0);
      g_assert_cmpuint (writer_failed[w], ==, 0);
    }

  /* nothing else is left: the saved files, the writers' files and the
   * neighbours */
  g_autofree gchar *names = list_dir (dir);
  GString *expected_names = g_string_new (NULL);
  g_autoptr (GPtrArray) all = g_ptr_array_new ();
  for (gsize i = 0; i < G_N_ELEMENTS (neighbours); i++)
    if (shape_wanted (neighbours[i].shape, c->sticky))
      g_ptr_array_add (all, (gpointer) neighbours[i].name);
  const char *const saved[]
    = { "s0.sev", "s1.sev", "s2.sev", "s3.sev", "legacy.sev", "unlocked.sev" };
  for (gsize i = 0; i < G_N_ELEMENTS (saved); i++)
    g_ptr_array_add (all, (gpointer) saved[i]);
  g_ptr_array_sort (all, compare_names);
  for (guint i = 0; i < all->len; i++)
    g_string_append_printf (expected_names, "%s%s", i > 0 ? " " : "", (const char *) all->pdata[i]);
  g_assert_cmpstr (names, ==, expected_names->str);
  g_string_free (expected_names, TRUE);

  for (gsize i = 0; i < G_N_ELEMENTS (neighbours); i++)
    if (shape_wanted (neighbours[i].shape, c->sticky))
      {
        if (seen[i].fd >= 0)
          close (seen[i].fd);
        g_free (seen[i].contents);
      }
  remove_tree (dir);
}

int
main (int argc, char **argv)
{
  g_test_init (&argc, &argv, NULL);
  TEST_TABLE_ADD ("/schedule/file/neighbours", folder_cases, test_neighbours);
  return g_test_run ();
}
