/* SPDX-License-Identifier: LGPL-2.1-or-later */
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
 *   file form   what a file must not hold (fields_refusal), rendering the
 *               key file byte for byte as GLib would, saving it through an
 *               unnamed file in the target's folder (save_file, with the
 *               named-file fallback), reading a regular file without
 *               blocking, and reading its values by the library's own
 *               escape rule (read_value)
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

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

/* One copy of the scan for the check and for the file writer's refusal. */
G_GNUC_NO_INLINE const char *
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

} // namespace

/* The checks of schedule_new_full(): the id's characters, then the text. */
bool
sev::fields_are_allowed (const gchar *id, const gchar *vevent, GError **error)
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

namespace
{

/* The key file's parser drops the white space that starts a value (blank,
 * tab, line feed, carriage return, form feed). All but the form feed are
 * written as escapes there; a form feed has none, and would be lost. */
inline bool
starts_with_unkept_space (const gchar *value)
{
  return value[0] == '\f';
}

/* Why schedule_deserialize() would refuse the file made of these fields, or
 * give back other fields, or nullptr. The name is read back only when it is
 * UTF-8; the text must be there, be UTF-8 and pass the check; neither may
 * start with white space the file cannot keep. */
} // namespace

const char *
sev::fields_refusal (const gchar *nice_name, const gchar *vevent)
{
  if (nice_name != nullptr && !g_utf8_validate (nice_name, -1, nullptr))
    return "the nice name is not valid UTF-8";
  if (nice_name != nullptr && starts_with_unkept_space (nice_name))
    return "the nice name starts with a form feed, which the file cannot keep";
  if (vevent == nullptr)
    return "the schedule has no VEVENT text";
  if (!g_utf8_validate (vevent, -1, nullptr))
    return "the VEVENT text is not valid UTF-8";
  if (starts_with_unkept_space (vevent))
    return "the VEVENT text starts with a form feed, which the file cannot keep";
  return vevent_failure (vevent);
}

using sev::fields_are_allowed;
using sev::fields_refusal;

