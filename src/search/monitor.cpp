// What an annealing run shows while it iterates: progress ticks, the monitor lines, the stop
// request through the data copy, and the records of the progress log. Family and pair counts
// are recounted only for a configuration that changed since it was last counted, and only when
// they are shown or logged.
//
// The progress log is appended to over the whole life of a project: each record is built whole
// in memory and appended by one write, so an interrupted run leaves at worst its last record
// missing, never a file replaced by a partial copy.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/clock.hpp"
#include "core/error_stop.hpp"
#include "core/fixed_string.hpp"
#include "core/format_write.hpp"
#include "core/modules.hpp"
#include "core/modules/search_work.hpp"
#include "core/record_reader.hpp"
#include "core/replacing_file.hpp"
#include "core/text_utils.hpp"
#include "core/variables_routines.hpp"
#include "search/search_internal.hpp"

namespace kinrad {

namespace {

// Number of characters of v written "(I12)" and left-adjusted.
int4 digits(int8 v) {
  // Width of v once printed with I12 and trimmed, sign included: -123 gives 4 and 0 gives 1.
  return static_cast<int4>(trim_both(fwrite_string("(I12)", v)).size());
}

}  // namespace

// Runs cleanstring on a 300-character copy and keeps the length it reports; a negative length
// yields an empty string.
std::string compact_line(const std::string& line) {
  FString<300> buf{line};
  int4 len = 0;
  cleanstring(buf, len);
  return std::string(buf.view().substr(0, static_cast<std::size_t>(std::max(len, 0))));
}

std::string list_directed_real(real8 x) {
  return std::string(trim_both(fwrite_string("*", x)));
}

// The progress log is named after the run file with the suffix .MidResult.
std::string progress_log_name() {
  return variables.fname + ".MidResult";
}

// --- Counting full sibs and half sibs --------------------------------------------------------

void findnumfsibship(int4& numfs, FStatic<int4, 1, 2>& pairs, const FStatic<int4, 1, 3>& numfam,
                     int4 mode) {
  // Counts full-sib families into numfs, half-sib pairs into pairs(1) and full-sib pairs into
  // pairs(2). Mode 1 reads the current locations; any other mode reads the indivlocprt window the
  // caller set.
  auto& v = variables;
  auto& w = search_work;
  const int4 n = v.smplsize;
  const bool hap = v.smplsizedh(1) > 0;
  const auto col = [&](int4 i, int4 c) {
    return mode == 1 ? v.crindivloc(i, c) : v.indivlocprt(i, c);
  };
  const auto haploid = [&](int4 i) { return hap && v.offploid(i) == 1; };
  // Grows the two shared tally vectors to m and zeroes their first m entries; ids index them
  // directly.
  const auto tally_size = [&](std::size_t m) {
    if (w.count1.size() < m) w.count1.resize(m);
    if (w.count2.size() < m) w.count2.resize(m);
    std::fill(w.count1.begin(), w.count1.begin() + static_cast<std::ptrdiff_t>(m), 0);
    std::fill(w.count2.begin(), w.count2.begin() + static_cast<std::ptrdiff_t>(m), 0);
  };
  // maxid starts at 1 and low at 0, so m is at least 2 and the packed key digits below are never
  // negative.
  int8 maxid = 1, low = 0;
  for (int4 i = 1; i <= n; ++i)
    for (int4 c = 1; c <= 3; ++c) {
      maxid = std::max<int8>(maxid, col(i, c));
      low = std::min<int8>(low, col(i, c));
    }
  const std::size_t m = static_cast<std::size_t>(maxid) + 1;

  // Ordered pairs are counted per cluster within each ploidy and then halved: 3 diploid and 2
  // haploid members give (6 + 2) / 2 = 4 full-sib pairs, with no half-sib pairs.
  if (v.allmonogamy != 0) {
    // Every cluster is one full-sib family; haploid and diploid members pair apart.
    numfs = numfam(3);
    pairs(1) = 0;
    tally_size(m);
    for (int4 i = 1; i <= n; ++i) {
      auto& t = haploid(i) ? w.count2 : w.count1;
      ++t[static_cast<std::size_t>(col(i, 3))];
    }
    int8 ord = 0;
    for (std::size_t k = 0; k < m; ++k)
      ord += static_cast<int8>(w.count1[k]) * (w.count1[k] - 1) +
             static_cast<int8>(w.count2[k]) * (w.count2[k] - 1);
    pairs(2) = static_cast<int4>(ord / 2);
    return;
  }

  // Full-sib families: runs of equal (cluster, parent, parent) keys, the parents of one pool
  // unordered. Each key is packed into one integer (ids lie in [low, m)) with the offspring's
  // ploidy as its lowest digit, so that one sort of plain integers brings each family together.
  if (w.fskeys.size() < static_cast<std::size_t>(n)) w.fskeys.resize(static_cast<std::size_t>(n));
  // mm is the radix. With low = 0 and m = 5, cluster 2 with parents 1 and 3 packs to (2 × 5 + 1) ×
  // 5 + 3 = 58, stored as 116 for a diploid or 117 for a haploid; dividing by 2 drops the ploidy.
  const auto mm = static_cast<int8>(m) - low;
  for (int4 i = 1; i <= n; ++i) {
    int8 a = col(i, 1) - low, b = col(i, 2) - low;
    // In one pool the parents are ordered, so a pair and its mirror pack to the same key.
    if (v.numsex == 1 && a > b) std::swap(a, b);
    const int8 family = ((col(i, 3) - low) * mm + a) * mm + b;
    w.fskeys[static_cast<std::size_t>(i - 1)] = 2 * family + (haploid(i) ? 1 : 0);
  }
  std::sort(w.fskeys.begin(), w.fskeys.begin() + n);
  numfs = 0;
  int8 fsord = 0, hapord = 0;
  // Each run of equal keys is one full-sib family; d and h count its diploid and haploid members,
  // and fsord gathers ordered pairs of equal ploidy.
  for (int4 k = 0; k < n;) {
    int4 e = k;
    int8 d = 0, h = 0;
    const int8 first = w.fskeys[static_cast<std::size_t>(k)] / 2;
    while (e < n && w.fskeys[static_cast<std::size_t>(e)] / 2 == first) {
      ++((w.fskeys[static_cast<std::size_t>(e)] & 1) != 0 ? h : d);
      ++e;
    }
    ++numfs;
    fsord += d * (d - 1) + h * (h - 1);
    hapord += h * (h - 1);
    k = e;
  }

  // Pairs sharing a parent, then the full sibs taken out.
  int8 total = 0;
  tally_size(m);
  // Two sexes: ordered pairs sharing each parent are counted, with haploid offspring left out of
  // role 1.
  if (v.numsex == 2) {
    for (int4 s = 1; s <= 2; ++s) {
      if (numfam(s) < 1) continue;
      std::fill(w.count1.begin(), w.count1.begin() + static_cast<std::ptrdiff_t>(m), 0);
      for (int4 i = 1; i <= n; ++i) {
        if (s == 1 && haploid(i)) continue;
        ++w.count1[static_cast<std::size_t>(col(i, s))];
      }
      for (std::size_t k = 0; k < m; ++k)
        total += static_cast<int8>(w.count1[k]) * (w.count1[k] - 1);
    }
  } else if (numfam(1) >= 1) {
    // One pool: an offspring counts under both its parents, or once in count2 when selfed; selfed
    // offspring of k share k twice, so pairs among them count double.
    const bool selfing = v.allowinbreeding == 1;
    for (int4 i = 1; i <= n; ++i) {
      const int4 a = col(i, 1), b = col(i, 2);
      if (selfing && a == b) {
        ++w.count2[static_cast<std::size_t>(a)];
      } else {
        ++w.count1[static_cast<std::size_t>(a)];
        ++w.count1[static_cast<std::size_t>(b)];
      }
    }
    for (std::size_t k = 0; k < m; ++k) {
      const int8 c = w.count1[k], sf = w.count2[k];
      total += c * (c - 1) / 2;
      if (selfing) total += sf * c + sf * (sf - 1);
    }
  }
  // total counts each pair once per shared parent, and twice that with two sexes. A full-sib pair
  // shares two parents, so fsord × numsex removes it, and hapord gives back what haploid full
  // sibs, absent from role 1, lost in excess. Example, two sexes with one diploid full-sib pair:
  // total 4, fsord 2, hs 0.
  const int8 hs = total - (fsord * v.numsex - hapord);
  pairs(1) = static_cast<int4>(hs / v.numsex);
  pairs(2) = static_cast<int4>(fsord / 2);
}

// --- The monitor lines -----------------------------------------------------------------------

std::string outputformat(real8 crlogl) {
  auto& v = variables;
  const int4 n = v.smplsize;
  // p is the 1-based position of the point in the F20.2 text, so the ES field keeps that many
  // significant digits: -1234.56 gives p = 6 and ES12.5.
  const std::string t(trim_both(fwrite_string("(F20.2)", crlogl)));
  const std::size_t dot = t.find('.');
  // A score too wide for F20.2 has no point: the widest F20.2 value's point position.
  const int4 p = dot == std::string::npos ? 18 : static_cast<int4>(dot) + 1;
  // w1 fits (3 - numsex) × n, the widest family count, and w2 fits n(n + 1)/2 pairs. The half-sib
  // field shrinks to one digit under monogamy, where findnumfsibship sets it to 0.
  const std::string w1 = std::to_string(digits(static_cast<int8>(3 - v.numsex) * n));
  const float pairsmax = static_cast<float>(n) * 0.5f * static_cast<float>(n + 1);
  const std::string w2 = std::to_string(digits(std::lround(pairsmax)));
  const std::string hsw = v.allmonogamy != 0 ? "1" : w2;
  std::string f = "(A,ES" + std::to_string(p + 6) + "." + std::to_string(p - 1) + ",3(A,I1,A,I" +
                  w1 + "),A,I" + w1 + ",A,I" + hsw + ",A,I" + w2;
  // The assignment fields follow: candidate-count widths per role, then offspring-count widths.
  for (int4 s = 1; s <= 2; ++s) f += ",A,I1,A,I" + std::to_string(digits(v.numcandidate(s)));
  for (int4 s = 1; s <= 2; ++s) f += ",A,I1,A,I" + std::to_string(digits(n));
  return f + ")";
}

std::string monitor_line1(const RunState& rs) {
  const auto& cp = rs.cp;
  return fwrite_string("(A,I3,A,I4,A,I15,3(A,I12),A)", "Run=", rs.runlabel, ", Tmr=", cp.tmr,
                       ", Itr=", cp.numiterate, ", NSucc=", cp.nsucc,
                       ", NSuccLmt=", rs.sched.nsucclmt, ", NFail1=", cp.nfail1, rs.limittext[1]);
}

std::string monitor_line2(const RunState& rs) {
  const auto& cp = rs.cp;
  // The last three fields are percentages of the success, failure and iteration limits reached so
  // far.
  return fwrite_string("(A,I12,A,4(A,F8.4))", "NFail2=", cp.nfail2, rs.limittext[2],
                       ", SucRate%=", 100.0 * rs.successrate, ", SucLmt%=",
                       100.0 * static_cast<real8>(cp.nsucc) / static_cast<real8>(rs.sched.nsucclmt),
                       ", FailLmt%=", 100.0 * static_cast<real8>(cp.nfail1) / rs.sched.nfaillmt,
                       ", IterLmt%=", 100.0 * static_cast<real8>(cp.itr) / rs.sched.iterlmt);
}

std::string score_line(const RunState& rs, bool best) {
  auto& v = variables;
  const ShownCounts& c = best ? rs.btshown : rs.crshown;
  const auto& nf = best ? v.btnumfamily : v.crnumfamily;
  const auto& na = best ? v.btnumassign : rs.cp.curnumassign;
  return fwrite_string(
      rs.scoreformat, best ? "BtLogL=" : "CrLogL=", best ? v.btloglikelihood : v.crloglikelihood,
      ", #F", 1, "=", nf(1), ", #F", 2, "=", nf(2), ", #F", 3, "=", nf(3), ", #FS=", c.numfs,
      ", HSPair=", c.pairs(1), ", FSPair=", c.pairs(2), ", #AssgnC", 1, "=", na(1), ", #AssgnC", 2,
      "=", na(2), ", #AssgnP", 1, "=", na(3), ", #AssgnP", 2, "=", na(4));
}

std::string date_line() {
  auto& v = variables;
  // Label k belongs to date2(k) and time2(k): 1 initiated, 2 started and 3 current, which
  // refresh_counts keeps up to date.
  static constexpr const char* label[4] = {"", "Initiated:D=", "  Started:D=", "  Current:D="};
  std::string s;
  for (int4 k = 1; k <= 3; ++k) {
    const std::string d(v.date2(k).view()), t(v.time2(k).view());
    s += label[k];
    // Fields are cut from fixed character positions and reordered, so the date needs at least 8
    // characters and the time at least 6.
    s += d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4) + " T=" + t.substr(4, 2) +
         "/" + t.substr(2, 2) + "/" + t.substr(0, 2);
  }
  return s + ", TotalRunningTime(Min)=" + rtoc(v.timespent(1) + v.timespent(2), "(ES9.2)");
}

