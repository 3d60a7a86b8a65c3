/* sev - scheduled events
 *
 * What the families share inside the library: reading a string a machine
 * word at a time.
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

} // namespace sev

#endif /* SEV_PRIVATE_H */
