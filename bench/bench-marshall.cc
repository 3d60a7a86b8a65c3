/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The byte stream: a list of N schedules written with marshall_glist and
 * read back with unmarshall_glist, against the same records as a GVariant
 * of type a(msmsms), and against floors: one memcpy of the finished
 * stream's bytes, and the gather floor (walk the list and copy each
 * string's header and bytes into a buffer sized in advance). Reading is also
 * measured with the list built by g_list_append, which is what a plain loop
 * does, up to N = 10 000 only since it is quadratic. */
#include <sev/sev.h>

#include "bench-records.h"
#include "bench-report.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const int sizes[] = { 1000, 10000, 100000 };

GArray *
make_stream (GList *list)
{
  GArray *stream = marshall_create_array ();
  marshall_glist (stream, list, bench_schedule_writer);
  return stream;
}

GVariant *
make_variant (GList *list)
{
  GVariantBuilder builder;
  g_variant_builder_init (&builder, G_VARIANT_TYPE ("a(msmsms)"));
  for (GList *l = list; l != nullptr; l = l->next)
    {
      Schedule *s = static_cast<Schedule *> (l->data);
      g_variant_builder_add (&builder, "(msmsms)", s->id, s->nice_name, s->vevent);
    }
  return g_variant_ref_sink (g_variant_builder_end (&builder));
}

/* The records of one case, as a list and as the stream of the list. */
struct Records
{
  GList *list;
  GArray *stream;

  explicit Records (int n) : list (bench_make_schedules (n)), stream (make_stream (list)) {}

  ~Records ()
  {
    g_array_free (stream, TRUE);
    g_list_free_full (list, g_object_unref);
  }
};

