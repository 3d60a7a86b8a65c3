/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* sev-tool: checks, shows, encodes and decodes schedules from the command
 * line, and parses and moves date values.
 *
 * Exit status: 0 on success, 1 when an input is refused, 2 for a usage error.
 * Messages go to standard error; refusals carry the library's own message.
 */
#include <sev/sev.h>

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

/* Loads a schedule file; "-" is standard input, which goes through a
 * temporary file because the library loads schedules from files. */
static Schedule *
load_schedule (const char *path, const char *id, GError **error)
{
  if (strcmp (path, "-") != 0)
    return schedule_deserialize (id, path, error);

  g_autofree gchar *contents = NULL;
  gsize length = 0;
  if (!read_input (path, &contents, &length, error))
    return NULL;
  g_autofree gchar *tmp_path = NULL;
  int fd = g_file_open_tmp ("sev-tool-XXXXXX.sev", &tmp_path, error);
  if (fd < 0)
    return NULL;
  close (fd);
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

static void
print_field (const char *label, const char *value, gboolean escape)
{
  if (value == NULL)
    {
      printf ("%s: (none)\n", label);
      return;
    }
  if (escape)
    {
      g_autofree gchar *escaped = g_strescape (value, NULL);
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
    "file is loaded without an id, so only its contents are checked. '-' reads\n"
    "standard input.\n"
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
          Schedule *schedule = load_schedule (argv[i], NULL, &error);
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

static gboolean
parse_seconds (const char *text, guint64 max, guint64 *value, GError **error)
{
  return g_ascii_string_to_unsigned (text, 10, 0, max, value, error);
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
      "Move forward by SECONDS (0 to 2147483647)", "SECONDS" },
    { "subtract", 0, 0, G_OPTION_ARG_STRING, &subtract,
      "Move back by SECONDS (0 to 4294967295)", "SECONDS" },
    { NULL, 0, 0, 0, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = command_context (
    "TEXT - parse and move a date value", entries,
    "Parses TEXT as a DATE-TIME (YYYYMMDDTHHMMSS, local time) or, with --date-only,\n"
    "as a DATE, applies the move, and prints the basic form, the readable form,\n"
    "the seconds since the epoch with the value read as UTC, and with it read as\n"
    "local time.");
  int status = EXIT_OK;
  guint64 amount = 0;
  g_autoptr (GError) error = NULL;

  if (!parse_options (context, "date", &argc, &argv))
    status = EXIT_USAGE;
  else if (argc != 2)
    status = usage_error ("date", "expected exactly one TEXT");
  else if (add != NULL && subtract != NULL)
    status = usage_error ("date", "--add and --subtract exclude each other");
  else if (add != NULL && !parse_seconds (add, G_MAXINT, &amount, &error))
    status = usage_error ("date", error->message);
  else if (subtract != NULL && !parse_seconds (subtract, G_MAXUINT, &amount, &error))
    status = usage_error ("date", error->message);

  if (status == EXIT_OK)
    {
      DateTime *dt = date_time_new ();
      gboolean ok = date_only ? date_time_set_date_only (dt, argv[1], &error)
                              : date_time_set (dt, argv[1], &error);
      if (!ok)
        {
          fprintf (stderr, "%s\n", error->message);
          status = EXIT_REFUSED;
        }
      else
        {
          if (add != NULL)
            date_time_add_seconds (dt, (gint) amount);
          else if (subtract != NULL)
            date_time_subtract_seconds (dt, (guint) amount);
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
