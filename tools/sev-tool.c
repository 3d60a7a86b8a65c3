/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev-tool: checks, shows, encodes and decodes schedules from the command
 * line, makes schedule files, lists when a schedule occurs, and parses and
 * moves date values.
 *
 * In this file: shared helpers (usage, options, input, loading, printing),
 * then one function per subcommand in the order of the command table at the
 * end, then main ().
 *
 * Exit status: 0 on success, 1 when an input is refused, 2 for a usage error.
 * Messages go to standard error; refusals carry the library's own message.
 */
#include <sev/sev.h>

#include "sev-tool-moment.h"
#include "sev-tool-next.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum
{
  EXIT_OK = 0,
  EXIT_REFUSED = 1,
  EXIT_USAGE = 2
};

static const char *program = "sev-tool";

static int
usage_error (const char *command, const char *message)
{
  fprintf (stderr, "%s %s: %s\n", program, command, message);
  fprintf (stderr, "Try '%s %s --help'.\n", program, command);
  return EXIT_USAGE;
}

/* The options of one subcommand: 'parameter' follows the usage line, and
 * 'description' ends the help. */
static GOptionContext *
command_context (const char *parameter, const GOptionEntry *entries, const char *description)
{
  GOptionContext *context = g_option_context_new (parameter);
  g_option_context_add_main_entries (context, entries, NULL);
  g_option_context_set_description (context, description);
  return context;
}

/* Parses the options of one subcommand; on a usage error prints it and
 * returns FALSE. GOption itself prints --help and exits with status 0. */
static gboolean
parse_options (GOptionContext *context, const char *command, int *argc, char ***argv)
{
  g_autoptr (GError) error = NULL;

  if (!g_option_context_parse (context, argc, argv, &error))
    {
      usage_error (command, error->message);
      return FALSE;
    }
  /* GOption stops at "--" but leaves it among the arguments: drop it, so
   * that what follows is taken as it stands, a name starting with '-' too. */
  for (int i = 1; i < *argc; i++)
    if (strcmp ((*argv)[i], "--") == 0)
      {
        memmove (&(*argv)[i], &(*argv)[i + 1], (size_t) (*argc - i) * sizeof (char *));
        (*argc)--;
        break;
      }
  return TRUE;
}

/* Reads a whole file, or standard input for "-". */
static gboolean
read_input (const char *path, gchar **contents, gsize *length, GError **error)
{
  if (strcmp (path, "-") != 0)
    return g_file_get_contents (path, contents, length, error);

  GByteArray *bytes = g_byte_array_new ();
  guint8 buffer[4096];
  size_t n;
  while ((n = fread (buffer, 1, sizeof buffer, stdin)) > 0)
    g_byte_array_append (bytes, buffer, (guint) n);
  if (ferror (stdin))
    {
      g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (errno),
                   "Failed to read standard input: %s", g_strerror (errno));
      g_byte_array_free (bytes, TRUE);
      return FALSE;
    }
  g_byte_array_append (bytes, (const guint8 *) "", 1);
  *length = bytes->len - 1;
  *contents = (gchar *) g_byte_array_free (bytes, FALSE);
  return TRUE;
}

/* The id a schedule file stands for: its base name without the extension;
 * none for standard input. */
static gchar *
id_from_path (const char *path)
{
  if (strcmp (path, "-") == 0)
    return NULL;
  gchar *id = g_path_get_basename (path);
  gchar *dot = strrchr (id, '.');
  if (dot != NULL && dot != id)
    *dot = '\0';
  return id;
}

/* A new empty temporary file: the library reads and writes schedules only
 * as files, so standard input and output go through one. */
static gchar *
temp_schedule_file (GError **error)
{
  gchar *path = NULL;
  int fd = g_file_open_tmp ("sev-tool-XXXXXX.sev", &path, error);
  if (fd < 0)
    return NULL;
  close (fd);
  return path;
}

/* Loads a schedule file; "-" is standard input, which goes through a
 * temporary file. */
