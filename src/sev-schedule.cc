/* sev - scheduled events
 *
 * The Schedule object, the lexical check of its VEVENT text, its file form
 * and its record in the byte stream. In this order:
 *
 *   validator   the property prefixes, the failure messages, and the single
 *               pass over a text: blocks of 16 bytes (SSE2) or machine words
 *               flag the colons, line feeds and the terminator; a colon is
 *               matched against the prefixes ending there, a line is judged
 *               when it ends (vevent_failure)
 *   id rule     the characters an id may hold (id_is_allowed)
 *   file form   the key-file group and keys, and reading their values
 *   object      the GObject type's class and instance functions
 *   interface   the exported functions, in the order of sev-schedule.h,
 *               the file form and the wire form last
 */
#include <sev/sev-schedule.h>

#include <sev/sev-marshall.h>

#include "sev-private.h"

#include <glib.h>
#include <glib-object.h>

#include <array>
#include <cstdint>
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

/* The event properties a content line may carry, each with its colon. The
 * order decides which failure is reported when a line breaks two rules. */
constexpr std::array<std::string_view, 32> event_prefixes = {
  "DTSTART:",  "DTEND:",     "RRULE:",       "CLASS:",    "CREATED:",  "DESCRIPTION:",
  "GEO:",      "LAST-MOD:",  "LOCATION:",    "ORGANIZER:", "PRIORITY:", "DTSTAMP:",
  "SEQ:",      "STATUS:",    "SUMMARY:",     "TRANSP:",   "UID:",      "URL:",
  "RECURID:",  "DURATION:",  "ATTACH:",      "ATTENDEE:", "CATEGORIES:", "COMMENT:",
  "CONTACT:",  "EXDATE:",    "EXRULE:",      "RSTATUS:",  "RELATED:",  "RESOURCES:",
  "RDATE:",    "X-PROP:",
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

const char *
vevent_failure (const char *text)
{
  if (*text == '\0')
    return msg_missing;
  return VeventScan (text).run ();
}

bool
id_is_allowed (const char *id)
{
  if (*id == '\0')
    return false;
  for (const char *p = id; *p != '\0'; p++)
    {
      if (!g_ascii_isalnum (*p) && *p != '-' && *p != '_' && *p != '.')
        return false;
    }
  return true;
}

const char file_group[] = "scheduled_event";
const char file_key_name[] = "name";
const char file_key_schema[] = "schema";

/* The checks of schedule_new_full(): the id's characters, then the text. */
bool
fields_are_allowed (const gchar *id, const gchar *vevent, GError **error)
{
  if (id != nullptr && !id_is_allowed (id))
    {
      g_set_error_literal (error,
                           SEV_ERROR,
                           SCHEDULE_INV_ID_STRING_ERR,
                           "specified id string contains unallowed characters");
      return false;
    }
  return schedule_validate_vevent (vevent, error);
}

/* Undoes the key file's escapes in place, as g_key_file_get_string() does:
 * an escape it does not know stays as it is, and a lone backslash at the
 * end is dropped. Returns whether the value held either, which GLib
 * refuses. */
bool
unescape_value (gchar *value)
{
  gchar *q = value;
  bool refused = false;
  for (const gchar *p = value; *p != '\0'; p++)
    {
      if (*p != '\\')
        {
          *q++ = *p;
          continue;
        }
      switch (*++p)
        {
        case 's':
          *q++ = ' ';
          break;
        case 'n':
          *q++ = '\n';
          break;
        case 't':
          *q++ = '\t';
          break;
        case 'r':
          *q++ = '\r';
          break;
        case '\\':
          *q++ = '\\';
          break;
        case '\0':
          *q = '\0';
          return true;
        default:
          *q++ = '\\';
          *q++ = *p;
          refused = true;
          break;
        }
    }
  *q = '\0';
  return refused;
}

/* g_key_file_get_string() of the schedule group, with GLib's results and
 * messages: NULL for a missing key or a value that is not UTF-8, and the
 * half-unescaped text with an error for a value GLib cannot interpret.
 * GLib 2.74 itself sets its error twice, and prints a warning, for a value
 * with a bad escape that also ends in a lone backslash, even when the
 * caller passes no error location; reading the value here does neither.
 * It also copies the value once instead of twice. */
gchar *
read_key (GKeyFile *key_file, const char *key, GError **error)
{
  gchar *value = g_key_file_get_value (key_file, file_group, key, error);
  if (value == nullptr)
    return nullptr;
  if (!g_utf8_validate (value, -1, nullptr))
    {
      g_autofree gchar *shown = g_utf8_make_valid (value, -1);
      g_set_error (error,
                   G_KEY_FILE_ERROR,
                   G_KEY_FILE_ERROR_UNKNOWN_ENCODING,
                   g_dgettext ("glib20",
                               "Key file contains key \u201c%s\u201d with value \u201c%s\u201d "
                               "which is not UTF-8"),
                   key,
                   shown);
      g_free (value);
      return nullptr;
    }
  if (unescape_value (value))
    g_set_error (error,
                 G_KEY_FILE_ERROR,
                 G_KEY_FILE_ERROR_INVALID_VALUE,
                 g_dgettext ("glib20",
                             "Key file contains key \u201c%s\u201d which has a value that "
                             "cannot be interpreted."),
                 key);
  return value;
}

GObjectClass *schedule_parent_class = nullptr;

void
schedule_finalize (GObject *object)
{
  Schedule *schedule = reinterpret_cast<Schedule *> (object);

  g_free (schedule->id);
  g_free (schedule->nice_name);
  g_free (schedule->vevent);

  schedule_parent_class->finalize (object);
}

void
schedule_class_init (gpointer klass, gpointer)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  schedule_parent_class = static_cast<GObjectClass *> (g_type_class_peek_parent (klass));
  object_class->finalize = schedule_finalize;
}

