/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * Files on disk, whatever they hold. In this order:
 *
 *   folder      the folder of a file name, opened to be written into and,
 *               where it may be read, flushed (Folder)
 *   temporaries the temporary names, ".sev-" and six characters; the lock
 *               that each writer holds on its file from its creation on,
 *               and the removal of the files nobody holds it on: their
 *               writers died (remove_dead_temporaries)
 *   save        an unnamed file in the target's folder (O_TMPFILE),
 *               written, flushed and named in place (link_unnamed,
 *               fill_file, name_unnamed), the named-file fallback for file
 *               systems without unnamed files (save_named), and
 *               save_file(), which picks between them and flushes the
 *               folder
 *   remove      remove_file(): unlinked, then the folder flushed
 *   read        read_regular_file(): a regular file of a bounded size read
 *               whole without blocking, memory that cannot be had an error
 */
#include "sev-storage.h"

#include <glib.h>

#include <array>
#include <cstring>
#include <string_view>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using sev::verb_create;
using sev::verb_flush;
using sev::verb_flush_folder;
using sev::verb_remove;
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

/* The folder of a file name, and the name within it. The folder is opened
 * for reading so that it can be flushed and its names read; a folder that
 * may be written but not read is still written into. */
struct Folder
{
  gchar *dir_name = nullptr;
  const char *base = nullptr;
  Fd dir;
  bool readable = false;

  Folder () = default;
  Folder (const Folder &) = delete;
  Folder &operator= (const Folder &) = delete;
  ~Folder () { g_free (dir_name); }