static Schedule *
load_schedule (const char *path, const char *id, GError **error)
{
  if (strcmp (path, "-") != 0)
    return schedule_deserialize (id, path, error);

  g_autofree gchar *contents = NULL;
  gsize length = 0;
  if (!read_input (path, &contents, &length, error))
    return NULL;
  g_autofree gchar *tmp_path = temp_schedule_file (error);
  if (tmp_path == NULL)
    return NULL;
  if (!g_file_set_contents (tmp_path, contents, (gssize) length, error))
    {
      g_unlink (tmp_path);
      return NULL;
    }
  Schedule *schedule = schedule_deserialize (id, tmp_path, error);
  g_unlink (tmp_path);
  return schedule;
}

/* Loads a schedule file under 'id', or when that is NULL under the id its
 * name stands for. */
static Schedule *
load_named (const char *path, const char *id, GError **error)
{
  g_autofree gchar *default_id = id != NULL ? NULL : id_from_path (path);
  return load_schedule (path, id != NULL ? id : default_id, error);
}

/* Control characters (C0, DEL and the C1 range, which terminals act on),
 * bytes that are not UTF-8 and the backslash become escapes; every other
 * character, ASCII or not, stays as it is. */
static gchar *
escape_text (const char *text)
{
  GString *out = g_string_sized_new (strlen (text));
  const char *p = text;
  while (*p != '\0')
    {
      guchar c = (guchar) *p;
      const char *named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t"
                          : c == '\\' ? "\\\\" : NULL;
      if (named != NULL)
        {
          g_string_append (out, named);
          p++;
          continue;
        }
      if (c < 0x20 || c == 0x7f)
        {
          g_string_append_printf (out, "\\%03o", c);
          p++;
          continue;
        }
      if (c < 0x80)
        {
          g_string_append_c (out, (char) c);
          p++;
          continue;
        }
      gunichar u = g_utf8_get_char_validated (p, -1);
      gboolean invalid = u == (gunichar) -1 || u == (gunichar) -2;
      const char *end = invalid ? p + 1 : g_utf8_next_char (p);
      if (invalid || u <= 0x9f)
        for (; p < end; p++)
          g_string_append_printf (out, "\\%03o", (guchar) *p);
      else
        {
          g_string_append_len (out, p, end - p);
          p = end;
        }
    }
  return g_string_free (out, FALSE);
}

/* A field that is NULL prints as "LABEL is NULL", without the colon that
 * every value line has, so that no value can read like it. */
static void
print_field (const char *label, const char *value, gboolean escape)
{
  if (value == NULL)
    {
      printf ("%s is NULL\n", label);
      return;
    }
  if (escape)
    {
      g_autofree gchar *escaped = escape_text (value);
      printf ("%s: %s\n", label, escaped);
      return;
    }
  printf ("%s: %s\n", label, value);
}

/* The text is shown as it is, after a line of its own; with escape its line
 * breaks are written out as \r and \n and it stays on one line. */
static void
print_schedule (Schedule *schedule, gboolean escape)
{
  const char *vevent = schedule_get_vevent (schedule);

  print_field ("id", schedule_get_id (schedule), escape);
  print_field ("name", schedule_get_nice_name (schedule), escape);
  if (escape || vevent == NULL)
    {
      print_field ("vevent", vevent, escape);
      return;
    }
  printf ("vevent:\n%s", vevent);
  if (*vevent == '\0' || vevent[strlen (vevent) - 1] != '\n')
    printf ("\n");
}

