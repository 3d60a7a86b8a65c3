/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * Files on disk (sev-storage.cc): the atomic save and the reading of a
 * regular file without blocking. They know nothing of what the bytes say.
 */
#ifndef SEV_STORAGE_H
#define SEV_STORAGE_H

#include <glib.h>

namespace sev
{

/* The steps of a save that can fail, as the error message names them. */
inline constexpr char verb_create[] = "create";
inline constexpr char verb_write[] = "write";
inline constexpr char verb_flush[] = "flush";
inline constexpr char verb_replace[] = "replace";

/* The step of a write that failed, with the system's error. */
struct WriteFailure
{
  const char *verb = nullptr;
  int errsv = 0;

  bool
  set (const char *failed_verb, int failed_errsv)
  {
    verb = failed_verb;
    errsv = failed_errsv;
    return false;
  }
};

/* Replaces @filename by a file holding @data, never leaving a part of it
 * under that name; on failure, @failure says which step and why. */
bool save_file (const gchar *filename, const gchar *data, gsize length, WriteFailure &failure);

/* The whole of @filename, terminated (its length in @length), or nullptr
 * and a G_FILE_ERROR, or G_KEY_FILE_ERROR_PARSE for what is not a regular
 * file. */
gchar *read_regular_file (const gchar *filename, gsize *length, GError **error);

} // namespace sev

#endif /* SEV_STORAGE_H */
