/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the fuzz targets share: the entry point that libFuzzer and the seed
 * driver call, and copies of the input sized to the byte. */
#ifndef SEV_FUZZ_H
#define SEV_FUZZ_H

#include <glib.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Runs one input; returns 0. A finding aborts. */
int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

/* The input up to its first NUL, in a buffer of exactly that length plus the
 * terminator, so AddressSanitizer sees a read past the end of the string. */
static inline gchar *
fuzz_strndup (const uint8_t *data, size_t size)
{
  const uint8_t *nul = size > 0 ? memchr (data, '\0', size) : NULL;
  size_t len = nul != NULL ? (size_t) (nul - data) : size;
  gchar *text = g_malloc (len + 1);

  if (len > 0)
    memcpy (text, data, len);
  text[len] = '\0';
  return text;
}

#endif /* SEV_FUZZ_H */