static int
cmd_validate (int argc, char **argv)
{
  gboolean vevent_only = FALSE;
  const GOptionEntry entries[] = {
    { "vevent", 0, 0, G_OPTION_ARG_NONE, &vevent_only,
      "Each FILE holds bare VEVENT text, not a schedule file", NULL },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "FILE... - check schedule files", entries,
    "Prints 'FILE: ok' for every file that passes and 'FILE: MESSAGE' on standard\n"
    "error for every file that is refused, with the library's message. A schedule\n"
    "file is loaded as show and encode load it, under the id its name stands for\n"
    "(the name without its extension), so a name that is no valid id is refused\n"
    "too. '-' reads standard input, which has no name and is loaded without an id.\n"
    "\n"
    "Exit status: 0 when every file passes, 1 when one is refused, 2 for a usage\n"
    "error.");
  if (!parse_options (context, "validate", &argc, &argv))
    return EXIT_USAGE;
  if (argc < 2)
    return usage_error ("validate", "no FILE given");

  int status = EXIT_OK;
  for (int i = 1; i < argc; i++)
    {
      g_autoptr (GError) error = NULL;
      gboolean ok;
      if (vevent_only)
        {
          g_autofree gchar *text = NULL;
          gsize length = 0;
          ok = read_input (argv[i], &text, &length, &error)
               && schedule_validate_vevent (text, &error);
        }
      else
        {
          Schedule *schedule = load_named (argv[i], NULL, &error);
          ok = schedule != NULL;
          g_clear_object (&schedule);
        }
      if (ok)
        printf ("%s: ok\n", argv[i]);
      else
        {
          fflush (stdout);
          fprintf (stderr, "%s: %s\n", argv[i], error->message);
          status = EXIT_REFUSED;
        }
    }
  return status;
}

static int
cmd_show (int argc, char **argv)
{
  gchar *id = NULL;
  gboolean escape = FALSE;
  const GOptionEntry entries[] = {
    { "id", 0, 0, G_OPTION_ARG_STRING, &id,
      "Load the schedule under ID (default: the file name without its extension)", "ID" },
    { "escape", 0, 0, G_OPTION_ARG_NONE, &escape,
      "Show line breaks and other special characters as escapes", NULL },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "FILE - show a schedule file", entries,
    "Loads the schedule, with the same checks as any program using the library,\n"
    "and prints its id, nice name and VEVENT text. '-' reads standard input.");
  int status;
  if (!parse_options (context, "show", &argc, &argv))
    status = EXIT_USAGE;
  else if (argc != 2)
    status = usage_error ("show", "expected exactly one FILE");
  else
    {
      g_autoptr (GError) error = NULL;
      Schedule *schedule = load_named (argv[1], id, &error);
      if (schedule == NULL)
        {
          fprintf (stderr, "%s: %s\n", argv[1], error->message);
          status = EXIT_REFUSED;
        }
      else
        {
          print_schedule (schedule, escape);
          g_object_unref (schedule);
          status = EXIT_OK;
        }
    }
  g_free (id);
  return status;
}

static int
cmd_encode (int argc, char **argv)
{
  gchar *id = NULL;
  gchar *output = NULL;
  const GOptionEntry entries[] = {
    { "output", 'o', 0, G_OPTION_ARG_FILENAME, &output,
      "Write the stream to OUT instead of standard output", "OUT" },
    { "id", 0, 0, G_OPTION_ARG_STRING, &id,
      "The id of the schedule, when there is a single FILE", "ID" },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "FILE... - write schedule files as a byte stream", entries,
    "Loads every FILE and writes the list of their schedules as one byte stream,\n"
    "as marshall_glist() with schedule_marshall() writes it. Each id is the file\n"
    "name without its extension, or ID for a single FILE. Nothing is written when\n"
    "a file is refused. Binary output is not written to a terminal.");
  int status = EXIT_OK;
  GList *schedules = NULL;

  if (!parse_options (context, "encode", &argc, &argv))
    status = EXIT_USAGE;
  else if (argc < 2)
    status = usage_error ("encode", "no FILE given");
  else if (id != NULL && argc != 2)
    status = usage_error ("encode", "--id needs exactly one FILE");
  else if (output == NULL && isatty (STDOUT_FILENO))
    status = usage_error ("encode",
                          "refusing to write binary to a terminal; use -o OUT or a redirect");

  for (int i = 1; status == EXIT_OK && i < argc; i++)
    {
      g_autoptr (GError) error = NULL;
      Schedule *schedule = load_named (argv[i], id, &error);
      if (schedule == NULL)
        {
          fprintf (stderr, "%s: %s\n", argv[i], error->message);
          status = EXIT_REFUSED;
        }
      else
        schedules = g_list_prepend (schedules, schedule);
    }

  if (status == EXIT_OK)
    {
      schedules = g_list_reverse (schedules);
      GArray *stream = marshall_create_array ();
      marshall_glist (stream, schedules, (MarshallFunc) schedule_marshall);
      g_autoptr (GError) error = NULL;
      if (output != NULL)
        {
          if (!g_file_set_contents (output, stream->data, stream->len, &error))
            {
              fprintf (stderr, "%s: %s\n", output, error->message);
              status = EXIT_REFUSED;
            }
        }
      else if (fwrite (stream->data, 1, stream->len, stdout) != stream->len
               || fflush (stdout) != 0)
        {
          fprintf (stderr, "%s encode: could not write standard output: %s\n", program,
                   g_strerror (errno));
          status = EXIT_REFUSED;
        }
      g_array_free (stream, TRUE);
    }
  g_list_free_full (schedules, g_object_unref);
  g_free (id);
  g_free (output);
  return status;
}