namespace
{

/* The file's text, byte for byte as g_key_file_to_data() renders a key file
 * in which g_key_file_set_string() set the name (if any), then the schema:
 * LF, CR and backslash are escaped everywhere, blanks and tabs only before
 * the first other character (LF and CR do not end that run). */
G_GNUC_NO_INLINE char *
put_value (char *q, const char *value)
{
  bool leading = true;
  for (const char *p = value; *p != '\0'; p++)
    {
      char escape = 0;
      switch (*p)
        {
        case ' ':
          escape = leading ? 's' : 0;
          break;
        case '\t':
          escape = leading ? 't' : 0;
          break;
        case '\n':
          escape = 'n';
          break;
        case '\r':
          escape = 'r';
          break;
        case '\\':
          escape = '\\';
          leading = false;
          break;
        default:
          leading = false;
          break;
        }
      if (escape != 0)
        {
          *q++ = '\\';
          *q++ = escape;
        }
      else
        *q++ = *p;
    }
  return q;
}

char *
put_text (char *q, std::string_view text)
{
  memcpy (q, text.data (), text.size ());
  return q + text.size ();
}

/* nullptr when the text could not be held in memory. */
gchar *
render_file (const gchar *nice_name, const gchar *vevent, gsize *length)
{
  constexpr std::string_view group_line = "[scheduled_event]\n";
  constexpr std::string_view name_key = "name=";
  constexpr std::string_view schema_key = "schema=";

  /* Each byte takes at most two; counted in 64 bits, which a 32-bit size
   * could not hold for two huge strings. */
  guint64 name_len = nice_name != nullptr ? strlen (nice_name) : 0;
  guint64 size = group_line.size () + schema_key.size () + 2 * guint64 (strlen (vevent)) + 2;
  if (nice_name != nullptr)
    size += name_key.size () + 2 * name_len + 1;
  if (size > G_MAXSIZE)
    return nullptr;
  gchar *data = static_cast<gchar *> (g_try_malloc (static_cast<gsize> (size)));
  if (data == nullptr)
    return nullptr;

  char *q = put_text (data, group_line);
  if (nice_name != nullptr)
    {
      q = put_text (q, name_key);
      q = put_value (q, nice_name);
      *q++ = '\n';
    }
  q = put_text (q, schema_key);
  q = put_value (q, vevent);
  *q++ = '\n';
  *q = '\0';
  *length = static_cast<gsize> (q - data);
  return data;
}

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

const char verb_create[] = "create";
const char verb_write[] = "write";
const char verb_flush[] = "flush";
const char verb_replace[] = "replace";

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

/* The temporary name: short and of fixed length, so that it fits wherever
 * the file's own name fits. */
constexpr std::string_view temp_prefix = ".sev-";
constexpr gsize temp_random = 6;
using TempName = std::array<char, temp_prefix.size () + temp_random + 1>;
constexpr guint temp_attempts = 100;

G_GNUC_NO_INLINE void
make_temp_name (TempName &name)
{
  static const char letters[]
    = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  static_assert (sizeof letters - 1 == 64, "six random bits a letter");
  guint64 bits = (guint64 (g_random_int ()) << 32) | g_random_int ();
  memcpy (name.data (), temp_prefix.data (), temp_prefix.size ());
  for (gsize i = 0; i < temp_random; i++, bits >>= 6)
    name[temp_prefix.size () + i] = letters[bits & 63];
  name[name.size () - 1] = '\0';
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

/* Names the unnamed file @fd @base in @dir: straight away when no file has
 * that name, so that no other name ever exists; otherwise under a temporary
 * name first, which is then renamed over the old file. */
bool
name_unnamed (int fd, int dir, const char *base, bool replacing, WriteFailure &failure)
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
  TempName temp;
  int err = EEXIST;
  for (guint i = 0; err == EEXIST && i < temp_attempts; i++)
    {
      make_temp_name (temp);
      err = link_unnamed (fd, dir, temp.data ());
    }
  if (err != 0)
    return failure.set (verb_create, err);
  if (renameat (dir, temp.data (), dir, base) != 0)
    {
      int errsv = errno;
      unlinkat (dir, temp.data (), 0);
      return failure.set (verb_replace, errsv);
    }
  return true;
}

/* Where the file system has no unnamed files: a named temporary file,
 * written, flushed and renamed over @base. */
bool
save_named (int dir,
            const char *base,
            const gchar *data,
            gsize length,
            const struct stat *old,
            WriteFailure &failure)
{
  TempName temp;
  mode_t mode = old != nullptr ? old->st_mode & 07777 : 0666;
  Fd file;
  for (guint i = 0; file.fd < 0 && i < temp_attempts; i++)
    {
      make_temp_name (temp);
      file.fd = openat (dir, temp.data (), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (file.fd < 0 && errno != EEXIST)
        break;
    }
  if (file.fd < 0)
    return failure.set (verb_create, errno);
  bool done = fill_file (file.fd, data, length, old, failure);
  if (done && renameat (dir, temp.data (), dir, base) != 0)
    done = failure.set (verb_replace, errno);
  if (!done)
    unlinkat (dir, temp.data (), 0);
  return done;
}

/* Errors with which open() turns O_TMPFILE down: a file system without
 * unnamed files, or a kernel older than them. */
bool
unnamed_refused (int errsv)
{
  return errsv == EOPNOTSUPP || errsv == EISDIR || errsv == EINVAL;
}

/* Replaces @filename by a file holding @data, never leaving a part of it
 * under that name. */
bool
save_file (const gchar *filename, const gchar *data, gsize length, WriteFailure &failure)
{
  const char *slash = strrchr (filename, '/');
  const char *base = slash != nullptr ? slash + 1 : filename;
  if (*base == '\0')
    return failure.set (verb_create, EISDIR);
  g_autofree gchar *dir_name
    = slash != nullptr ? g_strndup (filename, slash == filename ? 1 : slash - filename) : nullptr;

  /* The folder is opened for reading so that it can be flushed; a folder
   * that may be written but not read is still written into. */
  const char *folder = dir_name != nullptr ? dir_name : ".";
  Fd dir;
  dir.fd = open (folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool can_flush_dir = dir.fd >= 0;
  if (dir.fd < 0 && errno == EACCES)
    dir.fd = open (folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0)
    return failure.set (verb_create, errno);

  /* Whatever stands at the name is replaced, a symbolic link too; only a
   * regular file hands on its owner and mode. A name that cannot be looked
   * at is taken to be there. */
  struct stat old;
  bool found = fstatat (dir.fd, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
  bool replacing = found || errno != ENOENT;
  const struct stat *kept = found && S_ISREG (old.st_mode) ? &old : nullptr;
  mode_t mode = kept != nullptr ? old.st_mode & 07777 : 0666;

  bool saved = false;
  {
    Fd file;
    file.fd = openat (dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file.fd < 0 && !unnamed_refused (errno))
      return failure.set (verb_create, errno);
    if (file.fd >= 0)
      {
        if (!fill_file (file.fd, data, length, kept, failure))
          return false;
        saved = name_unnamed (file.fd, dir.fd, base, replacing, failure);
        /* Without /proc and the capability to do without it, an unnamed
         * file cannot be named: write a named one instead. */
        if (!saved && !(failure.verb == verb_create && failure.errsv == ENOENT))
          return false;
      }
  }
  if (!saved && !save_named (dir.fd, base, data, length, kept, failure))
    return false;

  /* The new name reaches the disk with the folder. The file is in place
   * already, so a failure here is no failure of the write, as with
   * g_file_set_contents(). */
  if (can_flush_dir)
    (void) fsync (dir.fd);
  return true;
}

/* Reading. */

void
set_errno_error (GError **error, int errsv)
{
  g_set_error_literal (error, G_FILE_ERROR, g_file_error_from_errno (errsv), g_strerror (errsv));
}

/* Reads the whole of @filename, which must be a regular file. Opening does
 * not wait (a FIFO would block until a writer came), and what is not a
 * regular file is refused with the message GLib's key file gives. The
 * buffer is sized by the file and grows only if the file grows while it is
 * read; memory that cannot be had is an error, not an abort. */
gchar *
read_regular_file (const gchar *filename, gsize *length, GError **error)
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

  /* Room for the end-of-file read and the terminator. */
  constexpr gsize slack = 256;
  if (static_cast<guint64> (st.st_size) > G_MAXSIZE - slack)
    {
      set_errno_error (error, EFBIG);
      return nullptr;
    }
  gsize capacity = static_cast<gsize> (st.st_size) + slack;
  g_autofree gchar *data = static_cast<gchar *> (g_try_malloc (capacity));
  gsize used = 0;
  for (;;)
    {
      if (data != nullptr && used == capacity - 1)
        {
          gsize grown = capacity <= G_MAXSIZE / 2 ? capacity * 2 : G_MAXSIZE;
          gchar *more = grown > capacity ? static_cast<gchar *> (g_try_realloc (data, grown))
                                         : nullptr;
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

/* How a value treats a backslash that starts no known escape, or ends it:
 * "schema" refuses it, "name" keeps it as it stands. */
enum class BadEscape
{
  refuse,
  keep
};

/* The value of @key in the schedule group, with the escapes \s \n \t \r and
 * \\ undone. A value that is not UTF-8 is an error, as is, for 'refuse', a
 * bad escape; nullptr then. */
gchar *
read_value (GKeyFile *key_file, const char *key, BadEscape bad, GError **error)
{
  g_autofree gchar *value = g_key_file_get_value (key_file, file_group, key, error);
  if (value == nullptr)
    return nullptr;
  if (!g_utf8_validate (value, -1, nullptr))
    {
      g_autofree gchar *shown = g_utf8_make_valid (value, -1);
      g_set_error (error,
                   G_KEY_FILE_ERROR,
                   G_KEY_FILE_ERROR_UNKNOWN_ENCODING,
                   "Key file contains key \u201c%s\u201d with value \u201c%s\u201d which is not UTF-8",
                   key,
                   shown);
      return nullptr;
    }

  /* Undone in place: the text only shrinks. */
  gchar *q = value;
  for (const gchar *p = value; *p != '\0'; p++)
    {
      if (*p != '\\')
        {
          *q++ = *p;
          continue;
        }
      char plain = 0;
      switch (p[1])
        {
        case 's':
          plain = ' ';
          break;
        case 'n':
          plain = '\n';
          break;
        case 't':
          plain = '\t';
          break;
        case 'r':
          plain = '\r';
          break;
        case '\\':
          plain = '\\';
          break;
        default:
          break;
        }
      if (plain != 0)
        {
          *q++ = plain;
          p++;
          continue;
        }
      if (bad == BadEscape::refuse)
        {
          if (p[1] == '\0')
            g_set_error (error,
                         G_KEY_FILE_ERROR,
                         G_KEY_FILE_ERROR_INVALID_VALUE,
                         "Key file contains key \u201c%s\u201d whose value ends in a lone backslash",
                         key);
          else
            g_set_error (error,
                         G_KEY_FILE_ERROR,
                         G_KEY_FILE_ERROR_INVALID_VALUE,
                         "Key file contains key \u201c%s\u201d with the unknown escape sequence "
                         "\u201c\\%.*s\u201d",
                         key,
                         static_cast<int> (g_utf8_next_char (p + 1) - (p + 1)),
                         p + 1);
          return nullptr;
        }
      /* Kept: the backslash here, what follows it in the next round. */
      *q++ = '\\';
    }
  *q = '\0';
  return static_cast<gchar *> (g_steal_pointer (&value));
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
  /* Nothing is written that would not load again, and the old file is not
   * touched for it. */
  const char *refusal = fields_refusal (schedule->nice_name, schedule->vevent);
  if (refusal != nullptr)
    {
      g_set_error (error,
                   SEV_ERROR,
                   SCHEDULE_FILE_ERR,
                   "Could not serialize scheduled event to file: %s",
                   refusal);
      return FALSE;
    }

  gsize length = 0;
  g_autofree gchar *data = render_file (schedule->nice_name, schedule->vevent, &length);
  WriteFailure failure;
  if (data == nullptr)
    failure.set (verb_write, ENOMEM);
  else if (save_file (filename, data, length, failure))
    return TRUE;

  g_autofree gchar *shown = g_filename_display_name (filename);
  g_set_error (error,
               SEV_ERROR,
               SCHEDULE_FILE_ERR,
               "Could not serialize scheduled event to file: Failed to %s file \u201c%s\u201d: %s",
               failure.verb,
               shown,
               g_strerror (failure.errsv));
  return FALSE;
}

Schedule *
schedule_deserialize (const gchar *id, const gchar *filename, GError **error)
{
  g_autoptr (GError) inner = nullptr;
  Schedule *schedule = nullptr;
  gsize length = 0;
  g_autofree gchar *contents = read_regular_file (filename, &length, &inner);

  if (contents != nullptr)
    {
      g_autoptr (GKeyFile) key_file = g_key_file_new ();
      if (g_key_file_load_from_data (key_file, contents, length, G_KEY_FILE_NONE, &inner))
        {
          /* The name is optional; only the schema's absence is a failure. */
          g_autofree gchar *name = read_value (key_file, file_key_name, BadEscape::keep, nullptr);
          g_autofree gchar *schema
            = read_value (key_file, file_key_schema, BadEscape::refuse, &inner);
          if (schema != nullptr && fields_are_allowed (id, schema, &inner))
            schedule
              = schedule_take (g_strdup (id), g_steal_pointer (&name), g_steal_pointer (&schema));
        }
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
