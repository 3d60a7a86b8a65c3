/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * Files on disk (sev-storage.cc): the atomic save, the durable removal and
 * the reading of a regular file without blocking. They know nothing of what
 * the bytes say.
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
inline constexpr char verb_remove[] = "remove";
inline constexpr char verb_flush_folder[] = "flush the folder of";

/* The step of a write that failed, with the system's error, or with a
 * cause of the library's own. */
struct WriteFailure
{
  const char *verb = nullptr;
  int errsv = 0;
  const char *cause = nullptr;

  bool
  set (const char *failed_verb, int failed_errsv)
  {
    verb = failed_verb;
    errsv = failed_errsv;
    return false;
  }

  bool
  set_cause (const char *failed_verb, const char *why)
  {
    verb = failed_verb;
    cause = why;
    return false;
  }

  const char *
  message () const
  {
    return cause != nullptr ? cause : g_strerror (errsv);
  }
};

/* Whether @name is the name of a temporary of some target: "." + target
 * + ".sev-tmp-" + a digit 0-7, or ".sev-tmp-" + 64 lower-case hex digits +
 * "-" + a digit 0-7. */
bool is_temp_name (const char *name);

/* Whether @name has the pattern of 1.1's temporaries: ".sev-" and six of
 * the letters, digits, '-' and '_'. 1.2 neither makes nor removes them. */
bool is_old_temp_name (const char *name);

/* Replaces @filename, a regular file, a symbolic link or nothing yet, by a
 * file holding @data, never leaving a part of it under that name, and
 * removes what dead writers of that same file left under its temporary
 * names; on failure, @failure says which step and why. */
bool save_file (const gchar *filename, const gchar *data, gsize length, WriteFailure &failure);

/* Unlinks @filename, a regular file or a symbolic link, and flushes its
 * folder. */
bool remove_file (const gchar *filename, WriteFailure &failure);

/* The whole of @filename, terminated (its length in @length), or nullptr
 * and a G_FILE_ERROR (G_FILE_ERROR_FAILED for a file of more than
 * @max_size bytes), or G_KEY_FILE_ERROR_PARSE for what is not a regular
 * file. */
gchar *read_regular_file (const gchar *filename, gsize max_size, gsize *length, GError **error);

} // namespace sev

#endif /* SEV_STORAGE_H */
