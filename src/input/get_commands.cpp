#include <array>
#include <cctype>
#include <iostream>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/command_line.hpp"
#include "core/error_stop.hpp"
#include "core/fixed_string.hpp"
#include "core/format_write.hpp"
#include "core/io_status.hpp"
#include "core/modules/variables.hpp"
#include "core/text_utils.hpp"
#include "core/work_threads.hpp"
#include "input/input.hpp"

namespace kinrad {

void displayversion() {
  const std::string dashes(89, '-');
  fwrite(std::cout, "(A)", "");
  fwrite(std::cout, "(A)", dashes);
  fwrite(std::cout, "(A)", "KINRAD, Version 2.0.7.1, Build 20240225");
  fwrite(std::cout, "(A)", dashes);
  fwrite(std::cout, "(A)", "");
  std::cout.flush();
  if (variables.igui != 1) pause_until_second_changes();
}

namespace {

// The keyword table; the position is the keyword number.
constexpr std::array<std::string_view, 18> kKeywords = {"IFN", "TID", "RCS", "OFN", "CHK", "RND",
                                                        "RST", "CKM", "GUI", "ARC", "ERR", "AFE",
                                                        "VER", "SYS", "SIM", "FSP", "DYD", "THR"};

// The keyword number of THR, the thread count.
constexpr int4 kThreads = 18;

// File names keep up to this many characters.
constexpr std::size_t kFileNameLength = 500;

bool is_help(std::string_view arg) {
  const std::string_view t = trim(arg);
  if (t.size() != 5) return false;
  static constexpr std::string_view help = "-help";
  for (std::size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(t[i])) != help[i]) return false;
  return true;
}

void write_usage() {
  fwrite(std::cout, "(A)", "KINRAD Command Line Arguments:", "  IFN:[input file name]",
         "  OFN:[output file name]", "  RND:[RaNDom number seed]",
         "  RCS:[1/0 for Run-Cut-Short = Y/N]", "  RST:[1/0 for ReSTart = Y/N]",
         "  CKM:[0/1/2 for check mode no_check/check1/check2]",
         "  GUI:[0/1 KINRAD started from GUI = N/Y]", "  ARC:[1/0 Archive good config = Y/N]",
         "  ERR:[1/0 Estimate marker error rate = Y/N]",
         "  AFE:[1/0 Infer genotypes and allele frequency = Y/N]",
         "  VER:[1/0 Show KINRAD version = Y/N]", "  SYS:[0/1 Kinrad called from system = N/Y]",
         "  FSP:[1/0 Compute FS family prb = Y/N]", "  DYD:[1/0 Compute Dyad prb = Y/N]",
         "  THR:[number of THReads, default all cores; 1 = one thread]");
  fwrite(std::cout, "(/A)",
         "Example command line:  Kinrad2p.exe IFN:myInputFile RCS:0 OFN:myOutputFile");
  fwrite(std::cout, "(/A)", "Details of the software in user manual, KinradUserGuide.pdf");
  std::cout.flush();
}

// Stores a readable integer value of keyword k (TID or 5..18) as the table says.
void apply_integer(int4 k, int4 n) {
  auto& v = variables;
  switch (k) {
    case 2:
      v.screenq = 0;
      v.displayq = n == 0 ? 1 : 0;
      break;
    case 5:
      v.chkconfig = n;
      break;
    case 6:
      v.newseed = n;
      break;
    case 7:
      v.restart = n;
      break;
    case 8:
      v.checkmode = n;
      break;
    case 9:
      v.igui = n;
      break;
    case 10:
      v.iarchive = n;
      break;
    case 11:
      v.errestimate = n;
      break;
    case 12:
      v.allelefreest = n;
      break;
    case 13:
      v.showversion = n;
      break;
    case 14:
      v.systemrun = n;
      break;
    case 15:
      v.simuq = n > 0 ? 1 : 0;
      break;
    case 16:
      v.compfsprob = n == 1 ? 1 : 0;
      break;
    case 17:
      v.compdyadprob = n == 1 ? 1 : 0;
      break;
    case kThreads:
      v.numworkthreads = n;
      break;
    default:
      break;
  }
}

// The error stop for a file name of IFN (k = 1) or OFN (k = 4) longer than the file-name
// variables hold.
[[noreturn]] void refuse_file_name(int4 k, std::size_t length) {
  auto& v = variables;
  const std::string which = k == 1 ? "IFN: input" : "OFN: output";
  v.errmsg(1) = "Error in reading parameters from keyboard! The argument " + which +
                " file name has " + std::to_string(length) + " characters, more than the " +
                std::to_string(kFileNameLength) + " a file name may have.";
  v.errmsg(2) = "The argument is refused and nothing is analysed.";
  stoponerror(1, "GetCommands");
}

// The error stop for a file name of IFN (k = 1) or OFN (k = 4) holding a control character at
// character `at`.
[[noreturn]] void refuse_file_name_character(int4 k, std::size_t at, unsigned char code) {
  auto& v = variables;
  const std::string which = k == 1 ? "IFN: input" : "OFN: output";
  v.errmsg(1) = "Error in reading parameters from keyboard! The argument " + which +
                " file name holds a control character (code " + std::to_string(code) +
                " at character " + std::to_string(at) + "), which a file name cannot hold.";
  v.errmsg(2) = "The argument is refused and nothing is analysed.";
  stoponerror(1, "GetCommands");
}

}  // namespace