namespace {}  // namespace

std::string gui_lines() {
  auto& v = variables;
  auto& av = annealvariables;
  auto& w = search_work;
  const int4 n = v.smplsize;
  const int4 nc = v.crnumfamily(3);
  int4 big = 0;
  // The first line holds the width d1, the cluster count and each cluster's size in fields of d1 +
  // 1 characters.
  for (int4 c = 1; c <= nc; ++c) big = std::max(big, av.clustersizet(c));
  const int4 d1 = digits(big);
  std::string out =
      fwrite_string("(I6, A1, I6, A1, 9999(I" + std::to_string(d1 + 1) + "))", d1, "|", nc, "|",
                    std::span<const int4>(&av.clustersizet(1), static_cast<std::size_t>(nc)));
  // The offspring by ascending cluster id, ascending within a cluster.
  if (static_cast<int4>(w.order.size()) < n) w.order.resize(static_cast<std::size_t>(n));
  for (int4 i = 0; i < n; ++i) w.order[static_cast<std::size_t>(i)] = i + 1;
  // stable_sort keeps ascending offspring numbers within each cluster.
  std::stable_sort(w.order.begin(), w.order.begin() + n,
                   [&](int4 x, int4 y) { return v.crindivloc(x, 3) < v.crindivloc(y, 3); });
  const int4 d2 = digits(n);
  out += "\n" + fwrite_string("(I6, A1, 9999(I" + std::to_string(d2 + 1) + "))", d2, "|",
                              std::span<const int4>(w.order.data(), static_cast<std::size_t>(n)));
  return out;
}

