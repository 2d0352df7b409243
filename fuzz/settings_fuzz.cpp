// The settings reader: any bytes as a configuration file. A file that is no
// valid settings file must fail with a message for the operator (a Failure),
// never crash or hang; a tree that reads must survive the update of legacy
// keys, a deep copy and printing.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/failures.h"
#include "directoryconnector/config/config.h"
#include "fuzz_target.h"

namespace {

// One scratch file per process, rewritten for every input.
const std::string& configPath() {
  static const std::string path = [] {
    std::string folder = std::filesystem::temp_directory_path() / "vdc-settings-fuzz-XXXXXX";
    if (!mkdtemp(folder.data())) vdc::fuzz::fail("a scratch folder can be made", folder);
    static const std::string scratch = folder;
    std::atexit([] { std::filesystem::remove_all(scratch); });
    return folder + "/directory-connector.yaml";
  }();
  return path;
}

void write(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) vdc::fuzz::fail("the scratch file can be written", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vdc;
  fuzz::discardLogs();
  write(configPath(), fuzz::asText(data, size));
  try {
    const Value tree = readConfig(configPath());
    const Value copy = tree.clone();
    // repr, not ==: a .nan in the file is unequal to itself.
    fuzz::require(copy.quotedText() == tree.quotedText(), "a deep copy of the settings prints as they do");
    updateConfig(copy);
  } catch (const Failure&) {
    // A refused file: the operator gets the message.
  }
  return 0;
}