void getcommands() {
  auto& v = variables;
  v.inputfilename = "kinrad2.dat";
  v.outputfilename = "";
  v.displayq = v.threadid == 0 ? 1 : 0;
  v.screenq = 1;
  v.runcutshortq = 0;
  v.chkconfig = 0;
  v.newseed = 0;
  v.restart = 1;
  v.checkmode = 0;
  v.igui = 0;
  v.iarchive = 1;
  v.errestimate = 1;
  v.allelefreest = 1;
  v.showversion = 1;
  v.systemrun = 0;
  v.simuq = 0;
  v.compfsprob = 1;
  v.compdyadprob = 1;
  v.numworkthreads = default_thread_count();
  std::array<int4, kKeywords.size()> count{};
  int4 nerror = 0;

  auto reject_value = [&](std::string_view keyword, std::string_view value) {
    ++nerror;
    if (v.displayq == 1) {
      std::string line = "Error in reading parameters from keyboard! Original input: ";
      line += keyword;
      line += ":";
      line += trim(value);
      line += ". The command is ignored!";
      fwrite(std::cout, "(A)", line);
    }
  };

  for (int i = 1; i <= 999; ++i) {
    const std::string raw = get_command_argument(i);
    // An argument is taken as 150 characters; a blank one (also past the last) ends the scan.
    const FString<150> arg(adjustl(FString<150>(raw).view()));
    if (arg.blank()) break;

    int4 k = 0;
    if (arg(4) == ':') {
      for (std::size_t j = 0; j < kKeywords.size(); ++j)
        if (arg.sub(1, 3) == kKeywords[j]) k = static_cast<int4>(j + 1);
    }

    if (k == 0) {
      if (is_help(arg.view())) {
        displayversion();
        write_usage();
        stop_silently();
      }
      ++nerror;
      if (v.displayq == 1 && arg.trimmed() != "?") {
        std::string line = "Run option ";
        line += arg.trimmed();
        line += " unrecognized: ignored!";
        fwrite(std::cout, "(A)", line);
      }
      continue;
    }

    ++count[static_cast<std::size_t>(k - 1)];
    if (count[static_cast<std::size_t>(k - 1)] > 1) {
      // The first occurrence of a keyword wins.
      ++nerror;
      if (v.displayq == 1) {
        std::string line = "Repeated parameter values from keyboard! Original input: ";
        line += arg.trimmed();
        line += ". The command is ignored!";
        fwrite(std::cout, "(A)", line);
      }
      continue;
    }

    const std::string_view keyword = arg.sub(1, 3);
    const FString<146> value(adjustl(arg.sub(5, 150)));

    if (k == 1 || k == 4) {
      // A file name is taken whole: a name cut to the 146 characters above would send the
      // results to a wrong file. One longer than the file-name variables is refused, and so is
      // the analysis: going on without it would analyse the default input file, or write the
      // results under another stem, and end as if all were well.
      const std::string_view whole = trim_both(trim_both(raw).substr(4));
      const std::size_t at = first_control_character(whole);
      if (whole.size() > kFileNameLength) {
        refuse_file_name(k, whole.size());
      } else if (at > 0) {
        refuse_file_name_character(k, at, static_cast<unsigned char>(whole[at - 1]));
      } else if (k == 1) {
        v.inputfilename = whole;
      } else {
        v.outputfilename = whole;
      }
    } else if (k == 3) {
      v.runcutshortq = value.trimmed() == "1" ? 1 : 0;
    } else {
      int4 n = 0;
      // A thread count below 1, or beyond what any machine has, is as unreadable as a word.
      const bool readable = fread_string("(I12)", value.view(), n) == IoStatus::ok &&
                            (k != kThreads || (n >= 1 && n <= max_thread_count));
      if (!readable) {
        reject_value(keyword, value.view());
      } else {
        apply_integer(k, n);
      }
    }
  }

  // One pause for all rejected arguments, so that their messages can be read.
  if (nerror > 0) pause_until_second_changes();

  if (v.screenq == 1 && v.displayq == 1) {
    v.showq = v.igui == 1 ? 0 : 1;
  } else {
    v.screenq = 0;
    v.showq = 0;
  }
  // Progress lines stay open (no record end) so that they can be overwritten, except for a
  // graphical front end, which reads whole records.
  v.lineform = v.igui == 1 ? "(A)" : "(A,$)";
}

}  // namespace kinrad