namespace {

void write_monitor_lines(const RunState& rs) {
  auto& v = variables;
  fwrite(std::cout, "(/A)", compact_line(monitor_line1(rs)));
  fwrite(std::cout, "(A)", compact_line(monitor_line2(rs)));
  fwrite(std::cout, "(A)", compact_line(score_line(rs, false)));
  fwrite(std::cout, "(A)", compact_line(score_line(rs, true)));
  fwrite(std::cout, "(A)", date_line());
  // The GUI block is written only when igui is 1 and simuq is 0.
  if (v.igui == 1 && v.simuq == 0) fwrite(std::cout, "(A)", gui_lines());
}

// Recounts the shown families and pairs of a configuration that changed.
void refresh_counts(RunState& rs) {
  auto& v = variables;
  // pairs(1) = -1 marks counts never made; otherwise only a configuration flagged as changed is
  // recounted.
  if (rs.crshown.recount || rs.crshown.pairs(1) == -1) {
    findnumfsibship(rs.crshown.numfs, rs.crshown.pairs, v.crnumfamily, 1);
    rs.crshown.recount = false;
  }
  if (rs.btshown.recount || rs.btshown.pairs(1) == -1) {
    WindowSave keep;
    // The best configuration is counted in mode 2 through indivlocprt, which points at btindivloc
    // while keep is alive.
    v.indivlocprt = v.btindivloc.view();
    findnumfsibship(rs.btshown.numfs, rs.btshown.pairs, v.btnumfamily, 2);
    rs.btshown.recount = false;
  }
  // Slot 3 is the current stamp, shown by date_line and written by writemidresult.
  const DateTimeStamp now = date_time_stamp();
  v.date2(3) = now.date;
  v.time2(3) = now.time;
}

}  // namespace

