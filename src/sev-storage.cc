/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * Files on disk, whatever they hold. In this order:
 *
 *   save        the temporary names; an unnamed file in the target's folder
 *               (O_TMPFILE), written, flushed and named in place
 *               (link_unnamed, fill_file, name_unnamed), the named-file
 *               fallback for file systems without unnamed files
 *               (save_named), and save_file(), which picks between them and
 *               flushes the folder
 *   read        read_regular_file(): a regular file read whole without
 *               blocking, memory that cannot be had an error
 */
#include "sev-storage.h"

#include <glib.h>

#include <array>
#include <cstring>
#include <string_view>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using sev::verb_create;
using sev::verb_flush;
using sev::verb_replace;
using sev::verb_write;
using sev::WriteFailure;

namespace
{

/* A descriptor closed when it goes out of scope. */
struct Fd
{
  int fd = -1;

  Fd () = default;
  Fd (const Fd &) = delete;
  Fd &operator= (const Fd &) = delete;
  ~Fd ()
  {
    if (fd >= 0)
      close (fd);
  }
};

/* The temporary name: short and of fixed length, so that it fits wherever
 * the file's own name fits. */
constexpr std::string_view temp_prefix = ".sev-";
constexpr gsize temp_random = 6;
using TempName = std::array<char, temp_prefix.size () + temp_random + 1>;
constexpr guint temp_attempts = 100;

G_GNUC_NO_INLINE void
make_temp_name (TempName &name)
{
  static const char letters[]
    = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  static_assert (sizeof letters - 1 == 64, "six random bits a letter");
  guint64 bits = (guint64 (g_random_int ()) << 32) | g_random_int ();
  memcpy (name.data (), temp_prefix.data (), temp_prefix.size ());
  for (gsize i = 0; i < temp_random; i++, bits >>= 6)
    name[temp_prefix.size () + i] = letters[bits & 63];
  name[name.size () - 1] = '\0';
}

/* Gives the open unnamed file @fd the name @name in @dir. Returns 0 or the
 * errno; ENOENT means the system offers no way to name it. AT_EMPTY_PATH
 * names it directly, but kernels before 6.10 let only a process with
 * CAP_DAC_READ_SEARCH do so (root, mostly) and refuse others with ENOENT;
 * anyone can name it through /proc, a longer way. The library keeps no
 * state between calls, so root tries the direct way first and others the
 * way through /proc. */
int
link_unnamed (int fd, int dir, const char *name)
{
  bool tried_directly = geteuid () == 0;
  if (tried_directly)
    {
      if (linkat (fd, "", dir, name, AT_EMPTY_PATH) == 0)
        return 0;
      if (errno != ENOENT)
        return errno;
    }
  char path[32];
  g_snprintf (path, sizeof path, "/proc/self/fd/%d", fd);
  if (linkat (AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW) == 0)
    return 0;
  if (errno != ENOENT || tried_directly)
    return errno;
  if (linkat (fd, "", dir, name, AT_EMPTY_PATH) == 0)
    return 0;
  return errno;
}

/* Writes all of @data to the new file, gives it the owner and mode of the
 * file it replaces (@old, or nullptr for a file that is new) and flushes
 * it. */
bool
fill_file (int fd, const gchar *data, gsize length, const struct stat *old, WriteFailure &failure)
{
  if (old != nullptr)
    {
      /* Each only where the new file differs; the owner first, since a
       * change of owner clears the set-id bits. A process that may not
       * give the file away keeps it as its own.
       * The file was created with the old mode minus the umask, never more
       * open than the old file, so a refused fchmod() leaves it safe. */
      mode_t mode = old->st_mode & 07777;
      struct stat now;
      bool known = fstat (fd, &now) == 0;
      bool chowned = !known || now.st_uid != old->st_uid || now.st_gid != old->st_gid;
      if (chowned && fchown (fd, old->st_uid, old->st_gid) != 0 && errno != EPERM
          && errno != EINVAL)
        return failure.set (verb_write, errno);
      if (chowned || (now.st_mode & 07777) != mode)
        (void) fchmod (fd, mode);
    }
  while (length > 0)
    {
      gssize written = write (fd, data, length);
      if (written < 0)
        {
          if (errno == EINTR)
            continue;
          return failure.set (verb_write, errno);
        }
      data += written;
      length -= static_cast<gsize> (written);
    }
  if (fsync (fd) != 0)
    return failure.set (verb_flush, errno);
  return true;
}

/* Names the unnamed file @fd @base in @dir: straight away when no file has
 * that name, so that no other name ever exists; otherwise under a temporary
 * name first, which is then renamed over the old file. */
bool
name_unnamed (int fd, int dir, const char *base, bool replacing, WriteFailure &failure)
{
  if (!replacing)
    {
      int err = link_unnamed (fd, dir, base);
      if (err == 0)
        return true;
      /* Another writer was first: replace its file as any other. */
      if (err != EEXIST)
        return failure.set (verb_create, err);
    }
  TempName temp;
  int err = EEXIST;
  for (guint i = 0; err == EEXIST && i < temp_attempts; i++)
    {
      make_temp_name (temp);
      err = link_unnamed (fd, dir, temp.data ());
    }
  if (err != 0)
    return failure.set (verb_create, err);
  if (renameat (dir, temp.data (), dir, base) != 0)
    {
      int errsv = errno;
      unlinkat (dir, temp.data (), 0);
      return failure.set (verb_replace, errsv);
    }
  return true;
}

/* Where the file system has no unnamed files: a named temporary file,
 * written, flushed and renamed over @base. */
bool
save_named (int dir,
            const char *base,
            const gchar *data,
            gsize length,
            const struct stat *old,
            WriteFailure &failure)
{
  TempName temp;
  mode_t mode = old != nullptr ? old->st_mode & 07777 : 0666;
  Fd file;
  for (guint i = 0; file.fd < 0 && i < temp_attempts; i++)
    {
      make_temp_name (temp);
      file.fd = openat (dir, temp.data (), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (file.fd < 0 && errno != EEXIST)
        break;
    }
  if (file.fd < 0)
    return failure.set (verb_create, errno);
  bool done = fill_file (file.fd, data, length, old, failure);
  if (done && renameat (dir, temp.data (), dir, base) != 0)
    done = failure.set (verb_replace, errno);
  if (!done)
    unlinkat (dir, temp.data (), 0);
  return done;
}

/* Errors with which open() turns O_TMPFILE down: a file system without
 * unnamed files, or a kernel older than them. */
bool
unnamed_refused (int errsv)
{
  return errsv == EOPNOTSUPP || errsv == EISDIR || errsv == EINVAL;
}

void
set_errno_error (GError **error, int errsv)
{
  g_set_error_literal (error, G_FILE_ERROR, g_file_error_from_errno (errsv), g_strerror (errsv));
}

} // namespace

/* Replaces @filename by a file holding @data, never leaving a part of it
 * under that name. */
bool
sev::save_file (const gchar *filename, const gchar *data, gsize length, WriteFailure &failure)
{
  const char *slash = strrchr (filename, '/');
  const char *base = slash != nullptr ? slash + 1 : filename;
  if (*base == '\0')
    return failure.set (verb_create, EISDIR);
  g_autofree gchar *dir_name
    = slash != nullptr ? g_strndup (filename, slash == filename ? 1 : slash - filename) : nullptr;

  /* The folder is opened for reading so that it can be flushed; a folder
   * that may be written but not read is still written into. */
  const char *folder = dir_name != nullptr ? dir_name : ".";
  Fd dir;
  dir.fd = open (folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool can_flush_dir = dir.fd >= 0;
  if (dir.fd < 0 && errno == EACCES)
    dir.fd = open (folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0)
    return failure.set (verb_create, errno);

  /* Whatever stands at the name is replaced, a symbolic link too; only a
   * regular file hands on its owner and mode. A name that cannot be looked
   * at is taken to be there. */
  struct stat old;
  bool found = fstatat (dir.fd, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
  bool replacing = found || errno != ENOENT;
  const struct stat *kept = found && S_ISREG (old.st_mode) ? &old : nullptr;
  mode_t mode = kept != nullptr ? old.st_mode & 07777 : 0666;

  bool saved = false;
  {
    Fd file;
    file.fd = openat (dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file.fd < 0 && !unnamed_refused (errno))
      return failure.set (verb_create, errno);
    if (file.fd >= 0)
      {
        if (!fill_file (file.fd, data, length, kept, failure))
          return false;
        saved = name_unnamed (file.fd, dir.fd, base, replacing, failure);
        /* Without /proc and the capability to do without it, an unnamed
         * file cannot be named: write a named one instead. */
        if (!saved && !(failure.verb == verb_create && failure.errsv == ENOENT))
          return false;
      }
  }
  if (!saved && !save_named (dir.fd, base, data, length, kept, failure))
    return false;

  /* The new name reaches the disk with the folder. The file is in place
   * already, so a failure here is no failure of the write, as with
   * g_file_set_contents(). */
  if (can_flush_dir)
    (void) fsync (dir.fd);
  return true;
}

/* Reads the whole of @filename, which must be a regular file. Opening does
 * not wait (a FIFO would block until a writer came), and what is not a
 * regular file is refused with the message GLib's key file gives. The
 * buffer is sized by the file and grows only if the file grows while it is
 * read; memory that cannot be had is an error, not an abort. */
gchar *
sev::read_regular_file (const gchar *filename, gsize *length, GError **error)
{
  Fd file;
  file.fd = open (filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (file.fd < 0 || fstat (file.fd, &st) != 0)
    {
      set_errno_error (error, errno);
      return nullptr;
    }
  if (!S_ISREG (st.st_mode))
    {
      g_set_error_literal (error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_PARSE, "Not a regular file");
      return nullptr;
    }

  /* Room for the end-of-file read and the terminator. */
  constexpr gsize slack = 256;
  if (static_cast<guint64> (st.st_size) > G_MAXSIZE - slack)
    {
      set_errno_error (error, EFBIG);
      return nullptr;
    }
  gsize capacity = static_cast<gsize> (st.st_size) + slack;
  g_autofree gchar *data = static_cast<gchar *> (g_try_malloc (capacity));
  gsize used = 0;
  for (;;)
    {
      if (data != nullptr && used == capacity - 1)
        {
          gsize grown = capacity <= G_MAXSIZE / 2 ? capacity * 2 : G_MAXSIZE;
          gchar *more = grown > capacity ? static_cast<gchar *> (g_try_realloc (data, grown))
                                         : nullptr;
          if (more == nullptr)
            g_clear_pointer (&data, g_free);
          data = more;
          capacity = grown;
        }
      if (data == nullptr)
        {
          set_errno_error (error, ENOMEM);
          return nullptr;
        }
      gssize got = read (file.fd, data + used, capacity - 1 - used);
      if (got == 0)
        break;
      if (got < 0)
        {
          if (errno == EINTR || errno == EAGAIN)
            continue;
          set_errno_error (error, errno);
          return nullptr;
        }
      used += static_cast<gsize> (got);
    }
  data[used] = '\0';
  *length = used;
  return static_cast<gchar *> (g_steal_pointer (&data));
}
