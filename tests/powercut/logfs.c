/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A FUSE file system of one disk image that records what reaches it.
 *
 * Usage: powercut-logfs IMAGE LOG MOUNTPOINT
 *
 * The mount shows two files.  "disk.img" is IMAGE, read and written in place
 * with direct I/O, so that every write a loop device sends arrives here as
 * it is sent, never merged or held back in a page cache.  "mark" takes a
 * short label written to it and records it, so a test can note in the log
 * when something it ran had returned.
 *
 * LOG receives one record for each write (its offset, its length and its
 * bytes), each fsync of the image (the loop device turns a flush or a
 * forced-unit-access write from the file system above it into one) and each
 * mark, in the order the requests were served.  The file system runs single
 * threaded so that this order is one order the requests really completed
 * in.  Each record is a LogRecord followed by its bytes; see powercut.py.
 */
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct
{
  uint8_t kind; /* 'W' write, 'S' fsync, 'M' mark */
  uint8_t pad[3];
  uint32_t length;
  uint64_t offset;
} LogRecord;

_Static_assert(sizeof (LogRecord) == 16, "the reader expects 16-byte headers");

static int image_fd = -1;
static off_t image_size;
static FILE *log_file;

static const char image_path[] = "/disk.img";
static const char mark_path[] = "/mark";

/* A record lost would make every state built from the log a lie, so a
 * failure to log fails the request that was to be logged. */
static int
log_record (char kind, uint64_t offset, const void *data, uint32_t length)
{
  LogRecord record = { (uint8_t) kind, { 0, 0, 0 }, length, offset };
  if (fwrite (&record, sizeof record, 1, log_file) != 1
      || (length > 0 && fwrite (data, length, 1, log_file) != 1) || fflush (log_file) != 0)
    return -EIO;
  return 0;
}

static int
logfs_getattr (const char *path, struct stat *st, struct fuse_file_info *fi)
{
  (void) fi;
  memset (st, 0, sizeof *st);
  if (strcmp (path, "/") == 0)
    {
      st->st_mode = S_IFDIR | 0755;
      st->st_nlink = 2;
    }
  else if (strcmp (path, image_path) == 0)
    {
      st->st_mode = S_IFREG | 0600;
      st->st_nlink = 1;
      st->st_size = image_size;
    }
  else if (strcmp (path, mark_path) == 0)
    {
      st->st_mode = S_IFREG | 0200;
      st->st_nlink = 1;
    }
  else
    return -ENOENT;
  return 0;
}

static int
logfs_readdir (const char *path,
               void *buf,
               fuse_fill_dir_t fill,
               off_t offset,
               struct fuse_file_info *fi,
               enum fuse_readdir_flags flags)
{
  (void) offset;
  (void) fi;
  (void) flags;
  if (strcmp (path, "/") != 0)
    return -ENOENT;
  fill (buf, ".", NULL, 0, 0);
  fill (buf, "..", NULL, 0, 0);
  fill (buf, image_path + 1, NULL, 0, 0);
  fill (buf, mark_path + 1, NULL, 0, 0);
  return 0;
}

static int
logfs_open (const char *path, struct fuse_file_info *fi)
{
  if (strcmp (path, image_path) != 0 && strcmp (path, mark_path) != 0)
    return -ENOENT;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

static int
logfs_truncate (const char *path, off_t size, struct fuse_file_info *fi)
{
  (void) fi;
  if (strcmp (path, mark_path) == 0)
    return 0;
  /* the image keeps its size: a loop device never resizes its file */
  return size == image_size ? 0 : -EPERM;
}

static int
logfs_read (const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
  (void) fi;
  if (strcmp (path, image_path) != 0)
    return -EACCES;
  if (offset >= image_size)
    return 0;
  if ((off_t) size > image_size - offset)
    size = (size_t) (image_size - offset);
  ssize_t n = pread (image_fd, buf, size, offset);
  return n < 0 ? -errno : (int) n;
}

static int
logfs_write (const char *path,
             const char *buf,
             size_t size,
             off_t offset,
             struct fuse_file_info *fi)
{
  (void) fi;
  if (strcmp (path, mark_path) == 0)
    {
      int err = log_record ('M', 0, buf, (uint32_t) size);
      return err != 0 ? err : (int) size;
    }
  if (strcmp (path, image_path) != 0)
    return -ENOENT;
  if (offset < 0 || offset > image_size || (off_t) size > image_size - offset)
    return -ENOSPC;
  int err = log_record ('W', (uint64_t) offset, buf, (uint32_t) size);
  if (err != 0)
    return err;
  ssize_t n = pwrite (image_fd, buf, size, offset);
  if (n < 0)
    return -errno;
  return n == (ssize_t) size ? (int) n : -EIO;
}

static int
logfs_fsync (const char *path, int datasync, struct fuse_file_info *fi)
{
  (void) datasync;
  (void) fi;
  if (strcmp (path, image_path) != 0)
    return 0;
  return log_record ('S', 0, NULL, 0);
}

static const struct fuse_operations logfs_operations = {
  .getattr = logfs_getattr,
  .truncate = logfs_truncate,
  .open = logfs_open,
  .read = logfs_read,
  .write = logfs_write,
  .fsync = logfs_fsync,
  .readdir = logfs_readdir,
};

int
main (int argc, char **argv)
{
  if (argc != 4)
    {
      fprintf (stderr, "usage: %s IMAGE LOG MOUNTPOINT\n", argv[0]);
      return 2;
    }
  image_fd = open (argv[1], O_RDWR | O_CLOEXEC);
  if (image_fd < 0)
    {
      perror (argv[1]);
      return 1;
    }
  struct stat st;
  if (fstat (image_fd, &st) != 0)
    {
      perror (argv[1]);
      return 1;
    }
  image_size = st.st_size;
  log_file = fopen (argv[2], "wbe");
  if (log_file == NULL)
    {
      perror (argv[2]);
      return 1;
    }

  /* foreground, single threaded; auto_unmount takes the mount away should
   * this process die, so a failed run leaves no dead mount behind */
  char *fuse_argv[] = {
    argv[0], "-f", "-s", "-o", "fsname=powercut,auto_unmount", argv[3], NULL,
  };
  int status = fuse_main (6, fuse_argv, &logfs_operations, NULL);
  if (fclose (log_file) != 0)
    status = 1;
  close (image_fd);
  return status;
}