/* Where the string at *offset ends, if the stream holds all of it. The
 * library's readers stop quietly at the end of the stream; the tool looks
 * ahead so that it can say where a stream was cut. */
static gboolean
string_fits (const GArray *stream, guint *offset)
{
  if (*offset >= stream->len)
    return FALSE;
  if (stream->data[*offset] == 0)
    {
      *offset += 1;
      return TRUE;
    }
  if (stream->len - *offset < 3)
    return FALSE;
  guint16 length;
  memcpy (&length, stream->data + *offset + 1, sizeof length);
  if (stream->len - *offset - 3 < length)
    return FALSE;
  *offset += 3 + length;
  return TRUE;
}

static gboolean
record_fits (const GArray *stream, guint offset)
{
  return string_fits (stream, &offset) && string_fits (stream, &offset)
         && string_fits (stream, &offset);
}

static int
cmd_decode (int argc, char **argv)
{
  gboolean escape = FALSE;
  const GOptionEntry entries[] = {
    { "escape", 0, 0, G_OPTION_ARG_NONE, &escape,
      "Show line breaks and other special characters as escapes", NULL },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "[FILE|-] - print the schedules in a byte stream", entries,
    "Reads a byte stream holding a list of schedules, as marshall_glist() with\n"
    "schedule_marshall() writes it, and prints each record. Records are not\n"
    "checked, just as schedule_unmarshall() does not check them. Says so, with the\n"
    "byte offset, when the stream ends early or has bytes left over (exit status\n"
    "1). Without FILE, or with '-', reads standard input.");
  if (!parse_options (context, "decode", &argc, &argv))
    return EXIT_USAGE;
  if (argc > 2)
    return usage_error ("decode", "expected at most one FILE");

  const char *path = argc == 2 ? argv[1] : "-";
  g_autoptr (GError) error = NULL;
  g_autofree gchar *contents = NULL;
  gsize length = 0;
  if (!read_input (path, &contents, &length, &error))
    {
      fprintf (stderr, "%s: %s\n", path, error->message);
      return EXIT_REFUSED;
    }
  if (length > G_MAXUINT)
    {
      fprintf (stderr, "%s: too large for a stream\n", path);
      return EXIT_REFUSED;
    }

  GArray *stream = g_array_sized_new (FALSE, FALSE, 1, (guint) length);
  g_array_append_vals (stream, contents, (guint) length);
  guint offset = 0;
  int status = EXIT_OK;

  if (stream->len < 4)
    {
      fprintf (stderr, "%s: the stream ends early at byte offset 0: the record count needs 4 "
                       "bytes, %u remain\n", path, stream->len);
      status = EXIT_REFUSED;
    }
  else
    {
      guint32 count = unmarshall_32bit (stream, &offset);
      printf ("%" G_GUINT32_FORMAT " schedule%s\n", count, count == 1 ? "" : "s");
      for (guint32 i = 0; i < count; i++)
        {
          if (!record_fits (stream, offset))
            {
              fflush (stdout);
              fprintf (stderr, "%s: the stream ends early at byte offset %u, in record %"
                               G_GUINT32_FORMAT " of %" G_GUINT32_FORMAT "\n",
                       path, offset, i + 1, count);
              status = EXIT_REFUSED;
              break;
            }
          Schedule *schedule = schedule_unmarshall (stream, &offset);
          printf ("\nrecord %" G_GUINT32_FORMAT "\n", i + 1);
          print_schedule (schedule, escape);
          g_object_unref (schedule);
        }
      if (status == EXIT_OK && offset < stream->len)
        {
          fflush (stdout);
          fprintf (stderr, "%s: %u bytes left over after the last record, from byte offset %u\n",
                   path, stream->len - offset, offset);
          status = EXIT_REFUSED;
        }
    }
  g_array_free (stream, TRUE);
  return status;
}

