/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* VEVENT validation: the library's check against the plain split-and-search
 * algorithm that defines its answers, a full iCalendar parse (when libical
 * is available) and a floor of one memchr pass over the same bytes. */
#include <sev/sev.h>

#include "bench-report.h"
#include "bench-texts.h"
#include "../tests/keyfile-oracle.h"
#include "../tests/vevent-oracle.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifdef SEV_BENCH_HAVE_LIBICAL
#include <libical/ical.h>
#endif

namespace
{

/* A text of bench-texts.h as a std::string. */
std::string
taken (gchar *text)
{
  std::string s (text);
  g_free (text);
  return s;
}

std::string
typical_text ()
{
  return taken (bench_typical_text ());
}

std::string
long_text ()
{
  return taken (bench_long_text ());
}

std::vector<std::string>
corpus_texts ()
{
  std::vector<std::string> texts;
  const char *dir_name = SEV_BENCH_CORPUS_DIR;
  GDir *dir = g_dir_open (dir_name, 0, nullptr);
  if (dir == nullptr)
    return texts;
  for (const char *name; (name = g_dir_read_name (dir)) != nullptr;)
    {
      gchar *path = g_build_filename (dir_name, name, nullptr);
      gchar *contents = nullptr;
      gsize len = 0;
      if (g_file_get_contents (path, &contents, &len, nullptr))
        texts.emplace_back (contents, strlen (contents));
      g_free (contents);
      g_free (path);
    }
  g_dir_close (dir);
  return texts;
}

template <typename F>
void
run_on (benchmark::State &state, const std::vector<std::string> &texts, F &&validate)
{
  if (texts.empty ())
    {
      state.SkipWithError ("no VEVENT corpus beside the checkout");
      return;
    }
  size_t bytes = 0;
  for (const std::string &t : texts)
    bytes += t.size ();
  for (auto _ : state)
    for (const std::string &t : texts)
      benchmark::DoNotOptimize (validate (t));
  state.SetBytesProcessed (int64_t (state.iterations ()) * bytes);
  state.SetItemsProcessed (int64_t (state.iterations ()) * texts.size ());
  /* an inverted rate of a count scaled by 1e-9 reads as nanoseconds per text */
  state.counters["ns/text"]
    = benchmark::Counter (double (state.iterations ()) * double (texts.size ()) * 1e-9,
                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

bool
ours (const std::string &t)
{
  return schedule_validate_vevent (t.c_str (), nullptr);
}

/* What a user would write: split, then look for every prefix in every line;
 * the reference the tests hold the library's check against. */
bool
plain (const std::string &t)
{
  return oracle_failure (t.c_str ()) == nullptr;
}

/* The least a line-oriented check can do: find every line break with
 * memchr, touching each byte once. */
bool
floor_memchr (const std::string &t)
{
  const char *p = t.data ();
  const char *end = p + t.size ();
  size_t lines = 0;
  while (const char *lf = static_cast<const char *> (memchr (p, '\n', end - p)))
    {
      lines++;
      p = lf + 1;
    }
  benchmark::DoNotOptimize (lines);
  return lines != 0;
}

/* One memchr call over all the bytes, for a byte that is not there: the
 * speed of the memory alone. */
bool
floor_memchr_absent (const std::string &t)
{
  return memchr (t.data (), '\x01', t.size ()) != nullptr;
}

#ifdef SEV_BENCH_HAVE_LIBICAL
bool
libical (const std::string &t)
{
  icalcomponent *c = icalcomponent_new_from_string (t.c_str ());
  if (c == nullptr)
    return false;
  bool ok = icalcomponent_get_first_property (c, ICAL_DTSTART_PROPERTY) != nullptr
            && icalcomponent_get_first_property (c, ICAL_RRULE_PROPERTY) != nullptr;
  icalcomponent_free (c);
  return ok;
}
#endif

void
register_group (const char *group, std::vector<std::string> texts)
{
  auto add = [&] (const char *variant, bool (*f) (const std::string &)) {
    std::string name = std::string ("validate/") + group + "/" + variant;
    benchmark::RegisterBenchmark (
      name.c_str (), [texts, f] (benchmark::State &state) { run_on (state, texts, f); });
  };
  add ("memchr-floor", floor_memchr);
  add ("memchr-absent-byte", floor_memchr_absent);
  add ("sev", ours);
  add ("plain-split-strstr", plain);
#ifdef SEV_BENCH_HAVE_LIBICAL
  add ("libical-parse", libical);
#endif
}

/* The file form: schedule_serialize() and schedule_deserialize() against
 * GKeyFile used directly for the same content, with the same synced
 * whole-file write; what is left is the cost of the library's checks. */
struct FileBench
{
  gchar *dir;
  gchar *path;
  Schedule *schedule;

  FileBench ()
  {
    dir = g_dir_make_tmp ("sev-bench-XXXXXX", nullptr);
    path = g_build_filename (dir, "alarm.sev", nullptr);
    schedule = schedule_new_full ("alarm", "Morning alarm", typical_text ().c_str (), nullptr);
  }

  ~FileBench ()
  {
    g_unlink (path);
    g_rmdir (dir);
    g_free (path);
    g_free (dir);
    g_object_unref (schedule);
  }
};

bool
keyfile_write (const char *path, const char *name, const char *vevent)
{
  gsize length = 0;
  gchar *data = keyfile_oracle_render (name, vevent, &length);
  bool ok = g_file_set_contents_full (path, data, static_cast<gssize> (length),
                                      G_FILE_SET_CONTENTS_CONSISTENT, 0666, nullptr);
  g_free (data);
  return ok;
}

void
file_write_sev (benchmark::State &state)
{
  FileBench f;
  for (auto _ : state)
    benchmark::DoNotOptimize (schedule_serialize (f.schedule, f.path, nullptr));
}

void
file_write_keyfile (benchmark::State &state)
{
  FileBench f;
  for (auto _ : state)
    benchmark::DoNotOptimize (keyfile_write (f.path, f.schedule->nice_name, f.schedule->vevent));
}

void
file_read_sev (benchmark::State &state)
{
  FileBench f;
  schedule_serialize (f.schedule, f.path, nullptr);
  for (auto _ : state)
    {
      Schedule *s = schedule_deserialize ("alarm", f.path, nullptr);
      benchmark::DoNotOptimize (s);
      g_object_unref (s);
    }
}

/* The same reading, ending in a Schedule made without any check: the
 * difference to schedule_deserialize() is the id and VEVENT check. With
 * 'make_schedule' false only the two strings are read, no object made: what
 * a GObject costs on top. */
void
file_read_keyfile (benchmark::State &state, bool make_schedule)
{
  FileBench f;
  schedule_serialize (f.schedule, f.path, nullptr);
  for (auto _ : state)
    {
      GKeyFile *key_file = g_key_file_new ();
      g_key_file_load_from_file (key_file, f.path, G_KEY_FILE_NONE, nullptr);
      gchar *name = g_key_file_get_string (key_file, KEYFILE_GROUP, KEYFILE_KEY_NAME, nullptr);
      gchar *vevent = g_key_file_get_string (key_file, KEYFILE_GROUP, KEYFILE_KEY_SCHEMA, nullptr);
      benchmark::DoNotOptimize (vevent);
      if (make_schedule)
        {
          Schedule *s = schedule_new ();
          s->id = g_strdup ("alarm");
          s->nice_name = name;
          s->vevent = vevent;
          benchmark::DoNotOptimize (s);
          g_object_unref (s);
        }
      else
        {
          g_free (name);
          g_free (vevent);
        }
      g_key_file_free (key_file);
    }
}

/* Saves per second beside other files: into a folder that holds nothing
 * else, and into one that holds 20 000 other files. A save looks only at
 * its own file's names, so the two must cost the same (1.1 read the whole
 * folder at each save). The saves replace 64 files in turn, each through
 * a temporary name. */
constexpr guint beside_names = 64;

void
file_save_beside (benchmark::State &state, guint others)
{
  FileBench f;
  std::vector<std::string> paths, other_paths;
  for (guint i = 0; i < beside_names; i++)
    paths.push_back (std::string (f.dir) + "/alarm-" + std::to_string (i) + ".sev");
  for (guint i = 0; i < others; i++)
    {
      other_paths.push_back (std::string (f.dir) + "/other-" + std::to_string (i));
      int fd = g_open (other_paths.back ().c_str (), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0)
        close (fd);
    }
  for (const std::string &path : paths)
    schedule_serialize (f.schedule, path.c_str (), nullptr);
  guint i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize (
      schedule_serialize (f.schedule, paths[i++ % beside_names].c_str (), nullptr));
  state.counters["saves/s"]
    = benchmark::Counter (static_cast<double> (state.iterations ()), benchmark::Counter::kIsRate);
  for (const std::string &path : paths)
    g_unlink (path.c_str ());
  for (const std::string &path : other_paths)
    g_unlink (path.c_str ());
}

} // namespace

int
main (int argc, char **argv)
{
  register_group ("typical-8-lines", { typical_text () });
  register_group ("200-lines", { long_text () });
  register_group ("corpus", corpus_texts ());
  benchmark::RegisterBenchmark ("file/write/gkeyfile-direct", file_write_keyfile)
    ->Unit (benchmark::kMicrosecond);
  benchmark::RegisterBenchmark ("file/write/sev", file_write_sev)->Unit (benchmark::kMicrosecond);
  benchmark::RegisterBenchmark ("file/read/gkeyfile-direct", file_read_keyfile, true)
    ->Unit (benchmark::kMicrosecond);
  benchmark::RegisterBenchmark ("file/read/sev", file_read_sev)->Unit (benchmark::kMicrosecond);
  benchmark::RegisterBenchmark ("file/read/gkeyfile-strings-only", file_read_keyfile, false)
    ->Unit (benchmark::kMicrosecond);
  benchmark::RegisterBenchmark ("file/save-beside/empty-folder", file_save_beside, 0u)
    ->UseRealTime ()
    ->Unit (benchmark::kMicrosecond);
  benchmark::RegisterBenchmark ("file/save-beside/20000-files", file_save_beside, 20000u)
    ->UseRealTime ()
    ->Unit (benchmark::kMicrosecond);
  return sevbench::run (argc, argv, { "memchr-floor", "gkeyfile-direct", "empty-folder" });
}
