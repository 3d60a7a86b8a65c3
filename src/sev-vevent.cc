/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev - scheduled events
 *
 * The lexical check of a schedule's VEVENT text. In this order:
 *
 *   prefixes    the property prefixes (sev-vevent-prefixes.def), each at
 *               its bit, and the index of them by the letter before their
 *               colon
 *   messages    the failure messages, one per rule
 *   one line    the prefixes found on a content line (note_colon) and the
 *               failure they make (line_failure)
 *   blocks      the masks of 16 bytes (SSE2) or of a machine word that flag
 *               the colons, line feeds and the terminator
 *   the scan    the single pass over a text (VeventScan): a colon is matched
 *               against the prefixes ending there, a line is judged when it
 *               ends; vevent_failure() for the library, and
 *               schedule_validate_vevent() for its users
 */
#include <sev/sev-schedule.h>

#include "sev-private.h"
#include "sev-vevent.h"

#include <glib.h>

#include <array>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && !defined(SEV_SCAN_WORDS)
#define SEV_SCAN_SSE2 1
#include <emmintrin.h>
#else
#define SEV_SCAN_SSE2 0
#endif

namespace
{

/* The event properties a content line may carry, each with its colon, in
 * the order that decides which failure is reported when a line breaks two
 * rules (sev-vevent-prefixes.def). */
constexpr std::array event_prefixes = {
#define SEV_VEVENT_PREFIX(text) std::string_view (text),
#include "sev-vevent-prefixes.def"
#undef SEV_VEVENT_PREFIX
};

constexpr guint32 dtstart_bit = 1u << 0;
constexpr guint32 rrule_bit = 1u << 2;
constexpr gsize max_line_length = 75;

/* What the scan below relies on: one bit per prefix in a guint32; a name of
 * at least one letter before a colon that ends the prefix and is its only
 * colon, so that an occurrence is a colon preceded by the name and no
 * prefix overlaps itself; and the two prefixes every text needs at the bits
 * named for them. */
constexpr bool
prefixes_end_in_their_only_colon ()
{
  for (std::string_view p : event_prefixes)
    if (p.size () < 2 || p.find (':') != p.size () - 1)
      return false;
  return true;
}

static_assert (event_prefixes.size () <= 32, "one bit of a guint32 per prefix");
static_assert (prefixes_end_in_their_only_colon (), "each prefix ends in its only colon");
static_assert (event_prefixes[0] == "DTSTART:" && dtstart_bit == 1u << 0, "DTSTART: at bit 0");
static_assert (event_prefixes[2] == "RRULE:" && rrule_bit == 1u << 2, "RRULE: at bit 2");

/* Occurrences are found by looking back from each colon, and only at the
 * names whose last letter stands before it. */
constexpr std::array<guint32, 256>
make_prefixes_by_last_letter ()
{
  std::array<guint32, 256> table{};
  for (gsize i = 0; i < event_prefixes.size (); i++)
    {
      std::string_view p = event_prefixes[i];
      table[static_cast<unsigned char> (p[p.size () - 2])] |= 1u << i;
    }
  return table;
}

constexpr std::array<guint32, 256> prefixes_by_last_letter = make_prefixes_by_last_letter ();

const char msg_too_long[] = "Content line should be folded within 75 characters";
const char msg_separate[]
  = "Event properties (i.e DTSTART, DTEND) must be on separate lines separated by CRLF.";
const char msg_duplicate[]
  = "Duplicate event properties (i.e DTSTART, DTEND) found on same content line.";
const char msg_missing[] = "Vevent must contain DTSTART and RRULE property.";

/* The prefixes found on one content line: which ones, and which of them
 * more than once. */
struct LineProperties
{
  guint32 seen = 0;
  guint32 repeated = 0;
};

/* Whether the 'len' bytes before 'colon' spell 'name', whose last letter is
 * known to match. Compared backwards: a wrong candidate mostly differs in
 * the next letter already, and a call to memcmp costs more than that. */
inline bool
ends_with_name (const char *colon, const char *name, gsize len)
{
  const char *text = colon - len;
  for (gsize i = len - 1; i-- > 0;)
    if (text[i] != name[i])
      return false;
  return true;
}

/* Records the prefixes that end at the colon 'colon' of the line that starts
 * at 'line'. */
inline void
note_colon (LineProperties &props, const char *line, const char *colon)
{
  gsize before = colon - line;
  if (before == 0)
    return;
  guint32 candidates = prefixes_by_last_letter[static_cast<unsigned char> (colon[-1])];
  while (candidates != 0)
    {
      int i = __builtin_ctz (candidates);
      candidates &= candidates - 1;
      std::string_view name = event_prefixes[i];
      gsize name_len = name.size () - 1;
      if (name_len <= before && ends_with_name (colon, name.data (), name_len))
        {
          guint32 bit = 1u << i;
          props.repeated |= props.seen & bit;
          props.seen |= bit;
        }
    }
}

/* Which failure a line's prefixes make, when the prefixes are taken in table
 * order: the first one found decides between "twice" and "with another". */
const char *
line_failure (const LineProperties &props)
{
  if (props.seen == 0)
    return nullptr;
  guint32 first = props.seen & (~props.seen + 1);
  if (props.repeated & first)
    return msg_duplicate;
  if (props.seen != first)
    return msg_separate;
  return nullptr;
}

/* The text is read a block at a time from the aligned block that holds its
 * first byte, so that no read crosses into a page the text does not touch
 * (sev-private.h). The colons, line feeds and the terminator of a block show
 * up as bits of a mask, lowest address first; a flagged byte is looked at
 * again before it is acted on, so a mask may flag a few other bytes too.
 * With SSE2 a block is 16 bytes and a bit per byte; elsewhere it is a
 * machine word and the high bit of each byte. */
#if SEV_SCAN_SSE2

constexpr gsize block_size = 16;
using BlockMask = guint32;

SEV_NO_SANITIZE_ADDRESS inline BlockMask
block_mask (const char *aligned)
{
  __m128i block = _mm_load_si128 (reinterpret_cast<const __m128i *> (aligned));
  __m128i hits = _mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (block, _mm_set1_epi8 (':')),
                                             _mm_cmpeq_epi8 (block, _mm_set1_epi8 ('\n'))),
                               _mm_cmpeq_epi8 (block, _mm_setzero_si128 ()));
  return static_cast<BlockMask> (_mm_movemask_epi8 (hits));
}