static int
cmd_next (int argc, char **argv)
{
  gchar *id = NULL;
  gchar *after_text = NULL;
  gint count = 5;
  const GOptionEntry entries[] = {
    { "count", 'n', 0, G_OPTION_ARG_INT, &count, "List N occurrences (default 5)", "N" },
    { "after", 0, 0, G_OPTION_ARG_STRING, &after_text,
      "List those at or after MOMENT (default: now)", "MOMENT" },
    { "id", 0, 0, G_OPTION_ARG_STRING, &id,
      "Load the schedule under ID (default: the file name without its extension)", "ID" },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "FILE - list when a schedule occurs", entries,
    "Loads the schedule, with the same checks as show, and lists its next\n"
    "occurrences at or after MOMENT, one a line: the basic form as DTSTART writes\n"
    "it, two spaces, the readable form. The occurrences are those of the library's\n"
    "recurrence engine: DTSTART, those of each RRULE, and the RDATE values, less\n"
    "the EXDATE values and those of each EXRULE.\n"
    "\n"
    "DTSTART must be a DATE (YYYYMMDD), a local DATE-TIME (YYYYMMDDTHHMMSS) or a\n"
    "UTC DATE-TIME (YYYYMMDDTHHMMSSZ); a TZID parameter is refused, and RDATE and\n"
    "EXDATE values must have the form of DTSTART. MOMENT takes any of the three\n"
    "forms and is converted to that of DTSTART in the local time zone; now is\n"
    "local time for a DATE or a local DTSTART and UTC for a UTC one. For a DATE\n"
    "only the day of MOMENT counts.\n"
    "\n"
    "Exit status: 0 on success (also when nothing occurs any more), 1 when the file\n"
    "is refused or its text cannot be read as a recurrence, 2 for a usage error.");
  int status = EXIT_OK;
  Moment after;

  if (!parse_options (context, "next", &argc, &argv))
    status = EXIT_USAGE;
  else if (argc != 2)
    status = usage_error ("next", "expected exactly one FILE");
  else if (count < 1 || count > 100000)
    status = usage_error ("next", "--count takes 1 to 100000");
  else if (after_text != NULL && !moment_parse (after_text, &after))
    {
      g_autofree gchar *message
        = g_strdup_printf ("--after '%s' is none of %s", after_text, MOMENT_FORMS);
      status = usage_error ("next", message);
    }
  if (status == EXIT_OK)
    {
      g_autoptr (GError) error = NULL;
      g_autoptr (GArray) found = NULL;
      Schedule *schedule = load_named (argv[1], id, &error);
      gboolean ok = schedule != NULL
                    && next_occurrences (schedule, after_text != NULL ? &after : NULL,
                                         (guint) count, &found, &error);
      g_clear_object (&schedule);
      /* What was found before the engine gave up is right: list it. */
      for (guint i = 0; found != NULL && i < found->len; i++)
        {
          const Moment *m = &g_array_index (found, Moment, i);
          g_autofree gchar *basic = moment_basic (m);
          g_autofree gchar *readable = moment_readable (m);
          printf ("%s  %s\n", basic, readable);
        }
      fflush (stdout);
      if (!ok)
        {
          fprintf (stderr, "%s: %s\n", argv[1], error->message);
          status = EXIT_REFUSED;
        }
      else if (found->len == 0)
        fprintf (stderr, "%s: no occurrence at or after %s\n", argv[1],
                 after_text != NULL ? after_text : "now");
    }
  g_free (id);
  g_free (after_text);
  return status;
}

