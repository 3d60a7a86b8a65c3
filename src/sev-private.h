/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * What the families share inside the library: reading a string a machine
 * word at a time (the VEVENT scanner, the string writer), writing strings
 * into the byte stream (the stream, the Schedule record), and the checks of
 * a schedule's fields (the Schedule object and its file form, the checked
 * receiver).
 */
#ifndef SEV_PRIVATE_H
#define SEV_PRIVATE_H

#include <glib.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define SEV_NO_SANITIZE_ADDRESS __attribute__ ((no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEV_NO_SANITIZE_ADDRESS __attribute__ ((no_sanitize_address))
#endif
#endif
#ifndef SEV_NO_SANITIZE_ADDRESS
#define SEV_NO_SANITIZE_ADDRESS
#endif

namespace sev
{

using Word = guintptr;

/* The aligned word at 'aligned', its first byte in the lowest bits. Scans
 * that do not know where a string ends read it in aligned words: an aligned
 * word never crosses a page boundary, so the bytes past the terminator that
 * it also reads are mapped. They may lie outside the string's heap block,
 * which AddressSanitizer would report, so this one load is not
 * instrumented; valgrind takes an aligned load that is partly inside a
 * block (its default --partial-loads-ok=yes) and marks the other bytes
 * undefined. The scans act on the bytes up to the terminator only. */
SEV_NO_SANITIZE_ADDRESS inline Word
load_word (const char *aligned)
{
  Word w;
  memcpy (&w, __builtin_assume_aligned (aligned, sizeof (Word)), sizeof w);
#if G_BYTE_ORDER == G_BIG_ENDIAN
  w = sizeof w == 8 ? Word (GUINT64_SWAP_LE_BE (w)) : Word (GUINT32_SWAP_LE_BE (w));
#endif
  return w;
}

constexpr Word word_ones = ~Word (0) / 0xff;
constexpr Word word_high_bits = word_ones * 0x80;

/* The index of the lowest byte whose high bit is set in 'flags'. */
inline gsize
lowest_flagged_byte (Word flags)
{
  return (sizeof flags == 8 ? __builtin_ctzll (flags) : __builtin_ctz (guint32 (flags))) >> 3;
}

/* The lowest zero byte of 'w', if any: (w - ones) & ~w flags every zero
 * byte, and above a zero byte maybe a 0x01 too, so the lowest flag is the
 * first zero. */
inline Word
zero_bytes (Word w)
{
  return (w - word_ones) & ~w & word_high_bits;
}

/* The zero bytes of 'w' and the bytes from 0x81 up, and above either
 * maybe others: a quick test that 'w' holds no terminator. */
inline Word
maybe_zero_bytes (Word w)
{
  return (w - word_ones) & word_high_bits;
}

/* strlen () in aligned words: on the target the C library's own takes
 * about twice the instructions. The loop, two words a round, asks only the
 * quick question, and a word that fails it the exact one; it reads no word
 * after the one that holds the terminator. */
inline gsize
string_length (const char *s)
{
  gsize skip = reinterpret_cast<guintptr> (s) & (sizeof (Word) - 1);
  const char *p = s - skip;
  /* the bytes before 's' read as 0xff, never as a terminator */
  Word w = load_word (p) | ((Word (1) << (8 * skip)) - 1);
  if (Word zeros = zero_bytes (w))
    return lowest_flagged_byte (zeros) - skip;
  for (p += sizeof (Word);; p += 2 * sizeof (Word))
    {
      w = load_word (p);
      if (maybe_zero_bytes (w) != 0)
        if (Word zeros = zero_bytes (w))
          return static_cast<gsize> (p - s) + lowest_flagged_byte (zeros);
      w = load_word (p + sizeof (Word));
      if (maybe_zero_bytes (w) != 0)
        if (Word zeros = zero_bytes (w))
          return static_cast<gsize> (p - s) + sizeof (Word) + lowest_flagged_byte (zeros);
    }
}

/* The most strings marshall_strings () writes in one call. */
constexpr guint max_strings_at_once = 3;

/* Appends 'count' (at most max_strings_at_once) strings to the stream, each
 * as marshall_string () writes it, with one growth of the array for all. */
void marshall_strings (GArray *array, const gchar *const *strings, guint count);

/* The checks of schedule_new_full (): the id's characters, then the VEVENT
 * text; on failure sets @error as schedule_new_full () does. */
bool fields_are_allowed (const gchar *id, const gchar *vevent, GError **error);

/* Why schedule_serialize () would refuse a schedule of these fields (its
 * message's cause, a static string), or nullptr. */
const char *fields_refusal (const gchar *nice_name, const gchar *vevent);

} // namespace sev

#endif /* SEV_PRIVATE_H */
