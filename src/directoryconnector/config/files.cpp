#include "directoryconnector/config/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/files.h"
#include "common/interrupt.h"
#include "common/utf8.h"
#include "common/value.h"

namespace vdc {

namespace {

std::string systemError(int error) { return std::strerror(error); }


}  // namespace

std::string credentialOrPath(const std::string& path, const std::optional<std::string>& credentialsDirectory) {
  if (!credentialsDirectory || credentialsDirectory->empty()) return path;
  const std::string base = path.substr(path.find_last_of('/') + 1);
  if (base.empty() || base == "." || base == "..") return path;
  const std::string credential = *credentialsDirectory + "/" + base;
  struct stat st {};
  return ::stat(credential.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? credential : path;
}

void replaceFileContents(const std::string& path, const std::string& text, const std::string& what,
                         const std::function<void()>& beforeWrite) {
  const auto fail = [&](const std::string& reason) -> OSFailure {
    return OSFailure("Cannot rewrite the " + what + " " + quoteText(path) + ": " + reason);
  };
  // Opened without following a link: the file at the path itself is judged
  // and replaced, never one that a planted link points to.
  const files::FileDescriptor original = files::openNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (!original.valid()) throw fail(errno == ELOOP ? "it is a symbolic link" : systemError(errno));
  struct stat st {};
  if (::fstat(original.get(), &st) != 0) throw fail(systemError(errno));
  if (!S_ISREG(st.st_mode)) throw fail("it is no regular file");
  // A file that could not be opened for writing is refused, as the plain
  // rewrite would refuse it, although the rename would get past its mode.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw fail(systemError(errno));
  const std::optional<files::ReplaceError> error = files::replaceAtomically(
      path, text, {.mode = static_cast<mode_t>(st.st_mode & 07777), .owner = {{st.st_uid, st.st_gid}}, .beforeWrite = beforeWrite});
  if (!error) return;
  // A folder that takes no new file makes the rewrite fail: rewriting in place
  // could leave a half-written configuration behind.
  if (error->step == files::ReplaceError::Step::CreateTemporary)
    throw fail("cannot create a temporary file in " + quoteText(files::folderOf(path)) + ": " +
               systemError(error->error));
  if (error->step == files::ReplaceError::Step::NotAFile) throw fail("it is " + error->found + " now");
  throw fail(systemError(error->error));
}

}  // namespace vdc
