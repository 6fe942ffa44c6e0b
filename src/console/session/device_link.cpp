/*
 * Creates a symbolic link through Make, replacing only a stale link, and removes it on destruction
 * only if it still points where it was made to.
 */
#include "console/session/device_link.h"

#include <system_error>

namespace fs = std::filesystem;

std::unique_ptr<TDeviceLink> TDeviceLink::Make(const fs::path& Path, const std::string& Target,
                                               std::string& Error) {
  std::error_code Failure;
  // symlink_status looks at the link itself, so a dangling link still counts as one.
  const fs::file_status Status = fs::symlink_status(Path, Failure);
  if (fs::is_symlink(Status)) {
    fs::remove(Path, Failure);
  } else if (fs::exists(Status)) {
    Error = Path.string() + " exists and is not a symbolic link";
    return nullptr;
  }
  fs::create_symlink(Target, Path, Failure);
  if (Failure) {
    Error = Path.string() + ": " + Failure.message();
    return nullptr;
  }
  return std::unique_ptr<TDeviceLink>(new TDeviceLink(Path, Target));
}

TDeviceLink::~TDeviceLink() {
  std::error_code Failure;
  // A link replaced by someone else points elsewhere and is left alone.
  if (fs::read_symlink(FPath, Failure) == fs::path(FTarget) && !Failure) {
    fs::remove(FPath, Failure);
  }
}
