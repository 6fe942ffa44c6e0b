// A symbolic link that gives a device a stable path (--link), kept for as
// long as the object lives.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class TDeviceLink {
 public:
  // Makes Path a link to Target. A link already at Path is replaced (one left
  // behind by a run that was killed); anything else there, or a missing
  // folder, is an error: nullptr and Error.
  static std::unique_ptr<TDeviceLink> Make(const std::filesystem::path& Path,
                                           const std::string& Target, std::string& Error);
  // Removes the link, unless someone has put another one in its place.
  ~TDeviceLink();
  TDeviceLink(const TDeviceLink&) = delete;
  TDeviceLink& operator=(const TDeviceLink&) = delete;

 private:
  TDeviceLink(std::filesystem::path Path, std::string Target)
      : FPath(std::move(Path)), FTarget(std::move(Target)) {}
  std::filesystem::path FPath;
  std::string FTarget;
};
