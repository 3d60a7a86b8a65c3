/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * Files on disk, whatever they hold. In this order:
 *
 *   folder      the folder of a file name, opened to be written into and,
 *               where it may be read, flushed (Folder)
 *   temporaries the eight temporary names of a target, made from its
 *               name (TempName); the lock that each writer holds on its
 *               file from its creation on, and the removal of what stands
 *               under those names when it is a file the library made that
 *               nobody holds the lock on: its writer died
 *               (remove_dead_temporaries); no save reads the folder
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

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <cerrno>
#include <climits>
#include <cstdio>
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
 * for reading so that it can be flushed; a folder that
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

/* The temporaries of a target: a few fixed names made from the target's own
 * name, so that a save looks at the temporaries of its target by name and
 * never reads the folder, and nothing of another name is ever taken for
 * one. The short form is "." + name + ".sev-tmp-" + slot; a name too long
 * for it within NAME_MAX gets the long form, ".sev-tmp-", the SHA-256 of
 * the name in lower-case hex, "-" and the slot. Both end in "-" and a
 * digit, so neither is ever the name of a GLib temporary file (the target's
 * name, "." and six letters or digits), which is what a 1.0 writer makes;
 * neither is the 11-byte pattern of 1.1 either. */
constexpr std::string_view temp_marker = ".sev-tmp-";
constexpr guint temp_slots = 8;
constexpr gsize name_max = NAME_MAX;
constexpr gsize hash_hex = 64;
constexpr gsize short_extra = 1 + temp_marker.size () + 1;
constexpr gsize long_size = temp_marker.size () + hash_hex + 2;
static_assert (temp_slots <= 10, "one digit a slot");
static_assert (long_size <= name_max, "the long form fits any folder");

/* The old 1.1 pattern: ".sev-" and six of these. */
constexpr std::string_view old_temp_prefix = ".sev-";
constexpr gsize old_temp_random = 6;
constexpr char old_temp_letters[]
  = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

struct TempName
{
  std::array<char, name_max + 1> text{};
  gsize slot_at = 0;

  void
  make (const char *base)
  {
    gsize length = strlen (base);
    char *q = text.data ();
    if (length + short_extra <= name_max)
      {
        *q++ = '.';
        memcpy (q, base, length);
        q += length;
        memcpy (q, temp_marker.data (), temp_marker.size ());
        q += temp_marker.size ();
      }
    else
      {
        g_autofree gchar *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, base, -1);
        memcpy (q, temp_marker.data (), temp_marker.size ());
        q += temp_marker.size ();
        memcpy (q, hash, hash_hex);
        q += hash_hex;
        *q++ = '-';
      }
    slot_at = static_cast<gsize> (q - text.data ());
    q[0] = '0';
    q[1] = '\0';
  }

  const char *
  slot (guint k)
  {
    text[slot_at] = static_cast<char> ('0' + k);
    return text.data ();
  }
};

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

/* What a temporary the library made looks like: a regular file of one
 * name, the effective user's. A hard link, a file of another user (in a
 * sticky folder, say), a FIFO or a symbolic link at the name is not one. */
