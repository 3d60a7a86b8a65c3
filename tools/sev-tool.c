/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev-tool: checks, shows, encodes and decodes schedules from the command
 * line, makes schedule files, lists when a schedule occurs, and parses and
 * moves date values.
 *
 * In this file: shared helpers (usage, options, input, hints, loading,
 * printing), then each subcommand in the order of the command table at the
 * end: its option values, its options and help, its function; then the
 * table, which names every command with its options, and main (), which
 * parses a command's options from it before the command runs. sev-tool
 * --help and each command's --help are made from the table, and a test
 * holds the manual page, the bash completion and the README against them.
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
      const char *named = c == '\n'   ? "\\n"
                          : c == '\r' ? "\\r"
                          : c == '\t' ? "\\t"
                          : c == '\\' ? "\\\\"
                                      : NULL;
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

/* Whether LINE passes the rules the library's check applies to each line
 * (its length, at most one known property, once): the check of LINE with a
 * start and a rule on lines of their own, which the rule of presence needs. */
static gboolean
line_passes (const char *line)
{
  g_autofree gchar *text = g_strconcat (line, "\r\nDTSTART:0\r\nRRULE:0", NULL);
  return schedule_validate_vevent (text, NULL);
}

/* Whether LINE is a line of the property NAME, in any case and with or
 * without parameters. */
static gboolean
is_property (const char *line, const char *name)
{
  gsize n = strlen (name);
  return g_ascii_strncasecmp (line, name, n) == 0 && (line[n] == ':' || line[n] == ';');
}

/* What to change in a VEVENT text that the library's check refuses, where
 * the tool can see the cause; NULL where it cannot. The library's messages
 * are fixed and name no line; the hint finds the line as the check does,
 * after splitting the text at every CR LF, or at every LF when it holds no
 * CR LF (so LF alone is accepted too). */
static gchar *
vevent_hint (const char *text)
{
  gboolean crlf = strstr (text, "\r\n") != NULL;
  g_auto (GStrv) lines = g_strsplit (text, crlf ? "\r\n" : "\n", -1);

  for (gsize i = 0; lines[i] != NULL; i++)
    {
      const char *line = lines[i];
      gsize length = strlen (line);
      if (line_passes (line))
        continue;
      if (length >= 76)
        return g_strdup_printf (
          "hint: line %" G_GSIZE_FORMAT " is %" G_GSIZE_FORMAT " bytes long; fold it as RFC 5545 "
          "does, with a line break after at most 75 bytes and the rest on lines that begin "
          "with a space ('sev-tool new' folds its lines so)",
          i + 1, length);
      if (crlf && strpbrk (line, "\r\n") != NULL)
        return g_strdup_printf (
          "hint: the text holds CR LF, so only CR LF ends a line, and line %" G_GSIZE_FORMAT
          " holds a lone line feed or carriage return: end every line with CR LF, or every "
          "line with LF alone",
          i + 1);
      g_autofree gchar *shown = escape_text (line);
      return g_strdup_printf (
        "hint: line %" G_GSIZE_FORMAT " ('%s') holds two properties, or one twice: put each "
        "on a line of its own, ended by CR LF (or by LF alone, in a text without CR LF)",
        i + 1, shown);
    }

  /* Every line passes on its own: the text lacks a line with the text
   * "DTSTART:" or "RRULE:". Say why a line that looks like one is none. */
  for (gsize i = 0; lines[i] != NULL; i++)
    {
      const char *line = lines[i];
      const char *name = is_property (line, "DTSTART") ? "DTSTART"
                         : is_property (line, "RRULE") ? "RRULE"
                                                       : NULL;
      if (name == NULL)
        continue;
      gsize n = strlen (name);
      if (strncmp (line, name, n) != 0)
        return g_strdup_printf ("hint: line %" G_GSIZE_FORMAT " begins with '%.*s', and property "
                                "names are matched in capitals: write '%s%c'",
                                i + 1, (int) n, line, name, line[n]);
      /* the value follows the first colon outside a quoted parameter */
      const char *value = line + n;
      for (gboolean quoted = FALSE; *value != '\0' && (quoted || *value != ':'); value++)
        quoted ^= *value == '"';
      if (line[n] == ';' && strstr (line, "TZID=") != NULL && *value == ':')
        return g_strdup_printf (
          "hint: line %" G_GSIZE_FORMAT " gives %s a TZID parameter, and only a line with the "
          "text '%s:' counts; sev knows no time zones: write the time as local time without "
          "TZID ('%s%s'), or convert it to UTC and end it in 'Z'",
          i + 1, name, name, name, value);
      if (line[n] == ';')
        return g_strdup_printf ("hint: line %" G_GSIZE_FORMAT " gives %s parameters, and only a "
                                "line with the text '%s:' counts: leave them off (the value "
                                "itself tells a DATE from a DATE-TIME)",
                                i + 1, name, name);
    }
  return NULL;
}

