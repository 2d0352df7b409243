/*
 * Renders an ended run as a JSON report, a metrics text and a plan, and puts each in the place of
 * its predecessor. writeReportFiles drives this through writeOne, which turns a failure to render
 * or to replace one file into a warning. The report and the metrics are input as well:
 * readLastSuccess and lastSuccessIn take the last success out of the earlier files, so both have
 * to run before replaceFile overwrites those. The key and metric names therefore have to stay the
 * same on the writing and the reading side.
 */
#include "directoryconnector/report/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>
#include <nlohmann/json.hpp>

#include "common/failures.h"
#include "common/files.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "common/logging/secrets.h"
#include "common/version.h"

namespace vdc::report {

namespace {

using Json = nlohmann::ordered_json;

const char* const kProgram = "run-vesk-directory-connector";

// Failure and refusal messages may quote what the server or the directory
// sent: they are masked as the log masks them.
std::string masked(const std::string& text) { return logging::secret_filter().mask(text); }

// UTC in whole seconds, whatever the time zone of the machine: 1700000000 gives
// 2023-11-14T22:13:20Z. Those 20 characters and the closing null fit the buffer.
std::string isoTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

double epochSeconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

/// A phase's counts by kind, as the report and the metrics name them.
std::array<std::pair<const char*, long>, 6> countsOf(const PhaseFigures& phase) {
  // The one list behind both phaseJson and the vdc_actions metric: a kind added here appears in
  // both, and needs the array size and the metric's help text changed with it.
  return {{{"clients_created", phase.clientsCreated},
           {"clients_updated", phase.clientsUpdated},
           {"group_actions", phase.groupActions},
           {"assignments_removed", phase.assignmentsRemoved},
           {"other_actions", phase.otherActions},
           {"refused", phase.refused}}};
}

Json phaseJson(const PhaseFigures& phase) {
  Json json{{"name", phase.name}};
  // The ordered JSON type keeps the order of insertion, so the name stays in front of the counts.
  for (const auto& [kind, count] : countsOf(phase)) json[kind] = count;
  return json;
}

Json refusalJson(const vesk::Refusal& refusal) {
  // An empty target is written as null, not as an empty text.
  return Json{{"method", refusal.method},
              {"target", refusal.target.empty() ? Json() : Json(masked(refusal.target))},
              {"message", masked(refusal.message)}};
}

/// A label value in the exposition format.
std::string labelValue(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Backslash and quote get a backslash in front and are then copied below; a line break is
    // replaced altogether, for a raw one would end the sample's line. The text a"b becomes a\"b.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void family(std::string& out, std::string_view name, std::string_view help) {
  // The help text goes out unescaped, so it must hold no line break or backslash. The samples of
  // the family have to follow directly.
  out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

std::string systemError(const std::string& what, const std::string& path) {
  // Reads the global errno, so the caller must have set it to the error it wants named, as
  // replaceFile does.
  return fmt::format("{} {}: {}", what, quoteText(path), std::strerror(errno));
}

// A successful synchronisation that read every entry: a read of the changes
// alone says nothing of how many there are.
bool isLastSuccess(const RunReport& report) {
  // A report without a ReadKind comes from a run that was not incremental and counts as a full
  // read. lastSuccessInReport applies the same test to the JSON; the two must stay in step.
  return report.mode() == "synchronisation" && report.succeeded() && (!report.read() || report.read()->kind != "delta");
}

/// An earlier report or metrics file, empty when there is none or it is no
/// regular file: a FIFO or a device planted at the path must not hold the run.
std::string previousFile(const std::string& path) {
  // An earlier run wrote a few kilobytes; anything far larger is no file of ours.
  constexpr std::size_t kLimit = 1 << 20;
  // A file that could not be read and an empty one look the same to the callers, which take both
  // for no earlier run.
  return files::readRegularFile(path, kLimit).value_or(std::string());
}

// The content comes as a callback so that an empty path costs no rendering, and so that an
// exception from rendering is caught here too.
void writeOne(const char* what, const std::string& path, mode_t mode, const std::function<std::string()>& content) {
  if (path.empty()) return;
  try {
    // The content is complete before the replacement starts, which lets the metrics callback still
    // read the old file at this path.
    replaceFile(path, content(), mode);
  } catch (const std::exception& e) {
    logger().warning("The {} was not written: {}", what, describeFailure(e));
  }
}

}  // namespace

std::string reportJson(const RunReport& report) {
  // Stays null for a run without a failure, so the key is present in every report.
  Json failure;
  if (const auto& f = report.failure()) failure = Json{{"kind", f->kind}, {"message", masked(f->message)}};
  // An explicit array, so that a run without phases gives [] and not null.
  Json phases = Json::array();
  for (const PhaseFigures& phase : report.phases()) phases.push_back(phaseJson(phase));
  Json refused = Json::array();
  for (const vesk::Refusal& refusal : report.refused()) refused.push_back(refusalJson(refusal));
  Json directory{{"entries", report.directory().entries}, {"references", report.directory().references}};
  if (report.read()) {
    directory["read"] = report.read()->kind;
    directory["read_reason"] = report.read()->reason;
  }
  Json server{{"requests", report.serverRequests()}};
  // Only when one is used: a report without a proxy stays as it was.
  if (const auto& proxy = report.serverProxy()) server["proxy"] = masked(*proxy);
  // The duration is rounded to milliseconds: 12.34567 times 1000 is 12345.67, rounds to 12346 and
  // is written as 12.346.
  const Json document{
      {"program", kProgram},
      {"version", VERSION},
      {"mode", report.mode()},
      {"started", isoTime(report.started())},
      {"finished", isoTime(report.finished())},
      {"duration_seconds", std::round(report.durationSeconds() * 1000) / 1000},
      {"status", report.status()},
      {"outcome", outcomeName(report.outcome())},
      {"failure", failure},
      {"directory", directory},
      {"server", server},
      {"phases", phases},
      {"refused", refused},
  };
  // The optional parts go into a copy, since the document is const. They appear only when there is
  // something to tell, so a reader must cope with their absence.
  Json extended = document;
  if (const ldap::Exclusions* exclusions = report.excluded()) {
    Json excluded = Json::array();
    for (const auto& [dn, count] : exclusions->counts()) excluded.push_back(Json{{"dn", dn}, {"entries", count}});
    extended["directory"]["excluded"] = excluded;
  }
  if (!report.overridden().empty()) {
    Json overridden = Json::array();
    for (const OverriddenSetting& o : report.overridden())
      overridden.push_back(Json{{"setting", o.setting}, {"value", masked(o.value)}});
    extended["overridden"] = overridden;
  }
  // A report that is not itself the last success carries the last one on,
  // for the guard against a sudden drop of the directory's entries.
  if (!isLastSuccess(report) && report.lastSuccess())
    extended["last_success"] = Json{{"finished", report.lastSuccess()->finished},
                                    {"directory_entries", report.lastSuccess()->entries}};
  // A server's message need not be UTF-8; the report must still be JSON.
  return extended.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<LastSuccess> lastSuccessInReport(std::string_view json) {
  // Without exceptions the parser returns a discarded value for malformed text, which is no object
  // either: the one test below covers both cases.
  const Json document = Json::parse(json, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  try {
    // A missing key or a value of the wrong type throws from here on, and the handler below turns
    // that into "none".
    const Json& directory = document.at("directory");
    // The fallbacks decide what an absent key means: without a status the report is no success
    // (-1), but without "read" it is a full read, since only incremental runs write that key.
    if (document.value("mode", "") == "synchronisation" && document.value("status", -1) == 0 &&
        document.value("outcome", "") == "finished" && directory.value("read", "full") != "delta")
      return LastSuccess{document.at("finished").get<std::string>(), directory.at("entries").get<long>()};
    // This carries a success over several failed runs: if run 1 succeeds and runs 2 and 3 fail,
    // the report of run 2 names run 1, and run 3 finds it there and names it again.
    if (const auto last = document.find("last_success"); last != document.end() && last->is_object())
      return LastSuccess{last->at("finished").get<std::string>(), last->at("directory_entries").get<long>()};
  } catch (const Json::exception&) {
    // A report of another shape tells nothing.
  }
  return std::nullopt;
}

std::optional<LastSuccess> readLastSuccess(const std::string& reportFile) {
  if (reportFile.empty()) return std::nullopt;
  const std::string previous = previousFile(reportFile);
  if (previous.empty()) return std::nullopt;
  return lastSuccessInReport(previous);
}

std::string metricsText(const RunReport& report, std::optional<double> lastSuccess) {
  const double finished = epochSeconds(report.finished());
  // A success in any mode counts here, unlike the report's last_success, which takes only a
  // synchronisation with a full read. A sync check that ends with changes pending has status 3, so
  // it keeps the earlier time.
  const double success = report.succeeded() ? finished : lastSuccess.value_or(0);
  std::string out;
  family(out, "vdc_run_last_timestamp_seconds", "When the last run of the directory connector ended (Unix time).");
  out += fmt::format("vdc_run_last_timestamp_seconds {:.3f}\n", finished);
  family(out, "vdc_run_last_success_timestamp_seconds",
         "When the last run that ended with status 0 ended (Unix time); 0 when none is known.");
  out += fmt::format("vdc_run_last_success_timestamp_seconds {:.3f}\n", success);
  family(out, "vdc_run_duration_seconds", "How long the last run took.");
  out += fmt::format("vdc_run_duration_seconds {:.3f}\n", report.durationSeconds());
  family(out, "vdc_run_status", "The exit status of the last run: 0 when it finished, else 1.");
  out += fmt::format("vdc_run_status {}\n", report.status());
  family(out, "vdc_run_info", "The mode and the outcome of the last run; always 1.");
  // The doubled braces are fmt's way to write single ones. The outcome needs no escaping, as
  // outcomeName returns fixed words.
  out += fmt::format("vdc_run_info{{mode=\"{}\",outcome=\"{}\",version=\"{}\"}} 1\n", labelValue(report.mode()),
                     outcomeName(report.outcome()), labelValue(VERSION));
  family(out, "vdc_directory_entries", "The directory entries that the last run read.");
  out += fmt::format("vdc_directory_entries {}\n", report.directory().entries);
  if (const ldap::Exclusions* exclusions = report.excluded()) {
    family(out, "vdc_directory_excluded_entries", "The directory entries that each of directory.exclude left out.");
    for (const auto& [dn, count] : exclusions->counts())
      out += fmt::format("vdc_directory_excluded_entries{{exclusion=\"{}\"}} {}\n", labelValue(dn), count);
  }
  // The family is left out for runs that are not incremental, so its absence differs from a 0.
  if (report.read()) {
    family(out, "vdc_directory_delta_read",
           "1 when the last run read only the entries changed since the run before, 0 when it read everything.");
    out += fmt::format("vdc_directory_delta_read {}\n", report.read()->kind == "delta" ? 1 : 0);
  }
  family(out, "vdc_server_requests", "The requests that the last run sent to the vesk server.");
  out += fmt::format("vdc_server_requests {}\n", report.serverRequests());
  family(out, "vdc_actions",
         "The actions of the last run by phase and kind (clients_created, clients_updated, group_actions, "
         "assignments_removed, other_actions, refused).");
  for (const PhaseFigures& phase : report.phases()) {
    const std::string name = labelValue(phase.name);
    // Phase and kind together identify a sample, so two phases of one name would repeat a series,
    // which the format does not allow.
    for (const auto& [kind, count] : countsOf(phase))
      out += fmt::format("vdc_actions{{phase=\"{}\",kind=\"{}\"}} {}\n", name, kind, count);
  }
  if (report.plan()) {
    family(out, "vdc_pending_changes",
           "The changes that the last synchronisation run found and did not make (all of them in a dry run or "
           "with writing off; refused ones otherwise), by kind.");
    // The counts are indexed by the number of the enumerator. Every kind in the list gets a
    // sample, also when its count is 0.
    const auto pending = report.changeLog().pendingByKind();
    for (const vesk::ChangeKind kind : vesk::kChangeKinds)
      out += fmt::format("vdc_pending_changes{{kind=\"{}\"}} {}\n", vesk::changeKindName(kind),
                         pending[static_cast<std::size_t>(kind)]);
  }
  return out;
}

std::optional<double> lastSuccessIn(std::string_view metrics) {
  constexpr std::string_view kName = "vdc_run_last_success_timestamp_seconds";
  while (!metrics.empty()) {
    const std::size_t end = metrics.find('\n');
    // Without a line break left, end is npos and substr takes the rest, so a last line that is not
    // terminated is read as well.
    std::string_view line = metrics.substr(0, end);
    metrics = end == std::string_view::npos ? std::string_view() : metrics.substr(end + 1);
    // This also passes over the HELP and TYPE lines, which start with "#".
    if (!line.starts_with(kName)) continue;
    line.remove_prefix(kName.size());
    // The name alone, then blanks, then the value (and perhaps a timestamp).
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) continue;
    const std::size_t from = line.find_first_not_of(" \t");
    if (from == std::string_view::npos) continue;
    line.remove_prefix(from);
    double value = 0;
    // from_chars skips no leading blanks, hence the trimming above, and ignores the locale. It
    // accepts "inf" and "nan", which the next test rejects. A 0 passes.
    const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || !std::isfinite(value) || value < 0) continue;
    // Parsing stops at the first character that does not fit, so "12abc" would yield 12; the
    // number must end at the line's end, a blank or a carriage return.
    if (next != line.data() + line.size() && *next != ' ' && *next != '\t' && *next != '\r') continue;
    return value;
  }
  return std::nullopt;
}

void replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  // "out/report.json" gives "report.json", and a path without a slash is its own base. "out/" and
  // an empty path give an empty base and are refused.
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) throw OSFailure(fmt::format("{} names a folder, not a file", quoteText(path)));
  // A root run by hand keeps the file the scheduled run's user reads next time.
  files::Replacement how;
  how.mode = mode;
  how.keepReplaced = true;
  const std::optional<files::ReplaceError> error = files::replaceAtomically(path, content, how);
  if (!error) return;
  // Puts the failed step's error code back for systemError, which reads errno.
  errno = error->error;
  // The step decides which path the message names: the folder when no temporary file could be
  // made, the temporary file while it is being filled, the final path when the rename failed.
  switch (error->step) {
    case files::ReplaceError::Step::NotAFile:
      throw OSFailure(fmt::format("{} is {}, not a regular file; it is left as it is. Give the path of a regular "
                                  "file, which the next run reads back, or \"\" for none",
                                  quoteText(path), error->found));
    case files::ReplaceError::Step::CreateTemporary:
      throw OSFailure(systemError("cannot create a temporary file in", files::folderOf(path)));
    case files::ReplaceError::Step::SetMode: throw OSFailure(systemError("cannot set the mode of", error->temporary));
    case files::ReplaceError::Step::Write: throw OSFailure(systemError("cannot write", error->temporary));
    case files::ReplaceError::Step::Flush: throw OSFailure(systemError("cannot flush", error->temporary));
    case files::ReplaceError::Step::Rename: throw OSFailure(systemError("cannot replace", path));
  }
}