namespace {

// The time-based ticks, one a processor second; true when a monitor step is due.
bool time_ticks(RunState& rs) {
  auto& v = variables;
  // The processor time is stored even with the display off.
  rs.monitorcpu = processor_time();
  if (v.displayq != 1) return false;
  // One '-' is written per elapsed processor second; a monitor step is due once monitorinterval
  // seconds have passed since the last one.
  if (rs.monitorcpu - rs.lasttick >= 1.0) {
    fwrite(std::cout, v.lineform.trimmed(), "-");
    rs.lasttick = rs.monitorcpu;
  }
  if (rs.monitorcpu - rs.lastmonitor >= v.monitorinterval) {
    rs.lastmonitor = rs.monitorcpu;
    return true;
  }
  return false;
}

}  // namespace

bool log_cadence_step(RunState& rs) {
  // Counts calls and returns true once the count reaches lognext. The gap then doubles up to
  // 100000: with step 1000, the following gaps are 2000, 4000, 8000 and so on.
  ++rs.logcount();
  if (rs.logcount() != rs.lognext()) return false;
  if (rs.cp.progressstep < 100000.0)
    rs.cp.progressstep = std::min(2.0 * rs.cp.progressstep, 100000.0);
  const int8 next = std::llround(static_cast<real8>(rs.lognext()) + rs.cp.progressstep);
  // Before lognext could leave the int4 range, the counter restarts at 0 with the next record due
  // 100000 calls later.
  if (next > 2147000000) {
    rs.logcount() = 0;
    rs.lognext() = 100000;
  } else {
    rs.lognext() = static_cast<int4>(next);
  }
  return true;
}

