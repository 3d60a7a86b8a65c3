/* sev - scheduled events
 *
 * The Schedule object, the lexical check of its VEVENT text, its file form
 * and its record in the byte stream.
 */
#include <sev/sev-schedule.h>

#include <glib.h>
#include <glib-object.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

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

/* Every prefix ends in its only colon, so an occurrence of a prefix in a
 * line is a colon preceded by the prefix's name, and no prefix can overlap
 * itself. Occurrences are found by looking back from each colon, and only
 * at the names whose last letter stands before it. */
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

LineProperties
find_line_properties (const char *line, gsize len)
{
  LineProperties props;
  const char *end = line + len;
  const char *p = line;

  while (p < end)
    {
      const char *colon = static_cast<const char *> (memchr (p, ':', end - p));
      if (colon == nullptr)
        break;
      gsize before = colon - line;
      if (before > 0)
        {
          guint32 candidates = prefixes_by_last_letter[static_cast<unsigned char> (colon[-1])];
          while (candidates != 0)
            {
              int i = __builtin_ctz (candidates);
              candidates &= candidates - 1;
              std::string_view name = event_prefixes[i];
              gsize name_len = name.size () - 1;
              if (name_len <= before && memcmp (colon - name_len, name.data (), name_len) == 0)
                {
                  guint32 bit = 1u << i;
                  props.repeated |= props.seen & bit;
                  props.seen |= bit;
                }
            }
        }
      p = colon + 1;
    }
  return props;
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

bool
has_crlf (const char *text, gsize len)
{
  const char *p = text;
  const char *end = text + len;
  while (p < end)
    {
      const char *cr = static_cast<const char *> (memchr (p, '\r', end - p));
      if (cr == nullptr || cr + 1 >= end)
        return false;
      if (cr[1] == '\n')
        return true;
      p = cr + 1;
    }
  return false;
}

/* The end of the content line that starts at 'start': the position of its
 * separator, or 'end' for the last line. */
const char *
find_line_end (const char *start, const char *end, bool crlf)
{
  const char *p = start;
  while (p < end)
    {
      const char *lf = static_cast<const char *> (memchr (p, '\n', end - p));
      if (lf == nullptr)
        return end;
      if (!crlf)
        return lf;
      if (lf > start && lf[-1] == '\r')
        return lf - 1;
      p = lf + 1;
    }
  return end;
}

const char *
vevent_failure (const char *text)
{
  gsize len = strlen (text);
  if (len == 0)
    return msg_missing;

  bool crlf = has_crlf (text, len);
  gsize sep_len = crlf ? 2 : 1;
  const char *end = text + len;
  const char *line = text;
  guint32 found = 0;

  for (;;)
    {
      const char *line_end = find_line_end (line, end, crlf);
      gsize line_len = line_end - line;
      if (line_len > max_line_length)
        return msg_too_long;

      LineProperties props = find_line_properties (line, line_len);
      if (const char *failure = line_failure (props))
        return failure;
      found |= props.seen;

      if (line_end == end)
        break;
      line = line_end + sep_len;
    }

  if ((found & dtstart_bit) == 0 || (found & rrule_bit) == 0)
    return msg_missing;
  return nullptr;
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
  if (id != nullptr && !id_is_allowed (id))
    {
      g_set_error_literal (error,
                           SEV_ERROR,
                           SCHEDULE_INV_ID_STRING_ERR,
                           "specified id string contains unallowed characters");
      return nullptr;
    }
  if (!schedule_validate_vevent (vevent, error))
    return nullptr;

  Schedule *schedule = schedule_new ();
  schedule->id = g_strdup (id);
  schedule->nice_name = g_strdup (nice_name);
  schedule->vevent = g_strdup (vevent);
  return schedule;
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