/* A value that goes into one content line of the text. */
static gboolean
one_line (const char *value)
{
  return strpbrk (value, "\r\n") == NULL;
}

/* Writes @schedule to @path, or to standard output for "-" through a
 * temporary file. */
static gboolean
store_schedule (Schedule *schedule, const char *path, GError **error)
{
  if (strcmp (path, "-") != 0)
    return schedule_serialize (schedule, path, error);

  g_autofree gchar *tmp_path = temp_schedule_file (error);
  g_autofree gchar *contents = NULL;
  gsize length = 0;
  if (tmp_path == NULL)
    return FALSE;
  gboolean ok = schedule_serialize (schedule, tmp_path, error)
                && g_file_get_contents (tmp_path, &contents, &length, error);
  g_unlink (tmp_path);
  if (ok && (fwrite (contents, 1, length, stdout) != length || fflush (stdout) != 0))
    {
      g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (errno),
                   "could not write standard output: %s", g_strerror (errno));
      ok = FALSE;
    }
  return ok;
}

static int
cmd_new (int argc, char **argv)
{
  gchar *dtstart = NULL;
  gchar *rrule = NULL;
  gchar *name = NULL;
  gchar *id = NULL;
  gchar **lines = NULL;
  const GOptionEntry entries[] = {
    { "dtstart", 0, 0, G_OPTION_ARG_STRING, &dtstart,
      "When it starts: YYYYMMDD, YYYYMMDDTHHMMSS or YYYYMMDDTHHMMSSZ", "MOMENT" },
    { "rrule", 0, 0, G_OPTION_ARG_STRING, &rrule,
      "How it repeats, the value of RRULE, e.g. FREQ=WEEKLY;BYDAY=MO", "RULE" },
    { "name", 0, 0, G_OPTION_ARG_STRING, &name, "The nice name (default: none)", "NAME" },
    { "line", 0, 0, G_OPTION_ARG_STRING_ARRAY, &lines,
      "Another content line, e.g. SUMMARY:Stand-up; may be given again", "PROPERTY:VALUE" },
    { "id", 0, 0, G_OPTION_ARG_STRING, &id,
      "Check the schedule under ID (default: the file name without its extension)", "ID" },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "FILE - make a schedule file", entries,
    "Builds the VEVENT text BEGIN:VEVENT, DTSTART, RRULE, each --line in turn and\n"
    "END:VEVENT, each line ended by CR LF, creates the schedule with\n"
    "schedule_new_full(), so the library's id and text checks apply, and writes it\n"
    "with schedule_serialize(), replacing FILE if it exists. '-' writes the file to\n"
    "standard output. --dtstart and --rrule are needed.");
  int status = EXIT_OK;
  Moment start;

  if (!parse_options (context, "new", &argc, &argv))
    status = EXIT_USAGE;
  else if (argc != 2)
    status = usage_error ("new", "expected exactly one FILE");
  else if (dtstart == NULL || rrule == NULL)
    status = usage_error ("new", "--dtstart and --rrule are needed");
  else if (!moment_parse (dtstart, &start))
    {
      g_autofree gchar *message
        = g_strdup_printf ("--dtstart '%s' is none of %s", dtstart, MOMENT_FORMS);
      status = usage_error ("new", message);
    }
  else if (!one_line (rrule))
    status = usage_error ("new", "--rrule holds a line break");
  for (gsize i = 0; status == EXIT_OK && lines != NULL && lines[i] != NULL; i++)
    {
      if (!one_line (lines[i]))
        status = usage_error ("new", "a --line holds a line break; give one line per --line");
      else if (strchr (lines[i], ':') == NULL)
        {
          g_autofree gchar *message
            = g_strdup_printf ("--line '%s' is not PROPERTY:VALUE", lines[i]);
          status = usage_error ("new", message);
        }
    }

  if (status == EXIT_OK)
    {
      GString *text = g_string_new ("BEGIN:VEVENT\r\n");
      g_string_append_printf (text, "DTSTART:%s\r\nRRULE:%s\r\n", dtstart, rrule);
      for (gsize i = 0; lines != NULL && lines[i] != NULL; i++)
        g_string_append_printf (text, "%s\r\n", lines[i]);
      g_string_append (text, "END:VEVENT\r\n");

      g_autofree gchar *default_id = id != NULL ? NULL : id_from_path (argv[1]);
      g_autoptr (GError) error = NULL;
      Schedule *schedule
        = schedule_new_full (id != NULL ? id : default_id, name, text->str, &error);
      if (schedule == NULL || !store_schedule (schedule, argv[1], &error))
        {
          fprintf (stderr, "%s: %s\n", argv[1], error->message);
          status = EXIT_REFUSED;
        }
      g_clear_object (&schedule);
      g_string_free (text, TRUE);
    }
  g_free (dtstart);
  g_free (rrule);
  g_free (name);
  g_free (id);
  g_strfreev (lines);
  return status;
}

