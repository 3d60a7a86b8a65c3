/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A reporter for the benchmarks: prints the usual console table, then, for
 * every group of cases named "group/variant", each variant's time as a ratio
 * to the group's reference variant. Medians are used when the run has
 * repetitions. */
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sevbench
{

class RatioReporter : public benchmark::ConsoleReporter
{
public:
  explicit RatioReporter (std::vector<std::string> references)
      : references_ (std::move (references))
  {
  }

  void
  ReportRuns (const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns (runs);
    for (const Run &run : runs)
      {
        bool aggregate = run.run_type == Run::RT_Aggregate;
        if (aggregate && run.aggregate_name != "median")
          continue;
        std::string name = run.run_name.str ();
        if (!aggregate && medians_.count (name))
          continue;
        if (aggregate)
          medians_[name] = true;
        times_[name]
          = run.GetAdjustedRealTime () * 1e9 / benchmark::GetTimeUnitMultiplier (run.time_unit);
        if (std::find (order_.begin (), order_.end (), name) == order_.end ())
          order_.push_back (name);
      }
  }

  void
  Finalize () override
  {
    ConsoleReporter::Finalize ();
    std::printf ("\nratios (time / time of the group's reference; medians where repeated)\n");
    std::string last_group;
    for (const std::string &name : order_)
      {
        std::string group = group_of (name);
        if (group != last_group)
          {
            std::printf ("%s\n", group.c_str ());
            last_group = group;
          }
        const std::string *ref = reference_for (group);
        double t = times_[name];
        if (ref != nullptr)
          std::printf ("  %-44s %12.1f ns  %8.2fx %s\n", variant_of (name).c_str (), t,
                       t / times_[*ref], variant_of (*ref).c_str ());
        else
          std::printf ("  %-44s %12.1f ns\n", variant_of (name).c_str (), t);
      }
  }

  /* The time of one case in nanoseconds (the median when repeated), or a
   * negative value when the case did not run. */
  double
  time_of (const std::string &name) const
  {
    auto it = times_.find (name);
    return it == times_.end () ? -1.0 : it->second;
  }

private:
  static std::string
  group_of (const std::string &name)
  {
    auto slash = name.rfind ('/');
    return slash == std::string::npos ? name : name.substr (0, slash);
  }

  static std::string
  variant_of (const std::string &name)
  {
    auto slash = name.rfind ('/');
    return slash == std::string::npos ? name : name.substr (slash + 1);
  }

  const std::string *
  reference_for (const std::string &group)
  {
    for (const std::string &ref : references_)
      {
        std::string candidate = group + "/" + ref;
        auto it = times_.find (candidate);
        if (it != times_.end ())
          return &it->first;
      }
    return nullptr;
  }

  std::vector<std::string> references_;
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
  std::vector<std::string> order_;
};

/* Runs the registered benchmarks with the ratio reporter. The reference
 * variants are tried in order for each group. 'after' runs last, with the
 * reporter, to print what the ratios do not show. */
template <typename After>
int
run (int argc, char **argv, std::vector<std::string> references, After after)
{
  benchmark::Initialize (&argc, argv);
  if (benchmark::ReportUnrecognizedArguments (argc, argv))
    return 1;
  RatioReporter reporter (std::move (references));
  benchmark::RunSpecifiedBenchmarks (&reporter);
  after (reporter);
  benchmark::Shutdown ();
  return 0;
}

inline int
run (int argc, char **argv, std::vector<std::string> references)
{
  return run (argc, argv, std::move (references), [] (const RatioReporter &) {});
}

} // namespace sevbench
