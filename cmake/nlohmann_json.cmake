# gnss_nlohmann_json: nlohmann-json (Debian's nlohmann-json3-dev, header-only)
# for every target that reads or writes JSON.
#
# As with Asio and toml++, the cross build must not search all of
# /usr/include (the host's C library headers would shadow MinGW's), so its
# folder is copied into the build tree and only the copy is searched, by every
# build alike.
if(NOT TARGET gnss_nlohmann_json)
  find_path(GNSS_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(gnss_nlohmann_json_include ${CMAKE_BINARY_DIR}/third_party/nlohmann-json/include)
  file(COPY ${GNSS_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${gnss_nlohmann_json_include})
  add_library(gnss_nlohmann_json INTERFACE)
  # A system folder: the library's own warnings are not ours.
  target_include_directories(gnss_nlohmann_json SYSTEM INTERFACE ${gnss_nlohmann_json_include})
endif()