/* A move of up to 2^32 - 1 seconds either way: the most that
 * date_time_subtract_seconds () takes at once. */
static gboolean
parse_seconds (const char *text, gint64 *value, GError **error)
{
  return g_ascii_string_to_signed (text, 10, -(gint64) G_MAXUINT, G_MAXUINT, value, error);
}

/* Forward through date_time_add_seconds (), in steps it can take; back
 * through date_time_subtract_seconds (), which borrows the days. */
static void
move_seconds (DateTime *dt, gint64 seconds)
{
  if (seconds < 0)
    {
      date_time_subtract_seconds (dt, (guint) -seconds);
      return;
    }
  while (seconds > 0)
    {
      gint step = seconds > G_MAXINT ? G_MAXINT : (gint) seconds;
      date_time_add_seconds (dt, step);
      seconds -= step;
    }
}

/* What the library's parsers refuse that a user may well type. */
static gchar *
date_hint (const char *text, gboolean date_only)
{
  gsize length = strlen (text);
  if (!date_only && length == 16 && text[15] == 'Z')
    return g_strdup_printf ("hint: a DATE-TIME here is local time, written without the 'Z': "
                            "try '%.15s'", text);
  if (!date_only && length == 8)
    return g_strdup ("hint: an eight-digit DATE needs --date-only");
  if (date_only && (length == 15 || length == 16) && text[8] == 'T')
    return g_strdup ("hint: --date-only reads an eight-digit DATE; leave it off for a DATE-TIME");
  return NULL;
}

