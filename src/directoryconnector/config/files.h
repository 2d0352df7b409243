// Reading and rewriting the operator's text files (configuration, passwords).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/failures.h"

#include "common/files.h"

namespace vdc {

// The text-file reader lives with the other file helpers.
using files::readTextFile;

/// The file to read for `path`: the systemd credential of the path's base name
/// in `credentialsDirectory` (the service's $CREDENTIALS_DIRECTORY) when one
/// is there, else `path` itself. So one configuration names its files as they
/// lie in /etc, for a hand run and for the service, whose user may not read
/// them there.
std::string credentialOrPath(const std::string& path, const std::optional<std::string>& credentialsDirectory);

/// Replaces the file's contents without leaving a partly written file: the
/// text goes to a temporary file in the same directory, which takes the
/// original's permission bits and is then renamed over it. A symbolic link at
/// the path is refused, as is anything but a regular file. A file that
/// the process may not write, or one in a folder that takes no new file, is
/// refused. When any step fails, the original is left as it was and an
/// OSFailure is raised. `beforeWrite` runs once the temporary file exists,
/// before the text is written.
void replaceFileContents(const std::string& path, const std::string& text, const std::string& what,
                         const std::function<void()>& beforeWrite = {});

using files::lineAt;

}  // namespace vdc