  /* 0, or the errno of a name that names no file in a folder, or of a
   * folder that cannot be opened. */
  int
  open_for (const gchar *filename)
  {
    const char *slash = strrchr (filename, '/');
    base = slash != nullptr ? slash + 1 : filename;
    if (*base == '\0')
      return EISDIR;
    if (slash != nullptr)
      dir_name = g_strndup (filename, slash == filename ? 1 : slash - filename);
    const char *folder = dir_name != nullptr ? dir_name : ".";
    dir.fd = open (folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    readable = dir.fd >= 0;
    if (dir.fd < 0 && errno == EACCES)
      dir.fd = open (folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return dir.fd >= 0 ? 0 : errno;
  }
};

/* The temporary name: short and of fixed length, so that it fits wherever
 * the file's own name fits. */
constexpr std::string_view temp_prefix = ".sev-";
constexpr gsize temp_random = 6;
using TempName = std::array<char, temp_prefix.size () + temp_random + 1>;
constexpr guint temp_attempts = 100;

constexpr char temp_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
static_assert (sizeof temp_letters - 1 == 64, "six random bits a letter");

G_GNUC_NO_INLINE void
make_temp_name (TempName &name)
{
  guint64 bits = (guint64 (g_random_int ()) << 32) | g_random_int ();
  memcpy (name.data (), temp_prefix.data (), temp_prefix.size ());
  for (gsize i = 0; i < temp_random; i++, bits >>= 6)
    name[temp_prefix.size () + i] = temp_letters[bits & 63];
  name[name.size () - 1] = '\0';
}

/* A writer holds this lock on its file from the moment the file exists
 * until it closes it, which the system does for a writer that dies: a
 * temporary file that can be locked has no living writer. flock() locks
 * belong to the open file, so the one taken on the unnamed file holds for
 * every name it gets. Returns 0 or the errno: EWOULDBLOCK while another
 * holds it; where the file system has no such locks, another errno for
 * every process alike, and nobody then removes anything. */
int
hold_as_writer (int fd)
{
  return flock (fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

/* Whether the name @name in @dir still names the file @st describes. */
bool
still_named (int dir, const char *name, const struct stat &st)
{
  struct stat now;
  return fstatat (dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
         && now.st_ino == st.st_ino;
}

/* Removes the temporary file @name in @dir if no writer holds it. The lock
 * is taken first and the name checked again under it: a writer that has
 * just made a file of that name cannot have its lock yet, and finds its
 * name gone once it has it (save_named). */
void
remove_if_dead (int dir, const char *name)
{
  /* Looked at before it is opened: opening a device node may act. */
  struct stat named;
  if (fstatat (dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG (named.st_mode))
    return;
  Fd file;
  file.fd = openat (dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0 && errno == EACCES)
    file.fd = openat (dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (file.fd < 0 || fstat (file.fd, &st) != 0 || !S_ISREG (st.st_mode))
    return;
  if (hold_as_writer (file.fd) == 0 && still_named (dir, name, st))
    (void) unlinkat (dir, name, 0);
}

/* Reads the names of the folder @dir, whose descriptor is readable, and
 * removes the temporary files of writers that died: each name of the
 * pattern is tried once. What cannot be read or removed is left; nothing
 * here makes a save fail. */
void
remove_dead_temporaries (int dir)
{
  Fd list;
  list.fd = openat (dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  constexpr gsize buffer_size = 16384;
  g_autofree char *buffer = static_cast<char *> (g_try_malloc (buffer_size));
  if (list.fd < 0 || buffer == nullptr)
    return;
  for (;;)
    {
      gssize got = getdents64 (list.fd, buffer, buffer_size);
      if (got <= 0)
        return;
      /* The system aligns each record for its struct. */
      for (gssize at = 0; at < got;)
        {
          const auto *entry = reinterpret_cast<const struct dirent64 *> (buffer + at);
          at += entry->d_reclen;
          if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
              && sev::is_temp_name (entry->d_name))
            remove_if_dead (dir, entry->d_name);
        }
    }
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
  int err = EEXIST;
  for (guint i = 0; err == EEXIST && i < temp_attempts; i++)
    {
      make_temp_name (temp);
      file.fd = openat (dir, temp.data (), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      err = file.fd >= 0 ? 0 : errno;
      /* The file has its name before its lock: another writer's removal of
       * dead files may take it in between, and then the name is lost; try
       * another. */
      if (err != 0)
        continue;
      int locked = hold_as_writer (file.fd);
      struct stat st;
      if (locked == EWOULDBLOCK
          || (locked == 0 && !(fstat (file.fd, &st) == 0 && still_named (dir, temp.data (), st))))
        {
          close (file.fd);
          file.fd = -1;
          err = EEXIST;
        }
    }
  if (file.fd < 0)
    return failure.set (verb_create, err);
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

bool
sev::is_temp_name (const char *name)
{
  if (strncmp (name, temp_prefix.data (), temp_prefix.size ()) != 0)
    return false;
  const char *rest = name + temp_prefix.size ();
  for (gsize i = 0; i < temp_random; i++)
    if (rest[i] == '\0' || strchr (temp_letters, rest[i]) == nullptr)
      return false;
  return rest[temp_random] == '\0';
}

bool
sev::save_file (const gchar *filename, const gchar *data, gsize length, WriteFailure &failure)
{
  Folder folder;
  if (int err = folder.open_for (filename))
    return failure.set (verb_create, err);
  const char *base = folder.base;
  int dir = folder.dir.fd;
  /* A name of the temporaries' pattern would be taken for a dead writer's
   * file and removed. */
  if (is_temp_name (base))
    return failure.set_cause (verb_create, "The name is reserved for temporary files");

  /* A regular file or a symbolic link at the name is replaced (the link,
   * not followed); only a regular file hands on its owner and mode. A
   * device, a FIFO or a socket is refused before anything is made; a
   * directory fails where it always did, at the rename onto it, with the
   * same message. A name that cannot be looked at is taken to be there. */
  struct stat old;
  bool found = fstatat (dir, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
  bool replacing = found || errno != ENOENT;
  if (found && !S_ISREG (old.st_mode) && !S_ISLNK (old.st_mode) && !S_ISDIR (old.st_mode))
    return failure.set_cause (verb_replace, "Not a regular file");
  const struct stat *kept = found && S_ISREG (old.st_mode) ? &old : nullptr;
  mode_t mode = kept != nullptr ? old.st_mode & 07777 : 0666;

  bool saved = false;
  {
    Fd file;
    file.fd = openat (dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file.fd < 0 && !unnamed_refused (errno))
      return failure.set (verb_create, errno);
    if (file.fd >= 0)
      {
        /* Nobody else can have the unnamed file yet: the lock is ours,
         * where there are locks. */
        (void) hold_as_writer (file.fd);
        if (!fill_file (file.fd, data, length, kept, failure))
          return false;
        saved = name_unnamed (file.fd, dir, base, replacing, failure);
        /* Without /proc and the capability to do without it, an unnamed
         * file cannot be named: write a named one instead. */
        if (!saved && !(failure.verb == verb_create && failure.errsv == ENOENT))
          return false;
      }
  }
  if (!saved && !save_named (dir, base, data, length, kept, failure))
    return false;

  /* The new name reaches the disk with the folder, and so does the removal
   * of what dead writers left. The file is in place already, so a failure
   * here is no failure of the write, as with g_file_set_contents(). */
  if (folder.readable)
    {
      remove_dead_temporaries (dir);
      (void) fsync (dir);
    }
  return true;
}

bool
sev::remove_file (const gchar *filename, WriteFailure &failure)
{
  Folder folder;
  if (int err = folder.open_for (filename))
    return failure.set (verb_remove, err);
  struct stat st;
  if (fstatat (folder.dir.fd, folder.base, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failure.set (verb_remove, errno);
  if (S_ISDIR (st.st_mode))
    return failure.set (verb_remove, EISDIR);
  if (!S_ISREG (st.st_mode) && !S_ISLNK (st.st_mode))
    return failure.set_cause (verb_remove, "Not a regular file");
  if (unlinkat (folder.dir.fd, folder.base, 0) != 0)
    return failure.set (verb_remove, errno);
  /* Without this the name may come back after a power cut. */
  if (folder.readable && fsync (folder.dir.fd) != 0)
    return failure.set (verb_flush_folder, errno);
  return true;
}

/* Opening does not wait (a FIFO would block until a writer came), and what
 * is not a regular file is refused with the message GLib's key file gives.
 * The buffer is sized by the file and grows only if the file grows while it
 * is read, never past the bound; memory that cannot be had is an error, not
 * an abort. */
gchar *
sev::read_regular_file (const gchar *filename, gsize max_size, gsize *length, GError **error)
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

  /* Room for the end-of-file read and the terminator. A file too large for
   * memory at all keeps the message it had before the bound. */
  constexpr gsize slack = 256;
  const auto too_large = [&] () {
    g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                 "File is larger than %" G_GSIZE_FORMAT " bytes", max_size);
    return nullptr;
  };
  if (static_cast<guint64> (st.st_size) > G_MAXSIZE - slack)
    {
      set_errno_error (error, EFBIG);
      return nullptr;
    }
  if (static_cast<guint64> (st.st_size) > max_size || max_size > G_MAXSIZE - slack)
    return too_large ();
  gsize capacity = static_cast<gsize> (st.st_size) + slack;
  g_autofree gchar *data = static_cast<gchar *> (g_try_malloc (capacity));
  gsize used = 0;
  for (;;)
    {
      if (used > max_size)
        return too_large ();
      /* Full: grown up to the bound and a slack, which holds a byte past it. */
      if (data != nullptr && used == capacity - 1)
        {
          gsize grown
            = MIN (capacity <= G_MAXSIZE / 2 ? capacity * 2 : G_MAXSIZE, max_size + slack);
          gchar *more = static_cast<gchar *> (g_try_realloc (data, grown));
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
