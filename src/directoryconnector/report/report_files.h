// The run report as files for monitoring: a JSON document and the Prometheus
// text exposition format (for node_exporter's textfile collector), each
// replacing its file atomically.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "directoryconnector/report/run_report.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::report {

/// The JSON document of an ended run. Every text in it is masked as log
/// lines are; bytes that are no UTF-8 become U+FFFD.
std::string reportJson(const RunReport& report);

/// The metrics of an ended run. `lastSuccess`: when the last successful run
/// ended (seconds since the epoch), used when this one did not succeed; 0
/// when none is known.
std::string metricsText(const RunReport& report, std::optional<double> lastSuccess);

/// The value of vdc_run_last_success_timestamp_seconds in an earlier metrics
/// file; none when the text has no well-formed one.
std::optional<double> lastSuccessIn(std::string_view metrics);

/// The last successful synchronisation that an earlier run report names:
/// the report's own run when it was one, else its `last_success`; none for
/// a text of another shape.
std::optional<LastSuccess> lastSuccessInReport(std::string_view json);
/// The same, read from the report file at that path; none when there is none.
std::optional<LastSuccess> readLastSuccess(const std::string& reportFile);

/// Replaces the file at `path` by one holding `content`: written to a new file
/// in the same folder, flushed to the disk, then renamed over `path`, so that
/// a reader sees the old file or the new one, never a part. No temporary file
/// is left behind. The new file keeps the permission bits, owner and group of
/// the regular file it replaces (as far as the process may give them), else
/// gets `mode`, whatever the umask; anything but a regular file at `path`
/// stays as it is. Raises OSFailure
/// naming the path when that fails.
void replaceFile(const std::string& path, std::string_view content, mode_t mode = 0640);

/// The plan file of a report that holds a plan (see RunReport::plan).
std::string planText(const RunReport& report);

/// Writes the report, the metrics and the plan where the settings say (nothing
/// for an empty path). A file that cannot be written is a WARNING; it fails nothing.
void writeReportFiles(const RunReport& report, const settings::ReportFiles& files);

}  // namespace vdc::report