void
schedule_init (GTypeInstance *instance, gpointer)
{
  Schedule *schedule = reinterpret_cast<Schedule *> (instance);

  schedule->id = nullptr;
  schedule->nice_name = nullptr;
  schedule->vevent = nullptr;
}

/* A new schedule that takes the three strings as its fields. */
Schedule *
schedule_take (gchar *id, gchar *nice_name, gchar *vevent)
{
  Schedule *schedule = schedule_new ();
  schedule->id = id;
  schedule->nice_name = nice_name;
  schedule->vevent = vevent;
  return schedule;
}

} // namespace

gboolean
schedule_validate_vevent (const gchar *vevent, GError **error)
{
  if (vevent == nullptr)
    return TRUE;

  const char *failure = vevent_failure (vevent);
  if (failure != nullptr)
    {
      g_set_error_literal (error, SEV_ERROR, SCHEDULE_PARSE_ERR, failure);
      return FALSE;
    }
  return TRUE;
}

GType
schedule_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      GType id = g_type_register_static_simple (G_TYPE_OBJECT,
                                                g_intern_static_string ("Schedule"),
                                                sizeof (ScheduleClass),
                                                schedule_class_init,
                                                sizeof (Schedule),
                                                schedule_init,
                                                static_cast<GTypeFlags> (0));
      g_once_init_leave (&type_id, id);
    }
  return type_id;
}

Schedule *
schedule_new (void)
{
  return static_cast<Schedule *> (g_object_new (SEV_TYPE_SCHEDULE, nullptr));
}

Schedule *
schedule_new_full (const gchar *id, const gchar *nice_name, const gchar *vevent, GError **error)
{
  if (!fields_are_allowed (id, vevent, error))
    return nullptr;
  return schedule_take (g_strdup (id), g_strdup (nice_name), g_strdup (vevent));
}

const gchar *
schedule_get_id (Schedule *schedule)
{
  return schedule->id;
}

const gchar *
schedule_get_nice_name (Schedule *schedule)
{
  return schedule->nice_name;
}

const gchar *
schedule_get_vevent (Schedule *schedule)
{
  return schedule->vevent;
}