MonitorPlan monitor_plan(RunState& rs) {
  const auto& v = variables;
  const auto& cp = rs.cp;
  MonitorPlan plan;
  if (v.monitormethod == 1) {
    // Reading the processor clock costs far more than an empty iteration; it decides only the
    // display and the checkpoint times, never the search path, so it is read every 64th
    // iteration.
    if ((cp.numiterate & 63) == 0) plan.flag = time_ticks(rs);
  } else if (v.displayq == 1) {
    // Iteration-based monitoring takes a step every monitorinterval iterations.
    if (v.monitorinterval > 0 && cp.numiterate % v.monitorinterval == 0) plan.flag = true;
  }
  // writes anticipates the record log_cadence_step will grant: it compares logcount + 1 because
  // that function increments before testing.
  plan.writes = plan.flag || rs.logcount() + 1 == rs.lognext();
  return plan;
}

void monitor_finish(RunState& rs, const MonitorPlan& plan) {
  auto& v = variables;
  auto& cp = rs.cp;
  const bool flag = plan.flag;
  // Iteration ticks write '+' every tick1 and '-' every tick2 iterations; tickedto keeps one
  // iteration from ticking twice.
  if (v.monitormethod != 1 && v.displayq == 1 && cp.numiterate > rs.tickedto) {
    rs.tickedto = cp.numiterate;
    if (cp.numiterate % rs.tick1 == 0)
      fwrite(std::cout, v.lineform.trimmed(), "+");
    else if (cp.numiterate % rs.tick2 == 0)
      fwrite(std::cout, v.lineform.trimmed(), "-");
  }
  // Deleting the .data file stops the program; the check runs when systemrun plus the monitor flag
  // equals 2.
  if (v.systemrun + (flag ? 1 : 0) == 2 && !std::filesystem::exists(v.fname + ".data")) {
    fwrite(std::cout, "(/A)", "Program stoped due to deletion of .data file");
    std::cout.flush();
    stop_silently();
  }
  const bool logdue = rs.logcount() + 1 == rs.lognext();
  // Counts are refreshed only when they will be shown or logged.
  if (flag || logdue) refresh_counts(rs);
  // timespent(2) holds the minutes of processor time since starttime.
  if (flag || (logdue && v.displayq != 1)) {
    rs.monitorcpu = processor_time();
    v.timespent(2) = (rs.monitorcpu - static_cast<real8>(rs.starttime)) / 60.0;
  }
  if (flag && v.displayq == 1) write_monitor_lines(rs);
  // log_cadence_step advances the cadence on every call, but a record is written only for an
  // iteration past lastloggediter.
  if (log_cadence_step(rs) && cp.numiterate > rs.lastloggediter) writemidresult(rs);
}

