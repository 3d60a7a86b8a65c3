/* sev - scheduled events
 *
 * The Schedule object, the lexical check of its VEVENT text, its file form
 * and its record in the byte stream.
 */
#include <sev/sev-schedule.h>

#include <sev/sev-marshall.h>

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

const char file_group[] = "scheduled_event";
const char file_key_name[] = "name";
const char file_key_schema[] = "schema";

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
      g_autofree gchar *name = g_key_file_get_string (key_file, file_group, file_key_name, nullptr);
      g_autofree gchar *schema
        = g_key_file_get_string (key_file, file_group, file_key_schema, &inner);
      /* A value with a bad escape sequence comes back half decoded and with
       * an error set: that is a failure, not a schema. */
      if (schema != nullptr && inner == nullptr)
        schedule = schedule_new_full (id, name, schema, &inner);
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
  marshall_string (array, schedule->id);
  marshall_string (array, schedule->nice_name);
  marshall_string (array, schedule->vevent);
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