/* The bits of the bytes from 'skip' on. */
inline BlockMask
from_byte (gsize skip)
{
  return ~BlockMask (0) << skip;
}

inline gsize
lowest_byte (BlockMask mask)
{
  return __builtin_ctz (mask);
}

#else

using BlockMask = sev::Word;
constexpr gsize block_size = sizeof (BlockMask);
constexpr BlockMask ones = sev::word_ones;
constexpr BlockMask high_bits = sev::word_high_bits;

/* The line feed and the terminator share one test, "below 0x0b", which
 * flags the other control bytes up to the tab too; the colon has its own.
 * (x - ones * n) & ~x sets the high bit of every byte of x below n, and
 * may set it in a byte above one that is: the borrow runs upwards, so a
 * byte is never missed, and the first flagged byte is always right. Bytes
 * from 0x80 up are never flagged. */
constexpr unsigned char below_line_feed = '\n' + 1;
static_assert ('\0' < below_line_feed && ':' >= below_line_feed && ':' < 0x80,
               "the colon is tested apart from the line feed and the terminator");

inline BlockMask
block_mask (const char *aligned)
{
  BlockMask w = sev::load_word (aligned);
  BlockMask colons = w ^ (ones * ':');
  return (((w - ones * below_line_feed) & ~w) | ((colons - ones) & ~colons)) & high_bits;
}

inline BlockMask
from_byte (gsize skip)
{
  return ~BlockMask (0) << (8 * skip);
}

inline gsize
lowest_byte (BlockMask mask)
{
  return sev::lowest_flagged_byte (mask);
}

#endif

static_assert ((block_size & (block_size - 1)) == 0, "blocks are aligned by masking");

/* Walks the text once, line by line, and stops at the first failure. */
class VeventScan
{
public:
  explicit VeventScan (const char *text) : text_ (text), line_ (text) {}

  const char *
  run ()
  {
    gsize skip = reinterpret_cast<guintptr> (text_) & (block_size - 1);
    const char *block = text_ - skip;
    BlockMask mask = block_mask (block) & from_byte (skip);
    for (;;)
      {
        while (mask != 0)
          {
            const char *p = block + lowest_byte (mask);
            mask &= mask - 1;
            if (*p == ':')
              note_colon (props_, line_, p);
            else if (*p == '\n')
              {
                if (const char *failure = line_feed (p))
                  return failure;
              }
            else if (*p == '\0')
              return text_end (p);
          }
        block += block_size;
        mask = block_mask (block);
      }
  }

private:
  enum class Separator
  {
    unknown,
    crlf,
    lf,
  };

  const char *
  line_feed (const char *p)
  {
    bool after_cr = p > text_ && p[-1] == '\r';
    /* The first line feed settles how the text splits: at CR LF if there is
     * one anywhere, and no CR LF came before the first line feed. */
    if (separator_ == Separator::unknown)
      separator_ = after_cr || strstr (p + 1, "\r\n") != nullptr ? Separator::crlf : Separator::lf;
    if (separator_ == Separator::lf)
      return line_done (p, p + 1);
    /* With CR LF separators, a line feed without its carriage return belongs
     * to the line. */
    if (after_cr && p > line_)
      return line_done (p - 1, p + 1);
    return nullptr;
  }

  const char *
  text_end (const char *end)
  {
    if (const char *failure = line_done (end, end))
      return failure;
    if ((found_ & dtstart_bit) == 0 || (found_ & rrule_bit) == 0)
      return msg_missing;
    return nullptr;
  }

  const char *
  line_done (const char *line_end, const char *next_line)
  {
    if (static_cast<gsize> (line_end - line_) > max_line_length)
      return msg_too_long;
    if (const char *failure = line_failure (props_))
      return failure;
    found_ |= props_.seen;
    props_ = LineProperties ();
    line_ = next_line;
    return nullptr;
  }

  const char *text_;
  const char *line_;
  Separator separator_ = Separator::unknown;
  guint32 found_ = 0;
  LineProperties props_;
};

} // namespace

/* One copy of the scan for the check and for the file writer's refusal. */
G_GNUC_NO_INLINE const char *
sev::vevent_failure (const char *text)
{
  if (*text == '\0')
    return msg_missing;
  return VeventScan (text).run ();
}

gboolean
schedule_validate_vevent (const gchar *vevent, GError **error)
{
  if (vevent == nullptr)
    return TRUE;

  const char *failure = sev::vevent_failure (vevent);
  if (failure != nullptr)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR, failure);
      return FALSE;
    }
  return TRUE;
}