void
schedule_set_id (Schedule *schedule, const gchar *id)
{
  /* Copy first: the new id may be the old one. */
  gchar *copy = g_strdup (id);
  g_free (schedule->id);
  schedule->id = copy;
}

gboolean
schedule_serialize (Schedule *schedule, const gchar *filename, GError **error)
{
  /* A key file writes any bytes but reads back only UTF-8: refuse what could
   * never be loaded again, before the old file is touched. */
  const char *not_utf8 = nullptr;
  if (schedule->nice_name != nullptr && !g_utf8_validate (schedule->nice_name, -1, nullptr))
    not_utf8 = "the nice name is not valid UTF-8";
  else if (schedule->vevent != nullptr && !g_utf8_validate (schedule->vevent, -1, nullptr))
    not_utf8 = "the VEVENT text is not valid UTF-8";
  if (not_utf8 != nullptr)
    {
      g_set_error (error,
                   SEV_ERROR,
                   SCHEDULE_FILE_ERR,
                   "Could not serialize scheduled event to file: %s",
                   not_utf8);
      return FALSE;
    }

  g_autoptr (GKeyFile) key_file = g_key_file_new ();
  if (schedule->nice_name != nullptr)
    g_key_file_set_string (key_file, file_group, file_key_name, schedule->nice_name);
  if (schedule->vevent != nullptr)
    g_key_file_set_string (key_file, file_group, file_key_schema, schedule->vevent);

  g_autoptr (GError) inner = nullptr;
  gsize length = 0;
  g_autofree gchar *data = g_key_file_to_data (key_file, &length, &inner);
  gboolean written = FALSE;
  /* Flush the new text to the disk before it is renamed over the old file,
   * also when there is no old file: only then does a power cut leave the
   * old contents or the new, never an empty file. */
  if (data != nullptr)
    written = g_file_set_contents_full (filename,
                                        data,
                                        static_cast<gssize> (length),
                                        G_FILE_SET_CONTENTS_CONSISTENT,
                                        0666,
                                        &inner);
  if (inner != nullptr)
    g_set_error (error,
                 SEV_ERROR,
                 SCHEDULE_FILE_ERR,
                 "Could not serialize scheduled event to file: %s",
                 inner->message);
  return written;
}

Schedule *
schedule_deserialize (const gchar *id, const gchar *filename, GError **error)
{
  g_autoptr (GKeyFile) key_file = g_key_file_new ();
  g_autoptr (GError) inner = nullptr;
  Schedule *schedule = nullptr;

  if (g_key_file_load_from_file (key_file, filename, G_KEY_FILE_NONE, &inner))
    {
      /* The name is optional; only the schema's absence is a failure. */
      g_autofree gchar *name = read_key (key_file, file_key_name, nullptr);
      g_autofree gchar *schema = read_key (key_file, file_key_schema, &inner);
      /* A value with a bad escape sequence comes back half decoded and with
       * an error set: that is a failure, not a schema. */
      if (schema != nullptr && inner == nullptr && fields_are_allowed (id, schema, &inner))
        schedule
          = schedule_take (g_strdup (id), g_steal_pointer (&name), g_steal_pointer (&schema));
    }
  if (inner != nullptr)
    g_set_error (error,
                 SEV_ERROR,
                 SCHEDULE_FILE_ERR,
                 "Could not deserialize scheduled event from file: %s",
                 inner->message);
  return schedule;
}

void
schedule_marshall (GArray *array, Schedule *schedule)
{
  /* the record's three strings, with one growth of the stream */
  const gchar *const fields[] = { schedule->id, schedule->nice_name, schedule->vevent };
  sev::marshall_strings (array, fields, G_N_ELEMENTS (fields));
}

Schedule *
schedule_unmarshall (GArray *array, guint *offset)
{
  Schedule *schedule = schedule_new ();

  /* The peer's strings are taken as they are: no id or VEVENT check. */
  schedule->id = unmarshall_string (array, offset);
  schedule->nice_name = unmarshall_string (array, offset);
  schedule->vevent = unmarshall_string (array, offset);
  return schedule;
}
