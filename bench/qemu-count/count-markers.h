/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The markers that bench/qemu-count/count-plugin.c counts between, and the
 * reading of its counts back from inside the program being counted. Plain
 * C, for MIPS guests only. */
#ifndef SEV_COUNT_MARKERS_H
#define SEV_COUNT_MARKERS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>

#if !defined(__mips__)
#error "the markers are MIPS instructions"
#endif

/* No-ops that write the zero register; the memory clobber keeps the
 * compiler from moving loads and stores, and so calls, across them. */
#define SEV_COUNT_BEGIN() __asm__ __volatile__("ori $0, $0, 0x5eb0" ::: "memory")
#define SEV_COUNT_END() __asm__ __volatile__("ori $0, $0, 0x5eb1" ::: "memory")

/* The file the plugin appends one count to at every end marker. */
static int sev_count_fd = -1;

static inline int
sev_count_open (void)
{
  const char *path = getenv ("SEV_COUNT_FILE");
  if (path == NULL || path[0] == '\0')
    {
      fprintf (stderr, "SEV_COUNT_FILE is not set: run under qemu with the counting plugin\n");
      return 0;
    }
  sev_count_fd = open (path, O_RDONLY);
  if (sev_count_fd < 0)
    {
      perror (path);
      return 0;
    }
  return 1;
}

/* The count of the interval that ended last: the next line of the file.
 * The plugin has written it before the end marker's block ran. */
static inline uint64_t
sev_count_last (void)
{
  char line[32];
  size_t n = 0;
  while (n < sizeof line - 1)
    {
      if (read (sev_count_fd, line + n, 1) != 1)
        {
          fprintf (stderr, "no count: is the counting plugin loaded?\n");
          exit (2);
        }
      if (line[n] == '\n')
        break;
      n++;
    }
  line[n] = '\0';
  return strtoull (line, NULL, 10);
}

#endif /* SEV_COUNT_MARKERS_H */
