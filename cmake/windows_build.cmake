# The Windows build (cmake/mingw-w64.cmake): the services over the Windows facilities, and a
# headless test program of them run through Wine.

# Header-only libraries of the build machine, without the rest of its (Linux) headers.
set(_third_party ${CMAKE_BINARY_DIR}/third_party)
file(MAKE_DIRECTORY ${_third_party})
foreach(_header nlohmann asio asio.hpp tl)
  find_path(_found_${_header} ${_header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _found_${_header})
    message(FATAL_ERROR "${_header} not found in /usr/include (scripts/setup installs it)")
  endif()
  file(CREATE_LINK ${_found_${_header}}/${_header} ${_third_party}/${_header} SYMBOLIC)
endforeach()

target_include_directories(corvanta_deps SYSTEM INTERFACE ${_third_party})
target_compile_definitions(corvanta_deps INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
                           WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

add_library(corvanta_core STATIC
  ${CORVANTA_SERVICE_SOURCES}
  src/platform/windows/credential_store.cpp
  src/platform/windows/file_lock.cpp
  src/platform/windows/files.cpp
  src/platform/windows/ip_literal.cpp
  src/platform/windows/known_folder_paths.cpp
  src/platform/windows/os_error.cpp
  src/platform/windows/platform_name.cpp
  src/platform/windows/secure_memory.cpp
  src/platform/windows/tcp_delivery.cpp
  src/platform/windows/wide.cpp
  src/platform/windows/winspool_spooler.cpp)
target_include_directories(corvanta_core PUBLIC src)
target_link_libraries(corvanta_core PUBLIC corvanta_deps advapi32 shell32 ole32 uuid winspool ws2_32
                      mswsock PRIVATE corvanta_warnings)

if(CORVANTA_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_executable(corvanta_windows_tests tests/windows/windows_services_test.cpp)
  target_include_directories(corvanta_windows_tests PRIVATE tests/support)
  target_compile_options(corvanta_windows_tests PRIVATE -Wno-missing-field-initializers)
  target_link_libraries(corvanta_windows_tests PRIVATE corvanta_core GTest::gtest_main corvanta_warnings)
  # Run under Wine by tests/windows/run.sh, which makes the prefix and the spooler it needs.
endif()