bool
looks_made_by_us (const struct stat &st)
{
  return S_ISREG (st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid ();
}

/* Removes the temporary @name of the target in @dir when it is one the
 * library left: of the shape above and locked by no living writer. The
 * lock is taken first and the name checked again under it: a writer that
 * has just made a file of that name cannot have its lock yet, and finds
 * its name gone once it has it (save_named). Whether the name is free now. */
bool
remove_if_dead (int dir, const char *name)
{
  /* Looked at before it is opened: opening a device node may act. */
  struct stat named;
  if (fstatat (dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!looks_made_by_us (named))
    return false;
  Fd file;
  file.fd = openat (dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0 && errno == EACCES)
    file.fd = openat (dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (file.fd < 0 || hold_as_writer (file.fd) != 0 || fstat (file.fd, &st) != 0
      || !looks_made_by_us (st) || !still_named (dir, name, st))
    return false;
  return unlinkat (dir, name, 0) == 0;
}

/* Removes what dead writers of this target left under its temporary
 * names: each of them looked at once, nothing else in the folder. What
 * cannot be removed is left; nothing here makes a save fail. */
void
remove_dead_temporaries (int dir, TempName &temp)
{
  for (guint k = 0; k < temp_slots; k++)
    (void) remove_if_dead (dir, temp.slot (k));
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

/* The cause of a save that found every temporary name of its target held
 * by a living writer or by something that is not the library's. */
constexpr char msg_temps_taken[] = "Every temporary name of the file is in use";

/* Names the unnamed file @fd @base in @dir: straight away when no file has
 * that name, so that no other name ever exists; otherwise under a temporary
 * name of @base first (the first free one, or one a dead writer left),
 * which is then renamed over the old file. */
bool
name_unnamed (int fd,
              int dir,
              const char *base,
              TempName &temp,
              bool replacing,
              WriteFailure &failure)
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
  int err = EEXIST;
  guint k = 0;
  for (; err == EEXIST && k < temp_slots; k++)
    {
      err = link_unnamed (fd, dir, temp.slot (k));
      if (err == EEXIST && remove_if_dead (dir, temp.slot (k)))
        err = link_unnamed (fd, dir, temp.slot (k));
    }
  if (err == EEXIST)
    return failure.set_cause (verb_create, msg_temps_taken);
  if (err != 0)
    return failure.set (verb_create, err);
  const char *name = temp.slot (k - 1);
  if (renameat (dir, name, dir, base) != 0)
    {
      int errsv = errno;
      unlinkat (dir, name, 0);
      return failure.set (verb_replace, errsv);
    }
  return true;
}

/* Creates the temporary @name in @dir as a writer's own: made new and
 * locked, and still under that name once locked (another save may have
 * taken it for a dead writer's file in between: it is tried again). -1
 * with errno EEXIST when it is taken. */
int
create_held (int dir, const char *name, mode_t mode)
{
  for (guint attempt = 0; attempt < 2; attempt++)
    {
      Fd file;
      file.fd = openat (dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      int errsv = errno;
      if (file.fd < 0 && errsv == EEXIST && remove_if_dead (dir, name))
        {
          file.fd = openat (dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
          errsv = errno;
        }
      if (file.fd < 0)
        {
          errno = errsv;
          return -1;
        }
      int locked = hold_as_writer (file.fd);
      struct stat st;
      if (locked != EWOULDBLOCK
          && (locked != 0 || (fstat (file.fd, &st) == 0 && still_named (dir, name, st))))
        {
          int fd = file.fd;
          file.fd = -1;
          return fd;
        }
    }
  errno = EEXIST;
  return -1;
}

/* Where the file system has no unnamed files: a named temporary file,
 * written, flushed and renamed over @base. */
bool
save_named (int dir,
            const char *base,
            TempName &temp,
            const gchar *data,
            gsize length,
            const struct stat *old,
            WriteFailure &failure)
{
  mode_t mode = old != nullptr ? old->st_mode & 07777 : 0666;
  Fd file;
  const char *name = nullptr;
  for (guint k = 0; file.fd < 0 && k < temp_slots; k++)
    {
      name = temp.slot (k);
      file.fd = create_held (dir, name, mode);
      if (file.fd < 0 && errno != EEXIST)
        return failure.set (verb_create, errno);
    }
  if (file.fd < 0)
    return failure.set_cause (verb_create, msg_temps_taken);
  bool done = fill_file (file.fd, data, length, old, failure);
  if (done && renameat (dir, name, dir, base) != 0)
    done = failure.set (verb_replace, errno);
  if (!done)
    unlinkat (dir, name, 0);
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
  gsize length = strlen (name);
  const auto slot_digit = [] (char c) { return c >= '0' && c < char ('0' + temp_slots); };
  if (length < short_extra + 1 || !slot_digit (name[length - 1]))
    return false;
  /* the short form, of a target name of one byte or more */
  const char *marker = name + length - 1 - temp_marker.size ();
  if (name[0] == '.' && memcmp (marker, temp_marker.data (), temp_marker.size ()) == 0)
    return true;
  /* the long form */
  if (length != long_size || memcmp (name, temp_marker.data (), temp_marker.size ()) != 0
      || name[long_size - 2] != '-')
    return false;
  const char *hash = name + temp_marker.size ();
  return std::all_of (hash, hash + hash_hex,
                      [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool
sev::is_old_temp_name (const char *name)
{
  if (strncmp (name, old_temp_prefix.data (), old_temp_prefix.size ()) != 0)
    return false;
  const char *rest = name + old_temp_prefix.size ();
  for (gsize i = 0; i < old_temp_random; i++)
    if (rest[i] == '\0' || strchr (old_temp_letters, rest[i]) == nullptr)
      return false;
  return rest[old_temp_random] == '\0';
}

bool
sev::save_file (const gchar *filename, const gchar *data, gsize length, WriteFailure &failure)
{
  Folder folder;
  if (int err = folder.open_for (filename))
    return failure.set (verb_create, err);
  const char *base = folder.base;
  int dir = folder.dir.fd;
  /* A temporary's name would be taken for a dead writer's file; so would
   * one of the 1.1 pattern by a 1.1 library still running. */
  if (is_temp_name (base) || is_old_temp_name (base))
    return failure.set_cause (verb_create, "The name is reserved for temporary files");
  TempName temp;
  temp.make (base);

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
        saved = name_unnamed (file.fd, dir, base, temp, replacing, failure);
        /* Without /proc and the capability to do without it, an unnamed
         * file cannot be named: write a named one instead. */
        if (!saved && !(failure.verb == verb_create && failure.errsv == ENOENT))
          return false;
      }
  }
  if (!saved && !save_named (dir, base, temp, data, length, kept, failure))
    return false;

  /* The new name reaches the disk with the folder, and so does the removal
   * of what dead writers of this target left. The file is in place
   * already, so a failure here is no failure of the write, as with
   * g_file_set_contents(). */
  remove_dead_temporaries (dir, temp);
  if (folder.readable)
    (void) fsync (dir);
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