std::string planText(const RunReport& report) {
  // Dereferences the plan unchecked: call this only when report.plan() is set, as writeReportFiles
  // does.
  return planJson(*report.plan(), report.changeLog().changes(), report.cleanupVerdict(), report.planIsComplete());
}

void writeReportFiles(const RunReport& report, const settings::ReportFiles& files) {
  // The report and the plan name clients and quote the servers' messages;
  // the metrics hold figures and fixed names only, for an exporter running
  // as its own user.
  if (report.plan()) writeOne("plan file", files.planFile, 0640, [&] { return planText(report); });
  // Each file is written on its own, so a plan file that failed does not keep the report or the
  // metrics from being written.
  writeOne("run report", files.reportFile, 0640, [&] { return reportJson(report); });
  writeOne("metrics file", files.metricsFile, 0644, [&] {
    std::optional<double> lastSuccess;
    // A successful run supplies its own end time, so the old file is read only after any other
    // end.
    if (!report.succeeded()) {
      const std::string previous = previousFile(files.metricsFile);
      lastSuccess = lastSuccessIn(previous);
      // No earlier file is the normal state of a first run and stays quiet. Once a 0 has been
      // written, it reads back as a value, so the next failing run does not warn again.
      if (!lastSuccess && !previous.empty())
        logger().warning("The metrics file {} holds no time of a last successful run; it is written as 0.",
                         quoteText(files.metricsFile));
    }
    return metricsText(report, lastSuccess);
  });
}

}  // namespace vdc::report
