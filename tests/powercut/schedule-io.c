/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Writes and checks the schedule file for the power-cut test.
 *
 *   powercut-schedule refs DIR
 *       writes DIR/old and DIR/new, the two schedules as the library
 *       stores them, the references that the other commands compare with
 *   powercut-schedule save WRITER old|new PATH REFDIR
 *       stores one of the two schedules at PATH with WRITER:
 *       "library"         schedule_serialize
 *       "in-place"        open with O_TRUNC, then write and fsync 4 KiB at
 *                         a time: a power cut can leave a torn file
 *       "no-folder-sync"  temporary file, fsync, rename, no fsync of the
 *                         folder: the rename can be lost after the return
 *       the last two are deliberately bad, and prove the test catches them
 *   powercut-schedule remove WRITER PATH
 *       removes the file at PATH with WRITER:
 *       "library"         schedule_remove_file
 *       "no-folder-sync"  unlink, no fsync of the folder: the file can
 *                         come back after the return (deliberately bad)
 *   powercut-schedule check PATH REFDIR
 *       prints "absent", "old", "new", or "broken: " and why; "old" and
 *       "new" mean the bytes equal the reference and schedule_deserialize
 *       gives back that schedule
 */
#include <sev/sev.h>

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define SCHEDULE_ID "alarm"
#define IN_PLACE_PIECE 4096

typedef struct
{
  const char *variant;
  gchar *nice_name;
  gchar *vevent;
} Variant;

static Variant variants[2];

/* The new schedule spans two 4 KiB blocks, so a file written in place can
 * be torn between them; the old one fits in one. */
static void
make_variants (void)
{
  variants[0] = (Variant){ "old", g_strdup ("Wake up"),
                           g_strdup ("DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY") };
  GString *text = g_string_new ("BEGIN:VEVENT\r\nDTSTART:20240102T063000\r\n"
                                "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR\r\n");
  for (int i = 0; i < 90; i++)
    g_string_append_printf (text,
                            "COMMENT:note %02d, long enough to spread the file over blocks\r\n", i);
  g_string_append (text, "END:VEVENT");
  variants[1] = (Variant){ "new", g_strdup ("Wake up on weekdays"), g_string_free (text, FALSE) };
}

static void
free_variants (void)
{
  for (guint i = 0; i < G_N_ELEMENTS (variants); i++)
    {
      g_free (variants[i].nice_name);
      g_free (variants[i].vevent);
    }
}

static const Variant *
find_variant (const char *name)
{
  for (guint i = 0; i < G_N_ELEMENTS (variants); i++)
    if (strcmp (variants[i].variant, name) == 0)
      return &variants[i];
  return NULL;
}

static gboolean
save_with_library (const Variant *v, const char *path)
{
  g_autoptr (GError) error = NULL;
  Schedule *schedule = schedule_new_full (SCHEDULE_ID, v->nice_name, v->vevent, &error);
  if (schedule == NULL)
    {
      g_printerr ("%s\n", error->message);
      return FALSE;
    }
  gboolean ok = schedule_serialize (schedule, path, &error);
  if (!ok)
    g_printerr ("%s\n", error->message);
  g_object_unref (schedule);
  return ok;
}

static gboolean
write_all (int fd, const gchar *data, gsize length)
{
  while (length > 0)
    {
      ssize_t n = write (fd, data, length);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return FALSE;
      data += n;
      length -= (gsize) n;
    }
  return TRUE;
}