/* Puts HINT on a line of its own after the message of ERROR, so that every
 * refusal printed as "FILE: MESSAGE" carries it. */
static void
add_hint (GError *error, gchar *hint)
{
  if (hint == NULL)
    return;
  gchar *message = g_strdup_printf ("%s\n%s", error->message, hint);
  g_free (error->message);
  error->message = message;
  g_free (hint);
}

/* The VEVENT text of a schedule file, read from CONTENTS or else from PATH
 * (only a regular file: the library refuses a FIFO at once, and so must
 * this), for the hint after a refusal; NULL where there is none. */
static gchar *
file_vevent (const char *path, const gchar *contents, gsize length)
{
  g_autoptr (GKeyFile) file = g_key_file_new ();
  gboolean loaded = contents != NULL
                      ? g_key_file_load_from_data (file, contents, length, G_KEY_FILE_NONE, NULL)
                      : strcmp (path, "-") != 0 && g_file_test (path, G_FILE_TEST_IS_REGULAR)
                          && g_key_file_load_from_file (file, path, G_KEY_FILE_NONE, NULL);
  return loaded ? g_key_file_get_string (file, "scheduled_event", "schema", NULL) : NULL;
}

/* Loads a schedule file; "-" is standard input, which goes through a
 * temporary file. A refusal of the text carries a hint where one helps. */
