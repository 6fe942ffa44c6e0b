# gnss_nlohmann_json: nlohmann-json (Debian's nlohmann-json3-dev, header-only)
# for every target that reads or writes JSON.
#
# As with Asio, the cross build must not search all of /usr/include: the
# target's include folder is one of the build tree's that holds a link to
# nlohmann/ only.
set(GNSS_NLOHMANN_JSON_INCLUDE_DIR "/usr/include" CACHE PATH "Folder holding nlohmann/json.hpp")
if(NOT EXISTS "${GNSS_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann-json not found in ${GNSS_NLOHMANN_JSON_INCLUDE_DIR} "
                      "(scripts/install-deps build installs nlohmann-json3-dev)")
endif()

if(NOT TARGET gnss_nlohmann_json)
  set(gnss_nlohmann_json_only "${CMAKE_BINARY_DIR}/nlohmann-json-include")
  file(MAKE_DIRECTORY "${gnss_nlohmann_json_only}")
  file(CREATE_LINK "${GNSS_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann" "${gnss_nlohmann_json_only}/nlohmann"
       SYMBOLIC)
  add_library(gnss_nlohmann_json INTERFACE)
  # A system folder: the library's own warnings are not ours.
  target_include_directories(gnss_nlohmann_json SYSTEM INTERFACE "${gnss_nlohmann_json_only}")
endif()