void
per_record (benchmark::State &state, int n)
{
  /* an inverted rate of a count scaled by 1e-9 reads as nanoseconds per record */
  state.counters["ns/record"]
    = benchmark::Counter (double (state.iterations ()) * n * 1e-9,
                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void
write_sev (benchmark::State &state, int n)
{
  Records r (n);
  for (auto _ : state)
    {
      GArray *stream = make_stream (r.list);
      benchmark::DoNotOptimize (stream->data);
      g_array_free (stream, TRUE);
    }
  per_record (state, n);
}

void
write_gvariant (benchmark::State &state, int n)
{
  Records r (n);
  for (auto _ : state)
    {
      GVariant *v = make_variant (r.list);
      benchmark::DoNotOptimize (g_variant_get_data (v));
      g_variant_unref (v);
    }
  per_record (state, n);
}

void
write_memcpy_floor (benchmark::State &state, int n)
{
  Records r (n);
  for (auto _ : state)
    {
      char *copy = static_cast<char *> (g_malloc (r.stream->len));
      memcpy (copy, r.stream->data, r.stream->len);
      benchmark::DoNotOptimize (copy);
      g_free (copy);
    }
  per_record (state, n);
}

char *
put_string (char *p, const char *s)
{
  if (s == nullptr)
    {
      *p++ = 0;
      return p;
    }
  size_t len = strlen (s);
  guint16 len16 = static_cast<guint16> (len);
  *p++ = 1;
  memcpy (p, &len16, 2);
  memcpy (p + 2, s, len);
  return p + 2 + len;
}

size_t
string_size (const char *s)
{
  return s == nullptr ? 1 : 3 + strlen (s);
}

void
write_gather_floor (benchmark::State &state, int n)
{
  Records r (n);
  for (auto _ : state)
    {
      size_t size = 4;
      for (GList *l = r.list; l != nullptr; l = l->next)
        {
          Schedule *s = static_cast<Schedule *> (l->data);
          size += string_size (s->id) + string_size (s->nice_name) + string_size (s->vevent);
        }
      char *buffer = static_cast<char *> (g_malloc (size));
      guint32 count = static_cast<guint32> (n);
      memcpy (buffer, &count, 4);
      char *p = buffer + 4;
      for (GList *l = r.list; l != nullptr; l = l->next)
        {
          Schedule *s = static_cast<Schedule *> (l->data);
          p = put_string (put_string (put_string (p, s->id), s->nice_name), s->vevent);
        }
      benchmark::DoNotOptimize (buffer);
      g_free (buffer);
    }
  per_record (state, n);
}

/* What the readers made is released outside the timed part: the cost of
 * g_object_unref() or g_free() is the same whoever read the data. */
void
release (benchmark::State &state, GList *list)
{
  state.PauseTiming ();
  g_list_free_full (list, g_object_unref);
  state.ResumeTiming ();
}

/* With 'timed_release' the release of the schedules is timed too:
 * g_object_unref() of a GObject costs more than reading it. */
void
read_sev (benchmark::State &state, int n, bool timed_release)
{
  Records r (n);
  for (auto _ : state)
    {
      guint offset = 0;
      GList *back = unmarshall_glist (r.stream, &offset, bench_schedule_reader);
      benchmark::DoNotOptimize (back);
      if (timed_release)
        g_list_free_full (back, g_object_unref);
      else
        release (state, back);
    }
  per_record (state, n);
}

/* The plain loop: read the count, then append each record to the list. */
void
read_g_list_append (benchmark::State &state, int n)
{
  Records r (n);
  for (auto _ : state)
    {
      guint offset = 0;
      GList *back = bench_read_appending (r.stream, &offset);
      benchmark::DoNotOptimize (back);
      release (state, back);
    }
  per_record (state, n);
}

/* GVariant iteration copying the three strings of each record. */
void
read_gvariant (benchmark::State &state, int n)
{
  Records r (n);
  GVariant *built = make_variant (r.list);
  GBytes *bytes = g_variant_get_data_as_bytes (built);
  gchar **strings = g_new0 (gchar *, 3 * gsize (n));
  for (auto _ : state)
    {
      GVariant *v = g_variant_new_from_bytes (G_VARIANT_TYPE ("a(msmsms)"), bytes, FALSE);
      GVariantIter iter;
      gchar **s = strings;
      g_variant_iter_init (&iter, v);
      while (g_variant_iter_next (&iter, "(msmsms)", &s[0], &s[1], &s[2]))
        s += 3;
      benchmark::DoNotOptimize (strings);
      state.PauseTiming ();
      for (gchar **p = strings; p < s; p++)
        g_free (*p);
      g_variant_unref (v);
      state.ResumeTiming ();
    }
  g_free (strings);
  per_record (state, n);
  g_bytes_unref (bytes);
  g_variant_unref (built);
}

template <typename... Args>
void
add (const char *op,
     int n,
     const char *variant,
     void (*f) (benchmark::State &, int, Args...),
     Args... args)
{
  std::string name = std::string (op) + "/N=" + std::to_string (n) + "/" + variant;
  benchmark::RegisterBenchmark (name.c_str (), f, n, args...)->Unit (benchmark::kMicrosecond);
}

} // namespace

int
main (int argc, char **argv)
{
  for (int n : sizes)
    {
      add ("write", n, "gather-floor", write_gather_floor);
      add ("write", n, "memcpy-floor", write_memcpy_floor);
      add ("write", n, "sev", write_sev);
      add ("write", n, "gvariant", write_gvariant);
    }
  for (int n : sizes)
    {
      add ("read", n, "sev", read_sev, false);
      add ("read", n, "gvariant-iter", read_gvariant);
      if (n <= 10000)
        add ("read", n, "g_list_append", read_g_list_append);
      add ("read+release", n, "sev", read_sev, true);
    }
  return sevbench::run (
    argc, argv, { "gather-floor", "sev" }, [] (const sevbench::RatioReporter &reporter) {
      std::printf ("\nns per record, and the growth from N = 1000 to "
                   "N = 100000 (1.00 is linear)\n");
      for (const char *name : { "write/sev", "write/gather-floor", "write/gvariant", "read/sev",
                                "read/gvariant-iter", "read+release/sev" })
        {
          std::string s (name);
          std::string op = s.substr (0, s.find ('/'));
          std::string variant = s.substr (s.find ('/') + 1);
          double small = reporter.time_of (op + "/N=1000/" + variant) / 1000;
          double large = reporter.time_of (op + "/N=100000/" + variant) / 100000;
          if (small > 0 && large > 0)
            std::printf ("  %-22s %10.1f ns %10.1f ns %8.2fx\n", name, small, large, large / small);
        }
    });
}
