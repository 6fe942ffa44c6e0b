# gnss_asio: standalone Asio (Debian's libasio-dev, header-only) for every
# target that does its input and output on an Asio io_context.
#
# The cross build must not search all of /usr/include (the host's C library
# headers would shadow MinGW's), so the target's include folder is one of the
# build tree's that holds Asio only: links to its header and its folder.
set(GNSS_ASIO_INCLUDE_DIR "/usr/include" CACHE PATH "Folder holding asio.hpp and asio/")
if(NOT EXISTS "${GNSS_ASIO_INCLUDE_DIR}/asio.hpp")
  message(FATAL_ERROR "standalone Asio not found in ${GNSS_ASIO_INCLUDE_DIR} "
                      "(scripts/install-deps build installs libasio-dev)")
endif()

if(NOT TARGET gnss_asio)
  set(gnss_asio_only "${CMAKE_BINARY_DIR}/asio-include")
  file(MAKE_DIRECTORY "${gnss_asio_only}")
  file(CREATE_LINK "${GNSS_ASIO_INCLUDE_DIR}/asio.hpp" "${gnss_asio_only}/asio.hpp" SYMBOLIC)
  file(CREATE_LINK "${GNSS_ASIO_INCLUDE_DIR}/asio" "${gnss_asio_only}/asio" SYMBOLIC)

  add_library(gnss_asio INTERFACE)
  # A system folder: Asio's own warnings are not ours.
  target_include_directories(gnss_asio SYSTEM INTERFACE "${gnss_asio_only}")
  # Asio picks its aligned allocation by whether the standard library's own
  # configuration was read before its own: files that include Asio first and
  # files that do not would allocate one way and free the other. Plain new
  # and delete everywhere.
  target_compile_definitions(gnss_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                 ASIO_DISABLE_STD_ALIGNED_ALLOC)
  if(WIN32)
    # Windows 10 and later: the socket functions Asio picks at compile time.
    target_compile_definitions(gnss_asio INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(gnss_asio INTERFACE ws2_32 mswsock)
  else()
    find_package(Threads REQUIRED)
    target_link_libraries(gnss_asio INTERFACE Threads::Threads)
  endif()
endif()