static Schedule *
load_schedule (const char *path, const char *id, GError **error)
{
  g_autofree gchar *contents = NULL;
  gsize length = 0;
  Schedule *schedule = NULL;
  g_autoptr (GError) local_error = NULL;

  if (strcmp (path, "-") != 0)
    schedule = schedule_deserialize (id, path, &local_error);
  else if (read_input (path, &contents, &length, &local_error))
    {
      g_autofree gchar *tmp_path = temp_schedule_file (&local_error);
      if (tmp_path != NULL
          && g_file_set_contents (tmp_path, contents, (gssize) length, &local_error))
        schedule = schedule_deserialize (id, tmp_path, &local_error);
      if (tmp_path != NULL)
        g_unlink (tmp_path);
    }

  if (schedule == NULL)
    {
      g_autofree gchar *vevent = file_vevent (path, contents, length);
      if (vevent != NULL && !schedule_validate_vevent (vevent, NULL))
        add_hint (local_error, vevent_hint (vevent));
      g_propagate_error (error, g_steal_pointer (&local_error));
    }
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

static struct
{
  gboolean vevent;
} validate_opt;

static const GOptionEntry validate_options[] = {
  { "vevent", 0, 0, G_OPTION_ARG_NONE, &validate_opt.vevent,
    "Each FILE holds bare VEVENT text, not a schedule file", NULL },
  { NULL, 0, 0, 0, NULL, NULL, NULL },
};

static const char validate_help[]
  = "Prints 'FILE: ok' for every file that passes and 'FILE: MESSAGE' on standard\n"
    "error for every file that is refused, with the library's message and, where\n"
    "the cause can be seen, a line that begins with 'hint:'. A schedule file is\n"
    "loaded as show and encode load it, under the id its name stands for (the\n"
    "name without its extension), so a name that is no valid id is refused too.\n"
    "'-' reads standard input, which has no name and is loaded without an id.\n"
    "\n"
    "Exit status: 0 when every file passes, 1 when one is refused, 2 for a usage\n"
    "error.";

static int
cmd_validate (int argc, char **argv)
{
  if (argc < 2)
    return usage_error ("validate", "no FILE given");

  int status = EXIT_OK;
  for (int i = 1; i < argc; i++)
    {
      g_autoptr (GError) error = NULL;
      gboolean ok;
      if (validate_opt.vevent)
        {
          g_autofree gchar *text = NULL;
          gsize length = 0;
          ok = read_input (argv[i], &text, &length, &error);
          if (ok && !schedule_validate_vevent (text, &error))
            {
              add_hint (error, vevent_hint (text));
              ok = FALSE;
            }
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

static struct
{
  gchar *id;
  gboolean escape;
} show_opt;

static const GOptionEntry show_options[] = {
  { "id", 0, 0, G_OPTION_ARG_STRING, &show_opt.id,
    "Load the schedule under ID (default: the file name without its extension)", "ID" },
  { "escape", 0, 0, G_OPTION_ARG_NONE, &show_opt.escape,
    "Show line breaks and other special characters as escapes", NULL },
  { NULL, 0, 0, 0, NULL, NULL, NULL },
};

static const char show_help[]
  = "Loads the schedule, with the same checks as any program using the library,\n"
    "and prints its id, nice name and VEVENT text. '-' reads standard input.";

static int
cmd_show (int argc, char **argv)
{
  if (argc != 2)
    return usage_error ("show", "expected exactly one FILE");

  g_autoptr (GError) error = NULL;
  Schedule *schedule = load_named (argv[1], show_opt.id, &error);
  if (schedule == NULL)
    {
      fprintf (stderr, "%s: %s\n", argv[1], error->message);
      return EXIT_REFUSED;
    }
  print_schedule (schedule, show_opt.escape);
  g_object_unref (schedule);
  return EXIT_OK;
}

/* marshall_glist () calls its writer through a MarshallFunc, so the writer
 * has exactly that type. */
static void
write_schedule (GArray *array, gpointer schedule)
{
  schedule_marshall (array, schedule);
}

static struct
{
  gchar *output;
  gchar *id;
} encode_opt;

static const GOptionEntry encode_options[] = {
  { "output", 'o', 0, G_OPTION_ARG_FILENAME, &encode_opt.output,
    "Write the stream to OUT instead of standard output", "OUT" },
  { "id", 0, 0, G_OPTION_ARG_STRING, &encode_opt.id,
    "The id of the schedule, when there is a single FILE", "ID" },
  { NULL, 0, 0, 0, NULL, NULL, NULL },
};

static const char encode_help[]
  = "Loads every FILE and writes the list of their schedules as one byte stream,\n"
    "as marshall_glist() with schedule_marshall() writes it. Each id is the file\n"
    "name without its extension, or ID for a single FILE. Nothing is written when\n"
    "a file is refused. Binary output is not written to a terminal.";

static int
cmd_encode (int argc, char **argv)
{
  const char *id = encode_opt.id;
  const char *output = encode_opt.output;
  int status = EXIT_OK;
  GList *schedules = NULL;

  if (argc < 2)
    status = usage_error ("encode", "no FILE given");
  else if (id != NULL && argc != 2)
    status = usage_error ("encode", "--id needs exactly one FILE");
  else if (output == NULL && isatty (STDOUT_FILENO))
    status
      = usage_error ("encode", "refusing to write binary to a terminal; use -o OUT or a redirect");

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
      marshall_glist (stream, schedules, write_schedule);
      g_autoptr (GError) error = NULL;
      if (output != NULL)
        {
          if (!g_file_set_contents (output, stream->data, stream->len, &error))
            {
              fprintf (stderr, "%s: %s\n", output, error->message);
              status = EXIT_REFUSED;
            }
        }
      else if (fwrite (stream->data, 1, stream->len, stdout) != stream->len || fflush (stdout) != 0)
        {
          fprintf (stderr, "%s encode: could not write standard output: %s\n", program,
                   g_strerror (errno));
          status = EXIT_REFUSED;
        }
      g_array_free (stream, TRUE);
    }
  g_list_free_full (schedules, g_object_unref);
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

static struct
{
  gboolean escape;
} decode_opt;

static const GOptionEntry decode_options[] = {
  { "escape", 0, 0, G_OPTION_ARG_NONE, &decode_opt.escape,
    "Show line breaks and other special characters as escapes", NULL },
  { NULL, 0, 0, 0, NULL, NULL, NULL },
};

static const char decode_help[]
  = "Reads a byte stream holding a list of schedules, as marshall_glist() with\n"
    "schedule_marshall() writes it, and prints each record. Records are not\n"
    "checked, just as schedule_unmarshall() does not check them. Says so, with the\n"
    "byte offset, when the stream ends early or has bytes left over (exit status\n"
    "1). A file whose record count needs more bytes than it holds (each record\n"
    "takes 3 at least), such as a schedule file, is refused before anything is\n"
    "printed. Without FILE, or with '-', reads standard input.";

static int
cmd_decode (int argc, char **argv)
{
  gboolean escape = decode_opt.escape;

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
      fprintf (stderr,
               "%s: the stream ends early at byte offset 0: the record count needs 4 "
               "bytes, %u remain\n",
               path, stream->len);
      status = EXIT_REFUSED;
    }
  else
    {
      guint32 count = unmarshall_32bit (stream, &offset);
      /* Each record is three strings of a byte at least: a count beyond
       * that is no stream of schedules (or one cut far short), and its
       * number is not worth printing. A schedule file's "[sch" reads as a
       * count of 1751348059. */
      if ((guint64) count * 3 > stream->len - offset)
        {
          fprintf (stderr,
                   "%s: not a stream of schedules: its first 4 bytes count %" G_GUINT32_FORMAT
                   " records, which need %" G_GUINT64_FORMAT
                   " bytes at least, and %u bytes follow\n",
                   path, count, (guint64) count * 3, stream->len - offset);
          if (stream->data[0] == '[')
            fprintf (stderr,
                     "hint: %s looks like a schedule file: 'sev-tool show' prints one, "
                     "'sev-tool encode' makes a stream of them\n",
                     path);
          g_array_free (stream, TRUE);
          return EXIT_REFUSED;
        }
      printf ("%" G_GUINT32_FORMAT " schedule%s\n", count, count == 1 ? "" : "s");
      for (guint32 i = 0; i < count; i++)
        {
          if (!record_fits (stream, offset))
            {
              fflush (stdout);
              fprintf (stderr,
                       "%s: the stream ends early at byte offset %u, in record %" G_GUINT32_FORMAT
                       " of %" G_GUINT32_FORMAT "\n",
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

static struct
{
  gchar *count;
  gchar *after;
  gchar *id;
  gchar *zone;
} next_opt;

static const GOptionEntry next_options[] = {
  { "count", 'n', 0, G_OPTION_ARG_STRING, &next_opt.count,
    "List N occurrences, 1 to 100000 (default 5)", "N" },
  { "after", 0, 0, G_OPTION_ARG_STRING, &next_opt.after,
    "List those at or after MOMENT (default: now)", "MOMENT" },
  { "zone", 0, 0, G_OPTION_ARG_STRING, &next_opt.zone,
    "Read them in the time zone ZONE and add the instant each rings at", "ZONE" },
  { "id", 0, 0, G_OPTION_ARG_STRING, &next_opt.id,
    "Load the schedule under ID (default: the file name without its extension)", "ID" },
  { NULL, 0, 0, 0, NULL, NULL, NULL },
};

static const char next_help[]
  = "Loads the schedule, with the same checks as show, and lists its next\n"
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
    "only the day of MOMENT counts. MOMENT may also be an instant,\n"
    "YYYY-MM-DDTHH:MM:SSZ, which counts as the UTC DATE-TIME.\n"
    "\n"
    "With --zone ZONE (a name such as Europe/Berlin, as the system's zone files\n"
    "have it) the occurrences are read in that zone and listed in the order of\n"
    "the instants they ring at, each line ending in two spaces and the instant,\n"
    "YYYY-MM-DDTHH:MM:SSZ: a time in the hour repeated when the clocks go back\n"
    "rings at the first of its two instants, one in the hour skipped when they\n"
    "go forward with the offset before the change, a DATE at the start of its\n"
    "day, and two occurrences at one instant are listed once. A local MOMENT is\n"
    "read in ZONE, and now is the present instant. A UTC schedule is not read\n"
    "in the zone.\n"
    "\n"
    "Exit status: 0 on success (also when nothing occurs any more), 1 when the file\n"
    "is refused or its text cannot be read as a recurrence, 2 for a usage error.";

static int
cmd_next (int argc, char **argv)
{
  const char *id = next_opt.id;
  const char *after_text = next_opt.after;
  guint64 count = 5;
  int status = EXIT_OK;
  Moment after;

  if (argc != 2)
    status = usage_error ("next", "expected exactly one FILE");
  else if (next_opt.count != NULL
           && !g_ascii_string_to_unsigned (next_opt.count, 10, 1, 100000, &count, NULL))
    {
      g_autofree gchar *message
        = g_strdup_printf ("--count takes 1 to 100000, not '%s'", next_opt.count);
      status = usage_error ("next", message);
    }
  else if (after_text != NULL && !moment_parse (after_text, &after)
           && !moment_parse_instant (after_text, &after))
    {
      g_autofree gchar *message = moment_refusal ("--after", after_text);
      status = usage_error ("next", message);
    }
  g_autoptr (GTimeZone) zone = NULL;
  if (status == EXIT_OK && next_opt.zone != NULL
      && (zone = sev_time_zone_new (next_opt.zone, NULL)) == NULL)
    {
      g_autofree gchar *message = g_strdup_printf (
        "--zone '%s' is no time zone of this system (a name such as Europe/Berlin, "
        "as under /usr/share/zoneinfo)",
        next_opt.zone);
      status = usage_error ("next", message);
    }
  if (status == EXIT_OK)
    {
      g_autoptr (GError) error = NULL;
      g_autoptr (GArray) found = NULL;
      Schedule *schedule = load_named (argv[1], id, &error);
      const Moment *from = after_text != NULL ? &after : NULL;
      gboolean ok
        = schedule != NULL
          && (zone != NULL ? next_instants (schedule, zone, from, (guint) count, &found, &error)
                           : next_occurrences (schedule, from, (guint) count, &found, &error));
      g_clear_object (&schedule);
      /* What was found before the engine gave up is right: list it. */
      for (guint i = 0; found != NULL && i < found->len; i++)
        {
          const Moment *m = zone != NULL ? &g_array_index (found, Ringing, i).occurrence
                                         : &g_array_index (found, Moment, i);
          g_autofree gchar *basic = moment_basic (m);
          g_autofree gchar *readable = moment_readable (m);
          if (zone != NULL)
            {
              g_autofree gchar *instant = instant_text (g_array_index (found, Ringing, i).instant);
              printf ("%s  %s  %s\n", basic, readable, instant);
            }
          else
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

/* Appends LINE to TEXT as RFC 5545 folds a content line: at most 75 octets
 * a physical line, each line break followed by a space that unfolding takes
 * away, and never inside a UTF-8 character. Each physical line then passes
 * the library's check of the length. */
static void
append_folded (GString *text, const char *line)
{
  gsize length = strlen (line);
  gsize room = 75;

  while (length > room)
    {
      gsize cut = room;
      while (cut > 1 && ((guchar) line[cut] & 0xc0) == 0x80)
        cut--;
      g_string_append_len (text, line, (gssize) cut);
      g_string_append (text, "\r\n ");
      line += cut;
      length -= cut;
      room = 74; /* after the space */
    }
  g_string_append_len (text, line, (gssize) length);
  g_string_append (text, "\r\n");
}

static struct
{
  gchar *dtstart;
  gchar *rrule;
  gchar *name;
  gchar **lines;
  gchar *id;
} new_opt;

static const GOptionEntry new_options[] = {
  { "dtstart", 0, 0, G_OPTION_ARG_STRING, &new_opt.dtstart,
    "When it starts: YYYYMMDD, YYYYMMDDTHHMMSS or YYYYMMDDTHHMMSSZ", "MOMENT" },
  { "rrule", 0, 0, G_OPTION_ARG_STRING, &new_opt.rrule,
    "How it repeats, the value of RRULE, e.g. FREQ=WEEKLY;BYDAY=MO", "RULE" },
  { "name", 0, 0, G_OPTION_ARG_STRING, &new_opt.name, "The nice name (default: none)", "NAME" },
  { "line", 0, 0, G_OPTION_ARG_STRING_ARRAY, &new_opt.lines,
    "Another content line, e.g. SUMMARY:Stand-up; may be given again", "PROPERTY:VALUE" },
  { "id", 0, 0, G_OPTION_ARG_STRING, &new_opt.id,
    "Check the schedule under ID (default: the file name without its extension)", "ID" },
  { NULL, 0, 0, 0, NULL, NULL, NULL },
};

static const char new_help[]
  = "Builds the VEVENT text BEGIN:VEVENT, DTSTART, RRULE, each --line in turn and\n"
    "END:VEVENT, each line ended by CR LF and a line longer than 75 bytes folded\n"
    "as RFC 5545 folds it. Creates the schedule with schedule_new_full(), so the\n"
    "library's id and text checks apply, reads its recurrence with\n"
    "schedule_iter_new(), as next reads it, and writes it with\n"
    "schedule_serialize(), replacing FILE if it exists. Nothing is written when a\n"
    "check fails. '-' writes the file to standard output. --dtstart and --rrule\n"
    "are needed; a --line gives no DTSTART or RRULE.";

static int
cmd_new (int argc, char **argv)
{
  gchar **lines = new_opt.lines;
  int status = EXIT_OK;
  Moment start;

  if (argc != 2)
    status = usage_error ("new", "expected exactly one FILE");
  else if (new_opt.dtstart == NULL || new_opt.rrule == NULL)
    status = usage_error ("new", "--dtstart and --rrule are needed");
  else if (!moment_parse (new_opt.dtstart, &start))
    {
      g_autofree gchar *message = moment_refusal ("--dtstart", new_opt.dtstart);
      status = usage_error ("new", message);
    }
  else if (!one_line (new_opt.rrule))
    status = usage_error ("new", "--rrule holds a line break");
  for (gsize i = 0; status == EXIT_OK && lines != NULL && lines[i] != NULL; i++)
    {
      g_autofree gchar *message = NULL;
      if (!one_line (lines[i]))
        message = g_strdup ("a --line holds a line break; give one line per --line (long "
                            "lines are folded)");
      else if (strchr (lines[i], ':') == NULL)
        message = g_strdup_printf ("--line '%s' is not PROPERTY:VALUE", lines[i]);
      else if (is_property (lines[i], "DTSTART"))
        message = g_strdup_printf ("--line '%s' is a DTSTART line: a schedule has one, and "
                                   "--dtstart gives it",
                                   lines[i]);
      else if (is_property (lines[i], "RRULE"))
        message
          = g_strdup_printf ("--line '%s' is an RRULE line: --rrule gives the rule", lines[i]);
      if (message != NULL)
        status = usage_error ("new", message);
    }
  if (status != EXIT_OK)
    return status;

  GString *text = g_string_new ("BEGIN:VEVENT\r\n");
  g_autofree gchar *dtstart_line = g_strconcat ("DTSTART:", new_opt.dtstart, NULL);
  g_autofree gchar *rrule_line = g_strconcat ("RRULE:", new_opt.rrule, NULL);
  append_folded (text, dtstart_line);
  append_folded (text, rrule_line);
  for (gsize i = 0; lines != NULL && lines[i] != NULL; i++)
    append_folded (text, lines[i]);
  g_string_append (text, "END:VEVENT\r\n");

  /* The same checks as next makes when it loads the file: the library's
   * check of the id and the text, then its reading of the recurrence. */
  g_autofree gchar *default_id = new_opt.id != NULL ? NULL : id_from_path (argv[1]);
  g_autoptr (GError) error = NULL;
  Schedule *schedule = schedule_new_full (new_opt.id != NULL ? new_opt.id : default_id,
                                          new_opt.name, text->str, &error);
  if (schedule == NULL)
    add_hint (error, vevent_hint (text->str));
  ScheduleIter *iter = schedule != NULL ? schedule_iter_new (schedule, NULL, &error) : NULL;
  if (iter == NULL || !store_schedule (schedule, argv[1], &error))
    {
      fprintf (stderr, "%s: %s\n", argv[1], error->message);
      status = EXIT_REFUSED;
    }
  schedule_iter_free (iter);
  g_clear_object (&schedule);
  g_string_free (text, TRUE);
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
                            "try '%.15s'",
                            text);
  if (!date_only && length == 8)
    return g_strdup ("hint: an eight-digit DATE needs --date-only");
  if (date_only && (length == 15 || length == 16) && text[8] == 'T')
    return g_strdup ("hint: --date-only reads an eight-digit DATE; leave it off for a DATE-TIME");
  return NULL;
}

static struct
{
  gboolean date_only;
  gchar *add;
  gchar *subtract;
} date_opt;

static const GOptionEntry date_options[] = {
  { "date-only", 0, 0, G_OPTION_ARG_NONE, &date_opt.date_only,
    "TEXT is an eight-digit DATE (YYYYMMDD) instead of a DATE-TIME", NULL },
  { "add", 0, 0, G_OPTION_ARG_STRING, &date_opt.add,
    "Move forward by SECONDS (-4294967295 to 4294967295; below 0 moves back)", "SECONDS" },
  { "subtract", 0, 0, G_OPTION_ARG_STRING, &date_opt.subtract,
    "Move back by SECONDS (-4294967295 to 4294967295; below 0 moves forward)", "SECONDS" },
  { NULL, 0, 0, 0, NULL, NULL, NULL },
};

static const char date_help[]
  = "Parses TEXT as a DATE-TIME (YYYYMMDDTHHMMSS, local time) or, with --date-only,\n"
    "as a DATE, applies the move, and prints the basic form, the readable form,\n"
    "the seconds since the epoch with the value read as UTC, and with it read as\n"
    "local time.";

static int
cmd_date (int argc, char **argv)
{
  gboolean date_only = date_opt.date_only;
  const char *add = date_opt.add;
  const char *subtract = date_opt.subtract;
  int status = EXIT_OK;
  gint64 amount = 0;
  g_autoptr (GError) error = NULL;

  if (argc != 2)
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
  return status;
}

/* The commands, in the order of sev-tool --help: the name, what the usage
 * line names after the options, a summary, the options and the help text
 * that ends the command's --help. */
static const struct
{
  const char *name;
  int (*run) (int argc, char **argv);
  const char *parameter;
  const char *summary;
  const GOptionEntry *options;
  const char *help;
} commands[] = {
  { "validate", cmd_validate, "FILE...", "check schedule files (or bare VEVENT text with --vevent)",
    validate_options, validate_help },
  { "show", cmd_show, "FILE", "print the id, nice name and VEVENT text of a schedule file",
    show_options, show_help },
  { "encode", cmd_encode, "FILE...", "write schedule files as one byte stream", encode_options,
    encode_help },
  { "decode", cmd_decode, "[FILE|-]", "print the schedules in a byte stream", decode_options,
    decode_help },
  { "next", cmd_next, "FILE", "list the next occurrences of a schedule", next_options, next_help },
  { "new", cmd_new, "FILE", "make a schedule file from DTSTART, RRULE and other lines", new_options,
    new_help },
  { "date", cmd_date, "TEXT", "parse a DATE-TIME or DATE, move it, print its forms", date_options,
    date_help },
};

static void
print_usage (FILE *out)
{
  fprintf (out, "Usage:\n  %s COMMAND [OPTION...] [ARGUMENT...]\n\nCommands:\n", program);
  for (gsize i = 0; i < G_N_ELEMENTS (commands); i++)
    fprintf (out, "  %-10s %s\n", commands[i].name, commands[i].summary);
  fprintf (out,
           "\nOptions:\n"
           "  -h, --help   print this list of commands (also: %s help)\n"
           "  --version    print the version of sev\n"
           "\n'%s COMMAND --help' describes a command's options.\n"
           "Exit status: 0 on success, 1 when an input is refused, 2 for a usage error.\n",
           program, program);
}

/* Frees the values that parsing the options of a command has put into its
 * option struct. */
static void
free_option_values (const GOptionEntry *options)
{
  for (const GOptionEntry *e = options; e->long_name != NULL; e++)
    if (e->arg == G_OPTION_ARG_STRING || e->arg == G_OPTION_ARG_FILENAME)
      g_clear_pointer ((gchar **) e->arg_data, g_free);
    else if (e->arg == G_OPTION_ARG_STRING_ARRAY || e->arg == G_OPTION_ARG_FILENAME_ARRAY)
      g_clear_pointer ((gchar ***) e->arg_data, g_strfreev);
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
  if (strcmp (command, "--version") == 0)
    {
      printf ("%s (sev) %d.%d.%d\n", program, SEV_MAJOR_VERSION, SEV_MINOR_VERSION,
              SEV_MICRO_VERSION);
      return EXIT_OK;
    }
  for (gsize i = 0; i < G_N_ELEMENTS (commands); i++)
    {
      if (strcmp (command, commands[i].name) != 0)
        continue;
      /* The subcommand sees its own name as argv[0], so GOption's help
       * reads "sev-tool show FILE". */
      g_autofree gchar *name = g_strdup_printf ("%s %s", program, command);
      g_autofree gchar *parameter
        = g_strdup_printf ("%s - %s", commands[i].parameter, commands[i].summary);
      g_autoptr (GOptionContext) context = g_option_context_new (parameter);
      g_option_context_add_main_entries (context, commands[i].options, NULL);
      g_option_context_set_description (context, commands[i].help);
      g_set_prgname (name);
      argv[1] = name;
      argc--;
      argv++;
      int status = parse_options (context, command, &argc, &argv) ? commands[i].run (argc, argv)
                                                                  : EXIT_USAGE;
      free_option_values (commands[i].options);
      return status;
    }
  fprintf (stderr, "%s: unknown command '%s'\n\n", program, command);
  print_usage (stderr);
  return EXIT_USAGE;
}