static gboolean
save_badly (const char *writer, const gchar *contents, gsize length, const char *path)
{
  gboolean ok;
  if (strcmp (writer, "in-place") == 0)
    {
      /* Synced piece by piece, as a writer of a large file would: with one
       * write and one fsync, ext4 commits the truncation and the new blocks
       * in one transaction, and a file this small is then replaced whole. */
      int fd = open (path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      ok = fd >= 0;
      for (gsize done = 0; ok && done < length; done += IN_PLACE_PIECE)
        ok
          = write_all (fd, contents + done, MIN (IN_PLACE_PIECE, length - done)) && fsync (fd) == 0;
      if (fd >= 0)
        ok = close (fd) == 0 && ok;
    }
  else if (strcmp (writer, "no-folder-sync") == 0)
    {
      g_autofree gchar *temp = g_strconcat (path, ".XXXXXX", NULL);
      int fd = g_mkstemp_full (temp, O_WRONLY | O_CLOEXEC, 0666);
      ok = fd >= 0 && write_all (fd, contents, length) && fsync (fd) == 0;
      if (fd >= 0)
        ok = close (fd) == 0 && ok;
      ok = ok && rename (temp, path) == 0;
    }
  else
    {
      g_printerr ("unknown writer %s\n", writer);
      return FALSE;
    }
  if (!ok)
    g_printerr ("%s: %s\n", path, g_strerror (errno));
  return ok;
}

static int
remove_file (const char *writer, const char *path)
{
  if (strcmp (writer, "library") == 0)
    {
      g_autoptr (GError) error = NULL;
      if (schedule_remove_file (path, &error))
        return 0;
      g_printerr ("%s\n", error->message);
      return 1;
    }
  if (strcmp (writer, "no-folder-sync") == 0)
    {
      if (unlink (path) == 0)
        return 0;
      g_printerr ("%s: %s\n", path, g_strerror (errno));
      return 1;
    }
  g_printerr ("unknown writer %s\n", writer);
  return 2;
}

static gchar *
read_reference (const char *refdir, const char *variant, gsize *length)
{
  g_autofree gchar *path = g_build_filename (refdir, variant, NULL);
  gchar *contents = NULL;
  g_autoptr (GError) error = NULL;
  if (!g_file_get_contents (path, &contents, length, &error))
    g_printerr ("%s\n", error->message);
  return contents;
}

static int
save (const char *writer, const char *variant, const char *path, const char *refdir)
{
  const Variant *v = find_variant (variant);
  if (v == NULL)
    {
      g_printerr ("unknown schedule %s\n", variant);
      return 2;
    }
  if (strcmp (writer, "library") == 0)
    return save_with_library (v, path) ? 0 : 1;
  gsize length;
  g_autofree gchar *contents = read_reference (refdir, variant, &length);
  if (contents == NULL)
    return 1;
  return save_badly (writer, contents, length, path) ? 0 : 1;
}

/* Byte for byte one of the references, and loadable as that schedule. */
static gchar *
verdict (const char *path, const char *refdir)
{
  g_autofree gchar *contents = NULL;
  gsize length;
  g_autoptr (GError) error = NULL;
  if (!g_file_get_contents (path, &contents, &length, &error))
    {
      if (g_error_matches (error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
        return g_strdup ("absent");
      return g_strdup_printf ("broken: %s", error->message);
    }

  for (guint i = 0; i < G_N_ELEMENTS (variants); i++)
    {
      gsize ref_length;
      g_autofree gchar *ref = read_reference (refdir, variants[i].variant, &ref_length);
      if (ref == NULL)
        return g_strdup ("broken: no reference");
      if (ref_length != length || memcmp (ref, contents, length) != 0)
        continue;
      Schedule *loaded = schedule_deserialize (SCHEDULE_ID, path, &error);
      if (loaded == NULL)
        return g_strdup_printf ("broken: %s", error->message);
      gboolean same = g_strcmp0 (schedule_get_nice_name (loaded), variants[i].nice_name) == 0
                      && g_strcmp0 (schedule_get_vevent (loaded), variants[i].vevent) == 0;
      g_object_unref (loaded);
      if (!same)
        return g_strdup ("broken: loads as another schedule");
      return g_strdup (variants[i].variant);
    }
  gsize zeros = 0;
  while (zeros < length && contents[zeros] == '\0')
    zeros++;
  return g_strdup_printf ("broken: %" G_GSIZE_FORMAT " bytes%s, neither old nor new", length,
                          length > 0 && zeros == length ? " of zeros" : "");
}

int
main (int argc, char **argv)
{
  int status = 2;
  make_variants ();
  if (argc == 3 && strcmp (argv[1], "refs") == 0)
    {
      g_autofree gchar *old_path = g_build_filename (argv[2], "old", NULL);
      g_autofree gchar *new_path = g_build_filename (argv[2], "new", NULL);
      status
        = save_with_library (&variants[0], old_path) && save_with_library (&variants[1], new_path)
            ? 0
            : 1;
    }
  else if (argc == 6 && strcmp (argv[1], "save") == 0)
    status = save (argv[2], argv[3], argv[4], argv[5]);
  else if (argc == 4 && strcmp (argv[1], "remove") == 0)
    status = remove_file (argv[2], argv[3]);
  else if (argc == 4 && strcmp (argv[1], "check") == 0)
    {
      g_autofree gchar *v = verdict (argv[2], argv[3]);
      printf ("%s\n", v);
      status = 0;
    }
  else
    g_printerr ("usage: %s refs DIR | save WRITER old|new PATH REFDIR | remove WRITER PATH"
                " | check PATH REFDIR\n",
                argv[0]);
  free_variants ();
  return status;
}