static int
cmd_date (int argc, char **argv)
{
  gboolean date_only = FALSE;
  gchar *add = NULL;
  gchar *subtract = NULL;
  const GOptionEntry entries[] = {
    { "date-only", 0, 0, G_OPTION_ARG_NONE, &date_only,
      "TEXT is an eight-digit DATE (YYYYMMDD) instead of a DATE-TIME", NULL },
    { "add", 0, 0, G_OPTION_ARG_STRING, &add,
      "Move forward by SECONDS (-4294967295 to 4294967295; below 0 moves back)", "SECONDS" },
    { "subtract", 0, 0, G_OPTION_ARG_STRING, &subtract,
      "Move back by SECONDS (-4294967295 to 4294967295; below 0 moves forward)", "SECONDS" },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "TEXT - parse and move a date value", entries,
    "Parses TEXT as a DATE-TIME (YYYYMMDDTHHMMSS, local time) or, with --date-only,\n"
    "as a DATE, applies the move, and prints the basic form, the readable form,\n"
    "the seconds since the epoch with the value read as UTC, and with it read as\n"
    "local time.");
  int status = EXIT_OK;
  gint64 amount = 0;
  g_autoptr (GError) error = NULL;

  if (!parse_options (context, "date", &argc, &argv))
    status = EXIT_USAGE;
  else if (argc != 2)
    status = usage_error ("date", "expected exactly one TEXT");
  else if (add != NULL && subtract != NULL)
    status = usage_error ("date", "--add and --subtract exclude each other");
  else if (add != NULL && !parse_seconds (add, &amount, &error))
    status = usage_error ("date", error->message);
  else if (subtract != NULL && !parse_seconds (subtract, &amount, &error))
    status = usage_error ("date", error->message);

  if (status == EXIT_OK)
    {
      DateTime *dt = date_time_new ();
      gboolean ok = date_only ? date_time_set_date_only (dt, argv[1], &error)
                              : date_time_set (dt, argv[1], &error);
      if (!ok)
        {
          g_autofree gchar *hint = date_hint (argv[1], date_only);
          fprintf (stderr, "%s\n", error->message);
          if (hint != NULL)
            fprintf (stderr, "%s\n", hint);
          status = EXIT_REFUSED;
        }
      else
        {
          move_seconds (dt, subtract != NULL ? -amount : amount);
          g_autofree gchar *basic = date_time_get_string (dt);
          g_autofree gchar *pretty = date_time_get_pretty_string (dt);
          printf ("basic:         %s\n", basic);
          printf ("readable:      %s\n", pretty);
          printf ("epoch (UTC):   %" G_GINT64_FORMAT "\n", (gint64) date_time_get_epoch (dt));
          printf ("epoch (local): %" G_GINT64_FORMAT "\n",
                  (gint64) date_time_get_calendar_time (dt));
        }
      date_time_free (dt);
    }
  g_free (add);
  g_free (subtract);
  return status;
}

static const struct
{
  const char *name;
  int (*run) (int argc, char **argv);
  const char *summary;
} commands[] = {
  { "validate", cmd_validate, "check schedule files (or bare VEVENT text with --vevent)" },
  { "show", cmd_show, "print the id, nice name and VEVENT text of a schedule file" },
  { "encode", cmd_encode, "write schedule files as one byte stream" },
  { "decode", cmd_decode, "print the schedules in a byte stream" },
  { "next", cmd_next, "list the next occurrences of a schedule" },
  { "new", cmd_new, "make a schedule file from DTSTART, RRULE and other lines" },
  { "date", cmd_date, "parse a DATE-TIME or DATE, move it, print its forms" },
};

static void
print_usage (FILE *out)
{
  fprintf (out, "Usage:\n  %s COMMAND [OPTION...] [ARGUMENT...]\n\nCommands:\n", program);
  for (gsize i = 0; i < G_N_ELEMENTS (commands); i++)
    fprintf (out, "  %-10s %s\n", commands[i].name, commands[i].summary);
  fprintf (out, "\n'%s COMMAND --help' describes a command's options.\n"
                "Exit status: 0 on success, 1 when an input is refused, 2 for a usage error.\n",
           program);
}

int
main (int argc, char **argv)
{
  setlocale (LC_ALL, "");
  if (argc < 2)
    {
      print_usage (stderr);
      return EXIT_USAGE;
    }
  const char *command = argv[1];
  if (strcmp (command, "--help") == 0 || strcmp (command, "-h") == 0
      || strcmp (command, "help") == 0)
    {
      print_usage (stdout);
      return EXIT_OK;
    }
  for (gsize i = 0; i < G_N_ELEMENTS (commands); i++)
    {
      if (strcmp (command, commands[i].name) == 0)
        {
          /* The subcommand sees its own name as argv[0], so GOption's help
           * reads "sev-tool show FILE". */
          g_autofree gchar *name = g_strdup_printf ("%s %s", program, command);
          g_set_prgname (name);
          argv[1] = name;
          return commands[i].run (argc - 1, argv + 1);
        }
    }
  fprintf (stderr, "%s: unknown command '%s'\n\n", program, command);
  print_usage (stderr);
  return EXIT_USAGE;
}