void monitor_step(RunState& rs) {
  monitor_finish(rs, monitor_plan(rs));
}

// --- The progress log ------------------------------------------------------------------------

void writemidresult(const RunState& rs) {
  auto& v = variables;
  // The stamp leaves out the first four date characters that date_line shows.
  const std::string d(v.date2(3).view()), t(v.time2(3).view());
  const std::string stamp = d.substr(6, 2) + "/" + d.substr(4, 2) + " " + t.substr(4, 2) + "/" +
                            t.substr(2, 2) + "/" + t.substr(0, 2);
  // Fields line up with the header columns: stamp, run, Tmr and iteration, then a current and a
  // best block, each a score followed by ten counts.
  std::string rec = fwrite_string(
      "(A14, 2I4, I14, 2(ES21.12, 10I9))", stamp, v.krun, rs.cp.tmr, rs.cp.numiterate,
      v.crloglikelihood, v.crnumfamily, rs.crshown.numfs, rs.crshown.pairs, rs.cp.curnumassign,
      v.btloglikelihood, v.btnumfamily, rs.btshown.numfs, rs.btshown.pairs, v.btnumassign);
  rec += '\n';
  append_record(progress_log_name(), rec, WriteFailure{"ANNEAL"});
}

void write_progress_log_header() {
  // Starts the log over, holding only the header line.
  write_replacing(
      progress_log_name(),
      [](std::ostream& out) {
        fwrite(out, "(A14, 2A4, A14, 2(A21, 10A9))", "Stamp", "Run", "Tmr", "NumIterate", "CrLogL",
               "Cr#F1", "Cr#F2", "Cr#F3", "Cr#FS", "CrHSPair", "CrFSPair", "Cr#AssC1", "Cr#AssC2",
               "Cr#AssP1", "Cr#AssP2", "BtLogL", "Bt#F1", "Bt#F2", "Bt#F3", "Bt#FS", "BtHSPair",
               "BtFSPair", "Bt#AssC1", "Bt#AssC2", "Bt#AssP1", "Bt#AssP2");
      },
      WriteFailure{"ANNEAL"});
}

int8 last_logged_iteration() {
  RecordReader in;
  // A missing log or an unreadable header gives 0.
  if (!in.open(progress_log_name())) return 0;
  FString<300> header{};
  int8 last = 0;
  if (in.read_list(header) != IoStatus::ok) return 0;
  std::string line;
  while (in.read_line(line) == IoStatus::ok) {
    FString<14> stamp{};
    int4 run = 0, tmr = 0;
    int8 it = 0;
    // Only the first four columns are parsed; a line that fails ends the scan, keeping the last
    // good iteration.
    if (fread_string("(A14, 2I4, I14)", line, stamp, run, tmr, it) != IoStatus::ok) break;
    last = it;
  }
  return last;
}

}  // namespace kinrad
